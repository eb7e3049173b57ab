"""Dumbbell chart of two profiles' scaled values, largest gap on top."""
import numpy as np

from quelm_free.comparison.chart_parts import chart_footnote, check_same_length
from quelm_free.figures import chart_file_name, check_filename, literal_text, saved_chart


def _plot_dumbbell(self, features, values1, values2, explained_diff, title, filename=None):
    """Save and show the dumbbell chart of two profiles (values drawn unclipped).

    Parameters
    ----------
    features : sequence of str
    values1, values2 : sequence of float
        The profiles' scaled values, aligned with `features`.
    explained_diff : float
        Share in percent of the total scaled feature difference; footnote only.
    title : str
    filename : str or None
        Middle part of the file name; today's date when None.
    """
    import matplotlib.pyplot as plt

    check_filename(filename, prefix="Dumbbell_plot_")
    check_same_length(features=features, values1=values1, values2=values2)
    features = np.asarray(features)
    values1 = np.asarray(values1, dtype=float)
    values2 = np.asarray(values2, dtype=float)
    differences = np.abs(values1 - values2)
    # Stable ascending sort, reversed: equal gaps come out last-given first.
    ix_sorted = np.argsort(differences, kind="stable")[::-1]
    features, values1, values2 = features[ix_sorted], values1[ix_sorted], values2[ix_sorted]
    n = len(features)
    fig, ax = plt.subplots(figsize=(6, n * 0.5 + 3))
    with saved_chart(fig, chart_file_name("Dumbbell_plot_", filename), dpi=300):
        y = np.arange(n)
        for i in range(n):
            ax.plot([values1[i], values2[i]], [y[i], y[i]], color="gray", linewidth=1.5, zorder=1)
        ax.scatter(values1, y, label="Profile 1", color="#004494", s=70, zorder=2)
        ax.scatter(values2, y, label="Profile 2", color="#FC0", s=70, zorder=2)
        ax.set_yticks(y)
        ax.set_yticklabels([literal_text(f) for f in features])
        ax.invert_yaxis()
        ax.set_xlabel("Scaled feature value")
        ax.set_title(title, weight="bold", pad=10)
        if n < self.p_root:
            fnote = chart_footnote(n, self.p_root, explained_diff,
                                   "% of total scaled feature difference)")
            fig.text(0.5, 0, fnote, ha="center", fontsize=8, color="gray")
        ax.legend(frameon=False)
        fig.tight_layout()
