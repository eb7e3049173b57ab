"""Extremes: the training profiles with the lowest and the highest fitted values, set against
the profile, and the extreme-profiles table with the sentence on what holds the prediction back.

Each end of the fitted values is one `ExtremeSide`; `extremes` leaves them on
the context as `ctx.lowest` and `ctx.highest` (with `ctx.minPred`,
`ctx.maxPred`, their truncation flags, `ctx.min_present`, `ctx.max_present`
and `ctx.shap_mode`) for the extreme-profiles table.
"""
from dataclasses import dataclass, field

import numpy as np
import pandas as pd

from quelm_free.contributions import evaluate, one_row_table, walk_factors
from quelm_free.explanation.closest import squared_distances
from quelm_free.explanation.query import is_missing
from quelm_free.explanation.wording import join_serial
from quelm_free.fitted import fitted_model

TITLE_EXTREMES = "🔹 Where this Profile Stands"


@dataclass
class ExtremeSide:
    """One end of the fitted training values and what the report says about it."""

    label: str                     # "highest" or "lowest"
    extreme: float                 # maxPred / minPred
    all_ix: np.ndarray             # rows holding that fitted value, ascending
    closest_ix: int = -1           # the representative row
    leaf_id: object = None         # its leaf's node_id
    truncated: bool = False        # the extreme sits on a bound of that leaf or of the model
    untruncated: float = None      # its prediction without truncation (when truncated)
    delta: float = None            # pred - extreme
    delta_untruncated_float: float = None  # the same without truncation (when either is truncated)
    delta_untruncated: str = None  # its text
    x_array_closest: np.ndarray = None      # the row's raw values
    x_encoded_closest: np.ndarray = None    # encoded, missing values kept
    x_encoded_closest_noNAs: np.ndarray = None
    shap_vals_closest: np.ndarray = None    # its SHAP values (row in another leaf)
    present: bool = False          # contributions could be computed
    contributions: np.ndarray = None        # per feature, share of `delta`
    orig_val_list_closest: list = field(default_factory=list)  # value texts, then the extreme
    value_list: list = field(default_factory=list)        # marked contributions, then the delta
    value_list_float: list = field(default_factory=list)  # plain texts of the same
    delta_compact: str = None      # the marked delta
    delta_str: str = None          # the plain delta


def extreme_rows(y_pred):
    """(minPred, its rows, maxPred, its rows) of the fitted values, missing values skipped."""
    y_pred = np.asarray(y_pred, dtype=np.float64)
    minPred, maxPred = float(np.nanmin(y_pred)), float(np.nanmax(y_pred))
    return minPred, np.flatnonzero(y_pred == minPred), maxPred, np.flatnonzero(y_pred == maxPred)


def representative_row(all_ix, X_encoded_scaled, x_encoded_scaled):
    """The row of `all_ix` nearest to the profile in scaled encoded space (earliest on ties).

    A difference that is missing adds nothing to a distance.
    """
    if len(all_ix) == 1:
        return int(all_ix[0])
    dists = squared_distances(np.asarray(X_encoded_scaled)[all_ix], x_encoded_scaled)
    return int(all_ix[int(np.argmin(dists))])


def node_with_id(root, node_id):
    """The node of the tree below `root` whose `node_id` is `node_id`."""
    stack = [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        if node.node_id == node_id:
            return node
        stack.extend((node.right, node.left))
    raise LookupError(f"The tree has no node with id {node_id}.")


def marked_difference(self, delta, aim):
    """The prediction difference as text with its sign and colour mark (numeric sign test)."""
    text = self._smart_round_str(delta)
    if delta > 0:
        return "+" + text + (" 🟢" if aim == "increase" else " 🔴")
    if delta < 0:
        return text + (" 🔴" if aim == "increase" else " 🟢")
    return text + " 🟡"


def value_text(self, value):
    """A profile value as a table cell: "missing", or its rounded text."""
    return "missing" if is_missing(value) else self._smart_round_str(value)


def _leaf_of_row(self, ctx, side):
    if side.leaf_id == ctx.ref_leaf:
        return ctx.curr_node
    return node_with_id(fitted_model(self).root, side.leaf_id)


def _contributions(self, ctx, side):
    """Per-feature split of `pred` minus the extreme, or None when it cannot be made.

    A row in the profile's leaf shares its model, so each feature contributes
    slope times difference; a row in another leaf is split by the difference
    of the two rows' SHAP values, when SHAP values exist.
    """
    if side.leaf_id == ctx.ref_leaf:
        return (ctx.betas[1:] * (np.asarray(ctx.x_encoded_noNAs, dtype=np.float64)
                                 - side.x_encoded_closest_noNAs)).ravel(), False
    if hasattr(ctx, "explainer"):
        xShap = one_row_table(side.x_encoded_closest, ctx.colnamesX_noInt)
        shap_values = evaluate(ctx.explainer, xShap.astype(float))
        side.shap_vals_closest = np.asarray(shap_values.values[0], dtype=np.float64)
        return np.asarray(ctx.shap_vals, dtype=np.float64) - side.shap_vals_closest, True
    return None, False


def side_texts(self, ctx, side):
    """The side's value, contribution and difference texts, one per feature, then the prediction."""
    for j in range(ctx.p):
        value = float(side.contributions[j])
        side.orig_val_list_closest.append(value_text(self, side.x_array_closest[j]))
        side.value_list_float.append(self._smart_round_str(value, use_compact=False))
        side.value_list.append(self._color_shap(self._smart_round_str(value), ctx.aim))
    side.orig_val_list_closest.append(self._smart_round_str(side.extreme))
    side.delta_compact = marked_difference(self, side.delta, ctx.aim)
    side.delta_str = self._smart_round_str(side.delta, use_compact=False)
    side.value_list.append(side.delta_compact)
    side.value_list_float.append(side.delta_str)


def extremes(self, ctx):
    """Find the extreme training profiles and split the prediction's distance to each."""
    report = ctx.mode != "summary"
    if report:
        print(TITLE_EXTREMES)
        print("-" * len(TITLE_EXTREMES))
        print("This table compares your profile to others with the lowest and highest "
              "predictions.")
        print("It shows which factors may drive extreme outcomes. Note: ∆Prediction = Requested "
              "- (Low or High).")

    ctx.y_pred = self.df_Leaf_X_train_original_Y_Yhat.iloc[:, -1].to_numpy(dtype=np.float64)
    minPred, min_ix, maxPred, max_ix = extreme_rows(ctx.y_pred)
    highest = ExtremeSide("highest", maxPred, max_ix)
    lowest = ExtremeSide("lowest", minPred, min_ix)
    for side in (highest, lowest):
        side.closest_ix = representative_row(side.all_ix, ctx.X_encoded_scaled,
                                             ctx.x_encoded_scaled)
        side.x_array_closest = ctx.X_train_copy.iloc[side.closest_ix].to_numpy()
        side.leaf_id = ctx.Node_ID[side.closest_ix]
        # The training tables hold every row already encoded and filled.
        side.x_encoded_closest = np.asarray(ctx.X_encoded[side.closest_ix], dtype=np.float64)
        side.x_encoded_closest_noNAs = np.asarray(ctx.X_encoded_noNAs[side.closest_ix],
                                                  dtype=np.float64)
    # A fitted value is clipped by its own leaf's bounds: test those of the row's leaf.
    lowest.truncated = self._truncation_note("The lowest prediction", minPred,
                                             _leaf_of_row(self, ctx, lowest), ctx.mode)
    highest.truncated = self._truncation_note("The highest prediction", maxPred,
                                              _leaf_of_row(self, ctx, highest), ctx.mode)
    _untruncated(self, ctx, (highest, lowest))

    ctx.shap_mode = False
    for side in (highest, lowest):
        side.delta = ctx.pred_model - side.extreme
        side.contributions, used_shap = _contributions(self, ctx, side)
        ctx.shap_mode = ctx.shap_mode or used_shap
        side.present = side.contributions is not None
        if not side.present:
            if report:
                print(f"\n⚠️ Profile with {side.label} prediction falls in a different leaf, and "
                      "the number of features exceeds 250, more than what SHAP explainer can "
                      "handle.")
            continue
        side_texts(self, ctx, side)

    ctx.highest, ctx.lowest = highest, lowest
    ctx.maxPred, ctx.minPred = maxPred, minPred
    ctx.max_present, ctx.min_present = highest.present, lowest.present
    ctx.orig_val_list_noPred = [value_text(self, v) for v in ctx.x_array[:ctx.p]]


def _untruncated(self, ctx, sides):
    """Predictions and differences without truncation, the truncated rows in one batch."""
    truncated = [side for side in sides if side.truncated]
    if truncated:
        rows = np.vstack([side.x_encoded_closest for side in truncated])
        for side, value in zip(truncated, self._predict2(rows, truncation=False)):
            side.untruncated = float(value)
    for side in sides:
        if not (ctx.pred_truncated or side.truncated):
            continue
        requested = ctx.pred_UNtruncated if ctx.pred_truncated else ctx.pred_model
        extreme = side.untruncated if side.truncated else side.extreme
        side.delta_untruncated_float = requested - extreme
        side.delta_untruncated = self._smart_round_str(side.delta_untruncated_float)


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
    requested.append(self._smart_round_str(ctx.pred_model))
    untruncated_row = ctx.pred_truncated or lowest.truncated or highest.truncated
    if untruncated_row:
        names.append("Prediction (w/o truncation)")
        requested.append(self._smart_round_str(ctx.pred_UNtruncated if ctx.pred_truncated
                                               else ctx.pred_model))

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
