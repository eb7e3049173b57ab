"""Closest profile: the closest training profile in the profile's leaf, the split of the
prediction gap, and the comparison table with its closing sentence."""
from dataclasses import dataclass

import numpy as np
import pandas as pd

from quelm_free.contributions import shap_runs
from quelm_free.explanation.query import as_number, float_row, is_missing
from quelm_free.fitted import fitted_model

TITLE_CLOSEST = "🔹 Closest Profile"
CLOSEST_FACTOR_CAP = 9


def leaf_betas(self, leaf, p):
    """The leaf model over all `p` features in unscaled encoded units, intercept first.

    Features outside the leaf's model get 0.
    """
    if fitted_model(self).scaling != "none" and leaf.keepRelasso:
        source = np.asarray(leaf.betas_orig, dtype=np.float64)
    else:
        source = np.asarray(leaf.betas, dtype=np.float64)
    if source.size == p + 1:
        # The depth-0 root holds a slope for every feature already (0 where a
        # column left its model), whatever its non-constant columns.
        return source.copy()
    non_constant_ix = np.asarray(leaf.nc_ix if leaf.nc_ix is not None else [], dtype=int)
    if non_constant_ix.size == 0:
        return np.zeros(p + 1)
    if non_constant_ix.size < p:
        betas = np.zeros(p + 1)
        betas[0] = source[0]
        betas[non_constant_ix + 1] = source[1:]
        return betas
    return source.copy()


def squared_distances(rows, x):
    """Squared distance of every row of `rows` to `x`; a missing difference adds nothing."""
    diff = np.asarray(rows, dtype=np.float64) - np.asarray(x, dtype=np.float64).reshape(1, -1)
    return np.nansum(diff * diff, axis=1)


def closest_position(distances, rows_equal):
    """Position of the nearest row that differs from the profile.

    Rows are taken by ascending distance; rows equal to the profile are
    skipped unless every row is, and then the last in distance order wins.
    """
    order = np.argsort(distances, kind="stable")
    differing = ~np.asarray(rows_equal, dtype=bool)[order]
    return order[np.argmax(differing)] if differing.any() else order[-1]


def _rows_equal(table, x_array):
    # Value by value, by position; a missing value equals nothing, not even another one.
    rows = pd.DataFrame(table.to_numpy(dtype=object))
    return rows.eq(pd.Series(list(x_array), dtype=object), axis=1).all(axis=1).to_numpy()


def _encoded_row(self, x_array):
    if self.catvar is not None:
        return self.fitted_encoder.transform(x_array)
    return float_row(x_array)


@dataclass
class ClosestFactors:
    """The factors that explain the gap to the closest profile, kept whole for its table and
    sentence."""

    k: int                       # factors named
    residual_contrib_perc: float
    adverb: str                  # "entirely " or "mainly "
    top5_abs_feat_contrib: list  # signed contributions of the named factors (+ left-out sum)
    top5_names: list             # their names (+ left-out label); the table adds its rows
    top5_orig_vals_closest: np.ndarray  # the closest profile's raw values of the named factors
    top5_orig_vals: np.ndarray   # the profile's raw values of the named factors


def closest_profile(self, ctx):
    """Find the profile's closest training profile in its leaf and split the prediction gap."""
    mode = ctx.mode
    if mode != "summary":
        print()
        print(TITLE_CLOSEST)
        print("-" * len(TITLE_CLOSEST))
        print("This table compares the requested profile to the most similar one in the "
              "training data.")
        print("It shows how small differences in attributes affect the requested prediction.")

    ctx.Node_ID = self.df_Leaf_X_train_original_Y_Yhat.iloc[:, 0].to_numpy()
    ctx.profile_leaf = self._find_leaf_node(ctx.x_array)
    ctx.ref_leaf = ctx.profile_leaf.node_id
    leaf_mask = ctx.Node_ID == ctx.ref_leaf
    X_train_copy_leaf = ctx.X_train_copy[leaf_mask]

    ctx.pred_truncated = self._truncation_note("Your prediction", ctx.pred, ctx.profile_leaf,
                                               mode)
    if ctx.pred_truncated:
        ctx.pred_UNtruncated = as_number(self.predict(ctx.x_original, truncation=False))

    scaler = fitted_model(self).scaler_root
    if scaler is not None:
        ctx.X_encoded_scaled = scaler.transform(ctx.X_encoded_noNAs)
        ctx.x_encoded_scaled = scaler.transform(ctx.x_encoded.reshape(1, -1))
    else:
        ctx.X_encoded_scaled = ctx.X_encoded_noNAs
        ctx.x_encoded_scaled = ctx.x_encoded
    distances = squared_distances(ctx.X_encoded_scaled[leaf_mask], ctx.x_encoded_scaled)
    position = closest_position(distances, _rows_equal(X_train_copy_leaf, ctx.x_array))
    ctx.x_array_closest = X_train_copy_leaf.iloc[position].to_numpy()

    ctx.pred_closest = as_number(self.predict(ctx.x_array_closest))
    ctx.pred_delta_closest = ctx.pred - ctx.pred_closest
    ctx.pred_closest_truncated = self._truncation_note(
        "The closest profile's prediction", ctx.pred_closest, ctx.profile_leaf, mode)
    if ctx.pred_closest_truncated:
        ctx.pred_closest_UNtruncated = as_number(
            self.predict(ctx.x_array_closest, truncation=False))
    if ctx.pred_truncated or ctx.pred_closest_truncated:
        requested = ctx.pred_UNtruncated if ctx.pred_truncated else ctx.pred
        closest = ctx.pred_closest_UNtruncated if ctx.pred_closest_truncated else ctx.pred_closest
        ctx.pred_delta_closest_UNtruncated_float = requested - closest
        ctx.pred_delta_closest_UNtruncated = self._smart_round_str(
            ctx.pred_delta_closest_UNtruncated_float)

    ctx.x_encoded_closest = _encoded_row(self, ctx.x_array_closest)
    ctx.x_encoded_closest_noNAs = self._fill_NAs(ctx.x_encoded_closest) if ctx.NAs_present \
        else ctx.x_encoded_closest.copy()

    ctx.betas = leaf_betas(self, ctx.profile_leaf, ctx.p)
    ctx.delta_feat_contributions = (
        ctx.betas[1:] * (np.asarray(ctx.x_encoded_noNAs, dtype=np.float64)
                         - np.asarray(ctx.x_encoded_closest_noNAs, dtype=np.float64))).ravel()

    sel = self._select_explained_factors(ctx.delta_feat_contributions, ctx.prop_explained,
                                         CLOSEST_FACTOR_CAP, ctx.aim, round_left_out=False,
                                         adverb_suffix=" ")
    selected = ClosestFactors(
        k=sel.k, residual_contrib_perc=sel.residual_contrib_perc, adverb=sel.adverb,
        top5_abs_feat_contrib=ctx.delta_feat_contributions[sel.positions].tolist(),
        top5_names=ctx.colnamesX_noInt[sel.positions].tolist(),
        top5_orig_vals_closest=ctx.x_array_closest[sel.positions],
        top5_orig_vals=ctx.x_array[sel.positions])
    if sel.outside.size:
        selected.top5_abs_feat_contrib.append(sel.others_sum)
        selected.top5_names.append(sel.left_out_label)
    ctx.closest = selected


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
    sel = ctx.closest
    requested, closest, effects = [], [], []
    for j in range(len(sel.top5_names)):
        value = self._smart_round_str(sel.top5_abs_feat_contrib[j])
        if j < sel.k:
            closest.append(_value_text(self, sel.top5_orig_vals_closest[j]))
            requested.append(_value_text(self, sel.top5_orig_vals[j]))
        else:
            requested.append("")
            closest.append("")
            if sel.residual_contrib_perc > 0:
                value += f" ({round(sel.residual_contrib_perc)}%)"
        effects.append(self._color_shap(value, ctx.aim))
    sel.top5_names.append("Prediction")
    requested.append(self._smart_round_str(ctx.pred))
    closest.append(self._smart_round_str(ctx.pred_closest))
    effects.append(self._color_shap(self._smart_round_str(ctx.pred_delta_closest), ctx.aim))
    ctx.trunc_explainer = ""
    if ctx.pred_truncated or ctx.pred_closest_truncated:
        sel.top5_names.append("Prediction (w/o truncation)")
        if np.sign(ctx.pred_delta_closest) != \
                np.sign(ctx.pred_delta_closest_UNtruncated_float):
            ctx.trunc_explainer = ", if we ignore prediction truncation"
        requested.append(self._smart_round_str(
            ctx.pred_UNtruncated if ctx.pred_truncated else ctx.pred))
        closest.append(self._smart_round_str(
            ctx.pred_closest_UNtruncated if ctx.pred_closest_truncated else ctx.pred_closest))
        effects.append(self._color_shap(ctx.pred_delta_closest_UNtruncated, ctx.aim))
    ctx.value_list = effects
    ctx.closest_profile_df = pd.DataFrame(
        {"Requested": requested, "Closest": closest, "Effect": effects}, index=sel.top5_names)


def closest_report(self, ctx):
    """Print the closest-profile table and the sentence on the gap between the two predictions."""
    _table(self, ctx)
    sel = ctx.closest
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
        self, sel.top5_names[:sel.k], sel.top5_orig_vals, sel.top5_orig_vals_closest,
        ctx.value_list[:sel.k], relevant_sign, ctx.cat_cols)
    qualifier, qualifier2 = gap_qualifiers(self, pred, pred_closest)

    print()
    if pred_delta == 0:
        print("The closest profile, despite not being identical to the requested profile, is "
              "close enough to warrant the same prediction.")
    else:
        qualifier0 = " (" + self._smart_round_str(pred) + ")" \
            if ctx.mode != "summary" or not shap_runs(ctx.p) else ""
        factors_text = join_with_or(phrases)
        changes_text = join_with_or(changes) if changes else None
        closest_text = ("than that of its closest profile (" + self._smart_round_str(pred_closest)
                        + ")" + ctx.trunc_explainer + ".")
        on_aim_side = (pred_delta > 0 and ctx.aim == "increase") or \
            (pred_delta < 0 and ctx.aim == "decrease")
        if on_aim_side and not changes:
            print(ctx.intro_sec2 + qualifier0 + " already is " + pred_delta_w + " " + closest_text
                  + " This difference is " + sel.adverb + "explained by " + factors_text
                  + ".")
        elif on_aim_side:
            print(ctx.intro_sec2 + qualifier0 + " already is " + pred_delta_w + " " + closest_text
                  + " It could be even " + pred_delta_w + " if " + changes_text + ".")
        elif changes:
            print(ctx.intro_sec2 + qualifier0 + " is " + qualifier + pred_delta_w + " "
                  + qualifier2 + closest_text + " This gap could be reduced if "
                  + changes_text + ".")
    ctx.pred_model = as_number(self.predict(ctx.x_original))
