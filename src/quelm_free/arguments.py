"""Checks of the arguments that several public methods share.

Each check runs before a method prints or writes anything and names the
argument it refuses: a value of a kind the argument never takes is a
`TypeError`, a value of a kind it takes but out of range (text other than
"auto" where "auto" is allowed, say) a `ValueError`. Booleans are switches,
never numbers.
"""
import decimal
import math
import numbers
import operator

import numpy as np

# Far more decimals than a float64 has digits make NumPy's rounding overflow
# to inf or NaN (from 309 decimals for every value, sooner for large ones);
# 100 keeps every use, exact comparisons at 20 decimals included.
MAX_DECIMALS = 100


def kind(value):
    """The name of `value`'s type, as the messages give it."""
    return type(value).__name__


def is_real(value):
    """True for a real number of any kind (Python's, NumPy's, a fraction or a
    decimal) that is not a boolean."""
    return (isinstance(value, (numbers.Real, decimal.Decimal))
            and not isinstance(value, (bool, np.bool_)))


def as_float(value):
    """The float nearest to the real number `value`; infinite beyond float's range
    (a fraction or an integer too large for a float converts to no float at all),
    and NaN for a decimal's signalling NaN (which converts to no float either)."""
    try:
        return float(value)
    except OverflowError:
        return math.inf if value > 0 else -math.inf
    except ValueError:
        return math.nan


def plain_number(value):
    """A real number of another kind (a fraction, a decimal) as the nearest
    float (`whole` reads a whole number as an int); Python's and NumPy's own
    numbers, and anything else, come back as given."""
    if not is_real(value) or isinstance(value, (numbers.Integral, float, np.floating)):
        return value
    return as_float(value)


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
    """Refuse a seed other than None or a whole number from 0 to 2**32 - 1;
    returns it as a Python int, or None."""
    if random_state is None:
        return None
    rule = f"{name} must be None or a whole number from 0 to 2**32 - 1"
    if not is_whole(random_state):
        raise TypeError(f"{rule}, got {kind(random_state)}")
    if not 0 <= random_state <= LARGEST_SEED:
        raise ValueError(f"{rule}, got {int(random_state)}")
    return whole(random_state)


def check_switch(value, name, none_allowed=False):
    """Refuse an on/off setting other than True or False (or 1 or 0, and None
    when `none_allowed`, which reads as False)."""
    if isinstance(value, (bool, np.bool_)) or (none_allowed and value is None):
        return
    if not is_whole(value):
        raise TypeError(f"{name} must be True or False, got {kind(value)}")
    if value not in (0, 1):
        raise ValueError(f"{name} must be True or False, got {int(value)}")


def given(value):
    """What the caller passed, as a refusal shows it: its type and a short repr."""
    text = repr(value)
    if len(text) > 60:
        text = text[:57] + "..."
    return f"{kind(value)} {text}"


def is_whole_number(value):
    """True for a real number without a fraction (an integer, or a float such
    as 2.0), booleans excluded."""
    return is_whole(value) or (is_real(value) and math.isfinite(as_float(value))
                               and as_float(value).is_integer())


def whole(value):
    """The Python int that the whole number `value` holds: an integer of any
    kind (NumPy's small ones included, whose arithmetic would wrap or
    overflow) by its index, a float, fraction or decimal without a fraction
    exactly."""
    if is_whole(value):
        return operator.index(value)
    return int(value)


def check_whole_number(value, name, least=0, auto=False, none_allowed=False):
    """Refuse anything but a whole number (a float without a fraction counts)
    of at least `least`, or the text "auto" when `auto`, or None when
    `none_allowed`.

    Returns the number as a Python int (see `whole`), and "auto" or None as
    given."""
    if (auto and isinstance(value, str) and value == "auto") or (
            none_allowed and value is None):
        return value
    either = '"auto" or ' if auto else "None or " if none_allowed else ""
    rule = f"{name} must be {either}a whole number of at least {least}"
    if auto and isinstance(value, str):
        # Text is a kind the argument takes, for "auto" alone.
        raise ValueError(f"{rule}; got {value!r}.")
    if not is_real(value):
        raise TypeError(f"{rule}; got {given(value)}.")
    if not is_whole_number(value) or value < least:
        raise ValueError(f"{rule}; got {value!r}.")
    return whole(value)


def check_finite_number(value, name, least):
    """Refuse anything but a finite real number of at least `least`."""
    rule = f"{name} must be a finite number ≥ {least}"
    if not is_real(value):
        raise TypeError(f"{rule}; got {given(value)}.")
    if not math.isfinite(as_float(value)) or value < least:
        raise ValueError(f"{rule}; got {value!r}.")


def check_truth(value, name, auto=False):
    """Refuse anything but True/False or 1/0 (or the text "auto" when `auto`):
    text is never read as a truth value."""
    if auto and isinstance(value, str) and value == "auto":
        return
    either = '"auto", ' if auto else ""
    rule = f"{name} must be {either}True or False (or 1 or 0)"
    if isinstance(value, (bool, np.bool_)):
        return
    if auto and isinstance(value, str):
        # Text is a kind the argument takes, for "auto" alone: never a truth value.
        raise ValueError(f"{rule}; got {value!r}.")
    if not is_real(value):
        raise TypeError(f"{rule}; got {given(value)}.")
    if value not in (0, 1):
        raise ValueError(f"{rule}; got {value!r}.")


def _listed(choices):
    return "{" + ", ".join(repr(choice) for choice in choices) + "}"


def check_choice(value, name, choices, echo=False):
    """`value` lower-cased: text naming one of `choices` (given in lower case)
    in any letter case; with `echo`, a refusal repeats the text given."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be text, one of {_listed(choices)}; got {given(value)}.")
    lowered = value.lower()
    if lowered not in choices:
        shown = f"; got {value!r}" if echo else ""
        raise ValueError(f"{name} must be one of {_listed(choices)}{shown}.")
    return lowered
