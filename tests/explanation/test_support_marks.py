"""Colour marks of signed contributions."""
import pytest

from quelm_free import QUELM

RED, YELLOW, GREEN = "\U0001F534", "\U0001F7E1", "\U0001F7E2"


@pytest.mark.parametrize("value, aim, expected", [
    ("0", "increase", "0 " + YELLOW),
    ("0", "decrease", "0 " + YELLOW),
    ("0.0", "increase", "+0.0 " + GREEN),
    ("0.00", "decrease", "+0.00 " + RED),
    ("-0.00", "increase", "-0.00 " + RED),
    ("-0.00", "decrease", "-0.00 " + GREEN),
    ("1.25", "decrease", "+1.25 " + RED),
    ("1.25", "Increase", "+1.25 " + RED),
    ("-3", "INCREASE", "-3 " + GREEN),
    (0, "increase", "0 " + YELLOW),
    (0.0, "increase", "+0.0 " + GREEN),
    (-2.5, "increase", "-2.5 " + RED),
    ("+1", "increase", "++1 " + GREEN),
    (" 1", "increase", "+ 1 " + GREEN),
])
def test_color_shap(value, aim, expected):
    assert QUELM()._color_shap(value, aim) == expected


def test_color_shap_default_aim_and_empty_text():
    assert QUELM()._color_shap("2") == "+2 " + GREEN
    with pytest.raises(IndexError):
        QUELM()._color_shap("")
