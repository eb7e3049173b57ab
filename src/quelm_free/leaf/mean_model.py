"""The model of a node in which no feature column varies: its target mean."""
from typing import NamedTuple

import numpy as np


class MeanModel(NamedTuple):
    """Mean-only model of a node, in the fields a leaf stores."""

    betas: np.ndarray
    SSE: float
    Y_hat: np.ndarray
    yLB: float
    yUB: float
    t_star: float


def _mean_model(settings, data, Y, leaf_Ymin, leaf_Ymax, leaf_sigma_YL, leaf_sigma_YH):
    """Target mean of a node without varying columns, with its band at t* = 0.1.

    The band runs from ``leaf_Ymin - 0.1 * leaf_sigma_YL`` to
    ``leaf_Ymax + 0.1 * leaf_sigma_YH``; under global truncation it is narrowed
    to the training target's range (``data.Ymin_root``, ``data.Ymax_root``),
    and last to the caller's bounds (``settings.y_LB``, ``settings.y_UB``).
    The coefficients are the mean alone, so the model never applies to scaled
    columns.
    """
    Y = np.asarray(Y, dtype=np.float64).ravel()
    ybar = np.mean(Y)
    t_star = 0.1
    yLB = leaf_Ymin - t_star * leaf_sigma_YL
    yUB = leaf_Ymax + t_star * leaf_sigma_YH
    if settings.truncGlobal:
        yLB = max(yLB, data.Ymin_root)
        yUB = min(yUB, data.Ymax_root)
    yLB = max(yLB, settings.y_LB)
    yUB = min(yUB, settings.y_UB)
    SSE = float(np.sum((Y - ybar) ** 2))
    return MeanModel(np.array([ybar]), SSE, np.full(len(Y), ybar), yLB, yUB, t_star)
