"""The closest-profile comparison table and its closing sentence."""
import numpy as np
import pandas as pd

from quelm_free.explanation.query import as_number, is_missing
from quelm_free.contributions import shap_runs


def join_with_or(phrases):
    """One phrase alone, two joined by " and ", more by ", " with ", or " before the last."""
    if len(phrases) == 1:
        return phrases[0]
    if len(phrases) == 2:
        return phrases[0] + " and " + phrases[1]
    return ", ".join(phrases[:-1]) + ", or " + phrases[-1]


def _value_text(self, value):
    return "missing" if is_missing(value) else self._smart_round_str(value)


def difference_phrases(self, names, requested, closest, effects, relevant_sign, cat_cols):
    """The phrase of each factor's difference, and the change phrases of those against the aim.

    A factor works against the aim when its effect text starts with
    `relevant_sign`. Returns (phrases, change phrases).
    """
    categorical = set(cat_cols) if self.catvar is not None else set()
    phrases, changes = [], []
    for name, orig_val, orig_val_closest, effect in zip(names, requested, closest, effects):
        is_categorical = name in categorical
        name = str(name)    # features may be labelled by numbers
        if is_missing(orig_val):
            phrase, change = "missing " + name, name + " were not missing"
        elif is_missing(orig_val_closest):
            phrase, change = "not missing " + name, name + " were missing"
        elif is_categorical and orig_val != orig_val_closest:
            phrase = f"{name} being '{orig_val}' (instead of '{orig_val_closest}')"
            change = f"{name} were '{orig_val_closest}' (instead of '{orig_val}')"
        elif is_categorical:
            phrase, change = "the same value of " + name, "a different value of " + name
        elif orig_val > orig_val_closest:
            phrase, change = "higher " + name, name + " were lower"
        else:
            phrase, change = "lower " + name, name + " were higher"
        phrases.append(phrase)
        if effect[:1] == relevant_sign:
            changes.append(change)
    return phrases, changes


def gap_qualifiers(self, pred, pred_closest):
    """(`qualifier`, `qualifier2`): "slightly " and the bracketed size of a gap under 10 %.

    Against a closest prediction of 0 the bracket holds the prediction itself.
    """
    pred2_zero = pred_closest == 0
    pred_delta_perc = pred if pred2_zero else (pred - pred_closest) / abs(pred_closest) * 100
    if abs(pred_delta_perc) >= 10:
        return "", ""
    if pred2_zero:
        size = self._smart_round_str(pred)
    else:
        size = str(int(round(float(pred_delta_perc)))) + "%"
    return "slightly ", ("(+" if pred_delta_perc > 0 else "(") + size + ") "


def _table(self, ctx):
    """The Requested, Closest and Effect columns, one entry per row label."""
    requested, closest, effects = [], [], []
    for j in range(len(ctx.top5_names)):
        value = self._smart_round_str(ctx.top5_abs_feat_contrib[j])
        if j < ctx.k:
            closest.append(_value_text(self, ctx.top5_orig_vals_closest[j]))
            requested.append(_value_text(self, ctx.top5_orig_vals[j]))
        else:
            requested.append("")
            closest.append("")
            if ctx.residual_contrib_perc > 0:
                value += f" ({round(ctx.residual_contrib_perc)}%)"
        effects.append(self._color_shap(value, ctx.aim))
    ctx.top5_names.append("Prediction")
    requested.append(self._smart_round_str(ctx.pred))
    closest.append(self._smart_round_str(ctx.pred_closest))
    ctx.pred_delta_closest_float = ctx.pred_delta_closest
    ctx.pred_delta_closest = self._smart_round_str(ctx.pred_delta_closest)
    effects.append(self._color_shap(ctx.pred_delta_closest, ctx.aim))
    ctx.trunc_explainer = ""
    if ctx.pred_truncated or ctx.pred_closest_truncated:
        ctx.top5_names.append("Prediction (w/o truncation)")
        if np.sign(ctx.pred_delta_closest_float) != \
                np.sign(ctx.pred_delta_closest_UNtruncated_float):
            ctx.trunc_explainer = ", if we ignore prediction truncation"
        requested.append(self._smart_round_str(
            ctx.pred_UNtruncated if ctx.pred_truncated else ctx.pred))
        closest.append(self._smart_round_str(
            ctx.pred_closest_UNtruncated if ctx.pred_closest_truncated else ctx.pred_closest))
        effects.append(self._color_shap(ctx.pred_delta_closest_UNtruncated, ctx.aim))
    ctx.orig_val_list, ctx.orig_val_list_closest, ctx.value_list = requested, closest, effects
    ctx.closest_profile_df = pd.DataFrame(
        {"Requested": requested, "Closest": closest, "Effect": effects}, index=ctx.top5_names)


def closest_report(self, ctx):
    """Print the closest-profile table and the sentence on the gap between the two predictions."""
    _table(self, ctx)
    if ctx.mode != "summary":
        print()
        print("Closest profile comparison table:")
        print()
        print(ctx.closest_profile_df.to_string())

    pred, pred_closest = ctx.pred, ctx.pred_closest
    if ctx.trunc_explainer:
        # The truncation hides the direction of the gap: speak of the untruncated predictions.
        if ctx.pred_truncated:
            pred = ctx.pred_UNtruncated
        if ctx.pred_closest_truncated:
            pred_closest = ctx.pred_closest_UNtruncated
    pred_delta = pred - pred_closest
    pred_delta_w = "higher" if pred_delta > 0 else "equal" if pred_delta == 0 else "lower"
    relevant_sign = "-" if ctx.aim == "increase" else "+"
    phrases, changes = difference_phrases(
        self, ctx.top5_names[:ctx.k], ctx.top5_orig_vals, ctx.top5_orig_vals_closest,
        ctx.value_list[:ctx.k], relevant_sign, ctx.cat_cols)
    qualifier, qualifier2 = gap_qualifiers(self, pred, pred_closest)

    print()
    if pred_delta == 0:
        print("The closest profile, despite not being identical to the requested profile, is "
              "close enough to warrant the same prediction.")
    else:
        qualifier0 = " (" + self._smart_round_str(pred) + ")" \
            if ctx.mode != "summary" or not shap_runs(ctx.p) else ""
        ctx.factors_text = join_with_or(phrases)
        if changes:
            ctx.factors_text_v2 = join_with_or(changes)
        closest_text = ("than that of its closest profile (" + self._smart_round_str(pred_closest)
                        + ")" + ctx.trunc_explainer + ".")
        on_aim_side = (pred_delta > 0 and ctx.aim == "increase") or \
            (pred_delta < 0 and ctx.aim == "decrease")
        if on_aim_side and not changes:
            print(ctx.intro_sec2 + qualifier0 + " already is " + pred_delta_w + " " + closest_text
                  + " This difference is " + ctx.adverb + "explained by " + ctx.factors_text
                  + ".")
        elif on_aim_side:
            print(ctx.intro_sec2 + qualifier0 + " already is " + pred_delta_w + " " + closest_text
                  + " It could be even " + pred_delta_w + " if " + ctx.factors_text_v2 + ".")
        elif changes:
            print(ctx.intro_sec2 + qualifier0 + " is " + qualifier + pred_delta_w + " "
                  + qualifier2 + closest_text + " This gap could be reduced if "
                  + ctx.factors_text_v2 + ".")
    ctx.pred = as_number(self.predict(ctx.x_original))
