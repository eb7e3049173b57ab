"""Axis labels and self-contained tick texts of the accumulated-local-effects panels."""

# Tick texts: one significant digit in scientific form when the axis had taken
# a power of ten out of its ticks, otherwise at most three significant digits.
_SCIENTIFIC = ".0e"
_GENERAL = ".3g"


def _tick_text(spec):
    """Tick-text function of a `FuncFormatter`: `x` under `spec`, position ignored."""
    return lambda x, _: format(x, spec)


def format_axis_with_sci(ax, axis, label, fontsize=9):
    """Label one axis of `ax` and give it tick texts that need no offset text.

    Parameters
    ----------
    ax : matplotlib Axes
    axis : {"x", "y"}
        Compared exactly; anything else raises ``ValueError`` before `ax` is touched.
    label : str
        The axis label, set as given and drawn as written (no mathtext).
    fontsize : float, default 9
        Font size of the label.

    The offset text is hidden. When the current major formatter is a
    `ScalarFormatter` with offsets on and a non-zero order of magnitude (as
    of the last draw), ticks are written as ".0e", otherwise as ".3g".
    """
    from matplotlib.ticker import FuncFormatter, ScalarFormatter

    if axis == "x":
        set_label, axis_obj = ax.set_xlabel, ax.xaxis
    elif axis == "y":
        set_label, axis_obj = ax.set_ylabel, ax.yaxis
    else:
        raise ValueError("Axis must be 'x' or 'y'")
    axis_obj.offsetText.set_visible(False)
    exponent = 0
    formatter = axis_obj.get_major_formatter()
    if isinstance(formatter, ScalarFormatter) and formatter.get_useOffset():
        # The power of ten the formatter took out of its ticks: a public
        # attribute up to Matplotlib 3.10, kept privately from 3.11 on (the
        # public name is deprecated there), read from the instance either way.
        state = vars(formatter)
        exponent = state.get("_orderOfMagnitude", state.get("orderOfMagnitude", 0))
    spec = _SCIENTIFIC if exponent != 0 else _GENERAL
    axis_obj.set_major_formatter(FuncFormatter(_tick_text(spec)))
    set_label(label, fontsize=fontsize, parse_math=False)
