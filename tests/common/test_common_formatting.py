import decimal
import math
import sys
import warnings

import numpy as np
import pytest

from quelm_free import QUELM
from quelm_free.helpers import _shown_threshold

est = QUELM()
INF = float("inf")
NAN = float("nan")


@pytest.mark.parametrize(
    "x, compact, plain",
    [
        (0.0, "0", "0"),
        (-0.0, "0", "0"),
        (0.000123456, "1.23e-04", "1.23e-04"),
        (-0.0004567, "-4.57e-04", "-4.57e-04"),
        (0.001, "0.001", "0.001"),  # a non-zero value never reads "0.00"
        (-0.5, "-0.50", "-0.50"),
        (3.14159, "3.14", "3.14"),
        (99.999, "100.00", "100.00"),
        (100.0, "100", "100"),
        (250.5, "250", "250"),
        (-456.7, "-457", "-457"),
        (999.6, "1000", "1000"),
        (1000.0, "1.0K", "1000"),
        (1234.5, "1.2K", "1234"),
        (-2500.0, "-2.5K", "-2500"),
        (999950.0, "1000.0K", "999950"),
        (1500000.0, "1.5M", "1.50e+06"),
        (123456789.0, "123.5M", "1.23e+08"),
        (1000000000.0, "1.0B", "1.00e+09"),
        (2.5e12, "2500.0B", "2.50e+12"),
        # Beyond a million billions the compact form turns scientific.
        (9.99e14, "999000.0B", "9.99e+14"),
        (1e15, "1.00e+15", "1.00e+15"),
        (-1e300, "-1.00e+300", "-1.00e+300"),
        (NAN, "nan", "nan"),
        (INF, "inf", "inf"),
        (-INF, "-inf", "-inf"),
        (1500, "1500", "1500"),
        (True, "True", "True"),
        (None, "None", "None"),
        ("abc", "abc", "abc"),
    ],
)
def test_smart_round_str_worked_examples(x, compact, plain):
    assert est._smart_round_str(x) == compact
    assert est._smart_round_str(x, use_compact=False) == plain


@pytest.mark.parametrize(
    "x, expected",
    [
        (np.float64(1234.5), "1.2K"),
        (np.float32(0.5), "0.50"),
        (np.float32(250.5), "250"),
        (np.float32("-inf"), "-inf"),
        (np.int64(1500), "1500"),  # integers of any kind are not formatted
        (np.float16(0.5), "0.5"),  # neither are half floats
        (np.bool_(True), "True"),
        (np.array([1.5]), "[1.5]"),
    ],
)
def test_smart_round_str_numpy_scalars(x, expected):
    assert est._smart_round_str(x) == expected


def test_smart_round_str_parameters_move_the_limits():
    assert est._smart_round_str(0.004, tiny_threshold=0.01, scientific_places=1) == "4.0e-03"
    assert est._smart_round_str(12.3456, decimal_places=3) == "12.346"
    assert est._smart_round_str(12.3456, threshold=10.0) == "12"
    assert (est._smart_round_str(5000.0, use_compact=False, scientific_threshold=1000.0)
            == "5.00e+03")
    # The compact limits are fixed whatever the other thresholds say.
    assert est._smart_round_str(5000.0, scientific_threshold=10.0) == "5.0K"


@pytest.mark.parametrize("x, kwargs, text", [
    (0.004, {}, "0.004"),
    (-0.0012345, {}, "-0.0012"),
    (0.00499, {}, "0.005"),
    (0.3, {"decimal_places": 0}, "0.3"),
    (4.2e-05, {"tiny_threshold": 0.0}, "4.2e-05"),
    (-0.000123456, {"decimal_places": 3, "tiny_threshold": 1e-9}, "-0.000123"),
    # values whose fixed-point text is not zero read as before
    (0.005001, {}, "0.01"),
    (-0.0151, {}, "-0.02"),
])
def test_smart_round_str_never_writes_a_non_zero_value_as_zero(x, kwargs, text):
    assert est._smart_round_str(x, **kwargs) == text
    assert est._smart_round_str(x, use_compact=False, **kwargs) == text


ORDINARY = [0.5, -0.015, 0.005001, 2.675, -123.456, 1e16, 0.0, -0.0]


@pytest.mark.parametrize("rnd", [0, 2, 5])
@pytest.mark.parametrize("value", ORDINARY)
def test_shown_threshold_keeps_every_rounding_that_is_not_a_lost_value(value, rnd):
    for rounded in (round(value, rnd), np.round(value, rnd)):
        if rounded != 0 or value == 0:
            assert _shown_threshold(value, rounded, rnd) is rounded


@pytest.mark.parametrize("value, rnd, shown", [
    (-0.000506145828983498, 2, -0.00051),
    (0.004, 2, 0.004),
    (0.4, 0, 0.4),
    (1.23456e-13, 4, 1.235e-13),
    (-7.0e-300, 1, -7e-300),
])
def test_shown_threshold_gives_significant_digits_to_a_value_rounded_to_zero(value, rnd, shown):
    for rounded in (round(value, rnd), np.round(value, rnd)):
        assert _shown_threshold(value, rounded, rnd) == shown


@pytest.mark.parametrize(
    "number, expected",
    [
        (123456.0, 123500.0),
        (98765.4321, 98770.0),
        (999999.0, 1000000.0),
        (3.14159265, 3.142),
        (-0.0456789, -0.04568),
        (0.000123456, 0.0001235),
        (0.0, 0.0),
    ],
)
def test_precision_round_floats(number, expected):
    result = est._precision_round(number)
    assert isinstance(result, float)
    assert result == expected


def test_precision_round_integers_stay_integers_and_tie_to_even():
    assert est._precision_round(123456) == 123500
    assert type(est._precision_round(123456)) is int
    assert est._precision_round(123450) == 123400
    assert est._precision_round(3.14159265, digits=1) == 3.1


@pytest.mark.parametrize("bad", [NAN, INF, -INF])
def test_precision_round_non_finite_has_no_exponent(bad):
    with pytest.raises(IndexError):
        est._precision_round(bad)


def decimal_rounding(x, digits=3):
    """The double nearest to the exact value of `x` rounded to `digits` + 1
    significant digits, halves to even; the largest double beyond it."""
    exact = decimal.Decimal(float(x))
    if exact == 0:
        return float(x)
    step = decimal.Decimal(1).scaleb(exact.adjusted() - digits)
    rounded = float(exact.quantize(step, rounding=decimal.ROUND_HALF_EVEN,
                                   context=decimal.Context(prec=400, Emin=-999, Emax=999)))
    return math.copysign(sys.float_info.max, rounded) if math.isinf(rounded) else rounded


def sweep_values():
    """Random mantissas at every decimal exponent a double has, subnormals
    included, and the doubles at and beside the halfway points of the
    fourth significant digit."""
    rng = np.random.default_rng(7)
    values = []
    for exponent in range(-324, 309):
        scale = decimal.Decimal(1).scaleb(exponent)
        values += [float(decimal.Decimal(m) * scale) for m in rng.uniform(1, 10, 6)]
        half = float(decimal.Decimal(f"{rng.integers(1000, 10000)}5").scaleb(exponent - 4))
        values += [half, float(np.nextafter(half, 0)), float(np.nextafter(half, INF))]
    return [v for v in values if v != 0 and np.isfinite(v)]


def test_precision_round_is_exact_at_every_exponent_for_python_and_numpy_floats():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for value in sweep_values():
            for x in (value, -value):
                expected = decimal_rounding(x)
                got_python = est._precision_round(x)
                got_numpy = est._precision_round(np.float64(x))
                assert got_python == expected, x
                assert got_numpy == expected, x
                assert type(got_python) is float and type(got_numpy) is np.float64


@pytest.mark.parametrize("number, expected", [
    (5e-324, 5e-324),                       # the smallest subnormal
    (3.478e-309, 3.478e-309),
    (1.2344999e-315, 1.234e-315),
    (-7.26543e-320, -7.265e-320),
    (1e-306, 1e-306),
    (1.00006e-306, 1e-306),
    (2.2250738585072014e-308, 2.225e-308),  # the smallest normal double
    (1.797449e308, 1.797e308),
    # Rounded up beyond the largest double: the largest double, not an infinity.
    (1.7976931348623157e308, 1.7976931348623157e308),
    (-1.79751e308, -1.7976931348623157e308),
])
@pytest.mark.parametrize("kind", [float, np.float64])
def test_precision_round_keeps_the_smallest_and_largest_doubles(number, expected, kind):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = est._precision_round(kind(number))
    assert result == expected


@pytest.mark.parametrize("number, expected", [
    (np.float32(1e-45), 1.401e-45),         # float32's smallest subnormal
    (np.float32(3.4028235e38), 3.403e38),
    (np.float16(6e-8), 5.96e-8),
    (np.float32(0.1), 0.1),
])
def test_precision_round_narrow_numpy_floats_give_the_value_of_the_same_number(number,
                                                                              expected):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = est._precision_round(number)
        assert result == expected == est._precision_round(float(number))
    assert type(result) is np.float64


def test_precision_round_long_double_beyond_a_double():
    number = np.longdouble("1.23456e-4000")
    if float(number) == number:
        pytest.skip("long double is a double on this platform")
    result = est._precision_round(number)
    assert type(result) is np.longdouble
    assert result == np.longdouble("1.235e-4000")


@pytest.mark.parametrize(
    "secs, expected",
    [
        (0.4, "0.4 seconds."),
        (0.996, "1 second."),
        (1.0, "1 second."),
        (1.004, "1 second."),
        (12.3456, "12.35 seconds."),
        (12.3, "12.3 seconds."),
        (59.994, "59.99 seconds."),
        (59.996, "1 minute."),
        (90.0, "1.5 minutes."),
        (125.0, "2.08 minutes."),
        (3599.999, "1 hour."),
        (5400.0, "1.5 hours."),
        (7200.0, "2.0 hours."),
        (0, "0 seconds."),
        (86400, "24.0 hours."),
        (-5.0, "-5.0 seconds."),
        (np.float64(12.3456), "12.35 seconds."),
    ],
)
def test_get_smart_time_worked_examples(secs, expected):
    assert est._get_smart_time(secs) == expected


def test_get_smart_time_rnd_and_bad_input():
    assert est._get_smart_time(12.3456, rnd=0) == "12.0 seconds."
    with pytest.raises(TypeError):
        est._get_smart_time("12")

