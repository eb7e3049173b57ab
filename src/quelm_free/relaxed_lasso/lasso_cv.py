"""Cross-validated lasso with the folds' paths in one engine call.

`lasso_cv` gives the model scikit-learn 1.8's ``LassoCV(cv=k).fit(X, y)``
gives, bit for bit: the same penalty grid, folds, centring and Gram matrices
(made by scikit-learn's own helpers `_alpha_grid`, `_pre_fit` and
`check_cv`, unchanged since that release), and the same coordinate descent on
every fold and in the final fit (the engine repeats scikit-learn 1.8's solver
operation for operation through SciPy's BLAS, the kernels it calls).  Later
scikit-learn releases stop their solver by other rules (an earlier duality-gap
check, a wider screening radius), so their `LassoCV` may differ from this one
within the solver's tolerance; this model does not depend on the installed
release.  The solves run in the engine, folds shared among threads, instead of
one Python-driven solver call per fold and penalty.
"""
import numpy as np
from sklearn.linear_model._base import _pre_fit
from sklearn.linear_model._coordinate_descent import _alpha_grid
from sklearn.model_selection import check_cv
from sklearn.utils import check_array
from sklearn.utils.extmath import safe_sparse_dot
from sklearn.utils.validation import column_or_1d

from quelm_free import _engine
from quelm_free.relaxed_lasso.path import _warn_unconverged

# scikit-learn's solver draws one number below this from NumPy's global
# random state per fit (a seed it uses only for random coordinate order).
_RAND_R_MAX = 2147483647
_MAX_ITER = 1000
_TOL = 1e-4


def _fold_problem(X, y, train, test):
    """One fold as scikit-learn's path sees it: the engine's fold tuple and
    what the held-out error needs (test rows, targets and offsets)."""
    X_train, y_train, X_offset, y_offset, _, precompute, Xy = _pre_fit(
        X[train], y[train], None, "auto", fit_intercept=True, copy=False)
    X_train = check_array(X_train, dtype=X.dtype.type, order="F")
    n_samples = X_train.shape[0]
    if isinstance(precompute, np.ndarray):
        gram = check_array(precompute, dtype=X.dtype.type, order="C")
        fold = (True, n_samples, gram, Xy, float(np.dot(y_train, y_train)))
    else:
        norm2 = np.einsum("ij,ij->j", X_train, X_train, dtype=X.dtype, order="C")
        fold = (False, n_samples, X_train, y_train, norm2)
    return fold, (X[test], y[test], X_offset, y_offset)


def _fold_mse(coefs, held_out):
    """Held-out mean squared error per penalty, computed as scikit-learn does."""
    X_test, y_test, X_offset, y_offset = held_out
    coefs = coefs[np.newaxis, :, :]
    y_offset = np.atleast_1d(y_offset)
    y_test = y_test[:, np.newaxis]
    intercepts = y_offset[:, np.newaxis] - np.dot(X_offset, coefs)
    residues = safe_sparse_dot(X_test, coefs) - y_test[:, :, np.newaxis]
    residues += intercepts
    return (residues ** 2).mean(axis=0).mean(axis=0)


def _penalty_grid(X, y):
    """scikit-learn's penalty grid of `X` and `y` (100 penalties down to 1e-3 of the largest).

    scikit-learn answers a largest penalty at or below the float resolution
    with that resolution repeated, which is right for a target that does not
    vary with the columns but also happens to any target in small enough
    units. Such a target gets the grid of the same target in units where its
    spread is near 1 (a power of two, so the change of units is exact), taken
    back to its own units: penalties follow the target's units.
    """
    grid = _alpha_grid(X, y, l1_ratio=1, fit_intercept=True, eps=1e-3, n_alphas=100)
    resolution = np.finfo(np.float64).resolution
    spread = float(np.max(y) - np.min(y)) if y.size else 0.0
    if not (np.all(np.asarray(grid) == resolution) and 0 < spread < 1):
        return grid
    factor = np.ldexp(1.0, int(np.frexp(spread)[1]))
    units_grid = _alpha_grid(X, y / factor, l1_ratio=1, fit_intercept=True, eps=1e-3,
                             n_alphas=100)
    if np.all(np.asarray(units_grid) == resolution):
        return grid
    return np.asarray(units_grid) * factor


class LassoFit:
    """The lasso at one penalty: ``coef_``, ``intercept_`` and ``predict`` as
    scikit-learn's `Lasso` has them after a fit."""

    def __init__(self, alpha, coef, intercept):
        self.alpha = alpha
        self.coef_ = coef
        self.intercept_ = intercept

    def predict(self, X):
        return X @ self.coef_ + self.intercept_


def _final_fit(X, y, alpha):
    """``Lasso(alpha=alpha).fit(X, y)`` of scikit-learn 1.8: centred columns
    without a Gram matrix, descent from zero, intercept from the offsets.
    Returns the fit and whether the solver converged."""
    # Column-major before centring, as scikit-learn orders it: the column
    # means are summed in that layout's order.
    X_c, y_c, X_offset, y_offset, X_scale, _, _ = _pre_fit(
        np.array(X, order="F"), y, None, False, fit_intercept=True, copy=False)
    norm2 = np.einsum("ij,ij->j", X_c, X_c, dtype=X.dtype, order="C")
    coefs, unconverged = _engine.blas_lasso_paths(
        [(False, X_c.shape[0], X_c, y_c, norm2)], [float(alpha)], _MAX_ITER, _TOL)
    coef = coefs[0][:, 0] / X_scale
    intercept = y_offset - X_offset @ coef
    if not (np.isfinite(coef).all() and np.isfinite(intercept)):
        raise ValueError("Coordinate descent iterations resulted in non-finite parameter values. "
                         "The input data may contain large values and need to be preprocessed.")
    return LassoFit(alpha, coef, intercept), unconverged[0]


def lasso_cv(X, y, cv):
    """The final lasso of ``LassoCV(cv=cv).fit(X, y)`` on dense float64 data.

    Returns the fitted `LassoFit` (its ``coef_``, ``intercept_`` and
    ``predict`` are those of the cross-validated model) and the chosen
    penalty.  Errors are scikit-learn's: too few rows for the folds, or
    held-out errors that are all NaN.  Unconverged fits raise one
    `ConvergenceWarning` each.
    """
    X = check_array(X, dtype=np.float64, force_writeable=True, copy=False)
    y = column_or_1d(check_array(y, dtype=np.float64, ensure_2d=False, copy=False), warn=True)
    if X.shape[0] != y.shape[0]:
        raise ValueError(f"X has {X.shape[0]} rows but y has {y.shape[0]} values")
    grid = _penalty_grid(X, y)
    alphas = np.sort(grid)[::-1] if len(grid) > 1 else grid
    problems = [_fold_problem(X, y, train, test) for train, test in check_cv(cv).split(X, y)]
    coefs, unconverged = _engine.blas_lasso_paths(
        [fold for fold, _ in problems], [float(a) for a in alphas], _MAX_ITER, _TOL)
    # The same draws from NumPy's global random state as one solver call per
    # fold and penalty, so that later users of that state see no difference.
    draws = len(problems) * len(alphas)
    if draws:
        np.random.mtrand._rand.randint(0, _RAND_R_MAX, size=draws)
    _warn_unconverged(sum(unconverged))
    mse_paths = np.reshape([_fold_mse(c, held_out) for c, (_, held_out) in zip(coefs, problems)],
                           (1, len(problems), -1))
    mean_mse = np.mean(mse_paths, axis=1)[0]
    best = np.argmin(mean_mse)
    if not mean_mse[best] < np.inf:
        raise ValueError("the cross-validated lasso has no finite held-out error")
    best_alpha = grid[best]
    # The final fit's solver call draws once more.
    np.random.mtrand._rand.randint(0, _RAND_R_MAX)
    model, unconverged = _final_fit(X, y, best_alpha)
    _warn_unconverged(int(unconverged))
    return model, best_alpha
