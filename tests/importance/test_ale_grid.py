import logging

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from matplotlib.figure import Figure
from PyALE import ale
from PyALE._src.ALE_1D import plot_1D_continuous_eff

from ghost_models import mixed_model
from quelm_free.importance import ale_grid
from quelm_free.importance.ale_grid import (
    _discrete_tick_labels,
    _draw_continuous_effects,
    _feature_type,
    _font_sizes,
    _grid_shape,
    _grid_size,
    _thin_tick_labels,
)


@pytest.mark.parametrize("nfeats, shape, fsize_x, fsize_y, padding", [
    (1, (1, 1), 12, 12, 1.0),
    (4, (1, 4), 12 * 4 ** 0.25, 12 * 4 ** 0.2, 4 ** 0.25),
    (5, (2, 3), None, None, None),
    (7, (2, 4), None, None, None),
    (9, (3, 3), None, None, None),
    (10, (3, 4), None, None, None),
    (13, (4, 4), 12 * 4 ** 0.45, 22, 4 ** 0.45),
    (24, (6, 4), 24, 22, 2.0),
])
def test_grid_shape_and_shared_sizes(nfeats, shape, fsize_x, fsize_y, padding):
    assert _grid_shape(nfeats) == shape
    if fsize_x is not None:
        assert _font_sizes(*shape) == pytest.approx((fsize_x, fsize_y, padding))


@pytest.mark.parametrize("values, categorical, expected", [
    (np.tile([1.0, 2.0, 3.0], 7)[:20], False, "continuous"),
    (np.tile([1.0, 2.0, 3.0], 7), False, "discrete"),
    (np.arange(100) % 4, False, "discrete"),
    (np.arange(100) % 5, False, "continuous"),
    (np.arange(1000) % 9, False, "discrete"),
    (np.arange(1000) % 10, False, "continuous"),
    (np.arange(30.0), True, "discrete"),
    (np.array(["a", "b"] * 20 + [str(i) for i in range(20)], dtype=object), False, "discrete"),
])
def test_feature_type(values, categorical, expected):
    assert _feature_type(pd.Series(values), categorical) == expected


@pytest.mark.parametrize("n_unique, size", [(1, 1), (2, 1), (5, 4), (21, 20), (400, 20)])
def test_grid_size(n_unique, size):
    assert _grid_size(n_unique) == size


@pytest.mark.parametrize("n_unique, rotation, ha, step", [
    (9, 30, "right", 1), (10, 90, "center", 1), (19, 90, "center", 1), (20, 90, "center", 2),
    (40, 90, "center", 2), (41, 90, "center", 3), (60, 90, "center", 3), (61, 90, "center", 4),
])
def test_discrete_tick_labels_rotate_and_thin(n_unique, rotation, ha, step):
    fig, ax = plt.subplots()
    try:
        ax.set_xticks(range(n_unique))
        ax.set_xticklabels([str(i) for i in range(n_unique)])
        _thin_tick_labels(ax, n_unique)
        labels = ax.get_xticklabels()
        assert {(t.get_rotation(), t.get_ha()) for t in labels} == {(rotation, ha)}
        ticks = ax.xaxis.get_major_ticks()
        assert [j for j, tick in enumerate(ticks) if tick.label1.get_visible()] == \
            list(range(0, n_unique, step))
    finally:
        plt.close(fig)


class Encoded:
    encoding_tables = {"c": pd.DataFrame({"Original Value": ["p", "q", "NaN"],
                                          "Encoded Value": [0.5, 1.25, 2.0]})}


class Owner:
    fitted_encoder = Encoded()


def test_discrete_labels_rounded_or_named_by_category():
    grid = np.array([0.1234567, 2.0, 0.00003])
    assert _discrete_tick_labels(Owner(), grid, "n", False) == ["0.12346", "2.0", "3e-05"]
    assert _discrete_tick_labels(Owner(), np.array([0.5, 2.0, 1.3]), "c", True) == \
        ["p", "NaN", "NA"]
    assert _discrete_tick_labels(Owner(), np.array([0.5]), "other", True) == ["0.5"]


class Line:
    def predict(self, X):
        return 3 * X["a"].to_numpy() - X["b"].to_numpy() ** 2


def _artists(ax):
    lines = [(line.get_marker(), line.get_color(), line.get_alpha(),
              np.asarray(line.get_xdata(), dtype=float), np.asarray(line.get_ydata(), dtype=float))
             for line in ax.lines]
    bands = [(c.get_label(), c.get_alpha(), c.get_facecolor().tolist(),
              [p.vertices.tolist() for p in c.get_paths()]) for c in ax.collections]
    legend = [t.get_text() for t in ax.get_legend().get_texts()]
    return lines, bands, legend, ax.get_xlabel(), ax.get_ylabel(), ax.get_title()


def test_continuous_drawing_equals_the_packages_own():
    rng = np.random.default_rng(4)
    X = pd.DataFrame({"a": rng.normal(size=60).round(2), "b": rng.normal(size=60)})
    effects = ale(X=X, model=Line(), feature=["a"], feature_type="continuous", grid_size=6,
                  plot=False)
    drawn = []
    for draw in (plot_1D_continuous_eff, _draw_continuous_effects):
        fig, ax = plt.subplots()
        try:
            np.random.seed(0)
            draw(effects, X, fig=fig, ax=ax)
            drawn.append((_artists(ax), np.random.get_state()[1].copy(),
                          np.random.get_state()[2]))
        finally:
            plt.close(fig)
    (theirs, their_keys, their_pos), (ours, our_keys, our_pos) = drawn
    for a, b in zip(theirs[0], ours[0]):
        assert a[:3] == b[:3]
        np.testing.assert_array_equal(a[3], b[3])
        np.testing.assert_array_equal(a[4], b[4])
    assert len(theirs[0]) == len(ours[0]) == 2
    assert theirs[1:] == ours[1:]
    np.testing.assert_array_equal(their_keys, our_keys)
    assert their_pos == our_pos


def _grid_of(model, X_train, feats, monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    seen = {}

    def keep(*args, **kwargs):
        seen["fig"] = plt.gcf()
    pads = []
    tight = Figure.tight_layout

    def record(fig, *args, **kwargs):
        pads.append(kwargs.get("pad"))
        return tight(fig, *args, **kwargs)
    monkeypatch.setattr(plt, "show", keep)
    monkeypatch.setattr(Figure, "tight_layout", record)
    ale_grid._ale_grid(model, X_train, feats, "t")
    return seen["fig"], pads[-1]


def test_five_panel_grid_labels_first_column_and_drops_the_spare(monkeypatch, tmp_path):
    model = mixed_model()
    X_train = model.df_Leaf_X_train_original_Y_Yhat.iloc[:, 1:-2]
    X_train = model.fitted_encoder.transform(X_train).fillna(0.0)
    fig, pad = _grid_of(model, X_train, [0, 1, 0, 1, 0], monkeypatch, tmp_path)
    panels = [ax for ax in fig.axes]
    assert tuple(fig.get_size_inches()) == (15, 10) and len(panels) == 5
    assert [ax.get_ylabel() for ax in panels] == ["Effect on Prediction", "", "",
                                                  "Effect on Prediction", ""]
    fsize_x, fsize_y, padding = _font_sizes(2, 3)
    assert pad == pytest.approx(1.08 * padding)
    for ax, name in zip(panels, ["u", "v", "u", "v", "u"]):
        assert ax.get_xlabel() == name and ax.get_legend() is None and ax.get_title() == ""
        assert ax.xaxis.label.get_fontsize() == pytest.approx(fsize_x)
        assert ax.xaxis.get_major_ticks()[0].label1.get_fontsize() == pytest.approx(fsize_x * 0.75)
        assert ax.yaxis.get_major_ticks()[0].label1.get_fontsize() == pytest.approx(fsize_y * 0.8)
        assert {t.get_rotation() for t in ax.get_xticklabels()} == {30}
    assert panels[0].yaxis.label.get_fontsize() == pytest.approx(fsize_y)
    assert (tmp_path / "ALE_plot_t.png").exists() and plt.get_fignums() == []
    assert logging.getLogger("PyALE._ALE_generic").level == logging.WARNING


def test_single_discrete_panel_names_categories_and_widens_the_padding(monkeypatch, tmp_path):
    model = mixed_model()
    X_train = model.fitted_encoder.transform(model.df_Leaf_X_train_original_Y_Yhat.iloc[:, 1:-2])
    fig, pad = _grid_of(model, X_train.fillna(0.0), [3], monkeypatch, tmp_path)
    ax, secondary = fig.axes
    assert tuple(fig.get_size_inches()) == (5, 5) and pad == pytest.approx(1.62)
    table = model.fitted_encoder.encoding_tables["cat"].sort_values("Encoded Value")
    assert [t.get_text() for t in ax.get_xticklabels()] == table["Original Value"].tolist()
    assert ax.get_xlabel() == "cat" and ax.get_ylabel() == "Effect on Prediction"
    assert secondary.get_ylabel() == "Category Size" and secondary.get_title() == ""
    assert secondary.yaxis.label.get_fontsize() == pytest.approx(12 * 0.95)
