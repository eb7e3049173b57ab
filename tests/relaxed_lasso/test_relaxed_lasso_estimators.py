import warnings

import numpy as np
import pandas as pd
import pytest
from scipy import sparse
from joblib import parallel_backend
from sklearn.base import clone
from sklearn.linear_model import Lasso
from sklearn.model_selection import TimeSeriesSplit
from sklearn.utils.estimator_checks import check_estimator
from sklearn.utils.validation import check_X_y

from quelm_free import RelaxedLasso, RelaxedLassoCV2, _alpha_grid
from rlasso_problems import make_problem
from rlasso_reference import (INTERP1D_AS_WRITTEN, SKLEARN_AS_WRITTEN, reference_cv,
                              reference_relaxed_fit, reference_table)


# ---------------------------------------------------------------- RelaxedLasso

def lasso_objective(X, y, coef, intercept, alpha):
    return np.sum((y - X @ coef - intercept) ** 2) / (2 * len(y)) + alpha * np.abs(coef).sum()


@pytest.mark.parametrize("kind, alpha", [
    ("well_conditioned", 1e-4), ("well_conditioned", 0.05), ("well_conditioned", 5.0),
    ("collinear", 0.05), ("collinear", 0.3), ("wide", 0.05), ("wide", 0.3)])
def test_theta_one_is_the_lasso(kind, alpha):
    # Both fits stop once the duality gap is below 1e-4 * ||y - mean y||^2 / n,
    # which bounds their distance to the optimum of the lasso objective.
    X, y = make_problem(kind)
    got = RelaxedLasso(alpha=alpha, theta=1).fit(X, y)
    lasso = Lasso(alpha=alpha).fit(X, y)
    exact = Lasso(alpha=alpha, tol=1e-12, max_iter=100000).fit(X, y)
    bound = 1e-4 * np.sum((y - y.mean()) ** 2) / len(y)
    best = lasso_objective(X, y, exact.coef_, exact.intercept_, alpha)
    assert lasso_objective(X, y, got.coef_, got.intercept_, alpha) - best <= bound
    np.testing.assert_allclose(got.coef_, lasso.coef_,
                               atol=1e-2 * np.abs(exact.coef_).max() + 1e-12)
    np.testing.assert_array_equal(got.coef_ == 0, exact.coef_ == 0)


def test_refit_keeps_only_the_selection():
    X, y = make_problem("well_conditioned")
    selection = Lasso(alpha=0.4).fit(X, y).coef_ != 0
    model = RelaxedLasso(alpha=0.4, theta=0).fit(X, y)
    assert np.all(model.coef_[~selection] == 0)
    # theta 0: least squares on the selected columns
    Xs = X[:, selection]
    A = np.column_stack([np.ones(len(y)), Xs])
    ols = np.linalg.lstsq(A, y, rcond=None)[0]
    np.testing.assert_allclose(model.coef_[selection], ols[1:], atol=1e-3)
    assert isinstance(model.n_iter_, int) and len(model.alphas_) == 1 and model.alphas_[0] == 0
    assert len(model.dual_gaps_) == 1


def test_parameters_attributes_and_two_targets():
    model = RelaxedLasso()
    params = model.get_params()
    assert params["theta"] == 1.0 and params["normalize"] is False and params["eps"] == 0.001
    assert model.l1_ratio == 1.0 and clone(model).get_params() == params
    X, y = make_problem("well_conditioned")
    Y = np.column_stack([y, X[:, 4] - X[:, 5]])
    before = X.copy()
    model = RelaxedLasso(alpha=0.1, theta=0.5).fit(X, Y)
    np.testing.assert_array_equal(X, before)
    assert model.coef_.shape == (2, 6) and model.intercept_.shape == (2,)
    assert len(model.alphas_) == len(model.dual_gaps_) == len(model.n_iter_) == 2
    np.testing.assert_allclose(model.coef_[1],
                               RelaxedLasso(alpha=0.1, theta=0.5).fit(X, Y[:, 1]).coef_)
    model.fit(X, y)  # refitting replaces, never appends
    assert model.coef_.shape == (6,) and len(model.alphas_) == 1


def test_solver_settings_do_not_reach_the_fit_and_missing_penalties_default_to_one():
    X, y = make_problem("collinear")
    base = RelaxedLasso(alpha=0.2, theta=0.4).fit(X, y).coef_
    other = RelaxedLasso(alpha=0.2, theta=0.4, max_iter=3, tol=0.5, positive=True,
                         random_state=7, selection="random", warm_start=True).fit(X, y).coef_
    np.testing.assert_array_equal(base, other)
    model = RelaxedLasso(alpha=0.2, theta=0.4)
    del model.theta
    np.testing.assert_array_equal(model.fit(X, y).coef_, RelaxedLasso(alpha=0.2).fit(X, y).coef_)


def test_large_penalty_and_no_intercept():
    X, y = make_problem("well_conditioned")
    model = RelaxedLasso(alpha=1e3).fit(X, y)
    assert np.all(model.coef_ == 0) and model.intercept_ == pytest.approx(y.mean())
    assert RelaxedLasso(alpha=0.1, fit_intercept=False).fit(X, y + 5).intercept_ == 0.0


def test_sparse_input_fits_like_dense():
    X, y = make_problem("zero_column")
    X[X < 0] = 0.0
    dense = RelaxedLasso(alpha=0.05, theta=0.3).fit(X, y)
    sparse_fit = RelaxedLasso(alpha=0.05, theta=0.3).fit(sparse.csr_matrix(X), y)
    np.testing.assert_allclose(sparse_fit.coef_, dense.coef_, atol=1e-12)
    assert sparse_fit.intercept_ == pytest.approx(dense.intercept_)


def test_nan_input_is_refused():
    X, y = make_problem("well_conditioned")
    X[0, 0] = np.nan
    with pytest.raises(ValueError):
        RelaxedLasso().fit(X, y)


# ------------------------------------------------------------- RelaxedLassoCV2

def test_cross_validation_checks_what_it_does_not_take_as_it_is():
    X, y = make_problem("well_conditioned", n=60)
    framed = RelaxedLassoCV2(cv=3).fit(pd.DataFrame(X, columns=list("abcdef")), list(y))
    plain = RelaxedLassoCV2(cv=3).fit(X, y)  # float64 arrays, taken as they are
    assert plain.coef_.tobytes() == framed.coef_.tobytes() and plain.n_features_in_ == 6
    assert not hasattr(framed.fit(X, y), "feature_names_in_")
    with_nan = X.copy()
    with_nan[2, 1] = np.nan
    for bad in (with_nan, X[:-1]):
        with pytest.raises(ValueError) as refused:
            RelaxedLassoCV2(cv=3).fit(bad, y)
        with pytest.raises(ValueError) as checked:
            check_X_y(bad, y, estimator=RelaxedLassoCV2())
        assert str(refused.value) == str(checked.value)


@pytest.mark.parametrize("kind, seed, cv", [
    ("well_conditioned", 0, 5), ("collinear", 1, 4), ("wide", 2, 3), ("zero_column", 3, 5)])
def test_cross_validation_matches_the_plain_reference(kind, seed, cv):
    X, y = make_problem(kind, n=60, seed=seed)
    model = RelaxedLassoCV2(cv=cv, n_alphas=15).fit(X, y)
    grid = _alpha_grid(X, y, n_alphas=15)
    ref = reference_cv(X, y, grid, cv)
    np.testing.assert_array_equal(np.isnan(model.mse_path_), np.isnan(ref["table"]))
    np.testing.assert_allclose(model.mse_path_, ref["table"], rtol=1e-5)
    r, c = np.argwhere(model.mse_path_means == model.mse_path_means_min)[0]
    assert (r, c) == ref["cell"]
    assert model.alpha_ == ref["alpha"] and model.theta_ == pytest.approx(ref["theta"])
    np.testing.assert_allclose(model.MSE_lm, ref["MSE_lm"], rtol=1e-10)
    assert model.R2_relasso == pytest.approx(ref["R2"], rel=1e-6)
    coef, intercept = reference_relaxed_fit(X, y, ref["alpha"], ref["theta"])
    np.testing.assert_allclose(model.coef_, coef, rtol=1e-7, atol=1e-9)
    assert model.intercept_ == pytest.approx(intercept, rel=1e-7)
    np.testing.assert_allclose(model.predict(X), X @ model.coef_ + model.intercept_)


# the fits copy what they centre: with copy_X (the default) the caller's
# arrays, row- or column-major, keep every bit
@pytest.mark.parametrize("make", [RelaxedLasso, lambda: RelaxedLassoCV2(cv=4, n_alphas=10)])
@pytest.mark.parametrize("order", ["C", "F"])
def test_fits_leave_the_callers_arrays_untouched(make, order):
    X, y = make_problem("collinear", n=60, seed=5)
    X, y = np.asarray(X + 3.0, order=order), y + 10.0
    X0, y0 = X.copy(order="K"), y.copy()
    make().fit(X, y)
    assert X.tobytes(order="A") == X0.tobytes(order="A") and y.tobytes() == y0.tobytes()


@pytest.mark.parametrize("grid_end, max_n_alphas, m", [
    ("alpha_max / 1000", 5, 6),  # stride 2: the largest penalty is dropped from the common list
    ("zero", 1000, 12),          # a fold list starting at 0 gets no 0 in front
])
def test_common_list_edges_match_the_reference(grid_end, max_n_alphas, m):
    X, y = make_problem("collinear", n=50)
    grid = list(_alpha_grid(X, y, n_alphas=12))
    if grid_end == "zero":
        grid[-1] = 0.0
    model = RelaxedLassoCV2(cv=3, alphas=grid, max_n_alphas=max_n_alphas).fit(X, y)
    ref = reference_cv(X, y, np.array(grid), 3, max_n_alphas=max_n_alphas)
    assert len(model.cv_alphas_) == m and model.mse_path_.shape == (m, 3, m - 1)
    np.testing.assert_array_equal(np.isnan(model.mse_path_), np.isnan(ref["table"]))
    # Later scikit-learn releases stop the reference's fit at penalty zero on
    # a gradient test of their own: its error moves by up to a percent.
    exact_zero = SKLEARN_AS_WRITTEN or grid_end != "zero"
    np.testing.assert_allclose(model.mse_path_, ref["table"], rtol=1e-5 if exact_zero else 1e-2)
    assert model.alpha_ == ref["alpha"]


# Folds whose penalties differ from each other and from the common list: one
# ends at zero (no knot put in front), one stops below the largest common
# penalty (its last row carried up), and the thinned list leaves segments
# without a column while the full one gives a segment several columns.
@pytest.mark.parametrize("stride", [1, 2])
def test_error_table_equals_the_interp1d_reference_to_the_bit(stride):
    from quelm_free import _engine

    rng = np.random.default_rng(3)
    fold_alphas = [np.array([1.0, 0.6, 0.3, 0.1]), np.array([0.9, 0.5, 0.45, 0.2, 0.05, 0.0]),
                   np.array([1.0, 0.25]), np.array([0.8, 0.7, 0.3])]
    fold_errors = []
    for a in fold_alphas:
        errors = rng.uniform(1.0, 2.0, size=(len(a), len(a) - 1))
        errors[np.triu_indices(len(a), 1, len(a) - 1)] = np.nan
        fold_errors.append(np.asfortranarray(errors))
    all_alphas = np.unique(np.concatenate(fold_alphas))[::stride]
    if all_alphas[-1] != 1.0:
        all_alphas = np.append(all_alphas, 1.0)
    table, means, best, row, col = _engine.error_table(
        [a.tolist() for a in fold_alphas], fold_errors, all_alphas.tolist())
    expected = reference_table(fold_alphas, fold_errors, all_alphas)
    # Elsewhere the same lines are summed in another order: a few units in the
    # last place.
    same = (np.testing.assert_array_equal if INTERP1D_AS_WRITTEN
            else lambda got, want: np.testing.assert_allclose(got, want, rtol=1e-15, atol=0))
    same(table, expected)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        same(means, np.mean(expected, axis=1))
        assert (row, col) == np.unravel_index(np.nanargmin(means), means.shape)
    assert best == means[row, col] and np.isfinite(best)


def test_defaults_and_table_layout():
    model = RelaxedLassoCV2()
    assert (model.n_alphas, model.eps, model.max_n_alphas, model.max_iter, model.tol,
            model.precompute, model.cv) == (100, 0.001, 1000, 1000, 0.0001, "auto", None)
    X, y = make_problem("well_conditioned", n=100)
    model.fit(pd.DataFrame(X, columns=list("abcdef")), y)
    assert model.mse_path_.shape == (100, 5, 99) and model.cv_alphas_.shape == (100,)
    rows, cols = np.indices((100, 99))
    for fold in model.mse_path_.transpose(1, 0, 2):
        assert np.isnan(fold[rows > cols]).all() and np.isfinite(fold[rows <= cols]).all()
    assert 0 < model.theta_ < 1 and model.R2_relasso > 0.9
    assert not np.isnan(model.MSE_lm).any() and model.MSE_lm.shape == (5,)
    assert list(model.feature_names_in_) == list("abcdef")


def test_time_series_folds_and_parallel_jobs():
    X, y = make_problem("well_conditioned", n=80)
    ts = RelaxedLassoCV2(cv=TimeSeriesSplit(3), n_alphas=20).fit(X, y, TS=True)
    assert ts.mse_path_.shape[1] == 3
    with pytest.raises(AttributeError):
        RelaxedLassoCV2(cv=3).fit(X, y, TS=True)
    serial = RelaxedLassoCV2(cv=4, n_alphas=20).fit(X, y)
    with parallel_backend("threading"):
        threaded = RelaxedLassoCV2(cv=4, n_alphas=20, n_jobs=2).fit(X, y)
    np.testing.assert_array_equal(serial.mse_path_, threaded.mse_path_)
    np.testing.assert_array_equal(serial.coef_, threaded.coef_)


@pytest.mark.parametrize("y_unit, x_unit", [
    (1e-30, 1.0), (1e-12, 1.0), (1e12, 1.0), (1e30, 1.0), (1.0, 1e-12), (1.0, 1e12),
    (1e-12, 1e12)])
@pytest.mark.parametrize("kind", ["well_conditioned", "wide"])
def test_units_of_the_data_scale_the_fit_and_change_no_choice(kind, y_unit, x_unit):
    # The lasso in other units: coefficients times y_unit / x_unit, penalties
    # times y_unit * x_unit, the same cell, the same relative errors. A tiny
    # target meets the grid's float resolution and the refits' zero test
    # unless both follow the units.
    X, y = make_problem(kind, n=60, seed=4)
    base = RelaxedLassoCV2(cv=4, n_alphas=20).fit(X, y)
    model = RelaxedLassoCV2(cv=4, n_alphas=20).fit(X * x_unit, y * y_unit)
    np.testing.assert_allclose(model.cv_alphas_, base.cv_alphas_ * y_unit * x_unit, rtol=1e-9)
    assert model.theta_ == pytest.approx(base.theta_, rel=1e-9)
    assert model.alpha_ == pytest.approx(base.alpha_ * y_unit * x_unit, rel=1e-9)
    np.testing.assert_allclose(model.mse_path_, base.mse_path_ * y_unit ** 2, rtol=1e-9)
    np.testing.assert_allclose(model.MSE_lm, base.MSE_lm * y_unit ** 2, rtol=1e-9)
    assert model.R2_relasso == pytest.approx(base.R2_relasso, rel=1e-9)
    np.testing.assert_allclose(model.coef_ * x_unit / y_unit, base.coef_, rtol=1e-8,
                               atol=1e-10 * np.abs(base.coef_).max())
    assert model.intercept_ / y_unit == pytest.approx(base.intercept_, rel=1e-8)


def test_constant_target_has_r2_one():
    X, y = make_problem("well_conditioned")
    model = RelaxedLassoCV2(cv=3, alphas=[1.0, 0.5, 0.1]).fit(X, np.full(len(y), 2.0))
    assert model.R2_relasso == 1 and np.all(model.coef_ == 0)


@pytest.mark.parametrize("settings, X_change, y_change, error, message", [
    (dict(n_alphas=0), None, None, ValueError, "n_alphas should be strictly positive."),
    (dict(), "nan", None, ValueError, None),
    (dict(), None, "two_columns", ValueError, None),
    (dict(), None, "short", ValueError, None),
    (dict(), None, "zero", ValueError, None),  # degenerate grid: equal penalties
    (dict(alphas=[0.5]), None, None, ValueError, None),  # one penalty: no selection segment
])
def test_bad_input_is_refused(settings, X_change, y_change, error, message):
    X, y = make_problem("well_conditioned")
    if X_change == "nan":
        X[3, 2] = np.nan
    if y_change == "two_columns":
        y = np.column_stack([y, y])
    elif y_change == "short":
        y = y[:-1]
    elif y_change == "zero":
        y = np.zeros_like(y)
    with pytest.raises(error) as err:
        RelaxedLassoCV2(cv=3, **settings).fit(X, y)
    if message:
        assert str(err.value) == message


def test_tags():
    model = RelaxedLassoCV2()
    first, second = model._more_tags(), model._more_tags()
    assert first == second == {"multioutput": False} and first is not second
    tags = model.__sklearn_tags__()
    assert tags.target_tags.multi_output is False and tags.target_tags.single_output is True
    assert tags.input_tags.sparse is False  # fit refuses sparse input
    assert RelaxedLasso().__sklearn_tags__().input_tags.sparse is True  # fit densifies it


@pytest.mark.parametrize("estimator, failing", [
    (RelaxedLasso(), {}),
    # The fitted attributes the relaxed-lasso cross-validation publishes
    # under their own names (no trailing underscore) are the only departure.
    (RelaxedLassoCV2(), {"check_dont_overwrite_parameters":
                         ["mse_path_means", "mse_path_means_min", "R2_relasso", "MSE_lm"]}),
])
# newer releases skip the array-API check, with a warning, unless asked for it
@pytest.mark.filterwarnings("ignore::sklearn.exceptions.SkipTestWarning")
def test_scikit_learn_estimator_checks(estimator, failing):
    results = check_estimator(estimator, on_fail=None)
    failed = {r["check_name"]: str(r["exception"]) for r in results if r["status"] == "failed"}
    assert set(failed) == set(failing)
    for check, attributes in failing.items():
        added = failed[check].rsplit("but ", 1)[1]
        named = added.replace(" added", "").split(",")
        assert sorted(a.strip() for a in named) == sorted(attributes)
