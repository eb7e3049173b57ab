"""The closest training profile in the profile's leaf and the split of the prediction gap."""
import numpy as np
import pandas as pd

from quelm_free.explanation.query import as_number, float_row

TITLE_CLOSEST = "🔹 Closest Profile"
CLOSEST_FACTOR_CAP = 9


def leaf_betas(self, leaf, p):
    """The leaf model over all `p` features in unscaled encoded units, intercept first.

    Features outside the leaf's model get 0.
    """
    if self.scaling != "none" and leaf.keepRelasso:
        source = np.asarray(leaf.betas_orig, dtype=np.float64)
    else:
        source = np.asarray(leaf.betas, dtype=np.float64)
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
    ctx.curr_node = self._find_leaf_node(ctx.x_array)
    ctx.ref_leaf = ctx.curr_node.node_id
    leaf_mask = ctx.Node_ID == ctx.ref_leaf
    X_train_copy_leaf = ctx.X_train_copy[leaf_mask]

    ctx.pred_truncated = self._truncation_note("Your prediction", ctx.pred, ctx.curr_node, mode)
    if ctx.pred_truncated:
        ctx.pred_UNtruncated = as_number(self.predict(ctx.x_original, truncation=False))

    if getattr(self, "scaler_root", None) is not None:
        ctx.X_encoded_scaled = self.scaler_root.transform(ctx.X_encoded_noNAs)
        ctx.x_encoded_scaled = self.scaler_root.transform(ctx.x_encoded.reshape(1, -1))
    else:
        ctx.X_encoded_scaled = ctx.X_encoded_noNAs
        ctx.x_encoded_scaled = ctx.x_encoded
    distances = squared_distances(ctx.X_encoded_scaled[leaf_mask], ctx.x_encoded_scaled)
    position = closest_position(distances, _rows_equal(X_train_copy_leaf, ctx.x_array))
    ctx.x_array_closest = X_train_copy_leaf.iloc[position].to_numpy()

    ctx.pred_closest = as_number(self.predict(ctx.x_array_closest))
    ctx.pred_delta_closest = ctx.pred - ctx.pred_closest
    ctx.pred_closest_truncated = self._truncation_note(
        "The closest profile's prediction", ctx.pred_closest, ctx.curr_node, mode)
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

    ctx.betas = leaf_betas(self, ctx.curr_node, ctx.p)
    ctx.delta_feat_contributions = (
        ctx.betas[1:] * (np.asarray(ctx.x_encoded_noNAs, dtype=np.float64)
                         - np.asarray(ctx.x_encoded_closest_noNAs, dtype=np.float64))).ravel()

    sel = self._select_explained_factors(ctx.delta_feat_contributions, ctx.prop_explained,
                                         CLOSEST_FACTOR_CAP, ctx.aim, round_left_out=False,
                                         adverb_suffix=" ")
    ctx.k = sel.k
    ctx.top5_abs_feat_contrib_ix = sel.positions
    ctx.outside_top5_ix = sel.outside
    ctx.prop_left_out = sel.prop_left_out
    ctx.residual_contrib_perc = sel.residual_contrib_perc
    ctx.others_sum = sel.others_sum
    ctx.adverb = sel.adverb
    ctx.top5_abs_feat_contrib = ctx.delta_feat_contributions[sel.positions].tolist()
    ctx.top5_names = ctx.colnamesX_noInt[sel.positions].tolist()
    ctx.top5_orig_vals_closest = ctx.x_array_closest[sel.positions]
    ctx.top5_orig_vals = ctx.x_array[sel.positions]
    if sel.outside.size:
        ctx.top5_abs_feat_contrib.append(sel.others_sum)
        ctx.top5_names.append(sel.left_out_label)
