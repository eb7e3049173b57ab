"""Column scaling of the leaf models and the back-transformation of their coefficients."""
import numpy as np
from sklearn.preprocessing import MinMaxScaler, RobustScaler, StandardScaler

_SCALING_ERROR = "scaling must be one of {'RobS', 'StdS', 'MinMaxS', 'none'}"


def _scale_X(self, X):
    """Return the scaler named by `scaling`, fitted on `X` (None for "none").

    `X` itself is not transformed; callers apply the scaler's ``transform``.
    """
    if self.scaling == "robs":
        return RobustScaler().fit(X)
    if self.scaling == "stds":
        return StandardScaler().fit(X)
    if self.scaling == "minmaxs":
        return MinMaxScaler(feature_range=(-1, 1)).fit(X)
    if self.scaling == "none":
        return None
    raise ValueError(_SCALING_ERROR)


def _shift_and_scale(scaling, scaler):
    """Per-column shift and scale such that the scaler maps x to (x - shift) / scale."""
    if scaling == "robs":
        return scaler.center_, scaler.scale_
    if scaling == "stds":
        return scaler.mean_, scaler.scale_
    if scaling == "minmaxs":
        half_range = scaler.data_range_ / 2
        shift = scaler.data_min_ + half_range
        # A column of zero range is mapped by the scaler with a unit range
        # (x -> 2 (x - min) - 1); read that map from the fitted scaler so the
        # back-transformed slope stays finite and reproduces the scaled model.
        flat = half_range == 0
        if np.any(flat):
            shift = np.where(flat, -scaler.min_ / scaler.scale_, shift)
            half_range = np.where(flat, 1 / scaler.scale_, half_range)
        return shift, half_range
    raise ValueError(_SCALING_ERROR)


def _unscale_betas(self, intercept, coefs, p, scaler, non_constant_ix=None):
    """Express an intercept and slopes fitted on scaled columns on the unscaled columns.

    Parameters
    ----------
    intercept : float
    coefs : ndarray of shape (p,)
        Slopes fitted on the scaled columns.
    p : int
        Number of slopes.
    scaler : fitted scaler or None
    non_constant_ix : array of int, optional
        Positions, among the scaler's columns, of the columns the slopes belong
        to; None when the slopes belong to all of them in order.

    Returns
    -------
    betas_orig : ndarray of shape (p + 1,)
        The intercept, then the slopes, on the unscaled columns.
    """
    betas_orig = np.empty(p + 1)
    if scaler is None:
        betas_orig[0] = intercept
        betas_orig[1:] = coefs
        return betas_orig
    shift, scale = _shift_and_scale(self.scaling, scaler)
    if non_constant_ix is not None:
        shift = shift[non_constant_ix]
        scale = scale[non_constant_ix]
    betas_orig[1:] = coefs / scale
    betas_orig[0] = intercept - np.dot(shift, betas_orig[1:])
    return betas_orig
