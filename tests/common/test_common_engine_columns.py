"""The engine's column rules against the generic Python paths and a plain loop."""
import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM, _engine

NAN = np.nan


def reference_non_constant(X):
    # Exact inequality against the first row, column by column.
    n, p = X.shape
    if n == 1:
        return list(range(p))
    return [j for j in range(p) if any(X[i, j] != X[0, j] for i in range(1, n))]


rng = np.random.default_rng(0)
wide = rng.normal(size=(50, 12))
wide[:, [2, 7]] = 4.0
wide[49, 7] = NAN
wide[:, 9] = NAN

NON_CONSTANT_CASES = {
    "single row": np.array([[1.0, NAN, 3.0]]),
    "NaN differs from NaN": np.array([[1.0, 5.0, NAN], [1.0, 6.0, NAN]]),
    "NaN in first row only": np.array([[NAN, 1.0], [2.0, 1.0], [2.0, 1.0]]),
    "NaN in last row only": np.array([[2.0, 1.0], [2.0, 1.0], [NAN, 1.0]]),
    "signed zeros are equal": np.array([[-0.0, 1.0], [0.0, 1.0]]),
    "infinities": np.array([[np.inf, -np.inf], [np.inf, np.inf]]),
    "all constant": np.ones((5, 3)),
    "no columns": np.empty((3, 0)),
    "random with constant and NaN columns": wide,
    "Fortran order": np.asfortranarray(wide),
    "strided slice": wide[::3, ::2],
}


@pytest.mark.parametrize("X", NON_CONSTANT_CASES.values(), ids=NON_CONSTANT_CASES.keys())
def test_engine_non_constant_cols_matches_reference(X):
    out = _engine.non_constant_cols(X)
    assert out.dtype == np.int64
    assert out.tolist() == reference_non_constant(X)
    # The estimator's helper agrees on float and on object input.
    est = QUELM()
    assert est._non_constant_cols(X).tolist() == out.tolist()
    assert est._non_constant_cols(X.astype(object)).tolist() == out.tolist()


def test_engine_non_constant_cols_refuses_empty_matrix():
    with pytest.raises(ValueError):
        _engine.non_constant_cols(np.empty((0, 3)))


with_nans = rng.normal(size=(30, 6))
with_nans[rng.random(with_nans.shape) < 0.3] = NAN
FILL = np.array([10.0, 20.0, 30.0, 40.0, 50.0, 60.0])

FILL_CASES = {
    "no categorical": (with_nans, None),
    "one categorical": (with_nans, [1]),
    "unsorted categorical": (with_nans, [4, 0]),
    "repeated categorical": (with_nans, [1, 1]),
    "negative position": (with_nans, [-1]),
    "every column categorical": (with_nans, [0, 1, 2, 3, 4, 5]),
    "more entries than columns": (with_nans[:, :2], [0, 1, 1]),
    "single row": (with_nans[:1], [2]),
    "no missing values": (np.arange(12.0).reshape(4, 3), None),
    "Fortran order": (np.asfortranarray(with_nans), [3]),
    "strided slice": (with_nans[::2, 1:], [0]),
    "no rows": (np.empty((0, 3)), None),
}


@pytest.mark.parametrize("X, catvar", FILL_CASES.values(), ids=FILL_CASES.keys())
def test_engine_fill_matches_generic_path(X, catvar):
    est = QUELM()
    est.catvar = catvar
    est.stat_vals = FILL[: X.shape[1]]
    before = X.copy()
    out = est._fill_NAs(X)
    generic = est._fill_NAs(pd.DataFrame(X)).to_numpy()
    assert isinstance(out, np.ndarray) and out.dtype == np.float64
    np.testing.assert_array_equal(out, generic)
    np.testing.assert_array_equal(X, before)
    assert not np.shares_memory(out, X)


def test_engine_fill_one_row_matches_series_path():
    est = QUELM()
    est.catvar, est.stat_vals = [1], np.array([7.0, 9.0])
    row = np.array([NAN, NAN, NAN])
    np.testing.assert_array_equal(est._fill_NAs(row), [[7.0, NAN, 9.0]])
    np.testing.assert_array_equal(est._fill_NAs(pd.Series(row)), [[7.0, NAN, 9.0]])


@pytest.mark.parametrize(
    "catvar, stat_vals",
    [([5], [1.0, 2.0]), ([1], [1.0])],
    ids=["categorical position outside the columns", "too few fill values"],
)
def test_engine_fill_errors_match_generic_path(catvar, stat_vals):
    X = np.array([[NAN, 1.0, NAN], [1.0, 2.0, 3.0]])
    est = QUELM()
    est.catvar, est.stat_vals = catvar, np.array(stat_vals)
    with pytest.raises(IndexError):
        est._fill_NAs(X)
    with pytest.raises(IndexError):
        est._fill_NAs(pd.DataFrame(X))
