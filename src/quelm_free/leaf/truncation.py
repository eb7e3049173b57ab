"""Choice of a model's truncation constant and the clipping of its fitted values."""
import numpy as np

from quelm_free.helpers import sum_squared_errors
from quelm_free.records import FitSettings, TrainingData


def _clip_fitted(settings, data, Y_hat, yLB, yUB):
    """Clip fitted values to a model's band, the observed range and the caller's bounds.

    Each pair is applied upper bound first, then lower bound, so a pair whose
    lower bound lies above its upper bound yields the lower bound. The observed
    training range (``data.YLB_root0``, ``data.YUB_root0``) applies only under
    global truncation; the caller's bounds (``settings.y_LB``,
    ``settings.y_UB``) always come last.
    """
    y = np.maximum(np.minimum(np.asarray(Y_hat, dtype=np.float64), yUB), yLB)
    if settings.truncGlobal:
        y = np.maximum(np.minimum(y, data.YUB_root0), data.YLB_root0)
    return np.maximum(np.minimum(y, settings.y_UB), settings.y_LB)


def _penalty_coefs(T, time_series):
    """Penalty factor of each candidate position: 1 for the first, then a rising ramp."""
    base, step = (1.03, 0.001) if time_series else (1.02, 0.0001)
    coefs = np.ones(T)
    coefs[1:] = base + np.arange(T - 1) * step
    return coefs


def _get_trunc(self, trunc_list, cols_ix, leaf_Ymin, leaf_Ymax, leaf_sigma_YL, leaf_sigma_YH,
               Y, Y_hat, SSE_vec=None):
    """Choose the truncation constant of a fitted model from `trunc_list` with
    the estimator's settings and training state; see `choose_trunc`."""
    return choose_trunc(FitSettings.of(self), TrainingData.of(self), trunc_list, cols_ix,
                        leaf_Ymin, leaf_Ymax, leaf_sigma_YL, leaf_sigma_YH, Y, Y_hat, SSE_vec)


def choose_trunc(settings, data, trunc_list, cols_ix, leaf_Ymin, leaf_Ymax, leaf_sigma_YL,
                 leaf_sigma_YH, Y, Y_hat, SSE_vec=None):
    """Choose the truncation constant of a fitted model from `trunc_list`.

    Every candidate t is scored by the sum of squared errors of the fitted
    values clipped to [leaf_Ymin - t * leaf_sigma_YL, leaf_Ymax + t * leaf_sigma_YH]
    (an empty or single-point band scores infinity), times a penalty factor
    that favours the first candidate; the first smallest penalised score wins.
    The unpenalised scores are written into `SSE_vec`.

    Without a search: 100 for a non-stationary time series, 0.1 for a model
    that selected no feature or an empty list, the only candidate of a
    one-element list.
    """
    T = len(trunc_list)
    if settings.TS and data.notStationary:
        return 100
    if len(cols_ix) == 0 or T == 0:
        return 0.1
    if T == 1:
        return trunc_list[0]
    for i, t in enumerate(trunc_list):
        leaf_yLB = leaf_Ymin - t * leaf_sigma_YL
        leaf_yUB = leaf_Ymax + t * leaf_sigma_YH
        if not leaf_yLB < leaf_yUB:
            SSE_vec[i] = np.inf
            continue
        SSE_vec[i] = sum_squared_errors(Y, _clip_fitted(settings, data, Y_hat, leaf_yLB, leaf_yUB))
    SSE_vec_pen = np.asarray(SSE_vec[:T], dtype=np.float64) * _penalty_coefs(T, bool(settings.TS))
    return trunc_list[int(np.argmin(SSE_vec_pen))]
