"""Attribution of the prediction difference to the features, and the comparison table."""

import numpy as np
import pandas as pd

from quelm_free.comparison.leaves import linear_weight
from quelm_free.comparison.shap_values import explain_profiles
from quelm_free.contributions import feature_walk, shap_runs


def _cell(self, value):
    return "missing" if pd.isna(value) else self._smart_round_str(value)


def _signed(self, value):
    return ("+" if value > 0 else "") + self._smart_round_str(value)


def attribution_section(self, ctx, prop_explained):
    """Contributions to `pred_delta` and the comparison table; False when nothing is attributed."""
    ctx.same_leaf = ctx.leaf_x1 == ctx.leaf_x2
    ctx.shap_mode = False
    detailed = ctx.mode == "detailed"
    if ctx.same_leaf:
        if detailed:
            print("ℹ️ The two profiles belong to the same leaf in the decision tree.")
        # Prediction blends the leaf's linear part with its mean; only the linear
        # part differs between the two profiles.
        weight = linear_weight(self, ctx.node_x1)
        ctx.delta_feat_contributions = weight * ctx.betas_x1[1:] * \
            (ctx.x1_encoded_noNAs - ctx.x2_encoded_noNAs)
    else:
        if detailed:
            print("ℹ️ The two profiles belong to different leaves in the decision tree.")
        if not shap_runs(ctx.p):
            if ctx.mode != "summary":
                print("\n⚠️ Requested profiles fall in different leaves, and the number of "
                      "features exceeds 250, more than what SHAP explainer can handle.")
            return False
        explain_profiles(self, ctx)
        ctx.delta_feat_contributions = ctx.shap_vals_x1 - ctx.shap_vals_x2
    contributions = np.asarray(ctx.delta_feat_contributions, dtype=float)
    picked, cumsum, total = feature_walk(np.abs(contributions), 9, prop_explained)
    k = len(picked)
    ctx.k = k
    prop_left_out = 0 if total == 0 else 1 - cumsum / total
    if prop_left_out < 1e-06:
        prop_left_out = 0
    ctx.prop_left_out = prop_left_out
    residual_contrib_perc = prop_left_out * 100
    ctx.top7_abs_feat_contrib_ix = picked
    ctx.top7_names_array = ctx.colnamesX_array[picked]
    top7_names = list(ctx.top7_names_array)
    effects = [float(v) for v in contributions[picked]]
    ctx.top7_orig_vals_x1 = [ctx.x1_array[j] for j in picked]
    ctx.top7_orig_vals_x2 = [ctx.x2_array[j] for j in picked]
    if ctx.p - k >= 1:
        outside = np.setdiff1d(np.arange(ctx.p), picked)
        others_sum = float(contributions[outside].sum()) if prop_left_out > 0 else 0
        effects.append(others_sum)
        top7_names.append(f"{ctx.p - k} other factors")
    col1, col2, col_effect = [], [], []
    for j, effect in enumerate(effects):
        if j < k:
            col1.append(_cell(self, ctx.top7_orig_vals_x1[j]))
            col2.append(_cell(self, ctx.top7_orig_vals_x2[j]))
            col_effect.append(_signed(self, effect))
        else:
            col1.append("")
            col2.append("")
            value = _signed(self, effect)
            if residual_contrib_perc > 0:
                value += f" ({round(residual_contrib_perc)}%)"
            col_effect.append(value)
    ctx.top7_abs_feat_contrib = effects
    col1.append(self._smart_round_str(ctx.pred_x1))
    col2.append(self._smart_round_str(ctx.pred_x2))
    col_effect.append(_signed(self, ctx.pred_delta))
    top7_names.append("Prediction")
    ctx.trunc_explainer = ""
    if ctx.pred_x1_truncated or ctx.pred_x2_truncated:
        top7_names.append("Prediction (w/o truncation)")
        if np.sign(ctx.pred_delta) != np.sign(ctx.pred_delta_UNtruncated_float):
            ctx.trunc_explainer = ", if we ignore prediction truncation"
        col1.append(self._smart_round_str(ctx.pred_x1_UNtruncated if ctx.pred_x1_truncated
                                          else ctx.pred_x1))
        col2.append(self._smart_round_str(ctx.pred_x2_UNtruncated if ctx.pred_x2_truncated
                                          else ctx.pred_x2))
        col_effect.append(ctx.pred_delta_UNtruncated)
    if ctx.mode != "summary":
        table = pd.DataFrame({"Profile 1": col1, "Profile 2": col2, "Effect": col_effect},
                             index=top7_names)
        print()
        print("Profile comparison table:")
        print()
        print(table.to_string())
    if ctx.pred_x1_truncated or ctx.pred_x2_truncated:
        top7_names.pop()
    ctx.top7_names = top7_names
    return True
