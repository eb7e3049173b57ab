"""The penalty grid shared by every fold, and the in-place guard of fold arrays."""
import numpy as np
from scipy import sparse
from sklearn.linear_model._base import _preprocess_data
from sklearn.utils import check_array
from sklearn.utils.extmath import safe_sparse_dot
from sklearn.utils.sparsefuncs import mean_variance_axis


def _check_copy_and_writeable(array, copy=False):
    """Return `array`, or a copy of it when `copy` is true or it is read-only.

    Callers centre the result in place, so a read-only array is always copied.
    """
    if copy or not array.flags.writeable:
        return array.copy()
    return array


def _is_checked_float64(array, order=None, ensure_2d=True):
    """Whether ``check_array(array, dtype=np.float64, order=order,
    ensure_2d=ensure_2d, copy=False)`` would hand `array` back as it is: a
    non-empty, finite float64 ndarray of a shape and layout it accepts."""
    return (type(array) is np.ndarray and array.dtype == np.float64 and array.size > 0
            and (array.ndim == 2 if ensure_2d else array.ndim in (1, 2))
            and (order != "F" or array.flags.f_contiguous)
            and (order != "C" or array.flags.c_contiguous)
            and bool(np.isfinite(array).all()))


def _checked_float64(array, order=None, ensure_2d=True):
    """``check_array(array, dtype=np.float64, order=order, ensure_2d=ensure_2d,
    copy=False)``, without its cost where it would hand `array` back as it
    is. Arrays passed from one fit step to the next are such arrays, checked
    once where they came in; anything else is checked, and refused, as
    scikit-learn does."""
    if _is_checked_float64(array, order, ensure_2d):
        return array
    return check_array(array, dtype=np.float64, order=order, ensure_2d=ensure_2d, copy=False)


def _sparse_centring(X, y, normalize):
    """Per-feature corrections that centre ``X.T @ y`` for a sparse `X`.

    Returns ``(mean_dot, X_scale)``: `mean_dot` has one row per feature and one
    column per target (the column mean times the target column's sum), and
    `X_scale` holds the norms of the centred columns (1 for a constant column)
    when `normalize` is true, ones otherwise.
    """
    n_samples = X.shape[0]
    X_offset, X_var = mean_variance_axis(X, axis=0)
    if normalize:
        X_scale = np.sqrt(X_var * n_samples)
        X_scale[X_scale == 0] = 1.0
    else:
        X_scale = np.ones(X.shape[1])
    y_sums = np.atleast_1d(np.sum(np.asarray(y), axis=0))
    return X_offset[:, np.newaxis] * y_sums[np.newaxis, :], X_scale


def _correlation_bound(X, y):
    """``max_j ||X_j|| ||y|| / n_samples``: no column's ``|X_j'y| / n_samples``
    exceeds it, so it carries the units of a penalty on these data."""
    if sparse.issparse(X):
        column_norms = np.sqrt(np.asarray(X.multiply(X).sum(axis=0)).ravel())
    else:
        column_norms = np.sqrt(np.einsum("ij,ij->j", X, X))
    if column_norms.size == 0:
        return 0.0
    return float(column_norms.max() * np.linalg.norm(y) / len(y))


def _alpha_grid(X, y, Xy=None, l1_ratio=1.0, fit_intercept=True, eps=0.001, n_alphas=100,
                normalize=False, copy_X=True):
    """Grid of `n_alphas` lasso penalties, largest first.

    The largest penalty, ``alpha_max = max_j ||Xy[j]||_2 / (n_samples * l1_ratio)``,
    is the smallest one at which every lasso coefficient is zero; the grid runs
    log-evenly from it down to ``eps * alpha_max``.  `X` and `y` are centred
    first when `fit_intercept` is true (a given `Xy` is used as it is).

    Returns a list of floats; when ``alpha_max`` is at or below the float
    resolution (times ``max_j ||X_j|| ||y|| / n_samples``, which bounds it,
    where that is below 1 and `X` is given), an array of `n_alphas` copies of
    that resolution instead.
    """
    if l1_ratio == 0:
        raise ValueError(
            "Automatic alpha grid generation is not supported for l1_ratio=0. Please "
            "supply a grid by providing your estimator with the appropriate `alphas=` "
            "argument.")
    n_samples = len(y)
    sparse_center = False
    dense_X = None
    if Xy is None:
        X_sparse = sparse.issparse(X)
        sparse_center = X_sparse and (fit_intercept or normalize)
        X = check_array(X, accept_sparse="csc", copy=(copy_X and fit_intercept and not X_sparse))
        if not X_sparse:
            # X was just checked; a finite float64 y needs no second look.
            # Current releases return more than the five historic values.
            checked = X.dtype == np.float64 and _is_checked_float64(y, ensure_2d=False)
            X, y = _preprocess_data(X, y, fit_intercept=fit_intercept, copy=False,
                                    check_input=not checked)[:2]
        Xy = safe_sparse_dot(X.T, y, dense_output=True)
        if sparse_center:
            mean_dot, X_scale = _sparse_centring(X, y, normalize)
        else:
            dense_X = X
    Xy = np.asarray(Xy)
    if Xy.ndim == 1:
        Xy = Xy[:, np.newaxis]
    if sparse_center:
        if fit_intercept:
            Xy = Xy - mean_dot
        if normalize:
            Xy = Xy / X_scale[:, np.newaxis]
    alpha_max = np.sqrt(np.sum(Xy ** 2, axis=1)).max() / (n_samples * l1_ratio)
    resolution = np.finfo(float).resolution
    # The bound is read only for a largest penalty at the resolution or below:
    # its norms cost a pass over X (and, on many rows, wake BLAS threads).
    if alpha_max <= resolution and (
            dense_X is None or alpha_max <= resolution * min(1.0, _correlation_bound(dense_X, y))):
        grid = np.empty(n_alphas)
        grid.fill(resolution)
        return grid
    points = np.logspace(np.log10(alpha_max * eps), np.log10(alpha_max), num=n_alphas)
    points[-1] = alpha_max
    return sorted(points, reverse=True)
