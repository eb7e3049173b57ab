import numpy as np
import pytest
from scipy import sparse
from sklearn.utils import check_array

from quelm_free import _alpha_grid, _check_copy_and_writeable
from quelm_free.relaxed_lasso.grid import _checked_float64

RES = np.finfo(float).resolution
L1_MESSAGE = ("Automatic alpha grid generation is not supported for l1_ratio=0. Please supply "
              "a grid by providing your estimator with the appropriate `alphas=` argument.")


@pytest.fixture
def data():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(30, 4)) + 3.0
    y = X @ np.array([1.0, -2.0, 0.0, 0.5]) + rng.normal(size=30)
    return X, y


def centred_alpha_max(X, y):
    return np.abs((X - X.mean(0)).T @ (y - y.mean())).max() / len(y)


@pytest.mark.parametrize("l1_ratio", [0, 0.0])
@pytest.mark.parametrize("given_xy", [False, True])
def test_l1_ratio_zero_is_refused_first(data, l1_ratio, given_xy):
    X, y = data
    with pytest.raises(ValueError) as err:
        _alpha_grid(X, y, Xy=X.T @ y if given_xy else None, l1_ratio=l1_ratio)
    assert str(err.value) == L1_MESSAGE


def test_default_grid_is_log_even_from_alpha_max(data):
    X, y = data
    grid = _alpha_grid(X, y)
    assert isinstance(grid, list) and len(grid) == 100
    assert grid[0] == pytest.approx(centred_alpha_max(X, y), rel=1e-13)
    np.testing.assert_allclose(np.array(grid[1:]) / np.array(grid[:-1]), 10 ** (-3 / 99),
                               rtol=1e-12)
    np.testing.assert_allclose(grid[-1], grid[0] / 1000, rtol=1e-12)


@pytest.mark.parametrize("fit_intercept, l1_ratio, factor", [
    (True, 1.0, 1.0), (True, 0.5, 2.0), (False, 1.0, 1.0)])
def test_alpha_max_of_one_feature(fit_intercept, l1_ratio, factor):
    x = np.array([1.0, 2.0, 4.0, 7.0])
    y = np.array([2.0, 1.0, 5.0, 3.0])
    expected = (abs(np.sum((x - x.mean()) * (y - y.mean()))) if fit_intercept
                else abs(np.sum(x * y))) / 4
    grid = _alpha_grid(x[:, None], y, fit_intercept=fit_intercept, l1_ratio=l1_ratio, n_alphas=1)
    assert grid == [pytest.approx(expected * factor, rel=1e-14)]


@pytest.mark.parametrize("zero", ["X", "y"])
def test_degenerate_grid_is_the_float_resolution(data, zero):
    X, y = data
    X, y = (np.zeros_like(X), y) if zero == "X" else (X, np.full_like(y, 4.0))
    grid = _alpha_grid(X, y, n_alphas=7)
    assert isinstance(grid, np.ndarray) and grid.shape == (7,)
    assert np.all(grid == RES)


def test_two_targets_take_the_row_norm(data):
    X, y = data
    Y = np.column_stack([y, -2 * y + X[:, 2]])
    Xy = (X - X.mean(0)).T @ (Y - Y.mean(0))
    grid = _alpha_grid(X, Y, n_alphas=3)
    assert grid[0] == pytest.approx(np.sqrt((Xy ** 2).sum(1)).max() / len(y), rel=1e-13)


def test_given_xy_is_used_as_it_is(data):
    X, y = data
    Xy = X.T @ y  # raw, not centred
    one_d = _alpha_grid(X, y, Xy=Xy, n_alphas=5)
    assert one_d == _alpha_grid(None, y, Xy=Xy[:, None], n_alphas=5)
    assert one_d[0] == pytest.approx(np.abs(Xy).max() / len(y), rel=1e-14)


def test_dense_input_ignores_normalize_and_keeps_the_callers_x(data):
    X, y = data
    before = X.copy()
    assert _alpha_grid(X, y, normalize=True) == _alpha_grid(X, y)
    np.testing.assert_array_equal(X, before)


@pytest.mark.parametrize("normalize", [False, True])
def test_sparse_input_is_centred_like_dense(data, normalize):
    X, y = data
    X = X.copy()
    X[X < 3] = 0.0
    sparse_grid = _alpha_grid(sparse.csc_matrix(X), y, normalize=normalize, n_alphas=4)
    if normalize:
        Xc = X - X.mean(0)
        norms = np.sqrt((Xc ** 2).sum(0))
        expected = np.abs(Xc.T @ (y - y.mean()) / norms).max() / len(y)
        assert sparse_grid[0] == pytest.approx(expected, rel=1e-12)
    else:
        np.testing.assert_allclose(sparse_grid, _alpha_grid(X, y, n_alphas=4), rtol=1e-12)


def test_copy_guard():
    a = np.arange(4.0)
    assert _check_copy_and_writeable(a) is a
    copied = _check_copy_and_writeable(a, copy=True)
    assert copied is not a and np.array_equal(copied, a)
    a.flags.writeable = False
    guarded = _check_copy_and_writeable(a)
    assert guarded is not a and guarded.flags.writeable and not a.flags.writeable
    np.testing.assert_array_equal(guarded, a)


_F = np.asfortranarray(np.arange(12.0).reshape(4, 3))
CHECKED = {
    # array, order, ensure_2d, handed back as it is
    "fortran float64": (_F, "F", True, True),
    "C float64, any order": (np.ascontiguousarray(_F), None, True, True),
    "vector": (np.arange(3.0), None, False, True),
    "C float64 asked as F": (np.ascontiguousarray(_F), "F", True, False),
    "integers": (np.arange(12).reshape(4, 3), None, True, False),
    "list": ([[1.0, 2.0], [3.0, 4.0]], None, True, False),
    "float32": (_F.astype(np.float32), "F", True, False),
}


@pytest.mark.parametrize("case", CHECKED)
def test_checked_float64_is_check_arrays_result(case):
    array, order, ensure_2d, same = CHECKED[case]
    got = _checked_float64(array, order=order, ensure_2d=ensure_2d)
    want = check_array(array, dtype=np.float64, order=order, ensure_2d=ensure_2d, copy=False)
    assert (got is array) == same
    assert got.dtype == want.dtype and got.flags.f_contiguous == want.flags.f_contiguous
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("bad, message", [
    (np.array([[1.0, np.nan], [2.0, 3.0]]), "NaN"),
    (np.array([1.0, np.inf]), "infinity"),
    (np.empty((0, 3)), "0 sample"),
    (np.ones((2, 2, 2)), "dim 3"),
])
def test_checked_float64_refuses_what_check_array_refuses(bad, message):
    with pytest.raises(ValueError, match=message):
        _checked_float64(bad, ensure_2d=bad.ndim != 1)


def test_grid_with_a_nan_target_is_still_refused(data):
    X, y = data
    y = y.copy()
    y[3] = np.nan
    with pytest.raises(ValueError, match="NaN"):
        _alpha_grid(X, y)
