"""Spreads of a node's target and the feature most correlated with it."""

import numpy as np
import pandas as pd
from scipy import special


def _get_leaf_sigmas(self, Y):
    """Lower and upper spread, minimum and maximum of a node's target values;
    see `leaf_sigmas`."""
    return leaf_sigmas(Y)


def leaf_sigmas(Y):
    """Lower and upper spread, minimum and maximum of a node's target values.

    With fewer than four distinct values both spreads are the population
    standard deviation of all values. Otherwise the values strictly below the
    median and those at or above it each get their sample standard deviation,
    provided both parts hold more than one value; else both spreads are the
    sample standard deviation of all values.

    Returns
    -------
    (leaf_sigma_YL, leaf_sigma_YH, leaf_Ymin, leaf_Ymax) : tuple of float
    """
    Y = np.asarray(Y, dtype=np.float64).ravel()
    leaf_Ymin = float(np.min(Y))
    leaf_Ymax = float(np.max(Y))
    num_distinct_ys = len(np.unique(Y))
    if num_distinct_ys < 4:
        sigma = float(np.std(Y))
        return sigma, sigma, leaf_Ymin, leaf_Ymax
    leaf_Ymedian = np.median(Y)
    leaf_YLow = Y[Y < leaf_Ymedian]
    leaf_YHigh = Y[Y >= leaf_Ymedian]
    if len(leaf_YLow) > 1 and len(leaf_YHigh) > 1:
        return (float(np.std(leaf_YLow, ddof=1)), float(np.std(leaf_YHigh, ddof=1)),
                leaf_Ymin, leaf_Ymax)
    sigma = float(np.std(Y, ddof=1))
    return sigma, sigma, leaf_Ymin, leaf_Ymax


def _get_topcorfeat(self, dataset_noNAs):
    """Name and signed Pearson correlation of the feature most correlated with
    the target, the features named by the estimator's `colnamesX`; see
    `top_correlated_feature`."""
    return top_correlated_feature(self.colnamesX, dataset_noNAs)


def top_correlated_feature(colnamesX, dataset_noNAs):
    """Name and signed Pearson correlation of the feature most correlated with the target.

    `dataset_noNAs` holds the feature columns (named by `colnamesX`) and the
    target as the last column. Undefined correlations (a column without
    variation) count as 0; among equal absolute correlations the earliest
    column wins.
    """
    data = np.asarray(dataset_noNAs, dtype=np.float64)
    if data.shape[0] < 2:
        # No correlation is defined on fewer than two rows.
        corr = np.zeros((data.shape[1], data.shape[1]))
    else:
        # Floating-point state only: leaves are fitted side by side on
        # threads, and the process-wide warning filters are not thread-safe.
        with np.errstate(divide="ignore", invalid="ignore"):
            corr = np.corrcoef(data, rowvar=False)
    corr = np.where(np.isnan(corr), 0.0, corr)
    CorsvsY = corr[-1, :-1]
    names = pd.Series(colnamesX)  # the names' own element types
    if len(names) != len(CorsvsY):
        raise ValueError("All arrays must be of the same length")
    if len(CorsvsY) == 0:
        raise IndexError("no feature column to correlate with the target")
    # np.argmax keeps the first of equal largest magnitudes
    best = int(np.argmax(np.abs(CorsvsY)))
    return names.iloc[best], float(CorsvsY[best])


# Near 0, `1 - cdf` moves in steps of 1.1e-16 and reads 0 or 1.11e-16 for any
# smaller tail; from here down the tail comes from the survival function.
_COMPLEMENT_FLOOR = 1e-15


def f_upper_tail(F_stat, dfn, dfd):
    """P(F > `F_stat`) for the F distribution with `dfn` and `dfd` degrees of freedom.

    The survival function, exact in its smallest values: NaN for a NaN
    statistic, 1 up to 0, 0 at infinity, SciPy's `fdtrc` in between (the
    function `scipy.stats.f.sf` calls).
    """
    if np.isnan(F_stat):
        return np.float64(np.nan)
    if F_stat <= 0:
        return np.float64(1.0)
    if np.isinf(F_stat):
        return np.float64(0.0)
    return np.float64(special.fdtrc(dfn, dfd, F_stat))


def f_test_pvalue(SSR, SSE, n, p_true, *, without_freedom, survival=False):
    """Upper-tail p-value of the F test of a model with `p_true` non-zero slopes on `n` rows.

    F = (SSR / p_true) / (SSE / (n - p_true - 1)), not rounded; an exact fit
    (SSE 0, SSR > 0) gives 0. A model without slopes gets 1, and a model
    without residual degrees of freedom (n - p_true - 1 <= 0) gets
    `without_freedom`: the tree grower and pruning treat that case apart.

    The p-value is `1 - cdf` where that keeps its digits, and the survival
    function below 1e-15, where the complement has lost them. Prediction
    blends a leaf's model with its mean by this p-value: the complement, kept
    wherever it is accurate, keeps those predictions to the bit. With
    `survival` it is the survival function throughout, as the printed
    depth-0 model gives it: between 1e-15 and about 1e-11 the complement
    keeps fewer than four correct digits.
    """
    if p_true == 0:
        return 1
    dof = n - p_true - 1
    if dof <= 0:
        return without_freedom
    # a statistic that overflows or is undefined goes to the survival function
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        F_stat = (np.float64(SSR) / p_true) / (np.float64(SSE) / dof)
    if np.isfinite(F_stat) and F_stat > 0 and not survival:
        complement = 1 - np.float64(special.fdtr(p_true, dof, F_stat))
        if complement >= _COMPLEMENT_FLOOR:
            return complement
    return f_upper_tail(F_stat, p_true, dof)
