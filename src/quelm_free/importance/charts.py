"""Charts shared by the importance reports: the colour-ramp bar chart and its files."""
import matplotlib as mpl
import matplotlib.pyplot as plt

from quelm_free.figures import check_filename
from quelm_free.helpers import _file_stem


def _check_file_stem(filename):
    """Refuse a caller's `filename` that is not text or None, or that names a folder.

    Charts are written in the working directory under a prefix and this name,
    so a name holding a path separator would point elsewhere (or nowhere).
    """
    check_filename(filename)


def _show_literally(texts):
    """Draw each Matplotlib text object as written: a "$" in a feature name is no mathtext."""
    for text in texts:
        text.set_parse_math(False)


def _chart_file_name(prefix, filename):
    """`prefix` + (`filename`, or today's date as YYYY-MM-DD) + ".png"."""
    return prefix + _file_stem(filename) + ".png"


def _ramp_bar_chart(scores, title, xlabel):
    """New figure of horizontal bars for the first ten `scores`, largest on top.

    Each bar takes the colour of the "blue_to_red" ramp at its place between
    the smallest drawn score (dark blue) and the largest (orange-red); equal
    scores are all dark blue. The figure is closed here if drawing fails.
    """
    top = scores.iloc[:10]
    fig, ax = plt.subplots()
    try:
        cmap = mpl.colors.LinearSegmentedColormap.from_list("blue_to_red",
                                                            ["darkblue", "orangered"])
        norm = plt.Normalize(top.min(), top.max())
        # Names as text: numeric labels would be taken as bar positions.
        ax.barh([str(name) for name in top.index], top.to_numpy(), color=cmap(norm(top)))
        _show_literally(ax.get_yticklabels())
        ax.invert_yaxis()
        for side in ("top", "left", "right"):
            ax.spines[side].set_visible(False)
        ax.set_title(title)
        ax.set_xlabel(xlabel)
    except BaseException:
        plt.close(fig)
        raise
    return fig


def _show_and_close(fig):
    """Show `fig`, then close it, also when showing fails."""
    try:
        plt.show()
    finally:
        plt.close(fig)


def _save_show_close(fig, prefix, filename, dpi):
    """Save `fig` under its chart file name with a tight box, show it, and close it."""
    try:
        fig.savefig(_chart_file_name(prefix, filename), dpi=dpi, bbox_inches="tight")
        plt.show()
    finally:
        plt.close(fig)
