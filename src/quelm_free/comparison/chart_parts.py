"""Pieces shared by the comparison charts.

The interactive charts' title, the footnote that a chart writes when it shows
fewer features than the model has, the length check of the chart inputs, and
the rules of a pair of contribution pies (one colour per label across both,
one text size), built on the contribution-pie pieces of the explanation.
"""

import numpy as np

from quelm_free.explanation.pies import (contribution_color_map, contribution_shares,
                                         contribution_text_size)


def plotly_title(text):
    """Title of an interactive chart: centred, Arial, size 20, bold, black."""
    return dict(text=text, x=0.5, xanchor="center",
                font=dict(size=20, color="black", family="Arial", weight="bold"))


def chart_footnote(n, p, explained, tail, qualifier="over ", prefix=""):
    """Footnote of a chart that shows `n` of the model's `p` features.

    The share `explained` is qualified by `qualifier` when it is below 100 (the
    test reads the number itself, before it is written without decimals).
    """
    middle = " is shown (accounting for " if n == 1 else " shown (accounting for "
    if explained < 100:
        middle += qualifier
    head = f"Only the top feature (out of {int(p)})" if n == 1 else \
        f"Only top {int(n)} features (out of {int(p)})"
    return f"{prefix}{head}{middle}{explained:.0f}{tail}"


def pie_text_sizes(n1, n2):
    """Label size and in-wedge percentage size of a pair of pies naming `n1` and `n2` features."""
    outside = contribution_text_size((n1 + n2) / 2)
    return outside, 0.9 * outside


def pie_color_map(*label_lists):
    """One palette colour per distinct label, in order of first appearance over the lists."""
    distinct = list(dict.fromkeys(label for labels in label_lists for label in labels))
    return contribution_color_map(distinct)


def pie_shares(values):
    """Each entry's share of the pie, or None when the pie has no shares.

    A pie whose absolute values sum to 0 (or are not all finite) cannot be
    divided into shares.
    """
    magnitudes = np.abs(np.asarray(values, dtype=float))
    if not np.isfinite(magnitudes).all() or magnitudes.sum() == 0:
        return None
    return contribution_shares(values)


def check_same_length(**sequences):
    """Refuse sequences of different lengths, naming each length."""
    lengths = {name: len(values) for name, values in sequences.items()}
    if len(set(lengths.values())) > 1:
        listed = ", ".join(f"{name} has {size}" for name, size in lengths.items())
        raise ValueError(f"The sequences must have one length: {listed}.")
