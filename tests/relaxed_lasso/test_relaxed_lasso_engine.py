"""The engine's coordinate descent against scikit-learn's `lasso_path`."""
import warnings

import numpy as np
import pytest
from sklearn.linear_model import lasso_path

from quelm_free import _engine
from rlasso_problems import make_problem
from rlasso_reference import SKLEARN_AS_WRITTEN


def centred(kind):
    X, y = make_problem(kind)
    return np.asfortranarray(X - X.mean(0)), y - y.mean()


def alpha_max(X, y):
    return max(np.abs(X.T @ y).max() / len(y), 1e-3)


CASES = {
    "well_conditioned": ("well_conditioned", np.geomspace(1, 1e-3, 25)),
    "collinear": ("collinear", np.geomspace(1, 1e-3, 25)),
    "more_columns_than_rows": ("wide", np.geomspace(1, 1e-3, 25)),
    "all_zero_column": ("zero_column", np.geomspace(1, 1e-3, 25)),
    "constant_target": ("constant_target", np.array([1.0, 0.1, 0.01])),
    "tiny_penalties": ("well_conditioned", np.geomspace(1e-6, 1e-9, 5)),
    "huge_penalties": ("collinear", np.array([1e6, 1e3, 10.0])),
}


@pytest.mark.parametrize("gram", [True, False])
@pytest.mark.parametrize("case", CASES)
def test_path_equals_scikit_learn(case, gram):
    kind, scale = CASES[case]
    X, y = centred(kind)
    alphas = scale * alpha_max(X, y)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        _, want, want_gaps, want_iter = lasso_path(X, y, alphas=alphas, precompute=gram,
                                                   return_n_iter=True)
    got, gaps, n_iter, converged = _engine.lasso_path(X, y, list(alphas), gram)
    # identical arithmetic up to the summation order of the dot products
    np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-9 * max(1.0, np.abs(want).max()))
    np.testing.assert_allclose(gaps, want_gaps, rtol=1e-6, atol=1e-12 * max(1.0, y @ y))
    if SKLEARN_AS_WRITTEN:
        assert list(n_iter) == list(want_iter)
    else:  # later releases may stop one sweep earlier, once one coefficient is active
        assert np.all(np.abs(np.asarray(n_iter) - np.asarray(want_iter)) <= 1)
    assert all(converged) == all(np.asarray(want_iter) < 1000)


@pytest.mark.parametrize("gram", [True, False])
def test_start_sign_constraint_and_given_products(gram):
    X, y = centred("collinear")
    alphas = np.geomspace(1, 1e-2, 10) * alpha_max(X, y)
    start = np.linspace(-1, 1, X.shape[1])
    _, want = lasso_path(X, y, alphas=alphas, precompute=gram, coef_init=start, positive=True)[:2]
    got = _engine.lasso_path(X, y, list(alphas), gram, coef_init=start, positive=True)[0]
    np.testing.assert_allclose(got, want, atol=1e-9)
    assert np.all(got >= 0)
    if gram:
        Q, q = X.T @ X, X.T @ y
        _, want = lasso_path(X, y, alphas=alphas, precompute=Q, Xy=q)[:2]
        got = _engine.lasso_path(X, y, list(alphas), True, gram=Q, xy=q)[0]
        np.testing.assert_allclose(got, want, atol=1e-9)


def test_broken_inputs_raise_value_errors():
    X, y = centred("well_conditioned")
    with pytest.raises(ValueError):
        _engine.lasso_path(X, y[:-1], [1.0], True)
    with pytest.raises(ValueError):
        _engine.lasso_path(X, y, [1.0], False, coef_init=np.zeros(2))
    with pytest.raises(ValueError):
        _engine.relaxed_fold_errors(X, y, X, y, [1.0, 1.0], True)
    # no sweep allowed: the Gram variant used to sweep to convergence anyway
    for gram in (False, True):
        with pytest.raises(ValueError, match="max_iter"):
            _engine.lasso_path(X, y, [0.01], gram, max_iter=0)
