"""Checks of the settings the importance reports share: counts and seeds.

Each check names the argument it refuses: a value of the wrong kind is a
`TypeError`, a value of the right kind out of range a `ValueError`.
Booleans are flags, never numbers.
"""
from quelm_free.arguments import is_whole

_SEED_LIMIT = 2 ** 32


def check_count(value, name):
    """Refuse a count that is not a whole number."""
    if not is_whole(value):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")


def check_seed(random_state):
    """Refuse a seed NumPy's generators do not take: None or a whole number from 0 to 2**32 - 1."""
    if random_state is None:
        return
    if not is_whole(random_state):
        raise TypeError("random_state must be a whole number or None, got "
                        f"{type(random_state).__name__}")
    if not 0 <= random_state < _SEED_LIMIT:
        raise ValueError(f"random_state must be from 0 to 2**32 - 1, got {int(random_state)}")
