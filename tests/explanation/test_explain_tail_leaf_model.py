import types

import numpy as np
import pandas as pd
import pytest

from by_hand import with_model
from quelm_free import QUELM
from quelm_free.explanation.context import ExplainContext
from quelm_free.explanation.leaf_factors import leaf_factors
from quelm_free.explanation.leaf_narrative import leaf_narrative
from quelm_free.node import Node

NAMES = ["a", "b", "c", "d", "e", "f", "g", "h"]
TABLES = {
    "b": pd.DataFrame({"Original Value": ["lo", "hi", "mid"], "Encoded Value": [1.0, 9.0, 5.0]}),
    "g": pd.DataFrame({"Original Value": ["q", "p"], "Encoded Value": [2.0, -1.0]}),
}


def _model(p, scaling="none", catvar=None, depth=1):
    model = with_model(QUELM(scaling=scaling, max_depth=depth))
    model.colnamesX = pd.Index(NAMES[:p])
    model.catvar = catvar
    model.stat_vals = [0.0] * (p - len(catvar or []))
    model.nameY = "y"
    model.tree_depth = depth
    model.fitted_encoder = types.SimpleNamespace(encoding_tables=TABLES)
    return model


def _leaf(p, nc_ix, betas, betas_orig=None, keep=True, n=40):
    X = np.random.default_rng(4).normal(size=(n, p))
    X[0, 0] = np.nan
    return Node(X_node=X, nc_ix=np.array(nc_ix, dtype=int), betas=np.array(betas, dtype=float),
                betas_orig=None if betas_orig is None else np.array(betas_orig, dtype=float),
                keepRelasso=keep, ybar=12.3456, n=n, SSE=3.0)


def _ctx(model, leaf, mode="report", aim="increase"):
    catvar = model.catvar or []
    return ExplainContext(mode=mode, aim=aim, rnd=2, colnamesX=list(model.colnamesX),
                          cat_cols=np.array([NAMES[c] for c in catvar], dtype=object) if catvar
                          else [], curr_node=leaf)


@pytest.mark.parametrize("aim, texts", [
    ("increase", ["Higher b is associated with higher values of y ✅",
                  "Lower c is associated with higher values of y ✅"]),
    ("decrease", ["Lower b is associated with lower values of y ✅",
                  "Higher c is associated with lower values of y ✅"]),
])
def test_nonzero_slopes_ranked_by_size_with_their_meaning_for_the_aim(capsys, aim, texts):
    model = _model(3)
    ctx = _ctx(model, _leaf(3, [0, 1, 2], [1.0, 0.0, 2.0, -1.0]), aim=aim)
    leaf_factors(model, ctx)
    assert list(ctx.sec3_df.index) == ["b", "c"]
    assert list(ctx.sec3_df["Association"]) == ["Direct", "Inverse"]
    assert list(ctx.sec3_df["What this means for you"]) == texts
    assert capsys.readouterr().out == (" Key factors in this group, ranked by importance:\n\n"
                                       + ctx.sec3_df.to_string() + "\n")
    assert ctx.zero_relevant_factors is False
    assert (ctx.pos_betas_ix, ctx.neg_betas_ix) == ([0], [1])


@pytest.mark.parametrize("scaling, keep, table_betas", [
    ("robs", True, [0.0, 1.0, -3.0]),    # a model on scaled columns: its unscaled form
    ("robs", False, [0.0, 5.0, -0.5]),   # a least-squares leaf: its own slopes
    ("none", True, [0.0, 5.0, -0.5]),
])
def test_ranking_by_the_model_slopes_and_table_in_original_units(monkeypatch, scaling, keep,
                                                                  table_betas):
    model = _model(3, scaling=scaling, depth=0)
    passed = []
    monkeypatch.setattr(QUELM, "_make_coef_summary_table",
                        lambda self, nc, X, names, betas, *rest: passed.append(list(betas)))
    leaf = _leaf(3, [0, 2], [0.0, 5.0, -0.5], betas_orig=[0.0, 1.0, -3.0], keep=keep)
    ctx = _ctx(model, leaf, mode="summary")
    leaf_factors(model, ctx)
    # The slopes on scaled columns rank even where the unscaled ones order otherwise.
    assert list(ctx.sec3_df.index) == ["a", "c"]
    assert list(ctx.sec3_df["Association"]) == ["Direct", "Inverse"]
    assert passed == [table_betas]


def test_depth_zero_title_has_no_leading_blank(capsys):
    model = _model(2, depth=0)
    leaf_factors(model, _ctx(model, _leaf(2, [0, 1], [0.0, 1.0, 2.0])))
    assert capsys.readouterr().out.startswith("Key factors, ranked by importance:\n\n")


@pytest.mark.parametrize("aim, slope, category", [
    ("increase", 2.0, "hi"), ("increase", -2.0, "lo"),
    ("decrease", 2.0, "lo"), ("decrease", -2.0, "hi"),
])
def test_categorical_factor_reports_the_category_by_aim_and_sign(aim, slope, category):
    model = _model(2, catvar=[1])
    ctx = _ctx(model, _leaf(2, [0, 1], [0.0, 0.5, slope]), aim=aim, mode="summary")
    leaf_factors(model, ctx)
    word = "higher" if aim == "increase" else "lower"
    assert ctx.sec3_df.loc["b", "What this means for you"] == \
        f"Category '{category}' is associated with {word} values of y ✅"
    assert (ctx.catval_names_to_report, ctx.decoded_levels_to_report) == (["b"], [category])


def test_detailed_shows_five_factors_and_every_nonzero_categorical_encoding(capsys):
    # b and g are categorical with nonzero slopes too small to be ranked.
    model = _model(8, catvar=[6, 1])
    slopes = [7.0, 0.1, 6.0, 5.0, 4.0, 3.0, 2.0, 0.0]
    ctx = _ctx(model, _leaf(8, range(8), [1.0] + slopes), mode="detailed")
    leaf_factors(model, ctx)
    out = capsys.readouterr().out
    assert list(ctx.sec3_df.index) == ["a", "c", "d", "e", "f"]
    assert ctx.num_catvars_in_sum_table == 2
    assert "\nShowing destandardized regression coefficients\n" in out
    assert "[Intercept]" in out
    g_table = out.index("Target encoding for categorical variable: g\n")
    b_table = out.index("Target encoding for categorical variable: b\n")
    assert g_table < b_table    # the order of catvar, not of the ranking
    sorted_b = TABLES["b"].sort_values("Encoded Value").to_string(index=False)
    assert out[b_table:].split("\n", 1)[1].startswith(sorted_b)


def test_estimates_only_leaf_still_gets_its_encoding_tables(capsys, monkeypatch):
    model = _model(2, catvar=[1])
    calls = []

    def estimates_only(self, *args):
        calls.append(args[-1])
        print("Note: as n ≤ p_nonzero, only (nonzero) beta estimates are provided")

    monkeypatch.setattr(QUELM, "_make_coef_summary_table", estimates_only)
    ctx = _ctx(model, _leaf(2, [0, 1], [0.0, 1.0, 2.0], n=2), mode="detailed")
    leaf_factors(model, ctx)
    assert calls == [True] and ctx.num_catvars_in_sum_table == 1
    assert "Target encoding for categorical variable: b\n" in capsys.readouterr().out


def test_summary_builds_the_coefficient_table_silently(capsys, monkeypatch):
    model = _model(3)
    seen = []
    real = QUELM._make_coef_summary_table

    def spy(self, non_constant_ix, X_leaf_nc_ix, colnamesX, betas, node, rnd, print_table):
        seen.append((list(non_constant_ix), X_leaf_nc_ix.shape, list(betas), print_table))
        return real(self, non_constant_ix, X_leaf_nc_ix, colnamesX, betas, node, rnd,
                    print_table)

    monkeypatch.setattr(QUELM, "_make_coef_summary_table", spy)
    ctx = _ctx(model, _leaf(3, [0, 2], [1.0, 2.0, -1.0]), mode="summary")
    leaf_factors(model, ctx)
    assert capsys.readouterr().out == ""
    # Filled leaf rows at the model's columns, the model in original units.
    assert seen == [([0, 2], (40, 2), [1.0, 2.0, -1.0], False)]
    assert ctx.colnamesX == ["a", "b", "c"]


@pytest.mark.parametrize("mode, printed", [
    ("report", "ℹ️ All columns have constant values in this group. Only a constant was fitted "
               "(average response in group).\nPredicted constant: 12.35\n"),
    ("summary", ""),
])
def test_constant_leaf(capsys, mode, printed):
    model = _model(2)
    ctx = _ctx(model, _leaf(2, [], [12.3456]), mode=mode)
    leaf_factors(model, ctx)
    assert capsys.readouterr().out == printed
    assert ctx.zero_relevant_factors and ctx.constant_leaf


@pytest.mark.parametrize("mode", ["summary", "report", "detailed"])
def test_leaf_without_nonzero_slopes_says_so_in_every_mode(capsys, monkeypatch, mode):
    model = _model(2)
    monkeypatch.setattr(QUELM, "_make_coef_summary_table",
                        lambda *a: pytest.fail("no coefficient table without factors"))
    ctx = _ctx(model, _leaf(2, [0, 1], [12.0, 0.0, 0.0]), mode=mode)
    leaf_factors(model, ctx)
    assert capsys.readouterr().out == ("\nNo additional relevant factors found for profiles in "
                                       "this group. Predicted constant: 12.35 (group average).\n")
    assert ctx.zero_relevant_factors and not ctx.constant_leaf


# The closing sentence, from hand-set ranking values.

def _narrative_ctx(ranked, extra=0, depth=2, path=("x ≤ 3", "z > 1"), aim="increase",
                   mode="report", zero=False, constant=False):
    """`ranked`: (name, sign, category or None) per ranked factor, best first."""
    names = [name for name, _, _ in ranked] + [f"extra{i}" for i in range(extra)]
    catvar = [i for i, (_, _, category) in enumerate(ranked) if category is not None]
    model = types.SimpleNamespace(tree_depth=depth, nameY="price",
                                  catvar=catvar or None)
    categorical = [(name, category) for name, _, category in ranked if category is not None]
    ctx = ExplainContext(
        aim=aim, mode=mode, intro_sec3="🔹" if mode == "summary" else "Summary:",
        printout_list=list(path), num_feats_in_path=len(path), zero_relevant_factors=zero,
        constant_leaf=constant,
        group_average="12.35", colnamesX_nz=names, non_constant_ix=np.arange(len(names)),
        nonzero_indices=np.arange(len(names)),
        pos_betas_ix=[i for i, (_, sign, _) in enumerate(ranked) if sign > 0],
        neg_betas_ix=[i for i, (_, sign, _) in enumerate(ranked) if sign < 0],
        catval_names_to_report=[name for name, _ in categorical],
        decoded_levels_to_report=[category for _, category in categorical])
    return model, ctx


EXAMPLE = [("a", 1, None), ("b", 1, None), ("c", -1, None), ("color", 1, "red"),
           ("size", -1, "S")]


@pytest.mark.parametrize("case, expected", [
    (dict(ranked=EXAMPLE, extra=1),
     "\nSummary: For cases like the one at hand with x ≤ 3 and z > 1, a higher value of price is "
     "primarily associated with larger values of a and b, as well as smaller values of c. "
     "Likewise, the categories 'red' for color and 'S' for size correlate most with higher "
     "price.\n\n"),
    (dict(ranked=EXAMPLE, extra=1, mode="summary"),
     "\n🔹 For cases like the one at hand with x ≤ 3 and z > 1, a higher value of price is "
     "primarily associated with larger values of a and b, as well as smaller values of c. "
     "Likewise, the categories 'red' for color and 'S' for size correlate most with higher "
     "price.\n"),
    (dict(ranked=[], depth=0, zero=True),
     "\nno additional statistically relevant factors were found and so the prediction is in "
     "this case set at the group average (12.35).\n\n"),
    (dict(ranked=[], path=["x ≤ 3"], zero=True),
     "\nSummary: For cases like the one at hand with x ≤ 3, no additional statistically relevant "
     "factors were found and so the prediction is in this case set at the group average "
     "(12.35).\n\n"),
    (dict(ranked=[("a", 1, None)], depth=0, aim="decrease"),
     "\nSummary: A lower value of price is associated with smaller values of a.\n\n"),
    (dict(ranked=[("c", -1, None), ("d", -1, None)], path=["x ≤ 3", "y > 2", "z > 1"]),
     "\nSummary: For cases like the one at hand with x ≤ 3, y > 2 and z > 1, a higher value of "
     "price is associated with smaller values of c and d.\n\n"),
    (dict(ranked=[(n, 1, None) for n in "abcde"], extra=2, depth=0),
     "\nSummary: A higher value of price is primarily associated with larger values of a, b, c, "
     "d and e.\n\n"),
    (dict(ranked=[("a", 1, None), ("f", 1, "p")], depth=0, aim="decrease"),
     "\nSummary: A lower value of price is primarily associated with smaller values of a. "
     "Category 'p' for f correlates most with lower price.\n\n"),
    (dict(ranked=[("a", -1, None), ("f", 1, "p"), ("g", 1, "q"), ("h", -1, "r")], depth=0),
     "\nSummary: A higher value of price is primarily associated with smaller values of a. "
     "Likewise, the categories 'p' for f, 'q' for g and 'r' for h correlate most with higher "
     "price.\n\n"),
    # Only categorical factors: the sentence stops after the path clause.
    (dict(ranked=[("f", 1, "p")], path=["x ≤ 3"]),
     "\nSummary: For cases like the one at hand with x ≤ 3, \n\n"),
    (dict(ranked=[("f", 1, "p")], depth=0), "\n\n\n"),
    (dict(ranked=[], constant=True, zero=True), "\n"),
    (dict(ranked=[], constant=True, zero=True, mode="summary"), ""),
])
def test_leaf_narrative(capsys, case, expected):
    model, ctx = _narrative_ctx(**case)
    leaf_narrative(model, ctx)
    assert capsys.readouterr().out == expected


def test_root_with_one_slope_per_training_column():
    # A depth-0 root keeps a slope for every column (0 where the column is constant).
    model = _model(3, depth=0)
    ctx = _ctx(model, _leaf(3, [0, 2], [1.0, 2.0, 0.0, -1.0]), mode="summary")
    leaf_factors(model, ctx)
    assert list(ctx.sec3_df.index) == ["a", "c"]
    assert list(ctx.sec3_df["Association"]) == ["Direct", "Inverse"]
