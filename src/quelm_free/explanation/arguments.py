"""Checks of the arguments that `explain` and `compare` share.

Each check runs before a report prints anything: a value of the wrong kind is
a TypeError and a wrong value a ValueError, and the message names the
argument. Booleans are not numbers here.
"""
import math

import numpy as np

from quelm_free.arguments import (as_float, check_choice, is_real,  # noqa: F401 (shared by both)
                                  kind, plain_number)


def check_share(value, name="prop_explained"):
    """A real number other than NaN, returned as Python's or NumPy's number; any
    such share is taken (at most 0 names one factor, above 1 the selection runs
    to its cap)."""
    if not is_real(value):
        raise TypeError(f"{name} must be a real number, got {kind(value)}.")
    if math.isnan(as_float(value)):
        raise ValueError(f"{name} must be a number, got NaN.")
    return plain_number(value)


def optional_number(value, name, finite=False):
    """None, a real number (a fraction or a decimal as the nearest float), or
    the number of a one-element numeric array (0-d included) or list as a float
    (`predict` answers a one-row table with such a list); with `finite`, NaN
    and infinities are refused."""
    if value is None:
        return None
    if is_real(value):
        value = plain_number(value)
    else:
        try:
            array = np.asarray(value)
        except (TypeError, ValueError):  # ragged or not array-like
            array = np.asarray(None)
        if array.size != 1 or array.dtype.kind not in "iuf":
            raise TypeError(f"{name} must be a real number or None, got {kind(value)}.")
        value = float(array.astype(np.float64).ravel()[0])
    if finite and not math.isfinite(value):
        raise ValueError(f"{name} must be a finite number, got {value}.")
    return value
