"""Paired pie charts of two profiles' relative absolute SHAP contributions."""

from quelm_free.comparison.chart_parts import (chart_footnote, check_same_length, pie_color_map,
                                              pie_shares, pie_text_sizes, plotly_title)
from quelm_free.explanation.pies import CONTRIBUTION_PIE_TITLE as _TITLE
from quelm_free.explanation.pies import shown_feature_count
from quelm_free.figures import chart_file_name, check_filename, literal_text, saved_chart
from quelm_free.libraries import load

_NO_SHARES = "No feature contribution to show (all SHAP values are 0)"


def _plot_pred_contribution_pies(self, features1, features2, shap1, shap2, perc_explained1,
                                 perc_explained2, filename=None, plot=True):
    """Save (and, when `plot` is true, show) the two profiles' contribution pies.

    Parameters
    ----------
    features1, features2 : sequence of str
        Wedge labels in wedge order; a last label holding "Other" stands for
        the features left out.
    shap1, shap2 : sequence of float
        Wedge values; only their absolute values count.
    perc_explained1, perc_explained2 : float
        Percent of each profile's total absolute SHAP value the named features
        account for; footnotes only.
    filename : str or None
        Middle part of the file name; today's date when None.
    plot : bool
        Show the figure after saving it.
    """
    import matplotlib.pyplot as plt

    check_filename(filename, prefix="Pie_charts_")
    check_same_length(features1=features1, shap1=shap1)
    check_same_length(features2=features2, shap2=shap2)
    n1, n2 = shown_feature_count(features1), shown_feature_count(features2)
    color_map = pie_color_map(features1, features2)
    size, inside_size = pie_text_sizes(n1, n2)
    fig, axes = plt.subplots(1, 2, figsize=(12, 6))
    with saved_chart(fig, chart_file_name("Pie_charts_", filename), dpi=300, show=plot):
        pies = ((axes[0], features1, shap1, "Profile 1"), (axes[1], features2, shap2, "Profile 2"))
        for ax, labels, values, name in pies:
            shares = pie_shares(values)
            if shares is None:
                ax.set_axis_off()
                ax.text(0.5, 0.5, _NO_SHARES, ha="center", va="center", transform=ax.transAxes)
            else:
                _, texts, autotexts = ax.pie(shares, labels=[literal_text(f) for f in labels],
                                             colors=[color_map[f] for f in labels], startangle=90,
                                             counterclock=False, autopct=lambda pct: f"{pct:.0f}%")
                for text in texts:
                    text.set_fontsize(size)
                for text in autotexts:
                    text.set_fontsize(inside_size)
            ax.set_title(name, fontsize=16, weight="bold")
        plt.suptitle(_TITLE, fontsize=18, weight="bold", y=1.01)
        for n, perc, x, name in ((n1, perc_explained1, 0.25, "Profile 1"),
                                 (n2, perc_explained2, 0.75, "Profile 2")):
            if n < self.p_root:
                fnote = chart_footnote(n, self.p_root, perc, f"% of {name}'s prediction)",
                                       qualifier=">")
                fig.text(x, 0.05, fnote, ha="center", fontsize=9, color="gray")
        fig.tight_layout()


def _pie_labels(features, values):
    """Wedge labels "name (value)" with the value's plain text; an empty value gives the name."""
    if values is None:
        return list(features)
    return [f"{f} ({v})" if not (isinstance(v, str) and v == "") else str(f)
            for f, v in zip(features, values)]


def _plot_pred_contribution_pies_plotly(self, features1, features2, shap1, shap2, perc_explained1,
                                        perc_explained2, values1=None, values2=None):
    """Show the two profiles' contribution pies as one interactive figure (nothing is saved).

    Parameters are those of `_plot_pred_contribution_pies`, plus `values1` and
    `values2`: the profiles' values of the listed features, written into the
    wedge labels (an empty text for the closing "Other" entry).
    """
    go = load("plotly.graph_objects")
    make_subplots = load("plotly.subplots").make_subplots

    check_same_length(features1=features1, shap1=shap1)
    check_same_length(features2=features2, shap2=shap2)
    if values1 is not None:
        check_same_length(features1=features1, values1=values1)
    if values2 is not None:
        check_same_length(features2=features2, values2=values2)

    def make_footnote(n, perc_explained, label):
        if n >= self.p_root:
            return "All features displayed"
        return chart_footnote(n, self.p_root, perc_explained, f"% of {label}'s prediction)",
                              qualifier=">")

    n1, n2 = shown_feature_count(features1), shown_feature_count(features2)
    outside_size, inside_size = pie_text_sizes(n1, n2)
    color_map = pie_color_map(features1, features2)
    fig = make_subplots(rows=1, cols=2, specs=[[{"type": "domain"}, {"type": "domain"}]],
                        subplot_titles=("Profile 1", "Profile 2"))
    pies = ((1, features1, shap1, values1, "Profile 1"),
            (2, features2, shap2, values2, "Profile 2"))
    for col, labels, shap_values, values, name in pies:
        shares = pie_shares(shap_values)
        if shares is None:
            cell = fig.get_subplot(1, col)
            fig.add_annotation(text=_NO_SHARES, x=sum(cell.x) / 2, y=sum(cell.y) / 2,
                               xref="paper", yref="paper", showarrow=False)
            continue
        fig.add_trace(go.Pie(
            labels=_pie_labels(labels, values), values=shares, direction="clockwise",
            marker=dict(colors=[color_map[f] for f in labels], line=dict(color="white", width=1)),
            name=name,
            hovertemplate="<b>%{label}</b><br>Contribution: %{customdata:.2f}<extra></extra>",
            customdata=list(shap_values), textinfo="percent", textfont_size=outside_size,
            insidetextfont=dict(size=inside_size, color="black"), textposition="inside",
            showlegend=False,
        ), row=1, col=col)
    fnote1 = make_footnote(n1, perc_explained1, "Profile 1")
    fnote2 = make_footnote(n2, perc_explained2, "Profile 2")
    fig.update_layout(
        title=plotly_title(_TITLE),
        showlegend=False, margin=dict(t=60, b=40, l=20, r=20), template="plotly_white",
    )
    # Added one by one: replacing the layout's annotations would overwrite the cell titles.
    for text, x in ((fnote1, 0.22), (fnote2, 0.78)):
        fig.add_annotation(text=text, x=x, y=-0.1, xref="paper", yref="paper", showarrow=False,
                           font=dict(size=11, color="gray"))
    fig.show()
