"""Pie charts of one prediction's feature contributions, static and interactive.

The module-level pieces (palette, shown-feature count, shares, colour map,
text size, title and footnote) are shared by every contribution pie of the
package, the paired pies of the profile comparison included.
"""
import math

import numpy as np

from quelm_free.figures import chart_file_name, literal_text, saved_chart
from quelm_free.libraries import load

# One palette for every contribution pie; colours repeat from the 16th label on.
premium_light_colors = [
    "#a6cef3", "#b2df8a", "#8dd3c7", "#fb9a99", "#ffff99",
    "#fdbf6f", "#cab2d6", "#d9d9d9", "#ffcccb", "#b5ead7",
    "#FFE066", "#B1C0F8", "#e0f060", "#fed9a6", "#b3cde3",
]

CONTRIBUTION_PIE_TITLE = "QUELM™ Feature Contribution to Prediction"


def shown_feature_count(features):
    """Number of features a pie names: the labels, less a last label containing "Other"."""
    n = len(features)
    if n and "Other" in str(features[-1]):
        n -= 1
    return n


def contribution_shares(contributions):
    """Absolute contributions as shares of their sum (they add up to 1)."""
    abs_vals = np.abs(np.asarray(contributions, dtype=np.float64))
    return abs_vals / abs_vals.sum()


def contribution_color_map(features):
    """Label -> palette colour at the label's position modulo 15."""
    return {label: premium_light_colors[i % len(premium_light_colors)]
            for i, label in enumerate(features)}


def contribution_colors(features):
    """Wedge colours of `features`, in label order, looked up in the colour map."""
    color_map = contribution_color_map(features)
    return [color_map[label] for label in features]


def contribution_text_size(n):
    """Label text size in points for `n` shown features: min(14, max(7, 24 / sqrt(n)))."""
    return min(14, max(7, 24 / math.sqrt(n)))


def contribution_footnote(n, p_root, perc_explained, ending="% of this prediction)"):
    """Footnote of a pie naming `n` of the model's `p_root` features, or None.

    The share is written without decimals; "over " precedes it when the
    unrounded `perc_explained` is below 100.
    """
    if not n < p_root:
        return None
    over = "over " if perc_explained < 100 else ""
    if n == 1:
        head = f"Only the top feature (out of {p_root}) is shown"
    else:
        head = f"Only top {n} features (out of {p_root}) shown"
    return f"{head} (accounting for {over}{perc_explained:.0f}{ending}"


def check_contributions(features, contributions):
    """Refuse a pie whose shares are undefined; returns the shown-feature count."""
    if len(features) == 0:
        raise ValueError("A contribution pie needs at least one label.")
    if len(features) != len(contributions):
        raise ValueError(
            f"A contribution pie needs one contribution per label: got {len(features)} "
            f"labels and {len(contributions)} contributions.")
    n = shown_feature_count(features)
    if n == 0:
        raise ValueError("A contribution pie needs at least one feature besides the "
                         "'Other' entry.")
    if np.abs(np.asarray(contributions, dtype=np.float64)).sum() == 0:
        raise ValueError("A contribution pie needs contributions whose absolute values do "
                         "not sum to 0.")
    return n


def _plot_pred_contribution_pie(self, features, shap_vals, perc_explained, filename=None,
                                plot=True):
    """Save (and with `plot`, show) the pie of one prediction's contributions.

    Each wedge is a label's share of the total absolute contribution. The file
    is "Pie_chart_" + (`filename` or today's date) + ".png" in the working
    directory; the figure is closed also when saving fails.
    """
    import matplotlib.pyplot as plt

    n = check_contributions(features, shap_vals)
    perc = contribution_shares(shap_vals)
    colors = contribution_colors(features)
    size = contribution_text_size(n)

    fig, ax = plt.subplots(figsize=(6, 6))
    with saved_chart(fig, chart_file_name("Pie_chart_", filename), dpi=300, show=plot):
        _, label_texts, perc_texts = ax.pie(
            perc, labels=[literal_text(label) for label in features], colors=colors,
            autopct=lambda p: "{:.0f}%".format(p), startangle=90, counterclock=False,
            textprops={"fontsize": 12})
        fig.suptitle(CONTRIBUTION_PIE_TITLE, fontsize=18, weight="bold", y=1)
        fnote = contribution_footnote(n, self.p_root, perc_explained)
        if fnote is not None:
            fig.text(0.5, 0.05, fnote, ha="center", fontsize=9, color="gray")
        for text in label_texts:
            text.set_fontsize(size)
        for text in perc_texts:
            text.set_fontsize(0.9 * size)
        fig.tight_layout()


def _plot_pred_contribution_pie_plotly(self, features, shap_values, perc_explained,
                                       values=None):
    """Show the interactive pie of one prediction's contributions (no file).

    With `values`, each wedge is labelled "feature (value)"; the colour map is
    keyed by the bare features. Hovering shows the signed contribution.
    """
    go = load("plotly.graph_objects")

    n = check_contributions(features, shap_values)
    outside_size = contribution_text_size(n)
    inside_size = 0.9 * outside_size
    perc = contribution_shares(shap_values)
    if values is None:
        labels = list(features)
    else:
        labels = [f"{feature} ({value})" for feature, value in zip(features, values)]
        # Wedges beyond the shorter `values` keep their bare feature name.
        labels += list(features[len(labels):])
    colors = contribution_colors(features)

    fig = go.Figure(go.Pie(
        labels=labels,
        values=perc,
        direction="clockwise",
        marker=dict(colors=colors, line=dict(color="white", width=1)),
        name="Profile",
        hovertemplate="<b>%{label}</b><br>Contribution: %{customdata:.2f}<extra></extra>",
        customdata=list(shap_values),
        textinfo="percent",
        textfont_size=outside_size,
        insidetextfont=dict(size=inside_size, color="black"),
        textposition="inside",
        showlegend=False,
    ))
    layout = dict(
        title=dict(text=CONTRIBUTION_PIE_TITLE, x=0.5, xanchor="center",
                   font=dict(size=20, color="black", family="Arial", weight="bold")),
        showlegend=False,
        margin=dict(t=60, b=40, l=20, r=20),
        template="plotly_white",
    )
    fnote = contribution_footnote(n, self.p_root, perc_explained,
                                  ending="% of the prediction)")
    if fnote is not None:
        layout["annotations"] = [dict(
            text=fnote, x=0.5, y=-0.1, xref="paper", yref="paper", showarrow=False,
            font=dict(size=12, color="gray"))]
    fig.update_layout(**layout)
    fig.show()
