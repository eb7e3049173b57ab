import numpy as np
import pytest
from sklearn.linear_model import lasso_path

from quelm_free import _alpha_grid, _relasso_path_residues, relasso_path
from rlasso_problems import make_problem
from rlasso_reference import reference_limits, reference_relasso_path, reference_residues

# Every lasso fit stops on a duality gap of 1e-4 * ||y||^2, so paths computed
# along different warm-start routes agree to about this relative accuracy.
RTOL, ATOL = 1e-6, 1e-6


def centred(X, y):
    return np.asfortranarray(X - X.mean(0)), y - y.mean()


def grid_of(X, y, n_alphas=20):
    return _alpha_grid(X, y, n_alphas=n_alphas)


def assert_same_path(got, expected):
    np.testing.assert_array_equal(np.isnan(got), np.isnan(expected))
    scale = max(1.0, np.nanmax(np.abs(expected)))
    np.testing.assert_allclose(np.nan_to_num(got), np.nan_to_num(expected), rtol=RTOL,
                               atol=ATOL * scale)


@pytest.mark.parametrize("precompute", ["auto", False, True])
def test_path_matches_the_plain_reference(problem, precompute):
    X, y = centred(*problem)
    grid = grid_of(X, y)
    alphas, coefs, gaps = relasso_path(X, y, alphas=grid, precompute=precompute)
    ref_alphas, ref_coefs = reference_relasso_path(X, y, grid, precompute=precompute)
    np.testing.assert_array_equal(alphas, ref_alphas)
    assert coefs.shape == (X.shape[1], 20, 19) and gaps.shape == (20,)
    assert_same_path(coefs, ref_coefs)


def test_problems_exercise_refitted_segments():
    # The reference comparison is only strong if some segments are refitted.
    marked = 0
    for kind in ["collinear", "wide"]:
        X, y = centred(*make_problem(kind))
        alphas, coefs, _ = lasso_path(X, y, alphas=grid_of(X, y))
        marked += np.isfinite(reference_limits(alphas, coefs, 0)).sum()
    assert marked > 0


def test_path_layout_and_diagonal():
    X, y = centred(*make_problem("well_conditioned"))
    grid = grid_of(X, y)
    alphas, path_coefs, _ = lasso_path(X, y, alphas=grid)
    _, coefs, _ = relasso_path(X, y, alphas=grid)
    j, i = np.meshgrid(np.arange(20), np.arange(19), indexing="ij")
    assert np.isnan(coefs[:, j < i]).all() and np.isfinite(coefs[:, j >= i]).all()
    limits = reference_limits(alphas, path_coefs, 0)
    for seg in np.flatnonzero(np.isinf(limits)):
        np.testing.assert_allclose(coefs[:, seg, seg], path_coefs[:, seg], atol=1e-10)


def test_prepended_alpha_min_and_filters():
    X, y = centred(*make_problem("collinear"))
    grid = np.array(grid_of(X, y, 10))
    alpha_min = 2 * grid[0]
    alphas, coefs, gaps = relasso_path(X, y, alpha_min=alpha_min, theta_min=1e-6, alphas=grid)
    assert alphas[0] == alpha_min and len(alphas) == 11 and len(gaps) == 10
    assert coefs.shape == (6, 11, 1)
    ref_alphas, ref_coefs = reference_relasso_path(X, y, grid, alpha_min=alpha_min,
                                                   theta_min=1e-6)
    np.testing.assert_array_equal(alphas, ref_alphas)
    assert_same_path(coefs, ref_coefs)
    # a smallest penalty of interest above the grid's end shortens the penalties only
    alphas, coefs, _ = relasso_path(X, y, alpha_min=grid[3], theta_min=0.5, alphas=grid)
    assert np.all(alphas >= grid[3] * 0.5) and len(alphas) < 10
    assert coefs.shape == (6, 10, 4)
    ref_alphas, ref_coefs = reference_relasso_path(X, y, grid, alpha_min=grid[3], theta_min=0.5)
    np.testing.assert_array_equal(alphas, ref_alphas)
    assert_same_path(coefs, ref_coefs)


def test_single_penalty_short_path_and_n_iter():
    X, y = centred(*make_problem("well_conditioned"))
    grid = grid_of(X, y)
    alphas, coefs, gaps = relasso_path(X, y, alphas=[grid[5]])
    path_coef = lasso_path(X, y, alphas=[grid[5]])[1]
    assert coefs.shape == (6, 1, 1) and list(alphas) == [grid[5]]
    np.testing.assert_allclose(coefs[:, 0, 0], path_coef[:, 0], atol=1e-10)
    alphas, coef, gaps, n_iter = relasso_path(X, y, alphas=grid, return_path=False,
                                              return_n_iter=True)
    _, full, _ = relasso_path(X, y, alphas=grid)
    assert alphas.shape == (1,) and alphas[0] == grid[-1]
    np.testing.assert_array_equal(coef, full[:, -1, -1])
    assert len(n_iter) == 20


def test_equal_penalties_raise():
    X, y = centred(*make_problem("well_conditioned"))
    with pytest.raises(np.linalg.LinAlgError):
        relasso_path(X, y, alphas=np.full(5, 1e-15))


def split(X, y, n_test=10):
    return X[n_test:].copy(), y[n_test:].copy(), X[:n_test].copy(), y[:n_test].copy()


def test_residues_match_the_reference_and_the_raw_model(problem):
    X, y = problem
    X_tr, y_tr, X_te, y_te = split(X, y)
    grid = grid_of(X, y, 12)
    alphas, coefs, _, res = _relasso_path_residues(X_tr, y_tr, X_te, y_te, alphas=grid)
    assert res.shape == (12, 10, 11)
    _, ref = reference_residues(X_tr, y_tr, X_te, y_te, grid)
    assert_same_path(res, ref)
    # the fold model with its intercept, applied to the raw rows
    j, i = 7, 3
    b = coefs[:, j, i]
    raw = X_te @ b + y_tr.mean() - X_tr.mean(0) @ b - y_te
    np.testing.assert_allclose(res[j, :, i], raw, atol=1e-10)


def test_residues_without_intercept_and_copy_semantics():
    X, y = make_problem("well_conditioned")
    arrays = split(X, y)
    before = [a.copy() for a in arrays]
    grid = grid_of(X, y, 6)
    alphas, coefs, _, res = _relasso_path_residues(*arrays, fit_intercept=False, alphas=grid)
    for a, b in zip(arrays, before):
        np.testing.assert_array_equal(a, b)
    np.testing.assert_allclose(res[4, :, 2], arrays[2] @ coefs[:, 4, 2] - arrays[3], atol=1e-12)
    _relasso_path_residues(*arrays, copy=False, alphas=grid)
    np.testing.assert_allclose(arrays[0].mean(0), 0, atol=1e-12)
    np.testing.assert_allclose(arrays[2], before[2] - before[0].mean(0), atol=1e-12)
    readonly = [a.copy() for a in before]
    for a in readonly:
        a.flags.writeable = False
    _relasso_path_residues(*readonly, copy=False, alphas=grid)
    np.testing.assert_array_equal(readonly[0], before[0])


def test_normalize_skips_constant_columns():
    X, y = make_problem("well_conditioned")
    X[:, 5] = 4.0
    arrays = split(X, y)
    grid = grid_of(X, y, 8)
    _, coefs, _, res = _relasso_path_residues(*arrays, normalize=True, alphas=grid)
    _, _, _, plain = _relasso_path_residues(*arrays, alphas=grid)
    assert np.isfinite(res[~np.isnan(res)]).all()
    assert np.nanmax(np.abs(res - plain)) > 0  # the path really ran on scaled columns
    X_tr, y_tr, X_te, y_te = arrays
    b = coefs[:, 6, 2]
    raw = X_te @ b + y_tr.mean() - X_tr.mean(0) @ b - y_te
    np.testing.assert_allclose(res[6, :, 2], raw, atol=1e-10)


@pytest.mark.parametrize("verbose, dots, lines",
                         [(1, False, False), (2, True, False), (3, False, True)])
def test_fold_verbosity_goes_one_level_down(capsys, verbose, dots, lines):
    X, y = make_problem("well_conditioned")
    _relasso_path_residues(*split(X, y), verbose=verbose, alphas=grid_of(X, y, 5))
    out, err = capsys.readouterr()
    assert ("." in err) == dots and ("Path: " in out) == lines
