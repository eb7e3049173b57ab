"""Held-out errors of one fold against the mean of the squared path residues."""
import numpy as np
import pytest

from quelm_free import _alpha_grid, _engine, _relasso_path_residues
from quelm_free.relaxed_lasso.path import _relasso_fold_errors


# grids of 3, 9 and 30 penalties give segments whose scored cells fill whole
# groups of eight, part of one, and several with a remainder
@pytest.mark.parametrize("n_alphas", [3, 9, 30])
def test_fold_errors_are_mean_squared_residues(problem, n_alphas):
    X, y = problem
    X_tr, y_tr, X_te, y_te = X[12:].copy(), y[12:].copy(), X[:12].copy(), y[:12].copy()
    grid = _alpha_grid(X, y, n_alphas=n_alphas)
    alphas, errors, n_test, _, _ = _relasso_fold_errors(X_tr, y_tr, X_te, y_te, alphas=grid)
    _, _, _, residues = _relasso_path_residues(X_tr, y_tr, X_te, y_te, alphas=grid)
    expected = np.mean(residues ** 2, axis=1)
    assert n_test == 12
    assert np.array_equal(np.isnan(errors), np.isnan(expected))
    np.testing.assert_allclose(errors, expected, rtol=1e-12, atol=1e-14)


def test_fold_errors_are_the_same_on_any_number_of_threads():
    rng = np.random.default_rng(5)
    X = rng.normal(size=(3000, 6))
    y = X @ np.array([2.0, -1.0, 0.0, 0.5, 0.0, 0.0]) + rng.normal(size=3000)
    X -= X[:2400].mean(0)
    y -= y[:2400].mean()
    X_tr, X_te = np.asfortranarray(X[:2400]), np.asfortranarray(X[2400:])
    grid = np.sort(_alpha_grid(X_tr, y[:2400], n_alphas=100))[::-1].tolist()
    runs = [_engine.relaxed_fold_errors(X_tr, y[:2400], X_te, y[2400:], grid, True, n_threads)[0]
            for n_threads in (1, 3, 8, 0)]
    for errors in runs[1:]:
        assert np.array_equal(errors, runs[0], equal_nan=True)
