"""Report opening: title, the prediction's level, the discrepancy, and the aim."""
import numpy as np
from statsmodels.distributions.empirical_distribution import ECDF

from quelm_free.encoding import _notice_unseen_categories
from quelm_free.explanation.query import band
from quelm_free.contributions import shap_runs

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
    _notice_unseen_categories(self, rows)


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


def report_opening(self, ctx):
    """Print the title, the prediction with its level and, when given, the observed value."""
    train = self.df_Leaf_X_train_original_Y_Yhat
    pred = ctx.pred
    if ctx.mode != "summary":
        ecdf_y = ECDF(train.iloc[:, -2].to_numpy(dtype=np.float64))
        _title(self, ctx, TITLE_REPORT)
        print()
        print("📈 Predicted " + str(self.nameY) + ": " + self._smart_round_str(pred) + " ("
              + band(ecdf_y(pred), TARGET_LEVELS) + ")")
        if ctx.actual is not None:
            print("✅ Actual " + str(self.nameY) + ": " + self._smart_round_str(ctx.actual) + " ("
                  + band(ecdf_y(ctx.actual), TARGET_LEVELS) + ")")
            print(discrepancy_line(self, pred, ctx.actual))
    else:
        _title(self, ctx, TITLE_SUMMARY)

    ctx.intro_sec1, ctx.intro_sec2, ctx.intro_sec3, ctx.intro_sec4 = \
        sentence_openers(ctx.mode, ctx.p)
    ctx.median_pred = float(np.median(train.iloc[:, -1].to_numpy(dtype=np.float64)))
    print()
    if ctx.aim == "auto":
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
        print("ℹ️ Aim: " + ctx.aim)
    if ctx.mode != "summary":
        print("(This parameter only affects text phrasing and the color choice (🟢/🔴) for "
              "positive and negative effects; all numerical and graphical analyses remain "
              "neutral.)")
    else:
        print("(This parameter only affects text phrasing; all analyses remain neutral.)")
