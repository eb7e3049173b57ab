"""Key factors: the ranked list, the contribution pie chart and the closing sentence."""
import numpy as np

from quelm_free.explanation.query import is_missing
from quelm_free.figures import in_notebook


def join_with_and(phrases):
    """Phrases joined by ", " with ", and " before the last (also between two)."""
    return ", ".join(phrases[:-1]) + ", and " + phrases[-1]


def factor_phrase(name, word, cat_cols, has_catvar):
    """A factor with its level word: "high age", or "color ('red')" for a categorical one."""
    if has_catvar and name in list(cat_cols):
        return f"{name} ('{word}')"
    return f"{word}{name}"


def _pie(self, ctx, top5_shap_vals, top5_values):
    names = list(ctx.top5_names_array)
    values = list(top5_shap_vals)
    shown = list(top5_values)
    if ctx.others_sum_abs > 0:
        names.append(f"Other ({ctx.num_left_out})")
        values.append(ctx.others_sum_abs)
        shown.append("")
    if in_notebook():
        print("Complementing this, the pie chart below reveals how much each factor contributed "
              "to this prediction, expressed as a share of the total impact.")
        self._plot_pred_contribution_pie(names, values, ctx.perc_explained, ctx.filename,
                                         plot=False)
        self._plot_pred_contribution_pie_plotly(names, values, ctx.perc_explained, shown)
    else:
        print("Complementing this, the pie chart saved to your device shows how much each factor "
              "contributed to this prediction, expressed as a share of the total impact.")
        self._plot_pred_contribution_pie(names, values, ctx.perc_explained, ctx.filename)


def key_factors(self, ctx):
    """Print the selected factors, draw their pie chart and compare the prediction with the average."""
    report = ctx.mode != "summary" and ctx.k > 0
    has_catvar = self.catvar is not None
    if report:
        print()
        print("The most influential factors, ranked by their contribution to your prediction, "
              "are listed below:")
        print()
    ctx.adj_name = []
    for j, name in enumerate(ctx.top5_names):
        val = self._smart_round_str(ctx.top5_abs_shapvals[j])
        if j < ctx.k:
            value = ctx.top5_orig_vals[j]
            orig = "missing" if is_missing(value) else self._smart_round_str(value)
            if report:
                print(" - " + str(name) + " (" + orig + "): " + self._color_shap(val, ctx.aim))
            ctx.adj_name.append(factor_phrase(name, ctx.adjectives_top5[j], ctx.cat_cols,
                                              has_catvar))
        elif report:
            line = " - " + str(name) + ": " + self._color_shap(val, ctx.aim)
            if ctx.residual_contrib_perc > 0:
                line += f" (impact < {ctx.residual_contrib_perc}%)"
            print(line)

    ctx.avg_pred = float(np.ravel(ctx.shap_values.base_values)[0])
    signs = ctx.top5_abs_shapvals_array
    if ctx.k == 0:
        # No factor contributes: the prediction is the average, up to rounding.
        ctx.predic_status = "equal to the"
        ctx.adj_name_relevant = []
    elif ctx.pred < ctx.avg_pred:
        ctx.predic_status = "lower than"
        ctx.adj_name_relevant = [a for a, v in zip(ctx.adj_name, signs) if v < 0]
    elif ctx.pred == ctx.avg_pred:
        ctx.predic_status = "equal to the"
        ctx.adj_name_relevant = list(ctx.adj_name)
    else:
        ctx.predic_status = "higher than"
        ctx.adj_name_relevant = [a for a, v in zip(ctx.adj_name, signs) if v > 0]

    # With every contribution 0 there is nothing to draw.
    if report and np.sum(ctx.abs_shapvals) > 0:
        print()
        _pie(self, ctx, ctx.shap_vals[ctx.top5_abs_shapvals_ix],
             ctx.x_array[ctx.top5_abs_shapvals_ix])

    print()
    ctx.n_relevant = len(ctx.adj_name_relevant)
    opening = (ctx.intro_sec1 + " (" + self._smart_round_str(ctx.pred) + ") is "
               + ctx.predic_status + " average (" + self._smart_round_str(ctx.avg_pred) + ")")
    if ctx.n_relevant == 1:
        print(opening + ", " + ctx.adverb + " due to a key factor: " + ctx.adj_name_relevant[0]
              + ".")
    elif ctx.n_relevant >= 2:
        ctx.factors_text = join_with_and(ctx.adj_name_relevant)
        print(opening + ", " + ctx.adverb + " due to " + str(ctx.n_relevant) + " key factors: "
              + ctx.factors_text + ".")
    else:
        print(opening + ".")
