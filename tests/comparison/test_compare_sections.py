import types

import numpy as np
import pandas as pd
import pytest

from by_hand import with_model
from quelm_free import QUELM
from quelm_free.comparison.attribution import attribution_section
from quelm_free.comparison.differences import differences_section
from quelm_free.comparison.drivers import profile_drivers
from quelm_free.comparison.intake import intake
from quelm_free.comparison.leaves import leaves_section
from quelm_free.comparison.narrative import narrative_section
from quelm_free.comparison.similarity import angular_similarity, sim_final


@pytest.mark.parametrize("perc, text", [
    (150, "▰▰▰▰ (Very high, 100%)"), (95, "▰▰▰▰ (Very high, 95%)"), (94.99, "▰▰▰▱ (High, 95%)"),
    (79.5, "▰▰▱▱ (Moderate, 80%)"), (20.5, "▰▱▱▱ (Low, 20%)"), (19.5, "▱▱▱▱ (Very low, 20%)"),
    (0.5, "▱▱▱▱ (Very low, 0%)"), (-5, "▱▱▱▱ (Very low, 0%)"),
])
def test_sim_final_bands_before_rounding(perc, text):
    assert sim_final(perc) == (text, text.split("(")[1].split(",")[0])


@pytest.mark.parametrize("a, b, default0, expected", [
    ([1.0, 0.0], [0.0, 1.0], False, 0.0),
    ([1.0, 0.5], [0.5, 1.0], False, 0.5),
    ([0.5, 0.5], [0.1, 0.9], False, 0.5),
    ([0.5, 0.5], [0.1, 0.9], True, 0.0),
    ([0.8, 0.8], [0.6, 0.6], False, 1.0),
])
def test_angular_similarity(a, b, default0, expected):
    # arccos loses about half the digits next to -1 and 1.
    assert angular_similarity(a, b, default0) == pytest.approx(expected, abs=1e-7)


def test_driver_percentage_divides_first():
    names, values, cells, perc = profile_drivers([29.0, 20.0, 20.0, 20.0, 11.0], list("vwxyz"),
                                                 np.array(list("abcde")), 0.2)
    assert perc == 28
    assert names.tolist() == ["a", "Other (4)"] and values.tolist() == [29.0, 71.0]
    assert cells == ["v", ""]


def test_drivers_of_an_all_zero_profile_are_fully_explained():
    names, values, _, perc = profile_drivers(np.zeros(4), list("wxyz"), np.array(list("abcd")), 1.0)
    assert perc == 100 and names.tolist() == ["d"]


def estimator(p, catvar=None):
    model = with_model(QUELM())
    model.p_root, model.catvar = p, catvar
    model.max_depth, model.gamma = 1, 1.0
    return model


def diff_state(mode, raw1, raw2, scaled1, scaled2):
    p = len(raw1)
    names = [f"f{j}" for j in range(p)]
    return types.SimpleNamespace(
        mode=mode, colnamesX=names, colnamesX_array=np.array(names), cat_cols=[],
        x1_array=np.asarray(raw1, dtype=float), x2_array=np.asarray(raw2, dtype=float),
        x1_encoded_scaled=np.asarray(scaled1, dtype=float),
        x2_encoded_scaled=np.asarray(scaled2, dtype=float),
        x1_encoded_noNAs=np.asarray(scaled1, dtype=float),
        x2_encoded_noNAs=np.asarray(scaled2, dtype=float),
        mins=np.zeros(p), maxs=np.ones(p), sim_qualitative="Low")


@pytest.fixture
def chart_calls(monkeypatch):
    calls = []
    monkeypatch.setattr(QUELM, "_plot_profile_comparison", lambda self, *a: calls.append(a))
    return calls


def test_two_gaps_with_half_share_pick_both(chart_calls, capsys):
    st = diff_state("report", [3.0, 1.0], [2.4, 1.4], [0.6, 0.0], [0.0, 0.4])
    differences_section(estimator(5), st, 0.5, "run1")
    features, _, _, similarity, explained, _, _, filename = chart_calls[0]
    assert features.tolist() == ["f0", "f1"] and explained == 100 and filename == "run1"
    out = capsys.readouterr().out
    assert "The radar chart saved to your device shows the main feature differences" in out
    assert out.endswith("\nTakeaway: The two profiles differ in 2 factors: f0 (3.00 vs. 2.40), "
                        "and f1 (1.00 vs. 1.40).\n")


@pytest.mark.parametrize("p, mode, sentence", [
    (11, "report", "Takeaway: The two profiles differ in all 11 factors: "),
    (15, "report", "Takeaway: The two profiles differ in at least 10 factors: "),
    (15, "summary", "🔸 Concretely, they differ in 10 factors: "),
])
def test_qualifiers_follow_the_phrase_count(chart_calls, capsys, p, mode, sentence):
    st = diff_state(mode, np.arange(p) + 1.0, np.arange(p) + 2.0, np.ones(p), np.zeros(p))
    differences_section(estimator(p), st, 1.0, None)
    assert sentence in capsys.readouterr().out
    assert len(chart_calls) == (mode != "summary")


@pytest.mark.parametrize("mode, sentence", [
    ("report", "Takeaway: The two profiles differ only in values that the model treats as equal."),
    ("summary", "🔸 Concretely, they differ only in values that the model treats as equal."),
])
def test_profiles_equal_after_filling(chart_calls, capsys, mode, sentence):
    # The first profile misses f0, which fills to the second's value: every gap is zero.
    st = diff_state(mode, [np.nan, 2.0, 5.0], [4.0, 2.0, 5.0], [0.4, 0.2, 0.5], [0.4, 0.2, 0.5])
    differences_section(estimator(3), st, 1.0, None)
    assert capsys.readouterr().out.endswith("\n" + sentence + "\n")
    if chart_calls:
        assert chart_calls[0][4] == 100


def test_notebook_wording(chart_calls, capsys, notebook):
    st = diff_state("detailed", [1.0, 2.0], [2.0, 2.0], [1, 0], [0, 0])
    differences_section(estimator(2), st, 1.0, None)
    assert "The radar chart below reveals the main feature differences" in capsys.readouterr().out


def attribution_state(p, mode="report", same_leaf=True, **extra):
    names = [f"f{j}" for j in range(p)]
    st = types.SimpleNamespace(
        mode=mode, p=p, colnamesX=names, colnamesX_array=np.array(names), cat_cols=[],
        leaf_x1=2, leaf_x2=2 if same_leaf else 3,
        node_x1=types.SimpleNamespace(p_true=p, n=500, Fpval=0.01),
        betas_x1=np.ones(p + 1), x1_array=np.ones(p), x2_array=np.zeros(p),
        x1_encoded_noNAs=np.ones(p), x2_encoded_noNAs=np.zeros(p),
        pred_x1=float(p), pred_x2=0.0, pred_delta=float(p),
        pred_x1_truncated=False, pred_x2_truncated=False)
    vars(st).update(extra)
    return st


def test_twelve_equal_contributions_list_nine_and_a_remainder(capsys):
    st = attribution_state(12)
    assert attribution_section(estimator(12), st, 1.0)
    rows = capsys.readouterr().out.split("Profile comparison table:\n\n")[1].splitlines()
    assert [r.split()[0] for r in rows[1:]] == \
        [f"f{j}" for j in range(11, 2, -1)] + ["3", "Prediction"]
    assert rows[10].split()[-2:] == ["+3.00", "(25%)"]
    assert st.k == 9 and st.prop_left_out == pytest.approx(0.25)


@pytest.mark.parametrize("mode, printed", [
    ("report", "\n⚠️ Requested profiles fall in different leaves, and the number of features "
               "exceeds 250, more than what SHAP explainer can handle.\n"),
    ("summary", ""),
])
def test_too_many_features_for_shap_attributes_nothing(capsys, mode, printed):
    st = attribution_state(250, mode=mode, same_leaf=False)
    assert not attribution_section(estimator(250), st, 1.0)
    assert capsys.readouterr().out == printed
    assert not hasattr(st, "delta_feat_contributions") and not st.shap_mode


def test_same_leaf_effects_add_up_to_the_blended_prediction_gap():
    rng = np.random.default_rng(3)
    X = pd.DataFrame(rng.uniform(0, 10, (150, 3)), columns=["a", "b", "c"])
    y = 2 * X.a - X.b + 0.5 * X.c + rng.normal(0, 1, 150)
    model = QUELM(max_depth=1)
    model.fit(X, pd.Series(y, name="y"), CV="none", verboseCV=0)
    x1, x2 = np.array([8.0, 2.0, 5.0]), np.array([7.0, 6.0, 1.0])
    st = types.SimpleNamespace(mode="summary")
    intake(model, st, x1, x2)
    leaf = model._find_leaf_node(x1)
    # The leaf blends with its mean: prediction weighs its linear part by 1 - Fpval.
    leaf.Fpval, model.gamma = 0.4, 0.1
    leaves_section(model, st)
    assert st.leaf_x1 == st.leaf_x2
    attribution_section(model, st, 1.0)
    gap = model.predict(x1, truncation=False) - model.predict(x2, truncation=False)
    assert sum(st.top7_abs_feat_contrib) == pytest.approx(gap, rel=1e-9)


def narrative_state(pred_x1, pred_x2, contributions, mode="report", **extra):
    k = len(contributions)
    st = types.SimpleNamespace(
        mode=mode, cat_cols=[], trunc_explainer="", k=k, pred_x1=pred_x1, pred_x2=pred_x2,
        pred_delta=pred_x1 - pred_x2, pred_x1_truncated=False, pred_x2_truncated=False,
        top7_abs_feat_contrib=list(contributions), top7_names=[f"f{j}" for j in range(k)],
        top7_orig_vals_x1=[2.0] * k, top7_orig_vals_x2=[1.0] * k)
    vars(st).update(extra)
    return st


@pytest.mark.parametrize("st, line", [
    (narrative_state(12.5, 12.0, [0.5], top7_names=["age"]),
     "Takeaway: The first profile's prediction (12.50) is slightly higher (+4%) than that of the "
     "second (12.00). This outcome is influenced by higher age (⬆), which increases the first "
     "prediction by 0.50."),
    (narrative_state(10.25, 10.0, [0.3, -0.05, 0.1, 0.0], mode="summary"),
     "🔸 The first profile's prediction (10.25) is slightly higher (+2%) than that of the second "
     "(10.00). This outcome is influenced by higher f0 (⬆) and higher f2 (⬆), which together "
     "increase the first prediction by 0.40."),
    (narrative_state(7.5, 10.0, [-1.0, -1.0, -0.5]),
     "Takeaway: The first profile's prediction (7.50) is lower (-25%) than that of the second "
     "(10.00). This outcome is influenced by higher f0 (⬇), higher f1 (⬇), or higher f2 (⬇), "
     "which together reduce the first prediction by 2.50."),
    (narrative_state(float("nan"), 10.0, [1.0]),
     "Takeaway: The first profile's prediction (nan) could not be compared with that of the "
     "second (10.00)."),
    (narrative_state(12.0, 10.0, [-1.0]),
     "Takeaway: The first profile's prediction (12.00) is higher (+20%) than that of the second "
     "(10.00)."),
    (narrative_state(10.0, 10.0, [1.0], mode="summary"),
     "The second profile, despite not being identical to the first profile, is close enough to "
     "warrant the same prediction."),
])
def test_narrative_line(st, line, capsys):
    narrative_section(estimator(5), st)
    assert capsys.readouterr().out == "\n" + line + "\n"


@pytest.mark.parametrize("pred, bounds, note", [
    (9.0, dict(y_UB=9.0, Ymax_root=9.0), "user-defined upper bound of 9.00."),
    (9.0, dict(Ymax_root=9.0, yUB=9.0), "training maximum (9.00)."),
    (-2.0, dict(yLB=-2.0), "calculated leaf lower bound (-2.00)."),
    (3.0, dict(), None),
])
def test_first_bound_met_names_the_truncation(capsys, pred, bounds, note):
    from quelm_free.comparison.leaves import _truncation
    model = estimator(3)
    values = dict(y_LB=-np.inf, y_UB=np.inf, Ymin_root=-5.0, Ymax_root=10.0, yLB=-4.0, yUB=9.5)
    values.update(bounds)
    for name in ("y_LB", "y_UB", "Ymin_root", "Ymax_root"):
        setattr(model, name, values[name])
    node = types.SimpleNamespace(yLB=values["yLB"], yUB=values["yUB"])
    truncated = _truncation(model, types.SimpleNamespace(mode="report"), pred, node, "first")
    out = capsys.readouterr().out
    assert truncated == (note is not None)
    assert out == ("" if note is None else
                   f"ℹ️ The first profile's prediction was truncated at the {note}\n")


def test_full_coefficients_place_the_leaf_model_by_column():
    from quelm_free.comparison.leaves import full_coefficients
    model = estimator(5)
    model.scaling = "robs"
    node = types.SimpleNamespace(nc_ix=np.array([0, 3]), betas=np.array([9.0, 9.0, 9.0]),
                                 betas_orig=np.array([1.0, 2.0, 3.0]), keepRelasso=True)
    assert full_coefficients(model, node, 5).tolist() == [1.0, 2.0, 0.0, 0.0, 3.0, 0.0]
    model.scaling = "none"
    assert full_coefficients(model, node, 5).tolist() == [9.0, 9.0, 0.0, 0.0, 9.0, 0.0]
    node.nc_ix = np.array([], dtype=int)
    assert full_coefficients(model, node, 5).tolist() == [0.0] * 6


def test_path_keeps_the_deepest_condition_per_feature_and_direction():
    from quelm_free.comparison.detailed import reduce_path
    feats = [3, 1, 3, 2, 2]
    tags = ["≤", ">", "≤", ">", "≤"]
    texts = ["x3 ≤ 10", "x1 > 0", "x3 ≤ 5", "x2 > 2", "x2 ≤ 5"]
    assert reduce_path(feats, tags, texts) == ["x1 > 0", "x2 > 2", "x2 ≤ 5", "x3 ≤ 5"]


def test_categorical_model_cells_become_numbers():
    from quelm_free.comparison.intake import numeric_cells
    model = estimator(4, catvar=[1])
    model.colnamesX = ["a", "colour", "b", "c"]
    cells = numeric_cells(model, np.array(["3", "red", "2.5", 4.0], dtype=object), "x1")
    assert cells.tolist() == [3, "red", 2.5, 4] and isinstance(cells[0], int)
    floats = numeric_cells(model, np.array([4.0, 1.0, np.nan, 2.0]), "x1")
    assert isinstance(floats[0], float) and np.isnan(floats[2])
    with pytest.raises(ValueError, match="Profile x2 holds the text 'abc' for feature 'b'"):
        numeric_cells(model, np.array([1, "red", "abc", 2], dtype=object), "x2")
