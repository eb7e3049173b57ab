import sys

import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib.ticker import FuncFormatter, LogFormatterSciNotation, ScalarFormatter

from quelm_free.importance import format_axis_with_sci
from quelm_free.importance.axis_format import _GENERAL, _SCIENTIFIC, _tick_text


@pytest.fixture
def ax():
    fig, ax = plt.subplots()
    yield ax
    plt.close(fig)


@pytest.mark.parametrize("value, scientific, general", [
    (999.5, "1e+03", "1e+03"),
    (99.95, "1e+02", "100"),
    (2.675, "3e+00", "2.67"),
    (0.35, "3e-01", "0.35"),
    (0.045, "4e-02", "0.045"),
    (2.5, "2e+00", "2.5"),
    (-0.0, "-0e+00", "-0"),
    (-1.2345e3, "-1e+03", "-1.23e+03"),
    (9.994e-5, "1e-04", "9.99e-05"),
    (9.996e-5, "1e-04", "0.0001"),
    (120.0, "1e+02", "120"),
    (sys.float_info.max, "2e+308", "1.8e+308"),
    (5e-324, "5e-324", "4.94e-324"),
    (np.inf, "inf", "inf"),
    (np.float64(-np.inf), "-inf", "-inf"),
    (np.nan, "nan", "nan"),
    (-np.nan, "nan", "nan"),
    (np.float64(0.35), "3e-01", "0.35"),
])
def test_tick_texts_ignore_the_position(value, scientific, general):
    for position in (0, 7, None):
        assert _tick_text(_SCIENTIFIC)(value, position) == scientific
        assert _tick_text(_GENERAL)(value, position) == general


def _order_key(formatter):
    """Where the installed Matplotlib keeps a formatter's power of ten: the
    public attribute up to 3.10, a private one (the public name deprecated)
    from 3.11 on."""
    return "_orderOfMagnitude" if "_orderOfMagnitude" in vars(formatter) else "orderOfMagnitude"


def _scalar(order, use_offset=True):
    formatter = ScalarFormatter(useOffset=use_offset)
    vars(formatter)[_order_key(formatter)] = order
    return formatter


def _selected_text(axis):
    formatter = axis.get_major_formatter()
    assert isinstance(formatter, FuncFormatter)
    return formatter(0.35, 0)


@pytest.mark.parametrize("formatter, expected", [
    (_scalar(3), "3e-01"),
    (_scalar(-5), "3e-01"),
    (_scalar(3, use_offset=False), "0.35"),
    (_scalar(0), "0.35"),
    (LogFormatterSciNotation(), "0.35"),
])
def test_formatter_choice_follows_the_current_formatter(ax, formatter, expected):
    ax.xaxis.set_major_formatter(formatter)
    format_axis_with_sci(ax, "x", "feature", 11)
    assert _selected_text(ax.xaxis) == expected
    assert not ax.xaxis.offsetText.get_visible()
    assert ax.get_xlabel() == "feature" and ax.xaxis.label.get_fontsize() == 11


def test_exponent_of_the_last_draw_then_a_second_call_selects_three_digits(ax):
    ax.plot([0.0, 3e6], [0.0, 1.0])
    ax.figure.canvas.draw()
    formatter = ax.xaxis.get_major_formatter()
    assert vars(formatter)[_order_key(formatter)] == 6
    format_axis_with_sci(ax, "x", "x")
    assert _selected_text(ax.xaxis) == "3e-01"
    format_axis_with_sci(ax, "x", "x")
    assert _selected_text(ax.xaxis) == "0.35"


def test_y_call_leaves_x_alone_with_default_size_and_empty_label(ax):
    ax.set_xlabel("kept")
    x_formatter = ax.xaxis.get_major_formatter()
    format_axis_with_sci(ax, "y", "")
    assert ax.get_ylabel() == "" and ax.yaxis.label.get_fontsize() == 9
    assert isinstance(ax.yaxis.get_major_formatter(), FuncFormatter)
    assert ax.get_xlabel() == "kept" and ax.xaxis.get_major_formatter() is x_formatter
    assert ax.xaxis.offsetText.get_visible()


@pytest.mark.parametrize("axis", ["X", "Y", "", None, "xy"])
def test_other_axis_names_raise_before_touching_the_axes(ax, axis):
    ax.set_xlabel("before")
    ax.set_ylabel("before")
    formatters = (ax.xaxis.get_major_formatter(), ax.yaxis.get_major_formatter())
    with pytest.raises(ValueError, match=r"^Axis must be 'x' or 'y'$"):
        format_axis_with_sci(ax, axis, "after")
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("before", "before")
    assert (ax.xaxis.get_major_formatter(), ax.yaxis.get_major_formatter()) == formatters
    assert ax.xaxis.offsetText.get_visible() and ax.yaxis.offsetText.get_visible()
