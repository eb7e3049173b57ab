"""The estimator's settings, checked when it is built and again before it trains
(a setting may have been assigned in between)."""
import math
from numbers import Integral, Real


from quelm_free.leaf.scaling import SCALING_ERROR

SCALINGS = ("robs", "stds", "minmaxs", "none")
# The seeds NumPy's generators accept, which fold shuffling uses.
LARGEST_SEED = 2 ** 32 - 1


def _kind(value):
    return type(value).__name__


def _check_whole(name, value, least, none_allowed=False):
    """A whole number (an int, or a float without a fraction) of at least `least`."""
    if value is None and none_allowed:
        return
    rule = (f"{name} must be {'None or ' if none_allowed else ''}a whole number of at least "
            f"{least}")
    if not isinstance(value, Real) or isinstance(value, bool):
        raise TypeError(f"{rule}; got {_kind(value)}.")
    whole = isinstance(value, Integral) or (math.isfinite(value) and float(value).is_integer())
    if not whole or value < least:
        raise ValueError(f"{rule}; got {value}.")


def _check_settings(scaling, max_depth, min_samples_split, stoppingR2, random_state):
    """Refuse a setting of the wrong kind (TypeError) or value (ValueError),
    naming it."""
    if not isinstance(scaling, str):
        raise TypeError(f"{SCALING_ERROR} in any letter case; got {_kind(scaling)}.")
    if scaling.lower() not in SCALINGS:
        raise ValueError(f"{SCALING_ERROR} in any letter case; got {scaling!r}.")
    _check_whole("max_depth", max_depth, 0, none_allowed=True)
    _check_whole("min_samples_split", min_samples_split, 1)
    if not isinstance(stoppingR2, Real) or isinstance(stoppingR2, bool):
        raise TypeError(f"stoppingR2 must be a number in (0, 1]; got {_kind(stoppingR2)}.")
    if not 0 < stoppingR2 <= 1:
        raise ValueError(f"stoppingR2 must be a number in (0, 1]; got {stoppingR2}.")
    if random_state is None:
        return
    rule = f"random_state must be None or a whole number from 0 to {LARGEST_SEED}"
    if not isinstance(random_state, Integral) or isinstance(random_state, bool):
        raise TypeError(f"{rule}; got {_kind(random_state)}.")
    if not 0 <= random_state <= LARGEST_SEED:
        raise ValueError(f"{rule}; got {random_state}.")


def _check_estimator_settings(self):
    """`_check_settings` of the settings the estimator holds now."""
    _check_settings(self.scaling, self.max_depth, self.min_samples_split, self.stoppingR2,
                    self.seed)
