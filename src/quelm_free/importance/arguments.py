"""Checks of the settings the importance reports share beyond the common ones: counts.

Each check names the argument it refuses: a value of the wrong kind is a
`TypeError`, a value of the right kind out of range a `ValueError`.
Booleans are flags, never numbers.
"""
from quelm_free.arguments import is_whole


def check_count(value, name):
    """Refuse a count that is not a whole number."""
    if not is_whole(value):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
