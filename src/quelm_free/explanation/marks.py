"""Coloured discs that say how a signed contribution relates to the user's aim."""

RED = "\U0001F534"
YELLOW = "\U0001F7E1"
GREEN = "\U0001F7E2"


def _color_shap(self, value, aim="increase"):
    """The contribution `value` with its sign and a disc: green with the aim, red against it.

    The sign class is read from ``str(value)``: a leading "-" is negative,
    exactly "0" is zero (yellow, no prefix), anything else is positive and
    gets a "+" prefix (so "0.0" is positive). Only the exact aim "increase"
    keeps the colours; every other aim swaps green and red. An empty text
    raises IndexError.
    """
    text = str(value)
    if text[0] == "-":
        sign, negative, zero = "", True, False
    elif text == "0":
        sign, negative, zero = "", False, True
    else:
        sign, negative, zero = "+", False, False
    if zero:
        emoji = YELLOW
    elif negative == (aim == "increase"):
        emoji = RED
    else:
        emoji = GREEN
    return sign + format(value, "") + " " + emoji
