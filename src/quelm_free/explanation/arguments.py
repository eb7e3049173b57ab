"""Checks of the arguments that `explain` and `compare` share.

Each check runs before a report prints anything: a value of the wrong kind is
a TypeError and a wrong value a ValueError, and the message names the
argument. Booleans are not numbers here.
"""
import math

import numpy as np

from quelm_free.arguments import is_real, kind


def _listed(choices):
    return "{" + ", ".join(repr(choice) for choice in choices) + "}"


def check_choice(value, name, choices, echo=False):
    """`value` lower-cased: text naming one of `choices` in any letter case; with
    `echo`, a refusal repeats the text given."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be text, one of {_listed(choices)}; got {kind(value)}.")
    lowered = value.lower()
    if lowered not in choices:
        given = f"; got {value!r}" if echo else ""
        raise ValueError(f"{name} must be one of {_listed(choices)}{given}.")
    return lowered


def check_share(value, name="prop_explained"):
    """A real number other than NaN; any such share is taken (at most 0 names one
    factor, above 1 the selection runs to its cap)."""
    if not is_real(value):
        raise TypeError(f"{name} must be a real number, got {kind(value)}.")
    if math.isnan(value):
        raise ValueError(f"{name} must be a number, got NaN.")


def optional_number(value, name, finite=False):
    """None, a real number as given, or the number of a one-element numeric
    array or list as a float (`predict` answers a one-row table with such a
    list); with `finite`, NaN and infinities are refused."""
    if value is None:
        return None
    if not is_real(value):
        try:
            array = np.asarray(value)
        except (TypeError, ValueError):  # ragged or not array-like
            array = np.asarray(None)
        if array.ndim == 0 or array.size != 1 or array.dtype.kind not in "iuf":
            raise TypeError(f"{name} must be a real number or None, got {kind(value)}.")
        value = float(array.astype(np.float64).ravel()[0])
    if finite and not math.isfinite(value):
        raise ValueError(f"{name} must be a finite number, got {value}.")
    return value
