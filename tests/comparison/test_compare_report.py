import os
import re

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from PIL import Image

from quelm_free import QUELM


def fitted(X, y, **fit_args):
    model = QUELM(max_depth=fit_args.pop("max_depth", 1))
    model.fit(X, pd.Series(y, name="y"), CV="none", verboseCV=0, **fit_args)
    return model


@pytest.fixture(scope="module")
def split_model():
    """Three features spanning [0, 10]; one split on a, a different linear model on each side."""
    rng = np.random.default_rng(0)
    X = pd.DataFrame(rng.uniform(0, 10, (200, 3)), columns=["a", "b", "c"])
    X.iloc[0] = [0.0, 0.0, 0.0]
    X.iloc[1] = [10.0, 10.0, 10.0]
    y = np.where(X.a > 5, 3 * X.b, -2 * X.c) + rng.normal(0, 0.1, 200)
    return fitted(X, y)


@pytest.fixture(scope="module")
def constant_model():
    rng = np.random.default_rng(1)
    X = pd.DataFrame(rng.normal(size=(60, 12)), columns=list("abcdefghijkl"))
    return fitted(X, np.full(60, 5.0), max_depth=0)


def run(model, capsys, *args, **kwargs):
    model.compare(*args, **kwargs)
    return capsys.readouterr().out


P1, P2 = np.array([8.0, 2.0, 5.0]), np.array([1.0, 6.0, 6.0])


@pytest.mark.parametrize("call, error, match", [
    (dict(mode=" report"), ValueError,
     r"mode must be one of \{'summary', 'report', 'detailed'\}\."),
    (dict(mode=5), TypeError, "^mode must be text"),
    (dict(mode=None), TypeError, "^mode must be text"),
    (dict(filename="a/b"), ValueError, "filename"),
    (dict(filename=7), TypeError, "filename"),
    (dict(prop_explained=float("nan")), ValueError, "^prop_explained"),
    (dict(prop_explained="0.5"), TypeError, "^prop_explained"),
    (dict(prop_explained=True), TypeError, "^prop_explained"),
    (dict(rnd=2.5), TypeError, "^rnd"),
    (dict(rnd="2"), TypeError, "^rnd"),
    (dict(rnd=-1), ValueError, "^rnd"),
    # The shared query check refuses a profile of the wrong width first, naming both counts.
    (dict(x2=[1.0, 2.0]), ValueError, r"\b2 values\b.*\b3\b"),
    # Without categorical features any text is refused, a number written as text included.
    (dict(x2=[1.0, "abc", 3.0]), ValueError,
     r"^Profile x2 holds the text 'abc' for feature 'b', which is not a number\.$"),
    (dict(x1=[np.inf, 1.0, 3.0]), ValueError, "Profile x1 .* feature 'a'"),
    (dict(x1=[8, 2, 5], x2=np.array([8.0, 2.0, 5.0])), ValueError,
     "The two profiles supplied are identical."),
    # Missing equals missing when profiles are compared for identity.
    (dict(x1=[8.0, np.nan, 5.0], x2=pd.Series([8, None, 5.0])), ValueError,
     "The two profiles supplied are identical."),
    # A single value is a profile of one value, refused by a three-feature model.
    (dict(x1=4.0), ValueError, r"^Profile x1 holds 1 values; the model has 3 features\.$"),
])
def test_bad_calls_fail_before_any_output(split_model, walks, capsys, call, error, match):
    args = dict(x1=P1, x2=P2)
    args.update(call)
    with pytest.raises(error, match=match):
        split_model.compare(**args)
    assert capsys.readouterr().out == ""


def test_tuple_profile_reads_as_the_same_values_in_an_array(split_model, walks, capsys):
    # The shared query check turns a tuple into an array instead of failing on it.
    as_tuple = run(split_model, capsys, tuple(P1), P2, mode="summary")
    as_array = run(split_model, capsys, P1, P2, mode="summary")
    assert as_tuple == as_array and as_tuple


def test_unfitted_estimator_is_refused(capsys):
    with pytest.raises(ValueError, match="This QUELM estimator has no model yet: call fit first."):
        QUELM().compare([1.0], [2.0])
    assert capsys.readouterr().out == ""


def test_similarity_lines_and_section_order(split_model, walks, charts, capsys):
    out = run(split_model, capsys, list(P1), pd.Series(P2), mode="Report")
    assert out.startswith("\n🗂 QUELM™ Profile Comparison Report\n" + "=" * 34 + "\n")
    assert " - Similarity: ▱▱▱▱ (Very low, 19%)\n" in out
    assert " - Most similar in: c (5.00 and 6.00)\n" in out
    assert " - Most different in: a (8.00 vs. 1.00)\n" in out
    titles = ["🔸 Profile Similarity", "🔸 Feature Differences at a Glance",
              "🔸 Prediction Difference Analysis", "Profile comparison table:"]
    assert [out.index(t) for t in titles] == sorted(out.index(t) for t in titles)
    assert "The radar chart saved to your device shows" in out
    assert "Takeaway: The two profiles differ in all 3 factors: a (8.00 vs. 1.00), b (2.00 vs. " \
        "6.00), and c (5.00 vs. 6.00)." in out
    assert "🔸 Root-to-Leaf Path" not in out
    assert sorted(os.listdir()) == sorted(f"{p}{pd.Timestamp.today().date()}.png"
                                          for p in ("Radar_chart_", "Pie_charts_"))


def test_nan_in_the_same_feature_is_compared(split_model, walks, charts, capsys):
    out = run(split_model, capsys, [8.0, np.nan, 5.0], [1.0, np.nan, 6.0], mode="summary")
    assert out.startswith("\n📋 QUELM™ Profile Comparison Executive Summary\n" + "=" * 45 + "\n")
    assert not os.listdir()


def test_summary_prints_only_sentences_and_draws_nothing(split_model, walks, charts, capsys):
    out = run(split_model, capsys, P1, P2, mode="summary")
    bullets = [line for line in out.splitlines() if line.startswith("🔸")]
    assert [b.split()[1:3] for b in bullets] == [["The", "requested"], ["Concretely,", "they"],
                                                 ["The", "first"], ["Lastly,", "the"]]
    assert "very low overall similarity (19%), being most similar in c while most different " \
        "in a." in bullets[0]
    assert "-" * 20 not in out and charts["saved"] == [] and not os.listdir()


def test_detailed_same_leaf_writes_one_path_and_both_waterfalls(split_model, walks, charts,
                                                                capsys):
    out = run(split_model, capsys, P1, np.array([9.0, 3.0, 4.0]), mode="detailed", filename="s")
    assert "ℹ️ The two profiles belong to the same leaf in the decision tree." in out
    assert {"Root-to-Leaf_path_x1_x2_s.png", "Waterfall_plot_x1_s.png",
            "Waterfall_plot_x2_s.png"} <= set(os.listdir())
    assert not {"Root-to-Leaf_path_x1_s.png", "Root-to-Leaf_path_x2_s.png"} & set(os.listdir())


def test_detailed_different_leaves_writes_every_chart_and_clears_marks(split_model, walks, charts,
                                                                       capsys, nodes_of):
    plt.ion()
    try:
        out = run(split_model, capsys, P1, P2, mode="DETAILED", filename="run1")
        assert plt.isinteractive()
    finally:
        plt.ioff()
    assert "ℹ️ The two profiles belong to different leaves in the decision tree." in out
    th = round(split_model.root.threshold, 2)
    assert f"The first profile falls into a group with a > {th} (Node ID: 3)." in out
    assert "\n\nOn the other hand, the second profile falls into a group with " \
        f"a ≤ {th} (Node ID: 2).\n" in out
    assert "🔸 Model Coefficients\n" + "-" * 20 + "\nTerminal Node ID: 2" in out
    files = set(os.listdir())
    assert files == {"Root-to-Leaf_path_x1_run1.png", "Root-to-Leaf_path_x2_run1.png",
                     "Bar_chart_run1.png", "Waterfall_plot_x1_run1.png",
                     "Waterfall_plot_x2_run1.png", "Pie_charts_run1.png", "Radar_chart_run1.png"}
    dpis = {}
    for name in files:
        if not name.startswith("Root"):
            with Image.open(name) as png:
                dpis[name] = round(png.info["dpi"][0])
    assert dpis == {"Bar_chart_run1.png": 300, "Waterfall_plot_x1_run1.png": 500,
                    "Waterfall_plot_x2_run1.png": 500, "Pie_charts_run1.png": 300,
                    "Radar_chart_run1.png": 400}
    assert walks == [("Root-to-Leaf_path_x1_run1", [1, 3]), ("Root-to-Leaf_path_x2_run1", [1, 2])]
    assert not any(node.visited for node in nodes_of(split_model.root))
    assert not plt.get_fignums()


def test_failing_diagram_clears_its_marks(split_model, walks, charts, capsys, monkeypatch,
                                          nodes_of):
    def no_dot(self, filename=None, indiv=False):
        raise RuntimeError("Graphviz 'dot' binary not found.")
    monkeypatch.setattr(QUELM, "plot_tree", no_dot)
    with pytest.raises(RuntimeError, match="Graphviz"):
        split_model.compare(P1, P2, mode="detailed")
    assert not any(node.visited for node in nodes_of(split_model.root))


def test_constant_model_report(constant_model, walks, charts, capsys):
    np.random.seed(5)
    expected_draw = np.random.RandomState(5).random_sample()
    x1 = np.zeros(12)
    x2 = np.ones(12)
    out = run(constant_model, capsys, x1, x2, filename="c")
    # The constant is the training range, not a bound that moved the predictions.
    assert "truncated" not in out
    table = out.split("Profile comparison table:\n\n")[1].splitlines()
    assert [row.split("  ")[0] for row in table[1:5]] == \
        ["l", "11 other factors", "Prediction", ""]
    assert "\nThe second profile, despite not being identical to the first profile, is close " \
        "enough to warrant the same prediction.\n" in out
    assert "Takeaway: No feature moves either profile's prediction away from the average " \
        "prediction, so their features have no importance ranking.\n" in out
    assert "same feature importance ranking" not in out
    assert "Pie_charts_c.png" in os.listdir()
    # The explainer reseeds NumPy's generator; the caller's sequence goes on untouched.
    assert np.random.random_sample() == expected_draw


def test_notebook_saves_static_charts_and_shows_interactive_ones(split_model, walks, charts,
                                                                  plotly_shown, capsys, notebook):
    out = run(split_model, capsys, P1, P2, filename="nb")
    assert "The radar chart below reveals the main feature differences" in out
    assert "Complementing this, the pie charts below reveal how the main prediction drivers " \
        "compare for each profile." in out
    assert sorted(os.listdir()) == ["Pie_charts_nb.png", "Radar_chart_nb.png"]
    assert charts["shown"] == 0
    radar, pies = plotly_shown
    assert radar.data[0].type == "scatterpolar" and pies.data[0].type == "pie"
    # The interactive pies label each wedge with the caller's value.
    assert list(pies.data[0].labels)[0] in ("a (8.0)", "b (2.0)", "c (5.0)")


def test_frame_profile_is_matched_to_the_training_columns(split_model, walks, charts, capsys):
    frame = pd.DataFrame([[5.0, 8.0, 2.0]], columns=["c", "a", "b"])
    out_frame = run(split_model, capsys, frame, P2, mode="summary")
    out_array = run(split_model, capsys, P1, P2, mode="summary")
    assert out_frame == out_array


def test_profiles_equal_once_filled(split_model, walks, charts, capsys):
    median_a = float(split_model.stat_vals[0])
    out = run(split_model, capsys, [np.nan, 2.0, 5.0], [median_a, 2.0, 5.0])
    assert " - Similarity: ▰▰▰▰ (Very high, 99%)\n" in out
    assert "\nTakeaway: The two profiles differ only in values that the model treats as equal.\n" \
        in out
    assert "Profile comparison table:" in out


@pytest.fixture(scope="module")
def colour_model():
    rng = np.random.default_rng(0)
    X = pd.DataFrame({"a": rng.uniform(0, 10, 200), "colour": rng.choice(["red", "blue"], 200),
                      "c": rng.uniform(0, 10, 200)})
    y = np.where(X.colour == "red", 5, 0) + 2 * X.a + rng.normal(0, 0.1, 200)
    model = QUELM(max_depth=1)
    model.fit(X, pd.Series(y, name="y"), catvar=[1], CV="none", verboseCV=0)
    return model


def test_categorical_profiles_keep_their_categories_in_the_report(colour_model, walks, charts,
                                                                  capsys):
    model = colour_model
    capsys.readouterr()
    out = run(model, capsys, ["3", "red", 2.5], [np.nan, "blue", 4.0], mode="detailed",
              filename="cat")
    assert "colour being 'red' instead of 'blue'" in out and "a (3 vs. missing)" in out
    waterfalls = [fig for fig, name, _ in charts["saved"] if name.startswith("Waterfall")]
    labels = [t.get_text() for t in waterfalls[0].axes[0].get_yticklabels()]
    assert any("red" in label for label in labels)
    assert not any("blue" in label for label in labels)


def test_missing_category_reads_missing_in_text_and_charts(colour_model, walks, charts,
                                                           plotly_shown, notebook, capsys):
    capsys.readouterr()
    out = run(colour_model, capsys, [3.0, np.nan, 2.5], [8.0, "red", 4.0], mode="detailed",
              filename="m")
    assert re.search(r"\bnan\b", out, re.IGNORECASE) is None
    assert "colour (missing and 'red')" in out or "colour (missing vs. 'red')" in out
    pies = [fig for fig in plotly_shown if fig.data and fig.data[0].type == "pie"]
    labels = [label for fig in pies for trace in fig.data for label in trace.labels]
    assert labels and not any("nan" in label for label in labels)
    waterfall = next(fig for fig, name, _ in charts["saved"] if name == "Waterfall_plot_x1_m.png")
    ticks = [t.get_text() for t in waterfall.axes[0].get_yticklabels()]
    assert "missing = colour" in ticks and not any("nan" in t for t in ticks)


def test_unseen_categories_are_noticed_once_under_the_title(colour_model, walks, charts, capsys):
    capsys.readouterr()
    title = "📋 QUELM™ Profile Comparison Executive Summary"
    notice = ("ℹ️ Notice: colour = {} was not seen in training; it is encoded as the training "
              "rows' mean target.")
    out = run(colour_model, capsys, [3.0, "violet", 2.5], [8.0, "violet", 4.0], mode="summary")
    assert out.startswith(f"\n{title}\n{'=' * 45}\n\n{notice.format(repr('violet'))}\n\n🔸 ")
    out = run(colour_model, capsys, [3.0, "violet", 2.5], [8.0, "teal", 4.0], mode="summary")
    assert out.startswith(f"\n{title}\n{'=' * 45}\n\n{notice.format(repr('violet'))}\n"
                          f"{notice.format(repr('teal'))}\n\n🔸 ")
    assert "Notice" not in run(colour_model, capsys, [3.0, "red", 2.5], [8.0, "blue", 4.0],
                               mode="summary")


def test_single_values_of_a_one_feature_model_are_its_profiles(walks, charts, capsys):
    rng = np.random.default_rng(2)
    X = pd.DataFrame({"a": rng.uniform(-1, 1, 100)})
    model = fitted(X, np.where(X.a > 0, 3 * X.a, -X.a) + rng.normal(0, 0.01, 100))
    capsys.readouterr()
    as_values = run(model, capsys, 0.05, -0.02, mode="summary")
    assert as_values and as_values == run(model, capsys, [0.05], [-0.02], mode="summary")


def test_model_that_ignores_every_feature_ranks_no_noise(walks, charts, capsys):
    rng = np.random.default_rng(3)
    X = pd.DataFrame(rng.normal(size=(80, 4)), columns=list("abcd"))
    model = fitted(X, np.full(80, 152.133), max_depth=0)
    capsys.readouterr()
    out = run(model, capsys, X.iloc[0], X.iloc[1], filename="k")
    # Every SHAP value is 0: no feature is ranked, and the pies say there is nothing to show.
    assert "Takeaway: No feature moves either profile's prediction away from the average " \
        "prediction, so their features have no importance ranking.\n" in out
    pies = next(fig for fig, name, _ in charts["saved"] if name == "Pie_charts_k.png")
    assert [t.get_text() for ax in pies.axes for t in ax.texts] == \
        ["No feature contribution to show (all SHAP values are 0)"] * 2


@pytest.mark.parametrize("model_name, first, missing_at", [
    ("split_model", [8.0, 2.0, 5.0], 1),
    ("colour_model", [3.0, "red", 2.5], 0),
])
def test_none_and_pandas_na_are_missing_values_as_nan_is(request, walks, charts, capsys,
                                                         model_name, first, missing_at):
    model = request.getfixturevalue(model_name)
    second = [1.0, "blue", 6.0] if model_name == "colour_model" else list(P2)
    capsys.readouterr()
    outputs = []
    for missing in (np.nan, None, pd.NA):
        x1 = list(first)
        x1[missing_at] = missing
        for profile in (x1, np.array(x1, dtype=object), pd.Series(x1, index=model.colnamesX)):
            outputs.append(run(model, capsys, profile, second, mode="summary"))
    assert outputs[0] and all(out == outputs[0] for out in outputs)
