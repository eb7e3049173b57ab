"""One leaf fit, whatever asks for it: a grown leaf, a pruned node or a fold's depth-0 model.

The steps are always the same: fill missing values, keep the columns that
vary, scale, fit the relaxed lasso (or the mean when nothing varies), give
the freed rows back, count the slopes and test the fit.
"""
from typing import NamedTuple, Optional

import warnings

import numpy as np
from sklearn.exceptions import ConvergenceWarning

from quelm_free import runtime
from quelm_free.console import say
from quelm_free.helpers import fill_missing, non_constant_cols
from quelm_free.leaf.mean_model import _mean_model
from quelm_free.leaf.relaxed_lasso_fit import fit_relasso
from quelm_free.leaf.scaling import fit_scaler
from quelm_free.leaf.statistics import f_test_pvalue, leaf_sigmas


class LeafModel(NamedTuple):
    """A fitted leaf model with the statistics a node carries.

    ``SSE``, ``Y_hat``, ``betas_orig``, ``R2`` and ``Fpval`` are None for a
    model fitted to predict held-out rows (``Y_hat_test`` is then set).
    ``betas_orig``, ``X_scaled`` and ``scaler`` are None when the scaling is
    "none" or least squares replaced the relaxed lasso. ``lasso`` tells
    whether the fit fell back to the cross-validated lasso.
    """

    ybar: float
    betas: np.ndarray
    betas_orig: Optional[np.ndarray]
    SSE: Optional[float]
    Y_hat: object
    yLB: float
    yUB: float
    ymin: float
    ymax: float
    sigma_yL: float
    sigma_yH: float
    t_star: Optional[float]
    n: int
    nc_ix: np.ndarray
    scaler: object
    X_filled: np.ndarray
    X_scaled: Optional[np.ndarray]
    keepRelasso: bool
    p_true: int
    R2: object
    Fpval: object
    Y_hat_test: Optional[np.ndarray]
    lasso: bool


def fit_statistics(Y, SSE, n, p_true, *, without_freedom, constant_target_sst=False,
                   survival=False):
    """Total sum of squares, R² (the text "-" without spread) and F-test p-value of a fit.

    With `constant_target_sst` a target whose values are all equal has a total
    sum of squares of exactly 0 (numpy's variance of equal values can come
    out a rounding error above 0, which would invent an R²); the tree grower
    asks for it, the root model and pruning keep numpy's variance.
    `without_freedom` is the p-value of a fit without residual degrees of
    freedom; `survival` is passed to `f_test_pvalue`.
    """
    SST = 0.0 if constant_target_sst and np.all(Y == Y[0]) else n * np.var(Y)
    SSR = SST - SSE
    R2 = max(SSR / SST, 0) if SST > 0 else "-"
    Fpval = f_test_pvalue(SSR, SSE, n, p_true, without_freedom=without_freedom,
                          survival=survival)
    return SST, R2, Fpval


def _filled(data, X):
    """`X` with missing values filled; `X` itself when nothing is missing."""
    return fill_missing(X, data.stat_vals, data.catvar) if np.isnan(X).any() else X


def fit_leaf_model(settings, data, X, Y, trunc_list, *, X_test=None, note_constant=None,
                   without_freedom=0, constant_target_sst=False):
    """Fit the linear model of the rows `X`, `Y` and its statistics.

    Parameters
    ----------
    settings : FitSettings
        The scaling, bounds, truncation and time-series settings of the fit.
    data : TrainingData
        The fill values and root statistics of the training table.
    X : ndarray of shape (n, p)
        The rows' features in training order, missing values allowed.
    Y : ndarray of shape (n,)
        The rows' target.
    trunc_list : list of float
        Truncation candidates.
    X_test : ndarray, optional
        Held-out rows to predict. The model is then fitted on the scaled
        columns alone (least squares included), so that one design serves the
        fit and the held-out rows, and no statistics are computed.
    note_constant : str, optional
        Printed when no column varies.
    without_freedom, constant_target_sst
        See `fit_statistics`.
    """
    n = X.shape[0]
    ybar = np.mean(Y)
    sigma_yL, sigma_yH, ymin, ymax = leaf_sigmas(Y)
    SSE_vec = np.zeros(len(trunc_list)) if len(trunc_list) > 1 else None
    X_filled = _filled(data, X)
    nc_ix = non_constant_cols(X_filled)
    cols = np.asarray(nc_ix, dtype=np.intp)

    betas_orig = X_scaled = scaler = SSE = Y_hat = t_star = Y_hat_test = None
    lasso = False
    if len(nc_ix) == 0:
        if note_constant is not None:
            say(note_constant)
        keepRelasso = False
        betas, SSE, Y_hat, yLB, yUB, t_star = _mean_model(settings, data, Y, ymin, ymax, sigma_yL,
                                                          sigma_yH)
        if X_test is not None:
            SSE = Y_hat = t_star = None
            Y_hat_test = np.column_stack([np.ones(X_test.shape[0]), X_test[:, cols]]) @ betas
    else:
        scaler = fit_scaler(settings.scaling, X_filled, data.catvar)
        X_scaled = X_filled if scaler is None else scaler.transform(X_filled)
        if X_test is None:
            warnings.simplefilter("ignore", category=ConvergenceWarning)
            # The unscaled columns serve only the least-squares road: they are
            # copied if it runs.
            fit, lasso = fit_relasso(settings, data, n, len(cols), trunc_list,
                                     lambda: np.column_stack([X_filled[:, cols], Y]),
                                     X_scaled[:, cols], lambda: X_filled[:, cols], Y, ymin,
                                     ymax, sigma_yL, sigma_yH, SSE_vec, scaler, nc_ix)
            betas, betas_orig, SSE, Y_hat = fit.betas, fit.betas_orig, fit.SSE, fit.Y_hat_star
            yLB, yUB, t_star, keepRelasso = fit.yLB, fit.yUB, fit.t_star, fit.keepRelasso
        else:
            X_test_filled = _filled(data, X_test)
            X_test_scaled = (X_test_filled if scaler is None
                             else scaler.transform(X_test_filled))[:, cols]
            X_train_scaled = X_scaled[:, cols]
            # The full scaled copies are not read again: they are let go
            # before the fit, the largest allocation of a fold's root model.
            del X_test_filled, X_scaled
            (betas, yLB, yUB), lasso = fit_relasso(
                settings, data, n, len(cols), trunc_list,
                lambda: np.column_stack([X_train_scaled, Y]), X_train_scaled, X_train_scaled, Y,
                ymin, ymax, sigma_yL, sigma_yH, SSE_vec=SSE_vec, scaler=scaler,
                leaf_non_constant_ix=cols, cv=True)
            X_scaled, keepRelasso = None, True
            betas = np.asarray(betas, dtype=np.float64)
            Y_hat_test = np.column_stack([np.ones(X_test_scaled.shape[0]), X_test_scaled]) @ betas

    runtime.release_freed_rows(n, X.shape[1])
    p_true = int(np.count_nonzero(np.asarray(betas)[1:]))
    R2 = Fpval = None
    if X_test is None:
        _, R2, Fpval = fit_statistics(Y, SSE, n, p_true, without_freedom=without_freedom,
                                      constant_target_sst=constant_target_sst)
    if settings.scaling == "none" or not keepRelasso:
        betas_orig = X_scaled = scaler = None
    return LeafModel(ybar, betas, betas_orig, SSE, Y_hat, yLB, yUB, ymin, ymax, sigma_yL,
                     sigma_yH, t_star, n, nc_ix, scaler, X_filled, X_scaled, keepRelasso, p_true,
                     R2, Fpval, Y_hat_test, lasso)
