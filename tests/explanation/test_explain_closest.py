import numpy as np
import pytest

from by_hand import with_model
from quelm_free import QUELM
from quelm_free.explanation.closest import (ClosestFactors, closest_position, closest_profile,
                                            closest_report, difference_phrases, gap_qualifiers,
                                            join_with_or, leaf_betas, squared_distances)
from quelm_free.explanation.context import ExplainContext
from quelm_free.explanation.opening import report_opening
from quelm_free.explanation.query import check_arguments, prepare_query
from quelm_free.node import Node


def test_distances_skip_missing_differences():
    rows = np.array([[0.0, 0.0, 1.0], [3.0, 4.0, 0.0], [np.nan, 1.0, 0.0]])
    x = np.array([0.0, 0.0, np.nan])
    np.testing.assert_array_equal(squared_distances(rows, x), [0.0, 25.0, 1.0])


@pytest.mark.parametrize("distances, equal, position", [
    ([0.0, 2.0, 1.0], [True, False, False], 2),   # the row equal to the profile is skipped
    ([0.0, 0.0, 1.0], [True, True, False], 2),    # so are its copies
    ([0.5, 0.0, 0.2], [True, True, True], 0),     # all equal: the last in distance order
])
def test_closest_position(distances, equal, position):
    assert closest_position(np.array(distances), np.array(equal)) == position


@pytest.mark.parametrize("scaling, keep, nc_ix, betas, betas_orig, expected", [
    # A scaled leaf explains through its model in unscaled units.
    ("robs", True, [0, 2], [5.0, 2.0, 3.0], [1.0, 10.0, 30.0], [1.0, 10.0, 0.0, 30.0]),
    # A least-squares leaf, or a model without scaling, through its own coefficients.
    ("robs", False, [0, 2], [5.0, 2.0, 3.0], None, [5.0, 2.0, 0.0, 3.0]),
    ("none", True, [0, 1, 2], [5.0, 2.0, 7.0, 3.0], None, [5.0, 2.0, 7.0, 3.0]),
    ("robs", True, [], [4.0], [4.0], [0.0, 0.0, 0.0, 0.0]),
])
def test_leaf_betas_cover_every_feature_in_unscaled_units(scaling, keep, nc_ix, betas,
                                                          betas_orig, expected):
    leaf = Node(betas=np.array(betas), betas_orig=betas_orig and np.array(betas_orig),
                nc_ix=np.array(nc_ix, dtype=int), keepRelasso=keep)
    np.testing.assert_array_equal(leaf_betas(with_model(QUELM(scaling=scaling)), leaf, 3), expected)


@pytest.mark.parametrize("pred, closest, qualifiers", [
    (4.0, 0.0, ("slightly ", "(+4.00) ")),
    (12.0, 0.0, ("", "")),
    (11.0, 10.0, ("", "")),            # exactly 10 %
    (10.96, 10.0, ("slightly ", "(+10%) ")),
    (9.7, 10.0, ("slightly ", "(-3%) ")),
    (-0.5, 0.0, ("slightly ", "(-0.50) ")),
])
def test_gap_qualifiers(pred, closest, qualifiers):
    assert gap_qualifiers(with_model(QUELM()), pred, closest) == qualifiers


@pytest.mark.parametrize("phrases, text", [
    (["A"], "A"), (["A", "B"], "A and B"), (["A", "B", "C"], "A, B, or C"),
])
def test_join_with_or(phrases, text):
    assert join_with_or(phrases) == text


def test_difference_phrases_by_case():
    model = with_model(QUELM())
    model.catvar = [2, 3]
    names = ["m", "n", "c", "d", "hi", "lo", "eq"]
    requested = [np.nan, 1.0, "B", "A", 5.0, 1.0, 2.0]
    closest = [1.0, None, "A", "A", 4.0, 2.0, 2.0]
    effects = ["-0.10 🔴", "+0.20 🟢", "-0.30 🔴", "0 🟡", "-1.00 🔴", "+1.00 🟢", "-0.01 🔴"]
    phrases, changes = difference_phrases(model, names, requested, closest, effects, "-",
                                          np.array(["c", "d"], dtype=object))
    assert phrases == ["missing m", "not missing n", "c being 'B' (instead of 'A')",
                       "the same value of d", "higher hi", "lower lo", "lower eq"]
    assert changes == ["m were not missing", "c were 'A' (instead of 'B')", "hi were lower",
                       "eq were higher"]


def test_difference_phrases_of_features_labelled_by_numbers():
    # A table built from a plain array has the column labels 0, 1, ...
    model = with_model(QUELM())
    model.catvar = [1]
    phrases, changes = difference_phrases(model, [0, 1], [2.0, "b"], [1.0, "a"],
                                          ["+1.00 🔴", "+0.50 🔴"], "+", np.array([1]))
    assert phrases == ["higher 0", "1 being 'b' (instead of 'a')"]
    assert changes == ["0 were lower", "1 were 'a' (instead of 'b')"]


def _report_ctx(model, monkeypatch, pred, pred_closest, mode="report", aim="increase", **extra):
    monkeypatch.setattr(QUELM, "predict", lambda self, x, **kw: extra.get("repredicted", pred))
    selection = dict(k=1, top5_names=["x1"], top5_abs_feat_contrib=[pred - pred_closest],
                     top5_orig_vals=np.array([1.0]), top5_orig_vals_closest=np.array([2.0]),
                     residual_contrib_perc=0, adverb="entirely ")
    selection.update({name: extra.pop(name) for name in list(extra) if name in selection})
    ctx = ExplainContext(
        x_original=None, mode=mode, aim=aim, p=1, cat_cols=[], pred=pred, pred_closest=pred_closest,
        pred_delta_closest=pred - pred_closest, closest=ClosestFactors(**selection),
        pred_truncated=False, pred_closest_truncated=False,
        intro_sec2="Summary: Your prediction" if mode != "summary" else "🔹 It")
    for name, value in extra.items():
        setattr(ctx, name, value)
    return ctx


def test_gap_against_the_aim_names_the_change_that_closes_it(capsys, monkeypatch):
    model = with_model(QUELM())
    closest_report(model, _report_ctx(model, monkeypatch, 9.7, 10.0))
    out = capsys.readouterr().out.splitlines()
    assert out[-1] == ("Summary: Your prediction (9.70) is slightly lower (-3%) than that of its "
                       "closest profile (10.00). This gap could be reduced if x1 were higher.")
    assert out[3].split() == ["Requested", "Closest", "Effect"]
    assert out[4].split() == ["x1", "1.00", "2.00", "-0.30", "🔴"]
    assert out[5].split() == ["Prediction", "9.70", "10.00", "-0.30", "🔴"]


@pytest.mark.parametrize("pred, closest, aim, sentence", [
    (11.0, 10.0, "increase", "🔹 It already is higher than that of its closest profile (10.00). "
                             "This difference is entirely explained by lower x1."),
    (11.0, 10.0, "decrease", "🔹 It is higher than that of its closest profile (10.00). "
                             "This gap could be reduced if x1 were higher."),
    (10.0, 10.0, "increase", "The closest profile, despite not being identical to the requested "
                             "profile, is close enough to warrant the same prediction."),
])
def test_summary_sentences(capsys, monkeypatch, pred, closest, aim, sentence):
    model = with_model(QUELM())
    closest_report(model, _report_ctx(model, monkeypatch, pred, closest, mode="summary", aim=aim))
    assert capsys.readouterr().out.splitlines() == ["", sentence]


def test_truncation_that_flips_the_gap_speaks_of_untruncated_predictions(capsys, monkeypatch):
    model = with_model(QUELM())
    ctx = _report_ctx(model, monkeypatch, 5.0, 6.0, pred_truncated=True, pred_UNtruncated=7.0,
                      pred_delta_closest_UNtruncated_float=1.0,
                      pred_delta_closest_UNtruncated="1.00", k=2,
                      top5_names=["x1", "x2", "2 other factors"],
                      top5_abs_feat_contrib=[-0.6, -0.3, -0.1], residual_contrib_perc=12.5,
                      top5_orig_vals=np.array([1.0, 5.0]),
                      top5_orig_vals_closest=np.array([2.0, 4.0]))
    closest_report(model, ctx)
    out = capsys.readouterr().out.splitlines()
    assert out[6].startswith("2 other factors") and out[6].endswith("-0.10 (12%) 🔴")
    assert out[7].split() == ["Prediction", "5.00", "6.00", "-1.00", "🔴"]
    assert out[8].split() == ["Prediction", "(w/o", "truncation)", "7.00", "6.00", "+1.00", "🟢"]
    assert out[-1] == ("Summary: Your prediction (7.00) already is higher than that of its "
                       "closest profile (6.00), if we ignore prediction truncation. It could be "
                       "even higher if x1 were higher and x2 were lower.")
    # Later sections read the truncated prediction again.
    assert ctx.pred_model == 5.0


def _closest_ctx(model, x, mode="summary"):
    ctx = check_arguments(model, x, "auto", mode, 0.9, None, None, None, 2)
    prepare_query(model, ctx)
    report_opening(model, ctx)
    closest_profile(model, ctx)
    return ctx


def test_training_row_is_not_its_own_closest_profile(mixed):
    model, X = mixed
    i = int(np.flatnonzero(X.notna().all(axis=1))[0])
    ctx = _closest_ctx(model, X.iloc[i])
    leaf_rows = X[ctx.Node_ID == ctx.ref_leaf]
    assert not (ctx.x_array_closest == ctx.x_array).all()
    # It is the nearest leaf row that differs from the profile.
    distances = squared_distances(ctx.X_encoded_scaled[ctx.Node_ID == ctx.ref_leaf],
                                  ctx.x_encoded_scaled)
    differs = ~leaf_rows.eq(X.iloc[i]).all(axis=1).to_numpy()
    nearest = leaf_rows.iloc[np.flatnonzero(differs)[np.argmin(distances[differs])]]
    assert list(ctx.x_array_closest) == list(nearest.to_numpy())
    assert ctx.pred_closest == model.predict(nearest)


def test_missing_value_without_missing_training_values_is_filled(linear, capsys):
    model, X = linear
    x = X.iloc[2].copy()
    x["u"] = np.nan
    model.explain(x, aim="increase")
    out = capsys.readouterr().out
    assert "nan" not in out.lower()
    table = out.split("Closest profile comparison table:")[1]
    assert "missing" in table
    ctx = _closest_ctx(model, x)
    assert np.isfinite(ctx.delta_feat_contributions).all()
    assert ctx.adjectives[0] == "missing "
