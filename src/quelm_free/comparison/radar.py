"""Radar chart of two profiles' scaled values, static and interactive."""
import numpy as np

from quelm_free.comparison.chart_parts import chart_footnote, check_same_length, plotly_title
from quelm_free.figures import chart_file_name, check_filename, literal_text, saved_chart
from quelm_free.libraries import load

_TAIL = "% of total scaled feature difference)"


def _check_radar_inputs(features, values1, values2, filename):
    check_filename(filename, prefix="Radar_chart_")
    check_same_length(features=features, values1=values1, values2=values2)
    if len(features) == 0:
        raise ValueError("The radar chart needs at least one feature.")


def _plot_radar(self, features, values1, values2, explained_diff, title, filename=None, plot=True):
    """Save (and, when `plot` is true, show) the radar chart of two profiles.

    Parameters
    ----------
    features : sequence of str
        Feature names, clockwise from the top.
    values1, values2 : sequence of float
        The profiles' scaled values, aligned with `features`.
    explained_diff : float
        Share in percent of the total scaled feature difference the features
        account for; written in the footnote.
    title : str
    filename : str or None
        Middle part of the file name; today's date when None.
    plot : bool
        Show the figure after saving it.
    """
    import matplotlib.pyplot as plt

    _check_radar_inputs(features, values1, values2, filename)
    N = len(features)
    angles = np.linspace(0, 2 * np.pi, N, endpoint=False)
    angles = np.concatenate([angles, [angles[0]]])
    v1 = np.asarray(values1, dtype=float)
    v2 = np.asarray(values2, dtype=float)
    v1 = np.concatenate([v1, [v1[0]]])
    v2 = np.concatenate([v2, [v2[0]]])
    fig, ax = plt.subplots(figsize=(6, 6), subplot_kw={"polar": True})
    with saved_chart(fig, chart_file_name("Radar_chart_", filename), dpi=400, show=plot):
        ax.set_theta_zero_location("N")
        ax.set_theta_direction(-1)
        ax.spines["polar"].set_color("lightgrey")
        ax.set_ylim(0, 1.0)
        r_ticks = np.linspace(0.2, 1.0, 5)
        ax.plot(angles, v1, linewidth=1, linestyle="solid", label="Profile 1", color="#004494",
                marker="o", markersize=4)
        ax.fill(angles, v1, color="#004494", alpha=0.3, zorder=2)
        ax.plot(angles, v2, linewidth=1, linestyle="solid", label="Profile 2", color="#FC0",
                marker="o", markersize=4)
        ax.fill(angles, v2, color="#FC0", alpha=0.33, zorder=2)
        ax.set_xticks(angles[:-1])
        ax.set_xticklabels([literal_text(f) for f in features], fontsize=11)
        ax.set_yticklabels([])
        for r in r_ticks:
            ax.text(np.deg2rad(2), r, f"{r * 100:.0f}%", ha="center", va="bottom", fontsize=8,
                    color="gray")
        ax.set_title(title, size=14, weight="bold", pad=20)
        if N < self.p_root:
            fnote = chart_footnote(N, self.p_root, explained_diff, _TAIL)
            fig.text(0.5, 0.02, fnote, ha="center", fontsize=8, color="gray")
        ax.grid(True, color="lightgrey", alpha=0.6)
        ax.legend(loc="lower right", bbox_to_anchor=(1.25, -0.05))
        fig.tight_layout()


def _plot_radar_plotly(self, features, values1, values2, explained_diff, title, filename=None):
    """Show the interactive radar chart of two profiles (nothing is saved; `filename` is unused)."""
    go = load("plotly.graph_objects")

    _check_radar_inputs(features, values1, values2, filename)
    n = len(features)
    theta = list(features) + [features[0]]
    fig = go.Figure()
    fig.add_trace(go.Scatterpolar(r=list(values1) + [values1[0]], theta=theta, fill="toself",
                                  name="Profile 1", line_color="#004494"))
    fig.add_trace(go.Scatterpolar(r=list(values2) + [values2[0]], theta=theta, fill="toself",
                                  name="Profile 2", line_color="#FC0"))
    fnote = None
    if n < self.p_root:
        fnote = chart_footnote(n, self.p_root, explained_diff, _TAIL, prefix="Note: ")
    fig.update_layout(
        title=plotly_title(title),
        polar=dict(radialaxis=dict(visible=True, showticklabels=False)),
        showlegend=True,
        template="plotly_white",
        margin=dict(t=100, b=80, l=50, r=50),
    )
    if fnote is not None:
        fig.add_annotation(text=fnote, x=0.5, y=-0.15, xref="paper", yref="paper", showarrow=False,
                           font=dict(size=10, color="gray"), align="center")
    fig.show()
