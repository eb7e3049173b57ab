"""Opening and key factors: the report's title, the prediction's level and the aim, then the
SHAP attribution, the factors it selects, their ranked list, pie chart and closing sentence."""
import math
from dataclasses import dataclass
from typing import NamedTuple

import numpy as np
import pandas as pd

from quelm_free.contributions import (build_explainer, evaluate, one_row_table, shap_runs,
                                      walk_factors, waterfall_chart)
from quelm_free.encoding import notice_unseen_categories
from quelm_free.explanation.query import band, is_missing
from quelm_free.figures import chart_file_name, in_notebook
from quelm_free.helpers import _shown_value, _shown_values
from quelm_free.libraries import ECDF

TARGET_LEVELS = ("very high", "high", "moderate", "low", "very low")
TITLE_REPORT = "🗂 QUELM™ Prediction Report"
TITLE_SUMMARY = "📋 QUELM™ Prediction Executive Summary"

# Discrepancy grades by the absolute percentage, the first upper limit that
# the percentage stays below deciding.
_DISCREPANCY_GRADES = ((10, "✨ Discrepancy: "), (50, "ℹ️ Discrepancy: "),
                       (100, "⚠️ Discrepancy: "))


def discrepancy_line(self, pred, actual):
    """The discrepancy line of a prediction against an observed value.

    The percentage is measured against |actual|; an `actual` of 0 gives the
    prediction itself (the absolute difference), without "%".
    """
    if actual == 0:
        return "ℹ️ Discrepancy: " + self._smart_round_str(pred)
    delta_pct_pred = (pred - actual) / abs(actual) * 100
    abs_delta_pct_pred = abs(delta_pct_pred)
    prefix = "🚨 Discrepancy: "
    for limit, grade in _DISCREPANCY_GRADES:
        if abs_delta_pct_pred < limit:
            prefix = grade
            break
    return prefix + self._smart_round_str(delta_pct_pred) + "%"


def print_unseen_notices(self, rows):
    """After an empty line, one notice per category of `rows` (one profile, or
    profiles stacked as rows) that training never saw; nothing when there is none."""
    encoder = getattr(self, "fitted_encoder", None)
    if self.catvar is None or encoder is None or not encoder.unseen_categories(rows):
        return
    print()
    notice_unseen_categories(self, rows)


def sentence_openers(mode, p):
    """`intro_sec1` to `intro_sec4`, the openers of the later closing sentences."""
    if mode != "summary":
        return "Summary: This prediction", "Summary: Your prediction", "Summary:", "Summary:"
    return ("🔹 This prediction", "🔹 It" if shap_runs(p) else "🔹 Your prediction", "🔹",
            "🔹")


def _title(self, ctx, title):
    """The title, its rule and the notices of categories training never saw."""
    print()
    print(title)
    print("=" * len(title))
    if self.catvar is not None:
        print_unseen_notices(self, ctx.x_array)


def target_level(target, value):
    """" (level)" of `value` within the training target `target`, by the band of its
    empirical distribution function; nothing when the target is constant, since
    a level among equal values would say nothing (every value would read "very
    high" or "very low")."""
    if target.size == 0 or np.nanmin(target) == np.nanmax(target):
        return ""
    return " (" + band(ECDF(target)(value), TARGET_LEVELS) + ")"


def report_opening(self, ctx):
    """Print the title, the prediction with its level and, when given, the observed value."""
    train = self.df_Leaf_X_train_original_Y_Yhat
    pred = ctx.pred
    if ctx.mode != "summary":
        target = train.iloc[:, -2].to_numpy(dtype=np.float64)
        _title(self, ctx, TITLE_REPORT)
        print()
        print("📈 Predicted " + str(self.nameY) + ": " + self._smart_round_str(pred)
              + target_level(target, pred))
        if ctx.actual is not None:
            print("✅ Actual " + str(self.nameY) + ": " + self._smart_round_str(ctx.actual)
                  + target_level(target, ctx.actual))
            print(discrepancy_line(self, pred, ctx.actual))
    else:
        _title(self, ctx, TITLE_SUMMARY)

    ctx.intro_sec1, ctx.intro_sec2, ctx.intro_sec3, ctx.intro_sec4 = \
        sentence_openers(ctx.mode, ctx.p)
    ctx.median_pred = float(np.median(train.iloc[:, -1].to_numpy(dtype=np.float64)))
    print()
    if ctx.aim_asked == "auto":
        pred_text = self._smart_round_str(pred)
        median_text = self._smart_round_str(ctx.median_pred)
        if pred <= ctx.median_pred:
            ctx.aim = "increase"
            print(f"ℹ️ Aim: auto (set to 'increase', as the requested prediction ({pred_text}) "
                  f"is not above the median prediction ({median_text})).")
        else:
            ctx.aim = "decrease"
            print(f"ℹ️ Aim: auto (set to 'decrease', as the requested prediction ({pred_text}) "
                  f"is above the median prediction ({median_text})).")
    else:
        ctx.aim = ctx.aim_asked
        print("ℹ️ Aim: " + ctx.aim)
    if ctx.mode != "summary":
        print("(This parameter only affects text phrasing and the color choice (🟢/🔴) for "
              "positive and negative effects; all numerical and graphical analyses remain "
              "neutral.)")
    else:
        print("(This parameter only affects text phrasing; all analyses remain neutral.)")


TITLE_KEY_FACTORS = "🔹 Key Factors Behind This Prediction"


def skip_shap(ctx):
    """What the report prints in place of the SHAP sections."""
    if ctx.mode != "summary":
        print()
        print("⚠️ Number of features exceeds 250, more than what SHAP explainer can handle.")


def shap_table(names, values, base_predic, pred, rnd):
    """The one-row SHAP table: prediction, average prediction, then the given columns.

    Values are rounded to `rnd` decimals; a non-zero one that rounds to zero
    keeps `rnd` significant digits.
    """
    table = pd.DataFrame([_shown_values(values, rnd)[1]], columns=list(names))
    # Features may be named like the two leading columns.
    table.insert(0, "avg pred.", base_predic, allow_duplicates=True)
    pred = float(pred)
    table.insert(0, "prediction", _shown_value(pred, round(pred, rnd), rnd),
                 allow_duplicates=True)
    return table


def shap_attribution(self, ctx):
    """SHAP values of the profile over the encoded training table; sets `SHAP_table`."""
    if ctx.mode != "summary":
        print()
        print(TITLE_KEY_FACTORS)
        print("-" * len(TITLE_KEY_FACTORS))
        print("Top factors driving this prediction, based on SHAP (SHapley Additive "
              "exPlanations) values.")
        print("SHAP values show how much each feature increases or decreases this prediction "
              "relative to the average prediction.")
        if ctx.aim == "increase":
            print("Positive factors push the prediction upward (🟢); negative ones lower it (🔴).")
        else:
            print("Positive factors push the prediction upward (🔴); negative ones lower it (🟢).")

    ctx.xShap = one_row_table(ctx.x_encoded, ctx.colnamesX_noInt)
    ctx.X_encoded_df = pd.DataFrame(ctx.X_encoded, columns=ctx.colnamesX_noInt)
    ctx.explainer = build_explainer(self._predict2, ctx.X_encoded_df.astype(float))
    ctx.shap_values = evaluate(ctx.explainer, ctx.xShap.astype(float))
    # Charts show the profile's raw values (categories, missing values).
    ctx.shap_values.data = ctx.x_array.reshape(1, -1)
    if ctx.mode == "detailed":
        waterfall_chart(ctx.shap_values, ctx.x_array,
                        chart_file_name("Waterfall_plot_", ctx.filename))

    ctx.shap_vals = np.asarray(ctx.shap_values.values[0], dtype=np.float64)
    ctx.abs_shapvals = np.abs(ctx.shap_vals)
    top9_ix = np.argsort(ctx.abs_shapvals)[::-1][:9]
    ctx.all_ix_set = set(range(ctx.p))
    outside_top9_ix = np.array(sorted(ctx.all_ix_set - set(top9_ix.tolist())), dtype=int)
    top9_values = list(ctx.shap_vals[top9_ix])
    top9_names = list(ctx.colnamesX_noInt[top9_ix])
    if outside_top9_ix.size:
        top9_values.append(ctx.shap_vals[outside_top9_ix].sum())
        top9_names.append("Others")
    base = float(np.ravel(ctx.shap_values.base_values)[0])
    ctx.base_predic = _shown_value(base, round(base, ctx.rnd), ctx.rnd)
    ctx.df_Shapwaterfall = shap_table(top9_names, top9_values, ctx.base_predic, ctx.pred,
                                      ctx.rnd)
    self.SHAP_table = ctx.df_Shapwaterfall.to_string(index=False)
    if ctx.mode == "detailed":
        print()
        print("Table of SHAP values")
        print(self.SHAP_table)


# A left-out share below this counts as nothing left out.
NEGLIGIBLE_SHARE = 1e-06
KEY_FACTOR_CAP = 7


class FactorSelection(NamedTuple):
    """The factors selected from one vector of signed contributions."""

    positions: np.ndarray        # selected positions, largest magnitude first
    k: int
    num_left_out: int
    cumsum: float                # sum of the selected magnitudes
    prop_left_out: float         # share of the total magnitude left out (0 when negligible)
    residual_contrib_perc: float  # that share in percent (0 when negligible)
    perc_explained: float        # share covered, whole percent rounded down
    others_sum: float            # signed sum of the left-out contributions
    others_sum_abs: float        # their magnitudes summed
    adverb: str                  # "entirely" or "mainly", plus the suffix
    left_out_label: object       # "<n> other factors", or None when nothing is left out
    outside: np.ndarray          # left-out positions, ascending
    sorted_abs: np.ndarray       # all magnitudes, largest first
    threshold: float


def _select_explained_factors(self, contributions, prop_explained, cap, aim, round_left_out=True,
                              adverb_suffix=""):
    """Select the factors that cover `prop_explained` of the total absolute contribution.

    The walk takes factors by decreasing magnitude until their magnitudes
    reach `prop_explained` of the total or `cap` factors are taken, and then
    takes a single remaining factor too. A total of 0 leaves nothing to
    explain: the left-out share, its percentage and the left-out sums are 0
    and the explained share is 100.

    Parameters
    ----------
    contributions : array-like of float
        One signed contribution per feature.
    prop_explained : float
        Share of the total magnitude to reach (not checked).
    cap : int
        Most factors the walk takes.
    aim : {"increase", "decrease"}
        The adverb becomes "mainly" when a left-out contribution works
        against it (below 0 for "increase", above 0 for "decrease").
    round_left_out : bool, default True
        Give the left-out percentage rounded up to a whole number.
    adverb_suffix : str, default ""
        Appended to the adverb.

    Returns
    -------
    FactorSelection
    """
    c = np.asarray(contributions, dtype=np.float64).ravel()
    p = c.size
    magnitudes = np.abs(c)
    order = np.argsort(magnitudes)[::-1]
    sorted_abs = magnitudes[order]
    total = magnitudes.sum()
    threshold = prop_explained * total
    k, (cumsum,) = walk_factors([sorted_abs], [threshold], cap)
    positions = order[:k]
    outside = np.setdiff1d(np.arange(p), positions).astype(int)

    if total == 0:
        prop_left_out, perc_explained = 0, 100.0
    else:
        prop_left_out = 1 - cumsum / total
        perc_explained = float(math.floor(cumsum / total * 100))
    if prop_left_out < NEGLIGIBLE_SHARE:
        prop_left_out = residual_contrib_perc = others_sum = others_sum_abs = 0
    else:
        residual_contrib_perc = math.ceil(prop_left_out * 100) if round_left_out \
            else prop_left_out * 100
        others_sum = float(c[outside].sum())
        others_sum_abs = float(magnitudes[outside].sum())

    adverb = "entirely"
    if outside.size:
        left_out = c[outside]
        against = left_out < 0 if aim == "increase" else left_out > 0
        if against.any():
            adverb = "mainly"
    label = f"{p - k} other factors" if outside.size else None
    return FactorSelection(positions, k, p - k, cumsum, prop_left_out, residual_contrib_perc,
                           perc_explained, others_sum, others_sum_abs, adverb + adverb_suffix,
                           label, outside, sorted_abs, threshold)


@dataclass
class KeyFactors:
    """The key factors the SHAP values select, kept whole for the list, the pie chart, the
    sentence and the conclusion."""

    k: int                       # factors named
    num_left_out: int
    residual_contrib_perc: float
    others_sum_abs: float
    perc_explained: float
    adverb: str                  # "entirely" or "mainly"
    top5_abs_shapvals_ix: np.ndarray   # positions of the named factors, largest first
    top5_abs_shapvals_array: np.ndarray  # their signed SHAP values
    top5_abs_shapvals: list      # the same, plus the left-out sum when any is left out
    top5_abs_shapvals_conclusion: list   # the signed values alone
    top5_names_array: np.ndarray  # names of the named factors
    top5_names: list             # the same, plus the left-out label when any is left out
    top5_names_conclusion: list  # the names alone
    top5_orig_vals: np.ndarray   # the profile's raw values of the named factors
    adjectives_top5: np.ndarray  # their level words


def select_key_factors(self, ctx):
    """The factors the key-factor list, pie chart and closing sentence name (`ctx.key_factors`)."""
    sel = self._select_explained_factors(ctx.shap_vals, ctx.prop_explained, KEY_FACTOR_CAP,
                                         ctx.aim)
    if not np.any(ctx.shap_vals):
        # Every contribution is 0 (negligible ones count as 0): no factor moves the
        # prediction, so none is named, ranked or drawn.
        p = len(ctx.shap_vals)
        sel = sel._replace(positions=sel.positions[:0], k=0, num_left_out=p,
                           outside=np.arange(p), left_out_label=None)
    values = ctx.shap_vals[sel.positions]
    names = ctx.colnamesX_noInt[sel.positions]
    selected = KeyFactors(
        k=sel.k, num_left_out=sel.num_left_out, residual_contrib_perc=sel.residual_contrib_perc,
        others_sum_abs=sel.others_sum_abs, perc_explained=sel.perc_explained, adverb=sel.adverb,
        top5_abs_shapvals_ix=sel.positions, top5_abs_shapvals_array=values,
        top5_abs_shapvals=values.tolist(), top5_abs_shapvals_conclusion=values.tolist(),
        top5_names_array=names, top5_names=names.tolist(),
        top5_names_conclusion=names.tolist(), top5_orig_vals=ctx.x_array[sel.positions],
        adjectives_top5=np.array([ctx.adjectives[j] for j in sel.positions], dtype=object))
    if sel.left_out_label is not None:
        selected.top5_abs_shapvals.append(sel.others_sum)
        selected.top5_names.append(sel.left_out_label)
    ctx.key_factors = selected


def join_with_and(phrases):
    """Phrases joined by ", " with ", and " before the last (also between two)."""
    return ", ".join(phrases[:-1]) + ", and " + phrases[-1]


def factor_phrase(name, word, cat_cols, has_catvar):
    """A factor with its level word: "high age", or "color ('red')" for a categorical one."""
    if has_catvar and name in list(cat_cols):
        return f"{name} ('{word}')"
    return f"{word}{name}"


def _pie(self, ctx, top5_shap_vals, top5_values):
    sel = ctx.key_factors
    names = list(sel.top5_names_array)
    values = list(top5_shap_vals)
    shown = list(top5_values)
    if sel.others_sum_abs > 0:
        names.append(f"Other ({sel.num_left_out})")
        values.append(sel.others_sum_abs)
        shown.append("")
    if in_notebook():
        print("Complementing this, the pie chart below reveals how much each factor contributed "
              "to this prediction, expressed as a share of the total impact.")
        self._plot_pred_contribution_pie(names, values, sel.perc_explained, ctx.filename,
                                         plot=False)
        self._plot_pred_contribution_pie_plotly(names, values, sel.perc_explained, shown)
    else:
        print("Complementing this, the pie chart saved to your device shows how much each factor "
              "contributed to this prediction, expressed as a share of the total impact.")
        self._plot_pred_contribution_pie(names, values, sel.perc_explained, ctx.filename)


def key_factors(self, ctx):
    """Print the selected factors, draw their pie chart and compare the prediction with the
    average."""
    sel = ctx.key_factors
    report = ctx.mode != "summary" and sel.k > 0
    has_catvar = self.catvar is not None
    if report:
        print()
        print("The most influential factors, ranked by their contribution to your prediction, "
              "are listed below:")
        print()
    ctx.adj_name = []
    for j, name in enumerate(sel.top5_names):
        val = self._smart_round_str(sel.top5_abs_shapvals[j])
        if j < sel.k:
            value = sel.top5_orig_vals[j]
            orig = "missing" if is_missing(value) else self._smart_round_str(value)
            if report:
                print(" - " + str(name) + " (" + orig + "): " + self._color_shap(val, ctx.aim))
            ctx.adj_name.append(factor_phrase(name, sel.adjectives_top5[j], ctx.cat_cols,
                                              has_catvar))
        elif report:
            line = " - " + str(name) + ": " + self._color_shap(val, ctx.aim)
            if sel.residual_contrib_perc > 0:
                line += f" (impact < {sel.residual_contrib_perc}%)"
            print(line)

    ctx.avg_pred = float(np.ravel(ctx.shap_values.base_values)[0])
    signs = sel.top5_abs_shapvals_array
    if sel.k == 0:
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
        _pie(self, ctx, ctx.shap_vals[sel.top5_abs_shapvals_ix],
             ctx.x_array[sel.top5_abs_shapvals_ix])

    print()
    ctx.n_relevant = len(ctx.adj_name_relevant)
    opening = (ctx.intro_sec1 + " (" + self._smart_round_str(ctx.pred) + ") is "
               + ctx.predic_status + " average (" + self._smart_round_str(ctx.avg_pred) + ")")
    if ctx.n_relevant == 1:
        print(opening + ", " + sel.adverb + " due to a key factor: " + ctx.adj_name_relevant[0]
              + ".")
    elif ctx.n_relevant >= 2:
        factors_text = join_with_and(ctx.adj_name_relevant)
        print(opening + ", " + sel.adverb + " due to " + str(ctx.n_relevant) + " key factors: "
              + factors_text + ".")
    else:
        print(opening + ".")
