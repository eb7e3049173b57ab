"""The relaxed-lasso estimators `RelaxedLasso` and `RelaxedLassoCV2`."""
import numpy as np
from scipy import sparse
from sklearn.linear_model import ElasticNet
from sklearn.linear_model._base import _pre_fit
from sklearn.linear_model._coordinate_descent import _set_order
from sklearn.model_selection import check_cv
from sklearn.utils import as_float_array, check_array
from sklearn.utils.validation import validate_data

try:
    from sklearn.utils.validation import _deprecate_positional_args
except ImportError:  # removed from some releases; the constructor takes no keyword-only args
    def _deprecate_positional_args(func=None, **_):
        return func if func is not None else (lambda f: f)

from quelm_free import _engine
from quelm_free.relaxed_lasso.grid import _alpha_grid, _is_checked_float64
from quelm_free.relaxed_lasso.path import _relasso_folds_errors, _single_lasso


class RelaxedLasso(ElasticNet):
    """Relaxed Lasso model fit with coordinate descent.

    A lasso at the selection penalty `alpha` chooses the variables; a second
    lasso at ``alpha * theta``, on the chosen variables only, gives the
    coefficients.

    Parameters
    ----------
    alpha : float, default 1.0
        Selection penalty.
    theta : float, default 1.0
        Relaxation factor; the refit penalty is ``alpha * theta``.
    fit_intercept, precompute, copy_X, max_iter, tol, warm_start, positive,
    random_state, selection
        As for `ElasticNet` (stored; only `fit_intercept`, `precompute` and
        `copy_X` affect the fit).
    normalize : bool, default False
        Stored; has no effect.
    eps : float, default 0.001
        Passed to the lasso paths.
    verbose : bool or int, default False
        The lasso paths run with verbosity ``max(0, verbose - 1)``.
    """

    @_deprecate_positional_args
    def __init__(self, alpha=1.0, theta=1.0, fit_intercept=True, normalize=False,
                 precompute=False, copy_X=True, max_iter=1000, tol=0.0001, warm_start=False,
                 positive=False, random_state=None, selection="cyclic", eps=0.001,
                 verbose=False):
        super().__init__(alpha=alpha, l1_ratio=1.0, fit_intercept=fit_intercept,
                         precompute=precompute, copy_X=copy_X, max_iter=max_iter, tol=tol,
                         warm_start=warm_start, positive=positive, random_state=random_state,
                         selection=selection)
        self.eps = eps
        self.theta = theta
        self.verbose = verbose
        self.normalize = normalize

    def _fit(self, X, y, max_iter, alpha, theta, X_copied=False, n_alphas=100):
        """Auxiliary method to fit the model using X, y as training data."""
        n_features = X.shape[1]
        given = X
        should_copy = self.copy_X and not X_copied
        if sparse.issparse(X):
            # The lasso fits run on centred data, which a sparse matrix cannot
            # hold without filling in; fit on the dense equivalent.
            X, should_copy = X.toarray(), False
        X, y, X_offset, y_offset, X_scale, _, Xy = _pre_fit(
            X, y, None, self.precompute, self.fit_intercept, copy=should_copy)
        X, y = _set_order(X, y, order="F")
        if y.ndim == 1:
            y = y[:, np.newaxis]
        if Xy is not None and Xy.ndim == 1:
            Xy = Xy[:, np.newaxis]
        n_targets = y.shape[1]
        self.alphas_ = []
        self.coef_ = np.empty((n_targets, n_features), dtype=np.float64)
        self.dual_gaps_ = []
        self.n_iter_ = []
        path_verbose = max(0, self.verbose - 1)
        for k in range(n_targets):
            this_Xy = None if Xy is None else Xy[:, k]
            _, coefs, _, _ = _single_lasso(X, y[:, k], alpha, self.precompute, this_Xy,
                                           path_verbose)
            # The lasso fits only read X: the refit takes a column-major copy
            # with the unselected columns zeroed, or X itself, zeroed in place,
            # when X is this fit's own copy and no target reads it after.
            own = (k == n_targets - 1
                   and not (isinstance(given, np.ndarray) and np.may_share_memory(X, given)))
            X_sparse = X if own else np.array(X, order="F")
            X_sparse[:, coefs[:, -1] == 0] = 0
            alphas, coefs, dual_gaps, n_iter = _single_lasso(
                X_sparse, y[:, k], alpha * theta, self.precompute, this_Xy, path_verbose)
            self.coef_[k] = coefs[:, -1]
            self.alphas_.append(alphas)
            self.dual_gaps_.append(dual_gaps)
            self.n_iter_.append(n_iter[0])
        if n_targets == 1:
            self.alphas_ = self.alphas_[0]
            self.coef_ = self.coef_[0]
            self.dual_gaps_ = self.dual_gaps_[0]
            self.n_iter_ = self.n_iter_[0]
        self._set_intercept(X_offset, y_offset, X_scale)
        return self

    def fit(self, X, y):
        """Fit the model using X, y as training data.

        Parameters
        ----------
        X : array-like or sparse matrix of shape (n_samples, n_features)
        y : array-like of shape (n_samples,) or (n_samples, n_targets)

        Returns
        -------
        self
        """
        X_copied = self.copy_X and self.fit_intercept
        X, y = validate_data(self, X, y, accept_sparse="csc", order="F",
                             dtype=[np.float64, np.float32], copy=X_copied,
                             multi_output=True, y_numeric=True)
        y = check_array(y, order="F", copy=False, dtype=X.dtype.type, ensure_2d=False)
        alpha = getattr(self, "alpha", 1.0)
        theta = getattr(self, "theta", 1.0)
        self._fit(X, y, max_iter=self.max_iter, alpha=alpha, theta=theta, X_copied=X_copied)
        return self


def _error_table(cv_paths, max_n_alphas):
    """Common ascending penalty list, the error table and its best cell.

    `cv_paths` holds, per fold, its penalties (largest first), its mean squared
    held-out residues (regularisation x selection, largest penalties first)
    and its number of test rows.  The common list joins every fold's
    penalties, thinned by a stride when it exceeds `max_n_alphas`.  Each
    fold's errors are interpolated along the regularisation axis at the
    common penalties; selection column ``c`` holds the fold segment whose
    upper penalty covers ``all_alphas[c + 1]``; cells with row > column are NaN.

    Returns ``(all_alphas, mse_path, means, best_cell, num_residues)``;
    `best_cell` is the first cell in row-major order holding the smallest
    mean, None when the means hold no number.
    """
    all_alphas = np.unique(np.concatenate([np.asarray(fold[0]) for fold in cv_paths]))
    stride = max(1, int(len(all_alphas) / max_n_alphas))
    all_alphas = all_alphas[::stride]
    table, means, _, row, col = _engine.error_table(
        [np.asarray(fold[0], dtype=np.float64).tolist() for fold in cv_paths],
        [fold[1] for fold in cv_paths], all_alphas.tolist())
    num_residues = cv_paths[-1][2] if cv_paths else None
    return all_alphas, table, means, (None if row < 0 else (row, col)), num_residues


class RelaxedLassoCV2(RelaxedLasso):
    """Relaxed lasso whose selection penalty and relaxation factor are cross-validated.

    Every fold runs the relaxed-lasso path on one penalty grid computed on all
    rows; the pair of penalties with the smallest mean held-out error is then
    refitted on all rows.  Ordinary least squares is scored on the same folds
    as a baseline.

    Parameters
    ----------
    fit_intercept, precompute, copy_X, eps, verbose, max_iter
        Settings of the final refit (see `RelaxedLasso`).
    normalize, tol, positive
        Stored; they have no effect.
    cv : int, splitter, iterable or None, default None
        Folds, as scikit-learn's `check_cv` reads them (5 folds for None);
        with ``fit(..., TS=True)`` a splitter used as it is.
    max_n_alphas : int, default 1000
        The common penalty list is thinned to keep it below about twice this.
    n_jobs : int or None, default None
        Stored; the engine shares the folds among its own threads.
    n_alphas : int, default 100
        Length of the penalty grid.
    alphas : sequence of floats or None
        A penalty grid to use instead of the computed one.

    Attributes
    ----------
    alpha_, theta_ : float
        Chosen selection penalty and relaxation factor (below 1).
    cv_alphas_ : ndarray of shape (m,)
        Common penalties, ascending.
    mse_path_ : ndarray of shape (m, n_folds, m - 1)
        Held-out mean squared error per regularisation penalty, fold and
        selection column; NaN where the row exceeds the column.
    mse_path_means, mse_path_means_min
        Mean of `mse_path_` over the folds, and its smallest value.
    MSE_lm : ndarray of shape (n_folds,)
        Held-out mean squared error of ordinary least squares per fold.
    R2_relasso : float
        Cross-validated R² of the best cell.
    coef_, intercept_, alphas_, dual_gaps_, n_iter_
        The final refit on all rows.
    """

    def __init__(self, fit_intercept=True, verbose=False, max_iter=1000, normalize=False,
                 precompute="auto", cv=None, tol=0.0001, max_n_alphas=1000, n_jobs=None,
                 eps=0.001, copy_X=True, positive=False, n_alphas=100, alphas=None):
        self.fit_intercept = fit_intercept
        self.verbose = verbose
        self.max_iter = max_iter
        self.normalize = normalize
        self.precompute = precompute
        self.cv = cv
        self.max_n_alphas = max_n_alphas
        self.n_jobs = n_jobs
        self.eps = eps
        self.copy_X = copy_X
        self.positive = positive
        self.tol = tol
        self.n_alphas = n_alphas
        self.alphas = alphas

    def _more_tags(self):
        return {"multioutput": False}

    def __sklearn_tags__(self):
        # The same facts as `_more_tags`, for the releases that read only
        # these tags: one target; and `fit` validates dense input only.
        tags = super().__sklearn_tags__()
        tags.target_tags.multi_output = False
        tags.target_tags.single_output = True
        tags.input_tags.sparse = False
        return tags

    def fit(self, X, y, TS=False):
        """Choose both penalties by cross-validation, then refit on all rows.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        y : array-like of shape (n_samples,)
        TS : bool, default False
            Use the `cv` attribute as a splitter as it is (time-series folds).

        Returns
        -------
        self
        """
        # Finite float64 rows and a target of their length (a leaf's, checked
        # where the fit came in) are what the check would hand back.
        checked = (_is_checked_float64(X) and _is_checked_float64(y, ensure_2d=False)
                   and y.ndim == 1 and len(y) == len(X))
        # Anything else is converted row-major, the layout of a float64 matrix
        # built row by row: the column means, summed in layout order, then
        # agree to the bit with those of the same numbers given as such a
        # matrix, whatever layout a data frame keeps its columns in.
        X, y = validate_data(self, X, y, y_numeric=True, skip_check_array=checked, order="C")
        # Nothing below writes into X or y before the final fit, which copies
        # them itself when `copy_X` asks for it.
        X = as_float_array(X, copy=False)
        y = as_float_array(y, copy=False)

        alphas = self.alphas
        if alphas is None:
            if self.n_alphas < 1:
                raise ValueError("n_alphas should be strictly positive.")
            alphas = _alpha_grid(X, y, l1_ratio=1, n_alphas=self.n_alphas, eps=self.eps)
        folds = self.cv if TS else check_cv(self.cv, classifier=False)

        # The engine scores all folds in one call, sharing them among its threads.
        cv_paths = _relasso_folds_errors(X, y, list(folds.split(X, y)), alphas)

        # Each fold job also scored ordinary least squares on the same rows.
        MSE_lm = np.array([fold[3] for fold in cv_paths], dtype=np.float64)
        SST = np.array([fold[4] for fold in cv_paths], dtype=np.float64)

        all_alphas, mse_path, means, best_cell, num_residues = _error_table(
            cv_paths, self.max_n_alphas)
        self.mse_path_means = means
        if best_cell is None:
            np.nanargmin(means)  # raises: the table holds no number
        self.mse_path_means_min = means[best_cell]
        SSE_path_means_min = self.mse_path_means_min * num_residues
        mean_SST = np.mean(SST)
        self.R2_relasso = 1.0 if mean_SST <= 0 else 1 - SSE_path_means_min / mean_SST
        MSE_lm[np.isnan(MSE_lm)] = self.mse_path_means_min + 1
        self.MSE_lm = MSE_lm

        r, c = best_cell
        best_alpha_var = all_alphas[c + 1]
        best_alpha_reg = all_alphas[r]
        self.alpha_ = best_alpha_var
        self.theta_ = best_alpha_reg / best_alpha_var
        self.cv_alphas_ = all_alphas
        self.mse_path_ = mse_path
        self._fit(X, y, max_iter=self.max_iter, alpha=self.alpha_, theta=self.theta_,
                  n_alphas=self.n_alphas)
        return self
