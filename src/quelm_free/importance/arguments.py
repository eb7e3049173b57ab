"""Checks of the settings the importance reports share: flags, decimals and seeds.

Each check names the argument it refuses: a value of the wrong kind is a
`TypeError`, a value of the right kind out of range a `ValueError`.
Booleans are flags, never numbers.
"""
import numbers

import numpy as np

_SEED_LIMIT = 2 ** 32


def _is_whole_number(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_))


def check_flag(value, name):
    """Refuse a switch that is not True or False.

    None and the whole numbers 0 and 1 are taken as False and True as well.
    """
    if value is None or isinstance(value, (bool, np.bool_)):
        return
    if _is_whole_number(value):
        if value not in (0, 1):
            raise ValueError(f"{name} must be True or False, got {value!r}")
        return
    raise TypeError(f"{name} must be True or False, got {type(value).__name__}")


def check_rnd(rnd):
    """Refuse a number of decimals that is not a whole number."""
    if not _is_whole_number(rnd):
        raise TypeError(f"rnd must be a whole number of decimals, got {type(rnd).__name__}")


def check_count(value, name):
    """Refuse a count that is not a whole number."""
    if not _is_whole_number(value):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")


def check_seed(random_state):
    """Refuse a seed NumPy's generators do not take: None or a whole number from 0 to 2**32 - 1."""
    if random_state is None:
        return
    if not _is_whole_number(random_state):
        raise TypeError("random_state must be a whole number or None, got "
                        f"{type(random_state).__name__}")
    if not 0 <= random_state < _SEED_LIMIT:
        raise ValueError(f"random_state must be from 0 to 2**32 - 1, got {int(random_state)}")
