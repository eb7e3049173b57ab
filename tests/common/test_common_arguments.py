import numpy as np
import pytest

from quelm_free.arguments import check_rnd, check_switch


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
