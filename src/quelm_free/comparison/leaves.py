"""Leaves and predictions of the two profiles, truncation notes, the first leaf's coefficients."""
import numpy as np

from quelm_free.comparison.headers import section_header
from quelm_free.fitted import fitted_model

_TRUNCATION_NOTES = (
    ("y_LB", "user-defined lower bound of ", "."),
    ("y_UB", "user-defined upper bound of ", "."),
    ("Ymin_root", "training minimum (", ")."),
    ("Ymax_root", "training maximum (", ")."),
    ("yLB", "calculated leaf lower bound (", ")."),
    ("yUB", "calculated leaf upper bound (", ")."),
)


def _number(value):
    return float(np.asarray(value, dtype=float).ravel()[0])


def linear_weight(self, node):
    """Weight that prediction gives a leaf's linear part: 1 − `Fpval` when it blends with the mean.

    Mirrors the prediction rule: a depth-0 model never blends; a leaf without
    slopes counts its p-value as 1; a leaf without residual degrees of
    freedom is not blended.
    """
    model = fitted_model(self)
    if model.is_root_model:
        return 1.0
    p_true = float(node.p_true)
    if p_true == 0:
        return 0.0 if 1.0 > model.gamma else 1.0
    fpval = float(node.Fpval)
    if fpval > model.gamma and float(node.n) - p_true - 1.0 > 0:
        return 1.0 - fpval
    return 1.0


def _truncation(self, ctx, pred, node, who):
    """Whether `pred` lies on one of the bounds, printing the first bound's note outside summary."""
    model = fitted_model(self)
    # A constant target's value is every bound training gives it, and no
    # prediction is moved there: only the caller's bounds can truncate.
    notes = _TRUNCATION_NOTES[:2] if model.Ymin_root == model.Ymax_root else _TRUNCATION_NOTES
    for attr, text, closing in notes:
        owner = node if attr in ("yLB", "yUB") else model
        bound = getattr(owner, attr)
        if pred == bound:
            if ctx.mode != "summary":
                print(f"ℹ️ The {who} profile's prediction was truncated at the {text}"
                      f"{self._smart_round_str(bound)}{closing}")
            return True
    return False


def full_coefficients(self, node, p):
    """The leaf's model as p + 1 unscaled coefficients: intercept, then one per feature."""
    nc_ix = np.asarray(node.nc_ix if node.nc_ix is not None else [], dtype=int)
    use_orig = fitted_model(self).scaling != "none" and node.keepRelasso
    betas = np.asarray(node.betas_orig if use_orig else node.betas, dtype=float).ravel()
    if betas.size == p + 1:
        return betas  # the depth-0 root's, one slope per feature already
    if len(nc_ix) == 0:
        return np.zeros(p + 1)
    if len(nc_ix) < p:
        full = np.zeros(p + 1)
        full[nc_ix + 1] = betas[1:]
        full[0] = betas[0]
        return full
    return betas


def leaves_section(self, ctx):
    if ctx.mode != "summary":
        section_header("🔸 Prediction Difference Analysis",
                       "In this section we compare head-to-head the two requested profiles and "
                       "relate them to their predictions.",
                       "The table below shows how their differences in attributes affect their "
                       "model predictions.")
    ctx.node_x1 = self._find_leaf_node(ctx.x1_array)
    ctx.leaf_x1 = ctx.node_x1.node_id
    ctx.node_x2 = self._find_leaf_node(ctx.x2_array)
    ctx.leaf_x2 = ctx.node_x2.node_id
    ctx.pred_x1 = _number(self.predict(ctx.x1_array))
    ctx.pred_x2 = _number(self.predict(ctx.x2_array))
    ctx.pred_delta = ctx.pred_x1 - ctx.pred_x2
    ctx.pred_x1_truncated = _truncation(self, ctx, ctx.pred_x1, ctx.node_x1, "first")
    ctx.pred_x1_UNtruncated = _number(self.predict(ctx.x1_array, truncation=False)) \
        if ctx.pred_x1_truncated else None
    ctx.pred_x2_truncated = _truncation(self, ctx, ctx.pred_x2, ctx.node_x2, "second")
    ctx.pred_x2_UNtruncated = _number(self.predict(ctx.x2_array, truncation=False)) \
        if ctx.pred_x2_truncated else None
    ctx.pred_delta_UNtruncated_float = None
    if ctx.pred_x1_truncated or ctx.pred_x2_truncated:
        un1 = ctx.pred_x1_UNtruncated if ctx.pred_x1_truncated else ctx.pred_x1
        un2 = ctx.pred_x2_UNtruncated if ctx.pred_x2_truncated else ctx.pred_x2
        ctx.pred_delta_UNtruncated_float = un1 - un2
        ctx.pred_delta_UNtruncated = self._smart_round_str(ctx.pred_delta_UNtruncated_float)
    ctx.betas_x1 = full_coefficients(self, ctx.node_x1, ctx.p)
