"""Tables, confidence threshold, progress lines and bar chart of permutation importance."""
import math

import numpy as np
import pandas as pd

from quelm_free.figures import chart_file_name, saved_chart
from quelm_free.importance.charts import _show_literally

TITLE = ("📊 QUELM™ Permutation Variable Importance with Debiasing and Uncertainty "
         "Quantification")
# Debiasing against noise responses and the null replicates that give the threshold.
CITATION = "Hooker & Mentch, 2019"


class Progress:
    """Progress lines of a long scoring loop.

    Every visit advances a counter from -1; a line is due when the counter is a
    multiple of ceil(total / 5), and reads the step's text, the floor of
    counter / total * 100 and "% complete]".
    """

    def __init__(self, text, total):
        self.text = text
        self.total = total
        self.quint = math.ceil(total / 5)
        self.count = -1

    def visit(self):
        """Advance the counter; return the line due at this visit, or None."""
        self.count += 1
        if self.count % self.quint != 0:
            return None
        return self.text + str(math.floor(self.count / self.total * 100)) + "% complete]"


def confidence_threshold(ub, alpha):
    """The (1 - alpha) quantile of the replicate maxima `ub` (inverted-CDF interpolation)."""
    return np.quantile(ub, 1 - alpha, method="interpolated_inverted_cdf")


def plain_sum(values):
    """Sum of `values` added one at a time in order, from 0, in double precision."""
    total = 0.0
    for value in values:
        total = total + float(value)
    return total


def importance_tables(IMP, colnamesX, rnd):
    """The score table, the unrounded share table and the returned table.

    Returns ``(df_raw, df_out, result)``: `df_raw` holds `IMP`, `df_out` each
    feature's share of the plain sum of `IMP`, both in column order and
    indexed by `colnamesX`; `result` holds the shares rounded to `rnd`
    decimals, from the largest score to the smallest.
    """
    df_raw = pd.DataFrame({"Importance": IMP})
    df_raw.index = colnamesX
    with np.errstate(divide="ignore", invalid="ignore"):
        # Scores that sum to 0 (a single held-out row) give NaN shares, silently.
        rel_importance = IMP / plain_sum(IMP)
    df_out = pd.DataFrame({"Importance": rel_importance})
    df_out.index = colnamesX
    order = np.argsort(IMP)[::-1]
    result = pd.DataFrame({"Importance": np.round(rel_importance, rnd)[order]})
    result.index = colnamesX[order]
    return df_raw, df_out, result


def top_shares(df_out):
    """The ten largest shares of `df_out` (all when there are ten or fewer), smallest first."""
    return df_out.sort_values(by=["Importance"]).iloc[-10:, :]


def confidence_label(alpha):
    """Legend text of the bars above the threshold: ">95% Confidence" for alpha 0.05."""
    return ">" + str(round((1 - alpha) * 100)) + "% Confidence"


def draw_chart(top10, df_raw, p, U, alpha, qalpha, filename):
    """Draw, save and show the horizontal bar chart of `top10`, then close it.

    With `U` above 0 a bar is "orangered" when its feature's score in
    `df_raw` is above `qalpha` and "blue" otherwise, with a two-entry legend;
    otherwise every bar is black and there is no legend. The figure is closed
    on every path, also when saving fails.
    """
    from matplotlib import pyplot as plt
    from matplotlib.patches import Patch

    fig, ax = plt.subplots()
    with saved_chart(fig, chart_file_name("varImpPermScores_plot_", filename), dpi=500):
        if U > 0:
            colors = ["orangered" if df_raw.loc[name, "Importance"] > qalpha else "blue"
                      for name in top10.index]
            plt.legend(handles=[Patch(color="orangered", label=confidence_label(alpha)),
                                Patch(color="blue", label="Otherwise")], loc="lower right")
        else:
            colors = ["black"] * len(top10)
        # Names are drawn as text: numeric labels would be taken as bar positions.
        ax.barh([str(name) for name in top10.index], top10["Importance"], color=colors)
        _show_literally(ax.get_yticklabels())
        for side in ("top", "left", "right"):
            ax.spines[side].set_visible(False)
        if p > 10:
            plt.title("QUELM™ Top 10 Variable Importance Scores (by Permutation)")
        else:
            plt.title("QUELM™ Variable Importance Scores (by Permutation)")
        plt.xlabel("Relative Importance")
