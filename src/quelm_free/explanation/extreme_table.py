"""The extreme-profiles table and the sentence on what holds the prediction back."""
import numpy as np
import pandas as pd

from quelm_free.contributions import walk_factors
from quelm_free.explanation.joining import join_serial
from quelm_free.explanation.query import is_missing

EXTREME_FACTOR_CAP = 9


def joint_selection(lead_texts, second_texts, lead_contributions, second_contributions,
                    prop_explained):
    """Order the features and count how many the table shows.

    The order is by decreasing magnitude of the leading side's contributions
    (column order among equal magnitudes).
    The walk adds the magnitudes of the plain texts read back as numbers, one
    running sum per side, until both reach their thresholds (the leading
    side's share `prop_explained` of its unrounded total, the second side's
    half of that share) or nine factors are taken; a single remaining factor
    is then taken too. Without a second side only the leading sum counts.

    Returns
    -------
    (ndarray of int, int)
        `ix_sorted` and `k`.
    """
    lead = np.abs(np.asarray(lead_contributions, dtype=np.float64))
    # Equal magnitudes keep the column order.
    ix_sorted = np.argsort(-lead, kind="stable")
    sums = [np.abs([float(lead_texts[i]) for i in ix_sorted])]
    thresholds = [prop_explained * lead.sum()]
    if second_texts is not None:
        sums.append(np.abs([float(second_texts[i]) for i in ix_sorted]))
        thresholds.append(prop_explained / 2
                          * np.abs(np.asarray(second_contributions, dtype=np.float64)).sum())
    k, _ = walk_factors(sums, thresholds, EXTREME_FACTOR_CAP)
    return ix_sorted, k


def other_factors_cell(self, contributions, top_ix, outside_ix, aim):
    """The marked signed sum of the features not shown, with its share when above 0."""
    contributions = np.asarray(contributions, dtype=np.float64)
    others_sum = float(contributions[outside_ix].sum())
    top_sum_abs = float(np.abs(contributions[top_ix]).sum())
    value = self._smart_round_str(others_sum)
    with np.errstate(invalid="ignore", divide="ignore"):
        residual_contrib_perc = np.float64(abs(others_sum)) / (top_sum_abs + abs(others_sum)) * 100
    # All contributions 0 leave no share (0 / 0): then no percentage is shown.
    if residual_contrib_perc > 0:
        value += " (" + str(int(round(float(residual_contrib_perc)))) + "%)"
    return self._color_shap(value, aim)


def _side_columns(self, ctx, side, ix_sorted, k, others, untruncated_row):
    """("∆Prediction", extreme values) columns of one side, one entry per table row."""
    deltas = [side.value_list[i] for i in ix_sorted[:k]]
    values = [side.orig_val_list_closest[i] for i in ix_sorted[:k]]
    if others:
        deltas.append(other_factors_cell(self, side.contributions, ix_sorted[:k], ix_sorted[k:],
                                         ctx.aim))
        values.append("")
    deltas.append(side.delta_compact)
    values.append(self._smart_round_str(side.extreme))
    if untruncated_row:
        if ctx.pred_truncated or side.truncated:
            deltas.append(self._color_shap(side.delta_untruncated, ctx.aim))
        else:
            deltas.append(side.delta_compact)
        values.append(self._smart_round_str(side.untruncated if side.truncated
                                            else side.extreme))
    return deltas, values


def descriptor(self, name, orig_val, orig_val_closest, cat_cols):
    """How the profile's value of one factor differs from the extreme profile's."""
    if is_missing(orig_val):
        return "missing " + str(name)
    if is_missing(orig_val_closest):
        return "not missing " + str(name)
    if self.catvar is not None and name in set(cat_cols):
        if orig_val != orig_val_closest:
            return f"{name} being '{orig_val}' (instead of '{orig_val_closest}')"
        return "the same value of " + str(name)
    if float(orig_val) > float(orig_val_closest):
        return "higher " + str(name)
    if float(orig_val) < float(orig_val_closest):
        return "lower " + str(name)
    return "the same " + str(name)


def extreme_table(self, ctx):
    """Print the lowest / requested / highest comparison and the sentence on the aimed extreme."""
    highest, lowest = ctx.highest, ctx.lowest
    present = [side for side in (highest, lowest) if side.present]
    if not present:
        return
    if len(present) == 2:
        lead, second = (highest, lowest) if ctx.aim == "increase" else (lowest, highest)
    else:
        lead, second = present[0], None
    ix_sorted, k = joint_selection(
        lead.value_list_float, None if second is None else second.value_list_float,
        lead.contributions, None if second is None else second.contributions,
        ctx.prop_explained)
    num_left_out = ctx.p - k
    others = num_left_out > 1

    names = [ctx.colnamesX_noInt[i] for i in ix_sorted[:k]]
    requested = [ctx.orig_val_list_noPred[i] for i in ix_sorted[:k]]
    if others:
        names.append(f"{num_left_out} other factors")
        requested.append("")
    names.append("Prediction")
    requested.append(self._smart_round_str(ctx.pred))
    untruncated_row = ctx.pred_truncated or lowest.truncated or highest.truncated
    if untruncated_row:
        names.append("Prediction (w/o truncation)")
        requested.append(self._smart_round_str(ctx.pred_UNtruncated if ctx.pred_truncated
                                               else ctx.pred))

    columns, labels = [], []
    if lowest.present:
        deltas, values = _side_columns(self, ctx, lowest, ix_sorted, k, others, untruncated_row)
        columns += [deltas, values]
        labels += ["∆Prediction", "Low"]
    columns.append(requested)
    labels.append("Requested")
    if highest.present:
        deltas, values = _side_columns(self, ctx, highest, ix_sorted, k, others, untruncated_row)
        columns += [values, deltas]
        labels += ["High", "∆Prediction"]
    ctx.extreme_profiles_df = pd.DataFrame(list(zip(*columns)), index=names, columns=labels)
    if ctx.mode != "summary":
        print()
        print(ctx.extreme_profiles_df.to_string())
    _sentence(self, ctx, ix_sorted, k)


def _sentence(self, ctx, ix_sorted, k):
    if ctx.aim == "increase" and ctx.highest.present:
        side, action, holds_back = ctx.highest, "reduced", (lambda d: d < 0)
    elif ctx.aim == "decrease" and ctx.lowest.present:
        side, action, holds_back = ctx.lowest, "increased", (lambda d: d > 0)
    else:
        return
    shown = ix_sorted[:k]
    deltas = [float(side.value_list_float[i]) for i in shown]
    names = [ctx.colnamesX_noInt[i] for i in shown]
    feat_delta_name = []
    relevant_diff_sum = 0.0
    for name, i, delta in zip(names, shown, deltas):
        if holds_back(delta):
            feat_delta_name.append(descriptor(self, name, ctx.x_array[i], side.x_array_closest[i],
                                              ctx.cat_cols))
            relevant_diff_sum += delta
    print()
    if ctx.mode == "summary" and ctx.num_decoded_levels_to_report == 0:
        print()
    n = len(feat_delta_name)
    opener = (ctx.intro_sec4 + " Compared to the profile with the " + side.label
              + " prediction, ")
    ending = " " + action + " your prediction by " + self._smart_round_str(abs(relevant_diff_sum)) \
        + "."
    if side.delta == 0:
        print("Your requested profile already achieves the " + side.label + " prediction.")
    elif n in (1, 2):
        print(opener + join_serial(feat_delta_name) + ending)
    elif n >= 3:
        print(opener + "the combination of " + join_serial(feat_delta_name) + ending)
