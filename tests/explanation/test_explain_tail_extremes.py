import importlib

import numpy as np
import pytest

from quelm_free import QUELM
from quelm_free.contributions import evaluate, one_row_table
from quelm_free.explanation.extremes import (extreme_rows, extremes, marked_difference,
                                             node_with_id, representative_row)

explain_module = importlib.import_module("quelm_free.explanation.explain")

WARNING = ("⚠️ Profile with {} prediction falls in a different leaf, and the number of features "
           "exceeds 250, more than what SHAP explainer can handle.")


def _context(model, x, monkeypatch, mode="report", aim="increase"):
    """The context the first sections of `explain` hand to the later ones."""
    seen = []
    with monkeypatch.context() as patch:
        patch.setattr(explain_module, "run_tail", lambda self, ctx: seen.append(ctx))
        model.explain(x, mode=mode, aim=aim)
    ctx, = seen
    # The leaf the decision path hands on: the end of the profile's walk, its own leaf.
    ctx.curr_node = ctx.profile_leaf
    return ctx


def _row_in(model, X, wanted, avoided=()):
    """Position of a training row whose leaf is `wanted` (or any leaf) and not in `avoided`."""
    leaves = model.df_Leaf_X_train_original_Y_Yhat.iloc[:, 0].to_numpy()
    for i, leaf in enumerate(leaves):
        if (wanted is None or leaf == wanted) and leaf not in avoided:
            return i
    pytest.skip("no such row")


def _extreme_leaves(model):
    table = model.df_Leaf_X_train_original_Y_Yhat
    y_pred = table.iloc[:, -1].to_numpy()
    return table.iloc[np.argmin(y_pred), 0], table.iloc[np.argmax(y_pred), 0]


def test_extreme_rows_and_representative():
    y_pred = [3.0, np.nan, 1.0, 3.0, 1.0, 3.0]
    minPred, min_ix, maxPred, max_ix = extreme_rows(y_pred)
    assert (minPred, maxPred) == (1.0, 3.0)
    assert list(min_ix) == [2, 4] and list(max_ix) == [0, 3, 5]
    X = np.array([[0.0, 5.0], [9.0, 9.0], [9.0, 9.0], [1.0, 0.0], [9.0, 9.0], [0.0, 1.0]])
    # Rows 3 and 5 lie at the same distance: the earlier wins.
    assert representative_row(max_ix, X, np.array([0.0, 0.0])) == 3
    # A missing profile value adds nothing: only the first column counts.
    assert representative_row(max_ix, X, np.array([0.5, np.nan])) == 0
    assert representative_row(np.array([4]), X, np.array([0.0, 0.0])) == 4


@pytest.mark.parametrize("delta, aim, text", [
    (2.5, "increase", "+2.50 🟢"), (2.5, "decrease", "+2.50 🔴"),
    (-2.5, "increase", "-2.50 🔴"), (-2.5, "decrease", "-2.50 🟢"),
    (0.0, "increase", "0 🟡"), (np.nan, "decrease", "nan 🟡"),
])
def test_marked_difference(delta, aim, text):
    assert marked_difference(QUELM(), delta, aim) == text


@pytest.mark.parametrize("mode", ["report", "summary"])
def test_contributions_split_the_difference_to_each_extreme(mixed, monkeypatch, capsys, mode):
    model, X = mixed
    low_leaf, high_leaf = _extreme_leaves(model)
    # The profile shares its leaf with the lowest row, not with the highest.
    i = _row_in(model, X, low_leaf, avoided=[high_leaf])
    ctx = _context(model, X.iloc[i], monkeypatch, mode=mode)
    capsys.readouterr()
    extremes(model, ctx)
    out = capsys.readouterr().out
    if mode == "report":
        assert out.startswith(
            "🔹 Where this Profile Stands\n" + "-" * 27 + "\nThis table compares ")
    else:
        assert out == ""
    y_pred = model.df_Leaf_X_train_original_Y_Yhat.iloc[:, -1].to_numpy()
    low, high = ctx.lowest, ctx.highest
    assert (ctx.minPred, ctx.maxPred) == (y_pred.min(), y_pred.max())
    assert y_pred[low.closest_ix] == ctx.minPred and y_pred[high.closest_ix] == ctx.maxPred

    # Same leaf: the leaf's slopes times the difference of the filled encoded rows.
    expected = ctx.betas[1:] * (np.ravel(ctx.x_encoded_noNAs) - ctx.X_encoded_noNAs[low.closest_ix])
    np.testing.assert_allclose(low.contributions, expected)
    # Another leaf: the difference of the two rows' SHAP values from the same explainer,
    # which add up to the difference of the predictions.
    row = one_row_table(ctx.X_encoded[high.closest_ix], ctx.colnamesX_noInt).astype(float)
    np.testing.assert_allclose(high.contributions,
                               ctx.shap_vals - evaluate(ctx.explainer, row).values[0])
    np.testing.assert_allclose(high.contributions.sum(), ctx.pred_model - ctx.maxPred, atol=1e-8)
    assert ctx.shap_mode and ctx.max_present and ctx.min_present

    for side in (low, high):
        assert len(side.value_list) == len(side.value_list_float) == ctx.p + 1
        np.testing.assert_allclose([float(t) for t in side.value_list_float[:-1]],
                                   side.contributions, atol=0.006)
        assert side.value_list[-1] == marked_difference(model, ctx.pred_model - side.extreme,
                                                        "increase")
        assert side.orig_val_list_closest[-1] == model._smart_round_str(side.extreme)
        raw = X.iloc[side.closest_ix].to_numpy()
        assert side.orig_val_list_closest[:-1] == [
            "missing" if isinstance(v, float) and np.isnan(v) else model._smart_round_str(v)
            for v in raw]


def test_without_shap_values_a_row_in_another_leaf_is_left_out(mixed, monkeypatch, capsys):
    model, X = mixed
    low_leaf, high_leaf = _extreme_leaves(model)
    i = _row_in(model, X, None, avoided=[low_leaf, high_leaf])
    ctx = _context(model, X.iloc[i], monkeypatch)
    # As with 250 features or more: the SHAP sections left no explainer.
    del ctx.explainer
    capsys.readouterr()
    extremes(model, ctx)
    out = capsys.readouterr().out
    assert out.endswith("\n\n" + WARNING.format("highest") + "\n\n" + WARNING.format("lowest")
                        + "\n")
    assert not ctx.max_present and not ctx.min_present and not ctx.shap_mode


def test_extreme_truncation_is_tested_against_its_own_leaf(mixed, monkeypatch, capsys):
    model, X = mixed
    low_leaf, high_leaf = _extreme_leaves(model)
    i = _row_in(model, X, None, avoided=[low_leaf])
    ctx = _context(model, X.iloc[i], monkeypatch)
    minPred = float(model.df_Leaf_X_train_original_Y_Yhat.iloc[:, -1].min())
    capsys.readouterr()
    with monkeypatch.context() as patch:
        # The requested leaf's bound coincides with the lowest fitted value: no note.
        patch.setattr(ctx.curr_node, "yLB", minPred)
        extremes(model, ctx)
    assert "The lowest prediction was truncated" not in capsys.readouterr().out
    assert ctx.lowest.truncated is False and ctx.lowest.untruncated is None

    own_leaf = node_with_id(model.root, ctx.lowest.leaf_id)
    with monkeypatch.context() as patch:
        # The lowest row's own leaf clips at that value: truncated, and predicted without it.
        patch.setattr(own_leaf, "yLB", minPred)
        extremes(model, ctx)
    assert ("ℹ️ The lowest prediction was truncated at the calculated leaf lower bound ("
            + model._smart_round_str(minPred) + ").") in capsys.readouterr().out
    low = ctx.lowest
    row = ctx.X_encoded[low.closest_ix].reshape(1, -1)
    assert low.truncated and low.untruncated == model._predict2(row, truncation=False)[0]
    assert low.delta_untruncated_float == pytest.approx(ctx.pred_model - low.untruncated)
