"""Charts shared by the importance reports: the colour-ramp bar chart and literal labels."""

from quelm_free.figures import closed_on_failure


def _show_literally(texts):
    """Draw each Matplotlib text object as written: a "$" in a feature name is no mathtext."""
    for text in texts:
        text.set_parse_math(False)


def _ramp_bar_chart(scores, title, xlabel):
    """New figure of horizontal bars for the first ten `scores`, largest on top.

    Each bar takes the colour of the "blue_to_red" ramp at its place between
    the smallest drawn score (dark blue) and the largest (orange-red); equal
    scores are all dark blue. The figure is closed here if drawing fails.
    """
    import matplotlib as mpl
    import matplotlib.pyplot as plt

    top = scores.iloc[:10]
    fig, ax = plt.subplots()
    with closed_on_failure(fig):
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
    return fig

