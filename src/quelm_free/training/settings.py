"""The estimator's settings, checked when it is built and again before it trains
(a setting may have been assigned in between)."""
import math
from numbers import Real

import numpy as np

from quelm_free.arguments import (as_float, check_choice, check_finite_number, check_seed,
                                  check_truth, check_whole_number, given, is_real,
                                  is_whole_number, kind, plain_number, whole)
from quelm_free.leaf.scaling import SCALING_ERROR

SCALINGS = ("robs", "stds", "minmaxs", "none")


def _check_settings(scaling, max_depth, min_samples_split, stoppingR2, random_state):
    """Refuse a setting of the wrong kind (TypeError) or value (ValueError),
    naming it.

    Returns the whole-number settings `max_depth`, `min_samples_split` and
    `random_state` as Python ints (None as given), in that order."""
    if not isinstance(scaling, str):
        raise TypeError(f"{SCALING_ERROR} in any letter case; got {kind(scaling)}.")
    if scaling.lower() not in SCALINGS:
        raise ValueError(f"{SCALING_ERROR} in any letter case; got {scaling!r}.")
    max_depth = check_whole_number(max_depth, "max_depth", 0, none_allowed=True)
    min_samples_split = check_whole_number(min_samples_split, "min_samples_split", 1)
    if not is_real(stoppingR2):
        raise TypeError(f"stoppingR2 must be a number in (0, 1]; got {kind(stoppingR2)}.")
    if not 0 < as_float(stoppingR2) <= 1:
        raise ValueError(f"stoppingR2 must be a number in (0, 1]; got {stoppingR2}.")
    return max_depth, min_samples_split, check_seed(random_state)


CV_MODES = ("pro", "standard", "none")
# Fill statistics of missing values; "sd" only without categorical columns.
NA_METHODS = ("median", "mean", "mode", "min", "max", "sd")


def _is_sequence(value):
    return isinstance(value, (list, tuple, range)) or (
        isinstance(value, np.ndarray) and value.ndim == 1)


def _check_depth_list(depth_list):
    """"auto", or the depths as a list of Python ints."""
    rule = 'depth_list must be "auto" or a non-empty list of whole numbers of at least 0'
    if isinstance(depth_list, str):
        if depth_list != "auto":
            raise ValueError(f"{rule}; got {depth_list!r}.")
        return depth_list
    if not _is_sequence(depth_list):
        raise TypeError(f"{rule}; got {given(depth_list)}.")
    if len(depth_list) == 0:
        raise ValueError(f"{rule}; got an empty {kind(depth_list)}.")
    for depth in depth_list:
        if not is_real(depth):
            raise TypeError(f"{rule}; got {given(depth)} in it.")
        if not is_whole_number(depth) or depth < 0:
            raise ValueError(f"{rule}; got {depth!r} in it.")
    return [whole(depth) for depth in depth_list]


def _check_trunc_list(trunc_list):
    rule = ('trunc_list must be "auto", one finite number or a non-empty list of finite '
            "numbers")
    if isinstance(trunc_list, str):
        if trunc_list != "auto":
            raise ValueError(f"{rule}; got {trunc_list!r}.")
        return
    if is_real(trunc_list):
        values = [trunc_list]
    elif _is_sequence(trunc_list):
        values = list(trunc_list)
        if not values:
            raise ValueError(f"{rule}; got an empty {kind(trunc_list)}.")
    else:
        raise TypeError(f"{rule}; got {given(trunc_list)}.")
    for value in values:
        if not is_real(value):
            raise TypeError(f"{rule}; got {given(value)} in it.")
        if not math.isfinite(as_float(value)):
            raise ValueError(f"{rule}; got {value!r}.")


def _check_gamma(gamma):
    if isinstance(gamma, str) and gamma == "auto":
        return
    rule = 'gamma must be "auto" or a number from 0 to 1'
    if isinstance(gamma, str):
        raise ValueError(f"{rule}; got {gamma!r}.")
    if not is_real(gamma):
        raise TypeError(f"{rule}; got {given(gamma)}.")
    if not 0 <= as_float(gamma) <= 1:
        raise ValueError(f"{rule}; got {gamma!r}.")


def _check_verbosity(verboseCV):
    # A number: True and False read as 1 and 0, as they always have.
    rule = "verboseCV must be a number (0 for silence, 1 for the report, 2 or 3 for details)"
    if not (isinstance(verboseCV, Real) or is_real(verboseCV)):
        raise TypeError(f"{rule}; got {given(verboseCV)}.")
    if math.isnan(as_float(verboseCV)):
        raise ValueError(f"{rule}; got {verboseCV!r}.")


def _check_bounds(y_LB, y_UB):
    """Refuse prediction bounds that are not numbers or are missing, and bounds
    that leave no room for a prediction: y_LB must lie below y_UB, so y_LB is
    never +inf and y_UB never -inf."""
    for name, bound in (("y_LB", y_LB), ("y_UB", y_UB)):
        if not is_real(bound):
            raise TypeError(f"{name} must be a number; got {given(bound)}.")
        if math.isnan(as_float(bound)):
            raise ValueError(f"{name} must be a number, not NaN.")
    if not as_float(y_LB) < as_float(y_UB):
        raise ValueError(f"y_LB must be below y_UB (y_LB not +inf, y_UB not -inf); got "
                         f"y_LB = {as_float(y_LB)} and y_UB = {as_float(y_UB)}.")


def _plain_numbers(values):
    """`values` as given, or as a list of Python's numbers when it holds a
    fraction or a decimal."""
    plain = [plain_number(value) for value in values]
    if all(type(new) is type(old) for new, old in zip(plain, values)):
        return values
    return plain


def check_fit_arguments(CV, n_folds, depth_list, seCV, seEN, trunc_list, truncGlobal, y_LB, y_UB,
                        gamma, TS, NA_method, verboseCV):
    """Refuse an argument of `fit` of the wrong kind (TypeError) or value
    (ValueError), naming it, before anything prints. `catvar` is checked
    against the table's columns when the table is read.

    Returns the numeric arguments (`n_folds`, `depth_list`, `seCV`, `seEN`,
    `trunc_list`, `y_LB`, `y_UB`, `gamma`, `verboseCV`) with fractions and
    decimals turned into Python's numbers, in that order: a fold count and
    the depths as Python ints, whatever their kind; the others are used as
    given."""
    check_choice(CV, "CV", CV_MODES, echo=True)
    n_folds = check_whole_number(n_folds, "n_folds", 0, auto=True)
    depth_list = _check_depth_list(depth_list)
    check_finite_number(seCV, "seCV", 0)
    check_finite_number(seEN, "seEN", 0)
    _check_trunc_list(trunc_list)
    check_truth(truncGlobal, "truncGlobal", auto=True)
    _check_bounds(y_LB, y_UB)
    _check_gamma(gamma)
    check_truth(TS, "TS")
    check_choice(NA_method, "NA_method", NA_METHODS, echo=True)
    _check_verbosity(verboseCV)
    if not isinstance(trunc_list, str):
        trunc_list = (plain_number(trunc_list) if is_real(trunc_list)
                      else _plain_numbers(trunc_list))
    return (n_folds, depth_list, plain_number(seCV),
            plain_number(seEN), trunc_list, plain_number(y_LB), plain_number(y_UB),
            plain_number(gamma), plain_number(verboseCV))


def check_fill_statistic(NA_method, catvar):
    """Refuse the fill statistic "sd" for a table with categorical columns."""
    if NA_method.lower() == "sd" and catvar is not None:
        allowed = ", ".join(f'"{m}"' for m in NA_METHODS if m != "sd")
        raise ValueError(f"NA_method must be one of {allowed} when catvar lists categorical "
                         f"columns; got {NA_method!r}.")


# The settings a fit may settle differently from what the caller asked for.
SETTLED_BY_TRAINING = ("max_depth", "min_samples_split", "scaling")


def __setattr__(self, name, value):
    """Set an attribute; a setting that training settles, set on an estimator
    that has been fitted, is also kept as the caller's for the next fit.

    Before the first fit the attributes themselves are the caller's settings;
    a fit keeps them in ``_settings`` and reports the settled values in the
    attributes.
    """
    object.__setattr__(self, name, value)
    if name in SETTLED_BY_TRAINING and "_settings" in self.__dict__:
        self.__dict__["_settings"] = {**self.__dict__["_settings"], name: value}


def _get_random_state(self):
    return self.seed


def _set_random_state(self, value):
    self.seed = value


random_state = property(_get_random_state, _set_random_state, doc="""The seed of the next fit,
under the constructor's name: the same value as ``seed``, and assigning either
one sets the seed the next fit starts from.""")


def caller_settings(est):
    """The constructor's arguments as the caller set them (at construction or
    since), checked by the constructor's rules."""
    given_settings = est.__dict__.get("_settings", {})
    settings = dict(
        min_samples_split=given_settings.get("min_samples_split", est.min_samples_split),
        max_depth=given_settings.get("max_depth", est.max_depth),
        stoppingR2=est.stoppingR2,
        scaling=given_settings.get("scaling", est.scaling),
        random_state=est.seed)
    (settings["max_depth"], settings["min_samples_split"],
     settings["random_state"]) = _check_settings(
        settings["scaling"], settings["max_depth"], settings["min_samples_split"],
        settings["stoppingR2"], settings["random_state"])
    settings["stoppingR2"] = plain_number(settings["stoppingR2"])
    return settings


