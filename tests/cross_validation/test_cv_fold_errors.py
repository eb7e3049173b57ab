"""Error ratio of a held-out fold and the empty result matrix."""
import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import r2_score

from quelm_free.estimator import QUELM


@pytest.fixture
def est():
    return QUELM()


@pytest.mark.parametrize(
    "truey, estimatedy, expected",
    [
        (np.array([1.0, 2.0, 3.0]), np.array([1.0, 2.0, 3.0]), 0.0),
        (np.array([1.0, 2.0, 6.0]), np.full(3, 3.0), 1.0),
        (np.array([1.0, 2.0, 3.0]), np.array([1.0, 2.0, 4.0]), 0.5),
        # a column and a flat vector, a one-column table, a series
        (np.array([[1.0], [2.0], [3.0]]), np.array([1.0, 2.0, 4.0]), 0.5),
        (pd.DataFrame({"y": [1.0, 2.0, 3.0]}), np.array([1.0, 2.0, 4.0]), 0.5),
        (pd.Series([1.0, 2.0, 3.0]), pd.Series([1.0, 2.0, 4.0]), 0.5),
        # worse than the held-out mean
        (np.array([1.0, 2.0, 3.0]), np.array([3.0, 2.0, 1.0]), 4.0),
        # a single prediction is broadcast
        (np.array([1.0, 2.0, 3.0]), np.array([2.0]), 1.0),
    ],
)
def test_cv_score_cases(est, truey, estimatedy, expected):
    score = est._cv_score(truey, estimatedy)
    assert isinstance(score, np.float64)
    assert score == pytest.approx(expected, abs=1e-15)


def test_cv_score_is_one_minus_r2(est):
    rng = np.random.default_rng(0)
    y = rng.normal(size=500) * 10 + 3
    yhat = y + rng.normal(size=500)
    assert est._cv_score(y, yhat) == pytest.approx(1 - r2_score(y, yhat), rel=1e-12)


def test_cv_score_does_not_align_series_by_index(est):
    truey = pd.Series([1.0, 2.0, 3.0], index=[10, 11, 12])
    assert est._cv_score(truey, pd.Series([1.0, 2.0, 4.0])) == pytest.approx(0.5)


@pytest.mark.parametrize("estimatedy", [np.array([5.0, 5.0, 5.0]), np.array([1.0, 2.0, 3.0])])
def test_cv_score_constant_truth_raises(est, estimatedy):
    with pytest.raises(ValueError, match="^Constant y vector$"):
        est._cv_score(np.array([5.0, 5.0, 5.0]), estimatedy)


def test_cv_score_single_value(est):
    assert est._cv_score(np.array([5.0]), np.array([4.0])) == np.inf
    assert np.isnan(est._cv_score(np.array([5.0]), np.array([5.0])))


def test_cv_score_nan_prediction_gives_nan(est):
    assert np.isnan(est._cv_score(np.array([1.0, 2.0, 3.0]), np.array([1.0, np.nan, 3.0])))


def test_cv_score_length_mismatch_fails(est):
    with pytest.raises(ValueError):
        est._cv_score(np.array([1.0, 2.0, 3.0]), np.array([1.0, 2.0]))


def test_nan_matrix(est):
    a = est._nanMatrix(3, 4)
    b = est._nanMatrix(3, 4)
    assert a.shape == (3, 4) and a.dtype == np.float64
    assert np.isnan(a).all()
    a[0, 0] = 1.0
    assert np.isnan(b[0, 0])
    assert est._nanMatrix(0, 4).shape == (0, 4)
