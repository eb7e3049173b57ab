"""The leaves' cross-validated lasso against scikit-learn's `LassoCV`, which
it must reproduce exactly on scikit-learn 1.8 (same penalty, coefficients,
predictions, warnings and draws from NumPy's global random state), and to the
solver's precision on the releases that stop its descent by other rules."""
import warnings

import numpy as np
import pytest
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model import LassoCV

from quelm_free import _engine
from quelm_free.relaxed_lasso.lasso_cv import lasso_cv
from rlasso_reference import SKLEARN_AS_WRITTEN


def _table(n, p, seed, constant_column=False, signal=2.0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, p))
    if constant_column:
        X[:, 1] = 3.0
    y = signal * X[:, 0] - X[:, p - 1] + rng.normal(size=n)
    return X, y


def _small_leaf():
    """Fourteen rows of ten nearly collinear columns, the shape of a deep leaf:
    many fold fits stop at the sweep limit."""
    rng = np.random.default_rng(5)
    base = rng.normal(size=(14, 3))
    X = base @ rng.normal(size=(3, 10)) + 1e-3 * rng.normal(size=(14, 10))
    return X, rng.normal(size=14) * 40 + 150


CASES = {
    # more rows than columns in every fold: the Gram variant
    "gram, penalty inside the grid": (_table(60, 6, 0), 10),
    "gram, five folds": (_table(200, 8, 1), 5),
    "gram, constant column": (_table(40, 4, 2, constant_column=True), 10),
    # no more rows than columns in the folds: the residual variant
    "rows, wide": (_table(12, 15, 3), 10),
    "rows, constant column": (_table(9, 12, 4, constant_column=True), 3),
    "small leaf, unconverged fits": (_small_leaf(), 10),
    "pure noise": (_table(30, 5, 5, signal=0.0), 10),
}


def _caught(fit):
    """Result of `fit()`, its convergence warnings and the global random state after it."""
    np.random.seed(123)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = fit()
    state = np.random.get_state()
    count = sum(issubclass(w.category, ConvergenceWarning) for w in caught)
    return result, count, state


@pytest.mark.parametrize("case", list(CASES))
def test_lasso_cv_equals_scikit_learn_bit_for_bit(case):
    (X, y), k = CASES[case]
    ref, ref_warnings, ref_state = _caught(lambda: LassoCV(cv=k).fit(X, y))
    (model, alpha), n_warnings, state = _caught(lambda: lasso_cv(X, y, k))
    assert alpha == ref.alpha_
    if SKLEARN_AS_WRITTEN:
        assert np.array_equal(model.coef_, ref.coef_)
        assert model.intercept_ == ref.intercept_
        assert np.array_equal(model.predict(X), ref.predict(X))
    else:  # both stop within the solver's tolerance, 1e-4 of the target's spread
        scale = np.abs(ref.coef_).max() + 1e-12
        np.testing.assert_allclose(model.coef_, ref.coef_, rtol=1e-6, atol=1e-6 * scale)
        np.testing.assert_allclose(model.predict(X), ref.predict(X), rtol=1e-6,
                                   atol=1e-6 * np.std(y))
    assert n_warnings == ref_warnings
    if case.startswith("small leaf"):
        assert n_warnings > 0
    assert np.array_equal(state[1], ref_state[1]) and state[2] == ref_state[2]


@pytest.mark.parametrize("unit", [1e-20, 1e-30, 1e-140])
def test_target_in_small_units_gets_the_grid_of_its_own_units(unit):
    # scikit-learn's grid is the float resolution repeated for any largest
    # penalty below it; a target that varies must keep its own grid instead.
    X, y = _table(60, 6, 0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        base, base_alpha = lasso_cv(X, y, 5)
        model, alpha = lasso_cv(X, y * unit, 5)
    assert alpha / unit == pytest.approx(base_alpha, rel=1e-9)
    np.testing.assert_allclose(model.coef_ / unit, base.coef_, rtol=1e-8)
    assert model.intercept_ / unit == pytest.approx(base.intercept_, rel=1e-8)


def test_constant_target_keeps_the_resolution_grid():
    X, _ = _table(30, 3, 1)
    model, alpha = lasso_cv(X, np.full(30, 1e-20), 5)
    assert alpha == np.finfo(np.float64).resolution
    assert np.all(model.coef_ == 0) and model.intercept_ == pytest.approx(1e-20, rel=1e-12)


def test_lasso_cv_leaves_the_callers_arrays_untouched():
    (X, y), k = CASES["gram, five folds"]
    X0, y0 = X.copy(), y.copy()
    lasso_cv(X, y, k)
    assert np.array_equal(X, X0) and np.array_equal(y, y0)


def test_fold_paths_are_the_same_on_one_thread_and_on_all():
    (X, y), _ = CASES["small leaf, unconverged fits"]
    (Xw, yw), _ = CASES["rows, wide"]
    Xc = Xw - Xw.mean(axis=0)
    gram = X.T @ X
    folds = [(True, 14, gram, X.T @ y, float(y @ y)),
             (False, 12, np.asfortranarray(Xc), yw - yw.mean(), np.einsum("ij,ij->j", Xc, Xc))] * 4
    alphas = list(np.geomspace(50.0, 0.05, 30))
    one = _engine.blas_lasso_paths(folds, alphas, 1000, 1e-4, 1)
    every = _engine.blas_lasso_paths(folds, alphas, 1000, 1e-4, 0)
    assert one[1] == every[1]
    assert all(np.array_equal(a, b) for a, b in zip(one[0], every[0]))


@pytest.mark.parametrize("X, y, k, match", [
    (np.ones((5, 2)), np.ones(5), 10, "n_splits"),
    (np.array([[0.0, np.nan], [1.0, 2.0], [2.0, 1.0]]), np.ones(3), 3, "NaN"),
    (np.ones((5, 2)), np.ones(4), 2, "rows"),
])
def test_lasso_cv_refuses_what_scikit_learn_refuses(X, y, k, match):
    with pytest.raises(ValueError, match=match):
        lasso_cv(X, y, k)


@pytest.mark.parametrize("fold, match", [
    ((True, 5, np.ones((3, 2)), np.ones(3), 1.0), "square"),
    ((True, 5, np.ones((2, 2)), np.ones(3), 1.0), "X'y"),
    ((False, 4, np.ones((5, 2), order="F"), np.ones(5), np.ones(2)), "n rows"),
    ((False, 5, np.ones((5, 2), order="C"), np.ones(5), np.ones(2)), "column-major"),
    ((False, 5, np.ones((5, 2), order="F"), np.ones(5), np.ones(3)), "sums of squares"),
    ((True, 0, np.ones((2, 2)), np.ones(2), 1.0), "no row"),
])
def test_engine_refuses_malformed_folds(fold, match):
    with pytest.raises(ValueError, match=match):
        _engine.blas_lasso_paths([fold], [1.0, 0.5])
