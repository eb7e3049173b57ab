"""Bar chart of each feature's signed effect on the difference of two predictions."""
import numpy as np

from quelm_free.comparison.chart_parts import chart_footnote, check_same_length
from quelm_free.figures import chart_file_name, check_filename, literal_text, saved_chart


def _plot_feature_differences_bar(self, features, diffs, explained_diff, filename=None):
    """Save and show the bar chart of the features' effects on the prediction difference.

    Parameters
    ----------
    features : sequence of str
    diffs : sequence of float
        Each feature's effect on profile 1's prediction minus profile 2's.
    explained_diff : float
        Share in percent of the total absolute effect; footnote only.
    filename : str or None
        Middle part of the file name; today's date when None.
    """
    import matplotlib.pyplot as plt

    check_filename(filename, prefix="Bar_chart_")
    check_same_length(features=features, diffs=diffs)
    diffs = np.asarray(diffs, dtype=float)
    n = len(features)
    x = np.arange(n)
    colors = ["#FC0" if d >= 0 else "#004494" for d in diffs]
    fig, ax = plt.subplots(figsize=(max(6, 0.6 * n), 4))
    with saved_chart(fig, chart_file_name("Bar_chart_", filename), dpi=300):
        bars = ax.bar(x, diffs, color=colors, edgecolor="black", alpha=0.8)
        if (diffs > 0).any() and (diffs < 0).any():
            ax.axhline(0, color="gray", linewidth=1, linestyle="--", alpha=0.7)
        ax.set_xticks(x)
        ax.set_xticklabels([literal_text(f) for f in features],
                           fontsize=min(max(18 / np.sqrt(n), 7), 12), rotation=0, ha="center")
        ax.set_ylabel("Effect on Prediction Difference", fontsize=11)
        ax.set_title("QUELM™ Effect on Prediction Difference by Feature", fontsize=14,
                     weight="bold", pad=15)
        avg_abs_diff = np.mean(np.abs(diffs))
        for bar, v in zip(bars, diffs):
            ax.text(bar.get_x() + bar.get_width() / 2, v + np.sign(v) * 0.015 * avg_abs_diff,
                    f"{v:.2f}", ha="center", va="bottom" if v >= 0 else "top", fontsize=7)
        if n < self.p_root:
            fnote = chart_footnote(n, self.p_root, explained_diff,
                                   "% of total prediction difference)")
            fig.text(0.5, 0.01, fnote, ha="center", fontsize=8, color="gray")
        fig.tight_layout(rect=[0, 0.05, 1, 1])
