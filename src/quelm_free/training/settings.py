"""The estimator's settings, checked when it is built and again before it trains
(a setting may have been assigned in between)."""
import math
from numbers import Integral

from quelm_free.arguments import check_seed, is_real, kind
from quelm_free.leaf.scaling import SCALING_ERROR

SCALINGS = ("robs", "stds", "minmaxs", "none")


def _check_whole(name, value, least, none_allowed=False):
    """A whole number (an int, or a float without a fraction) of at least `least`."""
    if value is None and none_allowed:
        return
    rule = (f"{name} must be {'None or ' if none_allowed else ''}a whole number of at least "
            f"{least}")
    if not is_real(value):
        raise TypeError(f"{rule}; got {kind(value)}.")
    whole = isinstance(value, Integral) or (math.isfinite(value) and float(value).is_integer())
    if not whole or value < least:
        raise ValueError(f"{rule}; got {value}.")


def _check_settings(scaling, max_depth, min_samples_split, stoppingR2, random_state):
    """Refuse a setting of the wrong kind (TypeError) or value (ValueError),
    naming it."""
    if not isinstance(scaling, str):
        raise TypeError(f"{SCALING_ERROR} in any letter case; got {kind(scaling)}.")
    if scaling.lower() not in SCALINGS:
        raise ValueError(f"{SCALING_ERROR} in any letter case; got {scaling!r}.")
    _check_whole("max_depth", max_depth, 0, none_allowed=True)
    _check_whole("min_samples_split", min_samples_split, 1)
    if not is_real(stoppingR2):
        raise TypeError(f"stoppingR2 must be a number in (0, 1]; got {kind(stoppingR2)}.")
    if not 0 < stoppingR2 <= 1:
        raise ValueError(f"stoppingR2 must be a number in (0, 1]; got {stoppingR2}.")
    check_seed(random_state)


def _check_estimator_settings(self):
    """`_check_settings` of the settings the estimator holds now."""
    _check_settings(self.scaling, self.max_depth, self.min_samples_split, self.stoppingR2,
                    self.seed)
