"""The leaf fit: a cross-validated relaxed lasso, switched to least squares by a
paired test, with cross-validated lasso fall-backs."""
from typing import NamedTuple, Optional

import numpy as np
from scipy.stats import ttest_rel
from sklearn.model_selection import TimeSeriesSplit

from quelm_free.console import say
from quelm_free.helpers import sum_squared_errors
from quelm_free.leaf.least_squares import least_squares
from quelm_free.leaf.mean_model import _mean_model
from quelm_free.leaf.scaling import encoded_design, unscale_betas
from quelm_free.leaf.truncation import _clip_fitted, choose_trunc
from quelm_free.records import FitSettings, TrainingData
from quelm_free.relaxed_lasso import RelaxedLassoCV2
from quelm_free.relaxed_lasso.lasso_cv import lasso_cv

ALL_ZERO_MESSAGE = ("Relaxed Lasso coefficients are all zero, switching to (QUELM™-flavored) "
                    "standard Lasso.")
ERROR_MESSAGE = ("Unidentified error occurred while fitting Relaxed Lasso and related "
                 "computations, fitting Lasso instead.")


# Largest fold error the paired test takes as it is (2^256, about 1.2e77).
_LARGEST_TESTED_ERROR = 2.0 ** 256


class LeafFit(NamedTuple):
    """The ten results of a leaf fit, in the order callers unpack them."""

    betas: np.ndarray
    betas_orig: Optional[np.ndarray]
    SSE: float
    Y_hat_star: object
    non_zero_betas_ix: np.ndarray
    cols_ix: np.ndarray
    yLB: float
    yUB: float
    t_star: float
    keepRelasso: bool


class RelassoOutcome(NamedTuple):
    """A leaf fit and whether it fell back to the cross-validated lasso.

    ``fit`` is a `LeafFit`, or the triple (betas, yLB, yUB) of a fit asked
    for held-out predictions.
    """

    fit: object
    lasso: bool


def _ttest_level(gap, frac_zerosRelasso):
    """Significance level of the paired test, from the relative error gap and the zero share.

    A level of -1 means the test never switches the leaf to least squares.
    """
    if gap < 0.01:
        return -1
    if gap < 0.03:
        return 0.01
    if gap < 0.1:
        if frac_zerosRelasso > 0.8:
            return 0.05
        if frac_zerosRelasso > 0.5:
            return 0.1
        if frac_zerosRelasso > 0.2:
            return 0.15
        return 0.2
    return 0.6


def forward_splits(n, n_root):
    """Forward-chaining splits of a time-series leaf of `n` rows: 5, or 4 above
    400 root rows, and at most n - 1.

    k splits cut the rows into k + 1 blocks of n // (k + 1) rows (the first
    block takes the remainder), so n - 1 splits is the most that leaves every
    training and held-out block a row. Below 2 the leaf cannot be
    cross-validated forward.
    """
    return min(n - 1, 4 if n_root > 400 else 5)


def _fit_cv_relasso(settings, data, n, p, X_scaled, Y):
    """Fit the cross-validated relaxed lasso with the leaf's fold layout."""
    if settings.TS:
        relasso = RelaxedLassoCV2(cv=TimeSeriesSplit(n_splits=forward_splits(n, data.n_root)))
        relasso.fit(X_scaled, Y, TS=True)
    else:
        n_folds = min(n, 5 if n / p > 100 else 10)
        relasso = RelaxedLassoCV2(cv=n_folds)
        relasso.fit(X_scaled, Y)
    return relasso


def _least_squares_wins(relasso, avg_MSE_lm, zerosRelasso, p):
    """One-sided paired t-test of the chosen cell's fold errors against least squares."""
    frac_zerosRelasso = zerosRelasso / p
    gap = (relasso.mse_path_means_min - avg_MSE_lm) / avg_MSE_lm
    Ttest_alpha = _ttest_level(gap, frac_zerosRelasso)
    i, k = np.argwhere(np.asarray(relasso.mse_path_means) == relasso.mse_path_means_min)[0]
    cell_errors = np.asarray(relasso.mse_path_, dtype=np.float64)[i, :, k]
    lm_errors = np.asarray(relasso.MSE_lm, dtype=np.float64)
    # The test squares the errors, themselves squares of the target: errors
    # of a target in large units are first divided by a power of two (exact,
    # the statistic keeps every digit) that keeps their squares finite.
    largest = np.nanmax(np.abs(np.concatenate([cell_errors, lm_errors])), initial=0.0)
    if largest > _LARGEST_TESTED_ERROR:
        unit = np.ldexp(1.0, int(np.frexp(largest)[1]))
        cell_errors, lm_errors = cell_errors / unit, lm_errors / unit
    Ttest_pval = ttest_rel(cell_errors, lm_errors, alternative="greater",
                           nan_policy="omit").pvalue
    return bool(Ttest_pval <= Ttest_alpha)


def _lasso_fallback(settings, p, X_scaled, Y, scaler, leaf_non_constant_ix, cv):
    """Cross-validated lasso on the scaled columns: betas, betas_orig, predictions, SSE."""
    lasso = lasso_cv(X_scaled, Y, min(10, len(Y)))[0]
    betas = np.concatenate(([lasso.intercept_], lasso.coef_))
    Y_hat_star = lasso.predict(X_scaled)
    SSE = sum_squared_errors(Y, Y_hat_star)
    betas_orig = None if cv else unscale_betas(settings.scaling, lasso.intercept_, lasso.coef_, p,
                                               scaler, leaf_non_constant_ix)
    return betas, betas_orig, Y_hat_star, SSE


def _built(rows):
    """`rows`, or what it builds when it is a function of no argument: the
    unscaled rows only the least-squares road reads are built when it runs."""
    return rows() if callable(rows) else rows


def _relasso_roads(settings, data, n, p, trunc_list, dat, X_scaled, X, Y, leaf_Ymin, leaf_Ymax,
                   leaf_sigma_YL, leaf_sigma_YH, SSE_vec, scaler, leaf_non_constant_ix, cv,
                   verboseCV):
    """The relaxed lasso with its least-squares switch and all-zero fall-back.

    Returns the eight fit values and whether the all-zero fall-back ran.
    """
    relasso = _fit_cv_relasso(settings, data, n, p, X_scaled, Y)
    # The least-squares error is kept off zero, at 1e-9 in the target's squared
    # units where its variance is below 1, so that the comparison below means
    # the same whatever units the target is given in.
    avg_MSE_lm = max(float(np.mean(relasso.MSE_lm)), 1e-09 * min(1.0, float(np.var(Y))))
    zerosRelasso = int(np.sum(np.asarray(relasso.coef_) == 0))

    if zerosRelasso == p:
        if verboseCV > 1:
            say(ALL_ZERO_MESSAGE)
        t_star = 10
        yLB = leaf_Ymin - 10 * data.sigma_YL_root
        yUB = leaf_Ymax + 10 * data.sigma_YH_root
        betas, betas_orig, Y_hat_star, SSE = _lasso_fallback(settings, p, X_scaled, Y, scaler,
                                                             leaf_non_constant_ix, cv)
        return (betas, betas_orig, SSE, Y_hat_star, yLB, yUB, t_star, True), True

    keepRelasso = True
    if (relasso.R2_relasso < 0.99 and avg_MSE_lm < relasso.mse_path_means_min
            and _least_squares_wins(relasso, avg_MSE_lm, zerosRelasso, p)):
        keepRelasso = False

    if keepRelasso:
        betas = np.empty(p + 1)
        betas[0] = relasso.intercept_
        betas[1:] = relasso.coef_
        design = X_scaled
    else:
        betas = least_squares(_built(dat))[0]
        design = _built(X)
    A_leaf = np.column_stack((np.ones(n), design))
    Y_hat = A_leaf @ betas

    cols_ix = np.flatnonzero(betas[1:])
    t_star = choose_trunc(settings, data, trunc_list, cols_ix, leaf_Ymin, leaf_Ymax,
                          leaf_sigma_YL, leaf_sigma_YH, Y, Y_hat, SSE_vec)
    yLB = max(leaf_Ymin - t_star * leaf_sigma_YL, settings.y_LB)
    yUB = min(leaf_Ymax + t_star * leaf_sigma_YH, settings.y_UB)
    if yLB >= yUB:
        # An empty band: fall back to half the smallest positive candidate (a
        # list without one fails here and the leaf takes the error fall-back).
        t_star = min(t for t in trunc_list if t > 0) / 2
        yLB = max(leaf_Ymin - t_star * leaf_sigma_YL, settings.y_LB)
        yUB = min(leaf_Ymax + t_star * leaf_sigma_YH, settings.y_UB)

    Y_hat_star = _clip_fitted(settings, data, Y_hat, yLB, yUB).tolist()
    SSE = sum_squared_errors(Y, Y_hat_star)
    betas_orig = None
    if keepRelasso and not cv:
        betas_orig = unscale_betas(settings.scaling, relasso.intercept_, relasso.coef_, p, scaler,
                                   leaf_non_constant_ix)
    return (betas, betas_orig, SSE, Y_hat_star, yLB, yUB, t_star, keepRelasso), False


def _undivided(betas, encoded, divisor):
    """Intercept and slopes fitted with the columns `encoded` divided by
    `divisor`, as slopes of the undivided columns."""
    betas = np.array(betas, dtype=np.float64)
    betas[1 + encoded] /= divisor
    return betas


def _fit_relasso(self, n, p, trunc_list, dat, X_scaled, X, Y, leaf_Ymin, leaf_Ymax, leaf_sigma_YL,
                 leaf_sigma_YH, SSE_vec=None, scaler=None, leaf_non_constant_ix=None, cv=False,
                 verboseCV=1):
    """Fit the linear model of one leaf with the estimator's settings and
    training state; see `fit_relasso`.

    A fit that falls back to the cross-validated lasso sets the estimator's
    ``Lasso``, also when that lasso fails in turn.

    Returns
    -------
    LeafFit, or (betas, yLB, yUB) when `cv` is true.
    """
    # The caller's scaler was fitted with the estimator's own scaling.
    try:
        outcome = fit_relasso(FitSettings.of(self, scaling=self.scaling), TrainingData.of(self),
                              n, p, trunc_list, dat, X_scaled, X, Y, leaf_Ymin, leaf_Ymax,
                              leaf_sigma_YL, leaf_sigma_YH, SSE_vec, scaler, leaf_non_constant_ix,
                              cv, verboseCV)
    except Exception as failure:
        if getattr(failure, "lasso_fallback", False):
            self.Lasso = True
        raise
    if outcome.lasso:
        self.Lasso = True
    return outcome.fit


def fit_relasso(settings, data, n, p, trunc_list, dat, X_scaled, X, Y, leaf_Ymin, leaf_Ymax,
                leaf_sigma_YL, leaf_sigma_YH, SSE_vec=None, scaler=None, leaf_non_constant_ix=None,
                cv=False, verboseCV=1):
    """Fit the linear model of one leaf.

    Parameters
    ----------
    settings : FitSettings
        Reads ``TS``, ``scaling``, ``truncGlobal``, ``y_LB`` and ``y_UB``.
    data : TrainingData
        Reads the root spreads, bounds and range, ``n_root`` and the
        time-series verdict.
    n, p : int
        Rows and non-constant feature columns of the node.
    trunc_list : list of float
        Truncation candidates.
    dat : ndarray of shape (n, p + 1), or a function of no argument returning it
        The columns of `X` with the target appended.
    X_scaled, X : ndarray of shape (n, p)
        The node's non-constant columns, scaled and unscaled; `X` may also be
        a function of no argument returning it. `dat` and `X` are read only
        when least squares replaces the relaxed lasso, so a caller can spare
        their copies by handing over functions that build them.
    Y : array of shape (n,)
        The node's target.
    leaf_Ymin, leaf_Ymax, leaf_sigma_YL, leaf_sigma_YH : float
        Range and spreads of the node's target.
    SSE_vec : ndarray, optional
        Work vector of the truncation search.
    scaler : fitted scaler, optional
        The scaler behind `X_scaled`.
    leaf_non_constant_ix : array of int, optional
        Positions of the columns of `X` among the scaler's columns.
    cv : bool
        Fit only (betas, yLB, yUB).
    verboseCV : int
        Above 1, the all-zero fall-back announces itself.

    Returns
    -------
    RelassoOutcome
        The `LeafFit` (or (betas, yLB, yUB) when `cv` is true) and whether
        the fit fell back to the cross-validated lasso.

    Notes
    -----
    A node without any varying column, whose target values are all equal, or
    (in time-series mode) with fewer than 3 rows, too few for two forward
    splits, gets the mean-only model (t* = 0.1, least-squares form, slopes 0)
    directly. Any failure of the relaxed-lasso roads is announced, with the
    type and message of the error on the next line, and answered by a
    cross-validated lasso; only a failure of that lasso reaches the caller,
    marked with a true ``lasso_fallback`` attribute.
    """
    Y = np.asarray(Y, dtype=np.float64).ravel()
    lasso = False
    encoded = ()
    if (p == 0 or np.shape(X_scaled)[1] == 0 or np.all(Y == Y[0])
            or settings.TS and forward_splits(n, data.n_root) < 2):
        # A node without varying columns, or whose target does not vary, is
        # its target mean; a varying column gets a slope of 0 (the lasso
        # has nothing to fit there, and would only fail). So is a time-series
        # node too short for two forward splits (under 3 rows): a line would
        # interpolate its two rows, and the leaf would extrapolate that line.
        mean = _mean_model(settings, data, Y, leaf_Ymin, leaf_Ymax, leaf_sigma_YL, leaf_sigma_YH)
        betas = np.concatenate((mean.betas, np.zeros(np.shape(X_scaled)[1] if p else 0)))
        fit = (betas, None, mean.SSE, mean.Y_hat, mean.yLB, mean.yUB, mean.t_star, False)
    else:
        X_scaled, encoded, divisor = encoded_design(settings.scaling, data.catvar, X_scaled, Y,
                                                    leaf_non_constant_ix)
        try:
            fit, lasso = _relasso_roads(settings, data, n, p, trunc_list, dat, X_scaled, X, Y,
                                        leaf_Ymin, leaf_Ymax, leaf_sigma_YL, leaf_sigma_YH,
                                        SSE_vec, scaler, leaf_non_constant_ix, cv, verboseCV)
        except MemoryError:
            # No other model fits in less memory: the caller decides.
            raise
        except Exception as failure:
            say(f"{ERROR_MESSAGE}\n{type(failure).__name__}: {failure}")
            lasso = True
            yLB = max(leaf_Ymin, settings.y_LB)
            yUB = min(leaf_Ymax, settings.y_UB)
            try:
                betas, betas_orig, Y_hat_star, SSE = _lasso_fallback(
                    settings, p, X_scaled, Y, scaler, leaf_non_constant_ix, cv)
            except Exception as failure:
                # The fit had already fallen back when this lasso failed.
                failure.lasso_fallback = True
                raise
            fit = (betas, betas_orig, SSE, Y_hat_star, yLB, yUB, 3, True)
    betas, betas_orig, SSE, Y_hat_star, yLB, yUB, t_star, keepRelasso = fit
    if keepRelasso and len(encoded):
        # slopes of the divided encoded columns, read back on the columns as given
        betas = _undivided(betas, encoded, divisor)
        betas_orig = None if betas_orig is None else _undivided(betas_orig, encoded, divisor)
    if cv:
        return RelassoOutcome((betas, yLB, yUB), lasso)
    non_zero_betas_ix = np.flatnonzero(betas)
    cols_ix = np.flatnonzero(betas[1:])
    return RelassoOutcome(LeafFit(betas, betas_orig, SSE, Y_hat_star, non_zero_betas_ix, cols_ix,
                                  yLB, yUB, t_star, keepRelasso), lasso)
