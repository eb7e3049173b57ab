"""Importance tables, confidence threshold and bar chart of permutation importance."""
import datetime

import numpy as np
import pandas as pd
import pytest
from matplotlib import pyplot as plt
from PIL import Image

from quelm_free.importance.permutation_report import (
    Progress,
    confidence_label,
    confidence_threshold,
    draw_chart,
    importance_tables,
    top_shares,
)


def _tables(scores, names=None):
    IMP = np.asarray(scores, dtype=float)
    names = pd.Index(names if names is not None else [f"f{i}" for i in range(len(IMP))])
    return importance_tables(IMP, names, 2)


def test_result_is_rounded_half_even_and_ordered_by_score():
    _, df_out, result = _tables([1.0, 3.0, 4.0])
    assert list(result.index) == ["f2", "f1", "f0"]
    assert result["Importance"].tolist() == [0.5, 0.38, 0.12]
    assert df_out["Importance"].tolist() == [0.125, 0.375, 0.5]  # chart shares stay unrounded


def test_shares_divide_by_the_plain_running_sum():
    # Added one at a time each tiny score vanishes; a pairwise sum keeps them.
    scores = [1.0] + [2.0 ** -53] * 15
    assert np.sum(scores) != 1.0
    _, df_out, _ = _tables(scores)
    assert df_out["Importance"].iloc[0] == 1.0


@pytest.mark.filterwarnings("ignore:invalid value:RuntimeWarning")
@pytest.mark.parametrize("scores, first, values", [
    ([0.0, 0.0], None, [np.nan, np.nan]),             # nothing scored: 0 / 0
    ([1.0, np.nan, 2.0], "f1", [np.nan] * 3),         # a NaN score comes first
    ([0.7], "f0", [1.0]),
])
def test_degenerate_scores_keep_every_feature(scores, first, values):
    _, _, result = _tables(scores)
    np.testing.assert_array_equal(result["Importance"].to_numpy(), values)
    if first is not None:
        assert result.index[0] == first


def test_equal_rounded_shares_keep_the_order_of_their_scores():
    _, _, result = _tables([0.1001, 0.1004, 0.1002, 10.0])
    assert list(result.index) == ["f3", "f1", "f2", "f0"]


@pytest.mark.parametrize("p, rows", [(3, 3), (10, 10), (11, 10)])
def test_chart_takes_the_ten_largest_shares_smallest_first(p, rows):
    _, df_out, _ = _tables(np.arange(1.0, p + 1))
    top = top_shares(df_out)
    assert len(top) == rows
    assert list(top.index) == [f"f{i}" for i in range(p - rows, p)]


@pytest.mark.parametrize("total, percents", [
    (7, [0, 28, 57, 85]),
    (3, [0, 33, 66]),
    (10, [0, 20, 40, 60, 80]),
    (50, [0, 20, 40, 60, 80]),
    (11, [0, 27, 54, 81]),
    (1, [0]),
])
def test_progress_lines(total, percents):
    progress = Progress("Step 2: Debiasing [", total)
    lines = [progress.visit() for _ in range(total)]
    assert [line for line in lines if line] == [
        f"Step 2: Debiasing [{pc}% complete]" for pc in percents]


MAXIMA = np.array([0.3, 0.1, 0.9, 0.5, 0.2, 0.7, 0.4, 0.6, 0.8, 1.0])


@pytest.mark.parametrize("ub, alpha, expected", [
    (MAXIMA, 0.05, 0.95),                                  # halfway between the two largest
    (MAXIMA, 0.01, 0.9 + 0.9 * (1.0 - 0.9)),               # nine tenths of the way
    (np.r_[MAXIMA, MAXIMA + 1.0], 0.05, 1.9),              # U = 20: the second largest
    (np.array([0.42]), 0.05, 0.42),
    (np.array([0.42]), 0.9, 0.42),
    (MAXIMA, 0.0, 1.0),
    (MAXIMA, 0.95, 0.1),                                   # U (1 - alpha) < 1: the smallest
    (np.full(4, 0.25), 0.3, 0.25),
])
def test_threshold_is_the_inverted_cdf_quantile_of_replicate_maxima(ub, alpha, expected):
    assert confidence_threshold(ub, alpha) == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("alpha, label", [
    (0.05, ">95% Confidence"), (0.1, ">90% Confidence"), (0.025, ">98% Confidence"),
    (0.015, ">98% Confidence"), (0.045, ">96% Confidence"),
])
def test_legend_percentage_rounds_half_even(alpha, label):
    assert confidence_label(alpha) == label


@pytest.fixture
def shown(monkeypatch, tmp_path):
    """Runs charts in `tmp_path` and keeps the figures that were shown."""
    monkeypatch.chdir(tmp_path)
    figures = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: figures.append(plt.gcf()))
    return figures


def _chart(scores, U, qalpha, filename="t", alpha=0.05, p=None):
    df_raw, df_out, _ = _tables(scores)
    draw_chart(top_shares(df_out), df_raw, p or len(scores), U, alpha, qalpha, filename)


def test_bars_coloured_against_the_threshold_by_score(shown, tmp_path):
    # shares 0.1, 0.2, 0.3, 0.4 of scores 1..4; the score equal to qalpha stays blue
    _chart([1.0, 2.0, 3.0, 4.0], U=5, qalpha=2.0, alpha=0.025)
    ax = shown[0].axes[0]
    assert [t.get_text() for t in ax.get_yticklabels()] == ["f0", "f1", "f2", "f3"]
    colours = [tuple(bar.get_facecolor()) for bar in ax.patches]
    blue, red = (0.0, 0.0, 1.0, 1.0), (1.0, 69 / 255, 0.0, 1.0)
    assert colours == [blue, blue, red, red]
    np.testing.assert_allclose([bar.get_width() for bar in ax.patches], [0.1, 0.2, 0.3, 0.4])
    legend = ax.get_legend()
    assert [t.get_text() for t in legend.get_texts()] == [">98% Confidence", "Otherwise"]
    assert legend._loc == 4  # "lower right"
    assert [s for s in ("top", "left", "right", "bottom") if ax.spines[s].get_visible()] == [
        "bottom"]
    assert ax.get_xlabel() == "Relative Importance"
    assert ax.get_title() == "QUELM™ Variable Importance Scores (by Permutation)"
    assert plt.get_fignums() == []
    with Image.open(tmp_path / "varImpPermScores_plot_t.png") as image:
        assert image.info["dpi"] == pytest.approx((500, 500), abs=0.1)


def test_without_replicates_every_bar_is_black_and_there_is_no_legend(shown):
    _chart([1.0, 2.0], U=0, qalpha=None)
    ax = shown[0].axes[0]
    assert {tuple(bar.get_facecolor()) for bar in ax.patches} == {(0.0, 0.0, 0.0, 1.0)}
    assert ax.get_legend() is None


@pytest.mark.parametrize("p, title", [
    (10, "QUELM™ Variable Importance Scores (by Permutation)"),
    (11, "QUELM™ Top 10 Variable Importance Scores (by Permutation)"),
])
def test_title_names_the_top_ten_only_beyond_ten_features(shown, p, title):
    _chart(np.arange(1.0, p + 1), U=0, qalpha=None)
    ax = shown[0].axes[0]
    assert ax.get_title() == title
    assert len(ax.patches) == 10


@pytest.mark.parametrize("filename, name", [
    ("run1", "varImpPermScores_plot_run1.png"),
    ("run1.png", "varImpPermScores_plot_run1.png.png"),
    (None, f"varImpPermScores_plot_{datetime.date.today():%Y-%m-%d}.png"),
])
def test_file_names(shown, tmp_path, filename, name):
    _chart([1.0, 2.0], U=0, qalpha=None, filename=filename)
    assert [f.name for f in tmp_path.iterdir()] == [name]


def test_figure_closed_when_saving_fails(shown):
    with pytest.raises(FileNotFoundError):
        _chart([1.0, 2.0], U=1, qalpha=0.5, filename="no_such_folder/run")
    assert shown == [] and plt.get_fignums() == []
