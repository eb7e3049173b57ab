"""Ordinary least squares with an intercept on the columns that vary in a node."""
import numpy as np

from quelm_free import _engine
from quelm_free.helpers import non_constant_cols


def _calculate_betas(self, dataset):
    """Least-squares coefficients and sum of squared errors of one node; see
    `least_squares`."""
    return least_squares(dataset)


def least_squares(dataset):
    """Least-squares coefficients and sum of squared errors of one node.

    Parameters
    ----------
    dataset : ndarray of shape (n, p + 1)
        Feature columns followed by the target as the last column, no missing values.

    Returns
    -------
    betas : ndarray
        The intercept followed by one slope per non-constant column, in column
        order; the target mean alone when no column varies.
    SSE : float
        Sum of squared differences between the target and the fitted values.

    Notes
    -----
    The solve runs in the engine with numpy ``lstsq`` semantics: minimum-norm
    solution on rank deficiency, singular values at or below
    ``eps * max(n, p + 1) * s_max`` treated as zero. A column whose largest
    magnitude lies outside [2**-20, 2**20] is solved times the power of two that
    brings it near 1 (its slope scaled back), so that the cut-off does not read
    the columns against each other and the intercept column in whatever units
    they come. The sum of squared errors is always recomputed from the
    residuals of the solution.
    """
    X = dataset[:, :-1]
    Y = np.asarray(dataset[:, -1], dtype=np.float64)
    non_constant_ix = non_constant_cols(X)
    if len(non_constant_ix) == 0:
        y_bar = np.mean(Y)
        return np.array([y_bar]), float(np.sum((Y - y_bar) ** 2))
    X_nc = np.asarray(X[:, non_constant_ix], dtype=np.float64)
    betas, SSE, _rank = _engine.lstsq_intercept(X_nc, Y)
    return betas, float(SSE)


def _calculate_A(self, dataset):
    """Design matrix belonging to `_calculate_betas`; see `design_matrix`."""
    return design_matrix(dataset)


def design_matrix(dataset):
    """Design matrix belonging to `least_squares`: ones, then the non-constant columns."""
    X = dataset[:, :-1]
    non_constant_ix = non_constant_cols(X)
    n_samples = X.shape[0]
    if len(non_constant_ix) == 0:
        return np.ones((n_samples, 1), dtype=X.dtype)
    A = np.empty((n_samples, len(non_constant_ix) + 1), dtype=X.dtype)
    A[:, 0] = 1.0
    A[:, 1:] = X[:, non_constant_ix]
    return A
