"""Contribution pie charts, static and interactive, and their shared pieces."""
import datetime
import types

import matplotlib.colors as mcolors
import matplotlib.pyplot as plt
import numpy as np
import plotly.graph_objects as go
import plotly.io
import pytest
from PIL import Image

from quelm_free import figures
from quelm_free import QUELM
from quelm_free.explanation import pies

STATIC_NOTE = ("Only top 2 features (out of 10) shown "
               "(accounting for over 87% of this prediction)")


def _model(p_root):
    model = QUELM()
    model.p_root = p_root
    return model


@pytest.mark.parametrize("features, n", [
    (["a", "b", "Other (3)"], 2),
    (["a", "b", "c", "d"], 4),
    (["a", "Others_total"], 1),
    (["Other (1)", "b"], 2),
])
def test_shown_feature_count(features, n):
    assert pies.shown_feature_count(features) == n


@pytest.mark.parametrize("n, size", [(1, 14), (2, 14), (3, 24 / np.sqrt(3)), (4, 12), (12, 7),
                                     (40, 7)])
def test_text_size(n, size):
    assert pies.contribution_text_size(n) == pytest.approx(size)


def test_palette_and_colour_map_repeat_after_fifteen():
    assert len(pies.premium_light_colors) == 15
    assert pies.premium_light_colors[10:12] == ["#FFE066", "#B1C0F8"]
    colors = pies.contribution_colors([f"f{i}" for i in range(16)])
    assert colors[:3] == ["#a6cef3", "#b2df8a", "#8dd3c7"] and colors[15] == "#a6cef3"


@pytest.mark.parametrize("n, p_root, perc, note", [
    (2, 10, 87.4, STATIC_NOTE),
    (1, 4, 100, "Only the top feature (out of 4) is shown "
                "(accounting for 100% of this prediction)"),
    (1, 4, 99.6, "Only the top feature (out of 4) is shown "
                 "(accounting for over 100% of this prediction)"),
    (3, 4, 95, "Only top 3 features (out of 4) shown "
               "(accounting for over 95% of this prediction)"),
    (2, 5, 99.2, "Only top 2 features (out of 5) shown "
                 "(accounting for over 99% of this prediction)"),
    (2, 5, 100.0, "Only top 2 features (out of 5) shown (accounting for 100% of this prediction)"),
    (4, 4, 80, None),
])
def test_footnote(n, p_root, perc, note):
    assert pies.contribution_footnote(n, p_root, perc) == note


@pytest.fixture
def drawn(monkeypatch, tmp_path):
    """Run the static pie in `tmp_path`; returns the figures closed and the shows."""
    monkeypatch.chdir(tmp_path)
    closed, shown = [], []
    real_close = plt.close

    def close(fig=None):
        closed.append(fig)
        real_close(fig)

    monkeypatch.setattr(plt, "close", close)
    monkeypatch.setattr(plt, "show", lambda *a, **k: shown.append(True))
    return types.SimpleNamespace(closed=closed, shown=shown, path=tmp_path)


def test_static_pie_draws_saves_and_shows(drawn):
    _model(10)._plot_pred_contribution_pie(["a", "b", "Other (3)"], [0.6, -0.3, 0.1], 87.4,
                                           filename="run1")
    fig = drawn.closed[-1]
    assert plt.get_fignums() == [] and drawn.shown == [True]
    ax = fig.axes[0]
    wedges = ax.patches
    assert [mcolors.to_hex(w.get_facecolor()) for w in wedges] == ["#a6cef3", "#b2df8a",
                                                                   "#8dd3c7"]
    texts = {t.get_text(): t.get_fontsize() for t in ax.texts}
    assert texts == {"a": 14, "b": 14, "Other (3)": 14, "60%": pytest.approx(12.6),
                     "30%": pytest.approx(12.6), "10%": pytest.approx(12.6)}
    # Clockwise from twelve o'clock.
    assert wedges[0].theta2 == pytest.approx(90) and wedges[0].theta1 == pytest.approx(90 - 216)
    assert fig.get_size_inches().tolist() == [6, 6]
    assert fig._suptitle.get_text() == pies.CONTRIBUTION_PIE_TITLE
    assert fig._suptitle.get_fontsize() == 18 and fig._suptitle.get_weight() == "bold"
    notes = [t for t in fig.texts if t is not fig._suptitle]
    assert [t.get_text() for t in notes] == [STATIC_NOTE]
    assert notes[0].get_position() == (0.5, 0.05) and notes[0].get_fontsize() == 9
    with Image.open(drawn.path / "Pie_chart_run1.png") as image:
        assert image.info["dpi"] == pytest.approx((300, 300), abs=0.01)


def test_static_pie_without_plot_dated_file_and_no_footnote(drawn, monkeypatch):
    class Day(datetime.date):
        @classmethod
        def today(cls):
            return cls(2024, 3, 5)

    monkeypatch.setattr(figures, "datetime", types.SimpleNamespace(date=Day))
    _model(4)._plot_pred_contribution_pie(np.array(["a", "b", "c", "d"]), [1, 2, 3, 4], 100,
                                          plot=False)
    assert (drawn.path / "Pie_chart_2024-03-05.png").exists()
    assert drawn.shown == [] and plt.get_fignums() == []
    fig = drawn.closed[-1]
    assert [t for t in fig.texts if t is not fig._suptitle] == []


def test_static_pie_closes_figure_when_saving_fails(drawn):
    with pytest.raises(FileNotFoundError):
        _model(4)._plot_pred_contribution_pie(["a"], [1.0], 100, filename="no_such_dir/x")
    assert plt.get_fignums() == [] and drawn.shown == []


DEGENERATE = [
    ([], [], "at least one label"),
    (["Other (4)"], [2.0], "besides the 'Other' entry"),
    (["a", "b"], [0.0, 0.0], "do not sum to 0"),
    (["a", "b"], [1.0], "one contribution per label"),
]


@pytest.mark.parametrize("features, contributions, message", DEGENERATE)
def test_degenerate_pies_are_refused_before_any_figure(monkeypatch, features, contributions,
                                                       message):
    shown = []
    monkeypatch.setattr(go.Figure, "show", lambda self, *a, **k: shown.append(self))
    model = _model(4)
    with pytest.raises(ValueError, match=message):
        model._plot_pred_contribution_pie(features, contributions, 100, filename="x")
    assert plt.get_fignums() == []
    with pytest.raises(ValueError, match=message):
        model._plot_pred_contribution_pie_plotly(features, contributions, 100)
    assert shown == []


@pytest.fixture
def shown_figures(monkeypatch):
    figures = []
    monkeypatch.setattr(plotly.io, "show", lambda fig, *a, **k: figures.append(fig))
    monkeypatch.setattr(go.Figure, "show", lambda self, *a, **k: figures.append(self))
    return figures


def test_interactive_pie_trace_and_layout(shown_figures):
    _model(10)._plot_pred_contribution_pie_plotly(
        ["age", "income", "Other (3)"], [0.6, -0.254, 0.1], 87.4, values=[42, "high", "-"])
    (fig,) = shown_figures
    (trace,) = fig.data
    assert list(trace.labels) == ["age (42)", "income (high)", "Other (3) (-)"]
    assert list(trace.values) == pytest.approx(np.array([0.6, 0.254, 0.1]) / 0.954)
    assert list(trace.customdata) == [0.6, -0.254, 0.1]
    assert list(trace.marker.colors) == ["#a6cef3", "#b2df8a", "#8dd3c7"]
    assert (trace.marker.line.color, trace.marker.line.width) == ("white", 1)
    assert trace.hovertemplate == ("<b>%{label}</b><br>Contribution: %{customdata:.2f}"
                                   "<extra></extra>")
    assert (trace.direction, trace.textinfo, trace.textposition, trace.name) == (
        "clockwise", "percent", "inside", "Profile")
    assert trace.textfont.size == 14 and trace.insidetextfont.size == pytest.approx(12.6)
    assert trace.insidetextfont.color == "black" and trace.showlegend is False
    layout = fig.layout
    assert layout.title.text == pies.CONTRIBUTION_PIE_TITLE
    assert (layout.title.x, layout.title.xanchor) == (0.5, "center")
    assert (layout.title.font.size, layout.title.font.weight) == (20, "bold")
    assert (layout.title.font.family, layout.title.font.color) == ("Arial", "black")
    assert layout.showlegend is False
    assert (layout.margin.t, layout.margin.b, layout.margin.l, layout.margin.r) == (
        60, 40, 20, 20)
    (note,) = layout.annotations
    assert note.text == ("Only top 2 features (out of 10) shown "
                         "(accounting for over 87% of the prediction)")
    assert (note.x, note.y, note.xref, note.yref, note.showarrow) == (
        0.5, -0.1, "paper", "paper", False)
    assert (note.font.size, note.font.color) == (12, "gray")


@pytest.mark.parametrize("features, p_root, values, labels, note", [
    (["age"], 4, None, ["age"],
     "Only the top feature (out of 4) is shown (accounting for 100% of the prediction)"),
    (["a", "b"], 2, None, ["a", "b"], None),
    (["a", "b", "c"], 5, [1.5], ["a (1.5)", "b", "c"],
     "Only top 3 features (out of 5) shown (accounting for 100% of the prediction)"),
])
def test_interactive_pie_labels_and_footnote(shown_figures, features, p_root, values, labels,
                                             note):
    _model(p_root)._plot_pred_contribution_pie_plotly(features, [1.0] * len(features), 100,
                                                      values=values)
    (fig,) = shown_figures
    assert list(fig.data[0].labels) == labels
    assert [a.text for a in fig.layout.annotations] == ([] if note is None else [note])


def test_interactive_pie_text_sizes_for_many_features(shown_figures):
    features = [f"f{i}" for i in range(12)]
    _model(20)._plot_pred_contribution_pie_plotly(features, np.arange(1.0, 13.0), 90)
    trace = shown_figures[0].data[0]
    assert trace.textfont.size == 7 and trace.insidetextfont.size == pytest.approx(6.3)
