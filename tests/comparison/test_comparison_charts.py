import datetime

import matplotlib.cbook
import matplotlib.colors as mcolors
import matplotlib.pyplot as plt
import matplotlib.text
import numpy as np
import pytest
from PIL import Image

from quelm_free import QUELM


def texts(fig):
    """Every text drawn on the figure and its axes."""
    found = [t.get_text() for t in fig.texts]
    for ax in fig.axes:
        found += [t.get_text() for t in ax.texts]
    return found


def dpi(path):
    with Image.open(path) as png:
        return round(png.info["dpi"][0])


def same_colour(a, b):
    return mcolors.to_hex(a) == mcolors.to_hex(b)


RADAR_TAIL = "% of total scaled feature difference)"


@pytest.mark.parametrize("n, explained, footnote", [
    (5, 87, "Only top 5 features (out of 12) shown (accounting for over 87" + RADAR_TAIL),
    (5, 100, "Only top 5 features (out of 12) shown (accounting for 100" + RADAR_TAIL),
    (1, 99.6, "Only the top feature (out of 12) is shown (accounting for over 100" + RADAR_TAIL),
    (12, 87, None),
])
def test_radar_footnote_rings_file_and_display(est, charts, n, explained, footnote):
    feats = [f"f{i}" for i in range(n)]
    est._plot_radar(feats, np.full(n, 0.3), np.full(n, 0.7), explained, "T", "run1")
    (fig, name, kwargs), = charts["saved"]
    assert name == "Radar_chart_run1.png" and dpi(name) == 400 and kwargs["bbox_inches"] == "tight"
    drawn = texts(fig)
    assert [t for t in drawn if t.endswith("%")] == ["20%", "40%", "60%", "80%", "100%"]
    assert [t for t in drawn if t.startswith("Only")] == ([footnote] if footnote else [])
    ax = fig.axes[0]
    assert ax.get_title() == "T"
    assert [t.get_text() for t in ax.get_xticklabels()] == feats
    lines = ax.get_lines()
    assert [line.get_label() for line in lines] == ["Profile 1", "Profile 2"]
    assert same_colour(lines[0].get_color(), "#004494")
    assert same_colour(lines[1].get_color(), "#FC0")
    assert len(lines[0].get_ydata()) == n + 1  # closed on the first spoke
    assert charts["shown"] == 1 and not plt.get_fignums()


def test_radar_without_plot_saves_only(est, charts):
    est._plot_radar(["a", "b", "c"], [0.2, 0.5, 0.9], [0.3, 0.3, 0.3], 100, "T", "r", plot=False)
    assert charts["saved"][0][1] == "Radar_chart_r.png" and charts["shown"] == 0


def test_radar_plotly_traces_and_note(est, plotly_shown):
    est._plot_radar_plotly(["a", "b", "c", "d", "e"], [0.1, 0.2, 0.3, 0.4, 0.5],
                           [0.9, 0.8, 0.7, 0.6, 0.5], 87, "Title", "run1")
    fig, = plotly_shown
    assert [t.name for t in fig.data] == ["Profile 1", "Profile 2"]
    assert list(fig.data[0].theta) == ["a", "b", "c", "d", "e", "a"]
    assert list(fig.data[0].r)[-1] == 0.1 and list(fig.data[1].r)[-1] == 0.9
    assert fig.data[1].line.color == "#FC0" and fig.layout.title.text == "Title"
    note, = fig.layout.annotations
    assert note.text == ("Note: Only top 5 features (out of 12) shown "
                         "(accounting for over 87% of total scaled feature difference)")
    est.p_root = 5
    est._plot_radar_plotly(["a", "b", "c", "d", "e"], [0.1] * 5, [0.2] * 5, 87, "Title")
    assert not plotly_shown[1].layout.annotations


def test_dumbbell_order_size_footnote_and_file(est, charts):
    # Equal gaps: the feature passed second goes on top.
    est._plot_dumbbell(["first", "second"], [0.1, 0.5], [0.4, 0.8], 99, "T", "run1")
    (fig, name, _), = charts["saved"]
    assert name == "Dumbbell_plot_run1.png" and dpi(name) == 300
    assert tuple(fig.get_size_inches()) == (6, 4)
    ax = fig.axes[0]
    assert [t.get_text() for t in ax.get_yticklabels()] == ["second", "first"]
    assert ax.yaxis_inverted() and ax.get_xlabel() == "Scaled feature value"
    assert [t for t in texts(fig) if t.startswith("Only")] == [
        "Only top 2 features (out of 12) shown (accounting for over 99" + RADAR_TAIL]
    assert charts["shown"] == 1 and not plt.get_fignums()


def test_dumbbell_largest_gap_on_top_values_unclipped(est, charts):
    est.p_root = 2
    est._plot_dumbbell(["small", "big"], [0.5, -0.5], [0.6, 1.2], 100, "T", "x")
    (fig, _, _), = charts["saved"]
    ax = fig.axes[0]
    assert [t.get_text() for t in ax.get_yticklabels()] == ["big", "small"]
    assert ax.collections[0].get_offsets()[0].tolist() == [-0.5, 0]
    assert not [t for t in texts(fig) if t.startswith("Only")]


def test_bar_values_colours_zero_line_and_file(est, charts):
    est._plot_feature_differences_bar(["a", "b"], np.array([2.0, -1.0]), 87)
    (fig, name, _), = charts["saved"]
    assert name == f"Bar_chart_{datetime.date.today().isoformat()}.png" and dpi(name) == 300
    ax = fig.axes[0]
    labels = {t.get_text(): t for t in ax.texts}
    assert labels["2.00"].get_position()[1] == pytest.approx(2.0225)
    assert labels["2.00"].get_va() == "bottom"
    assert labels["-1.00"].get_position()[1] == pytest.approx(-1.0225)
    assert labels["-1.00"].get_va() == "top"
    assert [mcolors.to_hex(p.get_facecolor(), keep_alpha=False) for p in ax.patches] == \
        ["#ffcc00", "#004494"]
    assert [line.get_linestyle() for line in ax.get_lines()] == ["--"]
    assert ax.get_title() == "QUELM™ Effect on Prediction Difference by Feature"
    assert [t for t in texts(fig) if t.startswith("Only")] == [
        "Only top 2 features (out of 12) shown "
        "(accounting for over 87% of total prediction difference)"]
    assert charts["shown"] == 1


def test_bar_without_sign_change_has_no_zero_line_and_widens(est, charts):
    est._plot_feature_differences_bar([f"f{i}" for i in range(12)], np.linspace(0, 1, 12), 100, "r")
    (fig, _, _), = charts["saved"]
    assert fig.get_size_inches()[0] == pytest.approx(7.2)
    assert not fig.axes[0].get_lines()
    assert not [t for t in texts(fig) if t.startswith("Only")]


PIE_SEVEN = [f"f{i}" for i in range(7)]


def test_pies_counts_sizes_colours_footnotes_and_file(est, charts):
    features1 = PIE_SEVEN + ["Other (4)"]
    features2 = ["f3", "g1", "g2", "g3", "g4", "g5", "g6", "OtherIncome"]
    est._plot_pred_contribution_pies(features1, features2, np.arange(1.0, 9.0),
                                     -np.arange(1.0, 9.0), 87, 95, "run1", plot=False)
    (fig, name, _), = charts["saved"]
    assert name == "Pie_charts_run1.png" and dpi(name) == 300 and charts["shown"] == 0
    left, right = fig.axes
    assert fig.get_suptitle() == "QUELM™ Feature Contribution to Prediction"
    assert (left.get_title(), right.get_title()) == ("Profile 1", "Profile 2")
    # Both pies count 7 named features: sizes 24 / sqrt(7) and 0.9 of it.
    names = [t for t in left.texts if t.get_text() == "f0"]
    pct = [t for t in left.texts if t.get_text().endswith("%")]
    assert names[0].get_fontsize() == pytest.approx(9.071, abs=1e-3)
    assert pct[0].get_fontsize() == pytest.approx(8.164, abs=1e-3)
    assert [t.get_text() for t in pct][:2] == ["3%", "6%"]  # 1/36 and 2/36 of the pie
    colours = [mcolors.to_hex(w.get_facecolor()) for w in left.patches]
    assert colours[0] == "#a6cef3"
    assert mcolors.to_hex(right.patches[0].get_facecolor()) == colours[3]  # f3 in both
    assert [t for t in texts(fig) if t.startswith("Only")] == [
        "Only top 7 features (out of 12) shown (accounting for >87% of Profile 1's prediction)",
        "Only top 7 features (out of 12) shown (accounting for >95% of Profile 2's prediction)"]


def test_pies_one_feature_footnote_and_sixteenth_colour_wraps(est, charts):
    est._plot_pred_contribution_pies(["a", "Other (11)"], [f"b{i}" for i in range(15)],
                                     [3.0, 1.0], np.ones(15), 95, 100, "r")
    (fig, _, _), = charts["saved"]
    left, right = fig.axes
    # "a", "Other (11)", b0, ...: b13 is the sixteenth distinct label.
    assert mcolors.to_hex(right.patches[13].get_facecolor()) == "#a6cef3"
    assert [t for t in texts(fig) if t.startswith("Only")] == [
        "Only the top feature (out of 12) is shown (accounting for >95% of Profile 1's prediction)"]
    assert charts["shown"] == 1


@pytest.mark.parametrize("bad", [[0.0, 0.0], [np.nan, 1.0]])
def test_pie_without_shares_shows_a_notice_and_the_other_pie_is_drawn(est, charts, bad):
    est._plot_pred_contribution_pies(["a", "b"], ["c", "d"], bad, [1.0, 3.0], 100, 100, "z")
    (fig, name, _), = charts["saved"]
    left, right = fig.axes
    assert not left.patches and left.get_title() == "Profile 1"
    assert [t.get_text() for t in left.texts] == [
        "No feature contribution to show (all SHAP values are 0)"]
    assert len(right.patches) == 2 and dpi(name) == 300


def test_pies_plotly_traces_labels_titles_and_footnotes(est, plotly_shown):
    est._plot_pred_contribution_pies_plotly(
        ["a", "b", "Other (3)"], ["b", "c"], [2.0, -1.0, 1.0], [0.5, 0.5], 75, 100,
        values1=[1.5, "x", ""], values2=np.array([0.25, 3.0]))
    fig, = plotly_shown
    p1, p2 = fig.data
    assert list(p1.labels) == ["a (1.5)", "b (x)", "Other (3)"]
    assert list(p2.labels) == ["b (0.25)", "c (3.0)"]
    assert list(p1.values) == [0.5, 0.25, 0.25] and list(p1.customdata) == [2.0, -1.0, 1.0]
    assert p1.marker.colors[1] == p2.marker.colors[0]  # b in both pies
    assert p1.hovertemplate == "<b>%{label}</b><br>Contribution: %{customdata:.2f}<extra></extra>"
    assert p1.textfont.size == 14 and p1.insidetextfont.size == pytest.approx(12.6)
    assert [a.text for a in fig.layout.annotations] == [
        "Profile 1", "Profile 2",
        "Only top 2 features (out of 12) shown (accounting for >75% of Profile 1's prediction)",
        "Only top 2 features (out of 12) shown (accounting for 100% of Profile 2's prediction)"]


@pytest.mark.parametrize("p_root, n, expected", [
    (1, 1, "All features displayed"),
    (3, 5, "All features displayed"),
    (12, 1, "Only the top feature (out of 12) is shown "
            "(accounting for 100% of Profile 1's prediction)"),
])
def test_pies_plotly_footnote_forms(est, plotly_shown, p_root, n, expected):
    est.p_root = p_root
    feats = [f"f{i}" for i in range(n)]
    est._plot_pred_contribution_pies_plotly(feats, feats, np.ones(n), np.ones(n), 100, 100)
    assert plotly_shown[0].layout.annotations[2].text == expected


def test_pies_plotly_pie_without_shares_keeps_its_title(est, plotly_shown):
    est._plot_pred_contribution_pies_plotly(["a"], ["b"], [0.0], [2.0], 100, 100)
    fig, = plotly_shown
    assert [t.name for t in fig.data] == ["Profile 2"]
    assert [a.text for a in fig.layout.annotations][:2] == ["Profile 1", "Profile 2"]
    assert "No feature contribution to show (all SHAP values are 0)" in \
        [a.text for a in fig.layout.annotations]


CALLS = {
    "radar": lambda e, f: e._plot_radar(["a", "b", "c"], [.1, .2, .3], [.3, .2, .1], 90, "T", f),
    "dumbbell": lambda e, f: e._plot_dumbbell(["a"], [.1], [.3], 90, "T", f),
    "bar": lambda e, f: e._plot_feature_differences_bar(["a"], [1.0], 90, f),
    "pies": lambda e, f: e._plot_pred_contribution_pies(["a"], ["b"], [1.0], [2.0], 90, 90, f),
}


@pytest.mark.parametrize("chart", CALLS)
@pytest.mark.parametrize("filename, error", [
    (3, TypeError), ("", ValueError), ("a/b", ValueError), ("a\0b", ValueError)])
def test_bad_filename_is_refused_before_drawing(est, charts, tmp_path, chart, filename, error):
    with pytest.raises(error, match="filename"):
        CALLS[chart](est, filename)
    assert not plt.get_fignums() and not list(tmp_path.iterdir())


@pytest.mark.parametrize("chart", CALLS)
def test_untrained_estimator_fails_without_a_file(charts, tmp_path, chart):
    with pytest.raises(AttributeError, match="p_root"):
        CALLS[chart](QUELM(), "x")
    assert not plt.get_fignums() and not list(tmp_path.iterdir())


@pytest.mark.parametrize("call, match", [
    (lambda e: e._plot_radar(["a", "b"], [1, 2, 3], [1, 2], 9, "T"),
     "features has 2, values1 has 3"),
    (lambda e: e._plot_radar([], [], [], 9, "T"), "at least one feature"),
    (lambda e: e._plot_dumbbell(["a", "b"], [1, 2], [1], 9, "T"), "values2 has 1"),
    (lambda e: e._plot_feature_differences_bar(["a"], [1.0, 2.0], 9), "diffs has 2"),
    (lambda e: e._plot_pred_contribution_pies(["a"], ["b"], [1.0], [1.0, 2.0], 9, 9),
     "shap2 has 2"),
    (lambda e: e._plot_pred_contribution_pies_plotly(["a"], ["b"], [1.0], [1.0], 9, 9, values1=[]),
     "values1 has 0"),
])
def test_mismatched_lengths_are_refused(est, charts, call, match):
    with pytest.raises(ValueError, match=match):
        call(est)
    assert not charts["saved"]


def test_failing_save_still_closes_the_figure(est, charts, monkeypatch):
    def broken(*a, **k):
        raise OSError("disk full")
    monkeypatch.setattr("matplotlib.figure.Figure.savefig", broken)
    with pytest.raises(OSError, match="disk full"):
        est._plot_radar(["a", "b", "c"], [.1, .2, .3], [.3, .2, .1], 90, "T", "r")
    assert not plt.get_fignums() and charts["shown"] == 0


MATHTEXT_NAME = "bad $^{$ name"
NAMED = {
    "radar": lambda e, n: e._plot_radar([n, "b", "c"], [.1, .2, .3], [.3, .2, .1], 90, "T", "m"),
    "dumbbell": lambda e, n: e._plot_dumbbell([n, "b"], [.1, .5], [.3, .4], 90, "T", "m"),
    "bar": lambda e, n: e._plot_feature_differences_bar([n, "b"], [1.0, -1.0], 90, "m"),
    "pies": lambda e, n: e._plot_pred_contribution_pies([n], [n, "b"], [1.0], [2.0, 1.0], 90, 90,
                                                        "m"),
    "pie": lambda e, n: e._plot_pred_contribution_pie([n, "b"], [1.0, 2.0], 90, "m"),
}


@pytest.mark.parametrize("chart", NAMED)
def test_names_holding_mathtext_are_drawn_as_they_stand(est, charts, chart):
    NAMED[chart](est, MATHTEXT_NAME)
    (fig, _, _), = charts["saved"]
    drawn = [t.get_text() for t in fig.findobj(matplotlib.text.Text)]
    shown = [t for t in drawn if "bad" in t]
    # Escaped dollars are drawn as dollars; nothing is left for mathtext to parse.
    assert shown and set(shown) == {r"bad \$^{\$ name"}
    assert not any(matplotlib.cbook.is_math_text(t) for t in drawn)
