import math
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

from quelm_free.arguments import (as_float, check_finite_number, check_rnd, check_switch, is_real,
                                  is_whole_number, plain_number, whole)


@pytest.mark.parametrize("rnd, error", [
    ("2", TypeError), (2.0, TypeError), (True, TypeError), (None, TypeError),
    (-1, ValueError), (101, ValueError),
])
def test_decimals_refused_by_kind_then_range(rnd, error):
    with pytest.raises(error, match="^rnd "):
        check_rnd(rnd)


@pytest.mark.parametrize("rnd", [0, 2, np.int64(20), 100])
def test_whole_decimals_in_range_pass(rnd):
    check_rnd(rnd)


@pytest.mark.parametrize("value, none_allowed, error", [
    ("yes", False, TypeError), (None, False, TypeError), (0.0, False, TypeError),
    (2, False, ValueError), (-1, True, ValueError),
])
def test_switch_refused_naming_it(value, none_allowed, error):
    with pytest.raises(error, match="^plot must be True or False"):
        check_switch(value, "plot", none_allowed=none_allowed)


@pytest.mark.parametrize("value, none_allowed", [
    (True, False), (np.bool_(False), False), (1, False), (0, False), (None, True)])
def test_switch_values_pass(value, none_allowed):
    check_switch(value, "plot", none_allowed=none_allowed)


@pytest.mark.parametrize("value, whole_value, finite, plain", [
    (Fraction(1, 2), False, True, 0.5),
    (Fraction(4, 2), True, True, 2),
    (Decimal("2.0"), True, True, 2),
    (Decimal("0.1"), False, True, 0.1),
    (Fraction(10 ** 400), False, False, math.inf),      # too large for a float
    (Decimal("-1e400"), False, False, -math.inf),
    (Decimal("NaN"), False, False, None),
    (Decimal("sNaN"), False, False, None),              # converts to no float at all
    (np.float32(0.5), False, True, np.float32(0.5)),    # NumPy's own numbers as given
])
def test_numbers_of_every_kind_are_real_and_read_as_python_numbers(value, whole_value, finite,
                                                                  plain):
    assert is_real(value)
    assert is_whole_number(value) is whole_value
    assert math.isfinite(as_float(value)) is finite
    if plain is None:
        assert math.isnan(plain_number(value))
    else:
        result = whole(value) if whole_value else plain_number(value)
        assert result == plain and type(result) is type(plain)
    if finite:
        check_finite_number(value, "seCV", 0)
    else:
        with pytest.raises(ValueError, match="seCV must be a finite number"):
            check_finite_number(value, "seCV", 0)
