"""Checks of the arguments that several public methods share.

Each check runs before a method prints or writes anything and names the
argument it refuses: a value of the wrong kind is a `TypeError`, a value of
the right kind out of range a `ValueError`. Booleans are switches, never
numbers.
"""
import numbers

import numpy as np

# Far more decimals than a float64 has digits make NumPy's rounding overflow
# to inf or NaN (from 309 decimals for every value, sooner for large ones);
# 100 keeps every use, exact comparisons at 20 decimals included.
MAX_DECIMALS = 100


def kind(value):
    """The name of `value`'s type, as the messages give it."""
    return type(value).__name__


def is_real(value):
    """True for a real number of Python or NumPy that is not a boolean."""
    return isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_))


def is_whole(value):
    """True for an integer of Python or NumPy that is not a boolean."""
    return isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_))


def check_rnd(rnd, name="rnd"):
    """Refuse a number of decimals that is not a whole number from 0 to 100."""
    if not is_whole(rnd):
        raise TypeError(f"{name} must be a whole number of decimals, got {kind(rnd)}")
    if not 0 <= rnd <= MAX_DECIMALS:
        raise ValueError(f"{name} must be from 0 to {MAX_DECIMALS} decimals, got {int(rnd)}")


# The seeds NumPy's generators take, which fold shuffles and permutations use.
LARGEST_SEED = 2 ** 32 - 1


def check_seed(random_state, name="random_state"):
    """Refuse a seed other than None or a whole number from 0 to 2**32 - 1."""
    if random_state is None:
        return
    rule = f"{name} must be None or a whole number from 0 to 2**32 - 1"
    if not is_whole(random_state):
        raise TypeError(f"{rule}, got {kind(random_state)}")
    if not 0 <= random_state <= LARGEST_SEED:
        raise ValueError(f"{rule}, got {int(random_state)}")


def check_switch(value, name, none_allowed=False):
    """Refuse an on/off setting other than True or False (or 1 or 0, and None
    when `none_allowed`, which reads as False)."""
    if isinstance(value, (bool, np.bool_)) or (none_allowed and value is None):
        return
    if not is_whole(value):
        raise TypeError(f"{name} must be True or False, got {kind(value)}")
    if value not in (0, 1):
        raise ValueError(f"{name} must be True or False, got {int(value)}")
