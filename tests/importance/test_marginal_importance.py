import warnings

import matplotlib
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from scipy.stats import kendalltau

from by_hand import with_model
from quelm_free import QUELM
from quelm_free.node import Node
from quelm_free.importance.correlations import _target_correlations, _training_data
from quelm_free.importance.marginal import _marginal_table

KENDALL_TITLE = "QUELM™ Variable Individual Importance Scores (by Kendall's tau)"
PEARSON_TITLE = "QUELM™ Variable Individual Importance Scores (by Pearson's rho)"


def trained_on(features, y, depth=1):
    """An estimator holding the training state that marginal importance reads."""
    model = with_model(QUELM())
    model.root = Node()
    X = pd.DataFrame(features)
    model.colnamesX = X.columns
    model.nameY = "target"
    model.catvar = None
    model.tree_depth = depth
    y = pd.Series(np.asarray(y, dtype=float), name="target")
    model.df_Leaf_X_train_original_Y_Yhat = pd.concat(
        [pd.Series(1, index=X.index, name="Node_ID"), X, y, y.rename("target_hat")], axis=1)
    return model


@pytest.fixture
def awkward_table():
    rng = np.random.default_rng(3)
    n = 120
    table = pd.DataFrame({
        "ties": rng.integers(0, 4, n).astype(float),
        "smooth": rng.normal(size=n),
        "holes": rng.normal(size=n),
        "constant": np.full(n, 0.1),
        "lonely": np.nan,
        "infinite": rng.normal(size=n),
        "target": rng.integers(0, 6, n) + rng.normal(scale=0.1, size=n),
    })
    table.loc[rng.random(n) < 0.3, "holes"] = np.nan
    table.loc[5, "lonely"] = 2.0
    table.loc[[3, 8], "infinite"] = [np.inf, -np.inf]
    table.loc[[0, 1], "target"] = np.nan
    return table


@pytest.mark.parametrize("method, tolerance", [("kendall", 0.0), ("pearson", 1e-12)])
def test_target_row_equals_the_pandas_matrix(awkward_table, method, tolerance):
    with warnings.catch_warnings():
        # pandas' Kendall warns about the column with a single present row
        warnings.filterwarnings("ignore", message="One or more sample arguments is too small")
        expected = awkward_table.corr(method).iloc[-1, :-1]
    got = _target_correlations(awkward_table, method)
    assert list(got.index) == list(expected.index)
    assert np.array_equal(np.isnan(got), np.isnan(expected))
    if tolerance == 0.0:
        assert np.array_equal(got.to_numpy(), expected.to_numpy(), equal_nan=True)
    else:
        np.testing.assert_allclose(got, expected, rtol=0, atol=tolerance)
    assert np.isnan(got["constant"]) and np.isnan(got["lonely"])


def test_feature_with_missing_values_uses_its_present_rows():
    x = np.array([1.0, np.nan, 3.0, 2.0, np.nan, 5.0, 4.0])
    y = np.array([2.0, 9.0, 1.0, 4.0, -3.0, 6.0, 5.0])
    scores = _target_correlations(pd.DataFrame({"x": x, "full": y[::-1], "y": y}), "kendall")
    present = ~np.isnan(x)
    assert scores["x"] == kendalltau(x[present], y[present])[0]
    assert scores["full"] == kendalltau(y[::-1], y)[0]


@pytest.mark.parametrize("correlations, expected", [
    ([0.6, -0.2], [("a", 0.75), ("b", 0.25)]),
    ([-0.2, 0.6], [("b", 0.75), ("a", 0.25)]),
    ([0.3, 0.0, -0.1], [("a", 0.75), ("c", 0.25), ("b", 0.0)]),
])
def test_shares_of_absolute_correlations_largest_first(correlations, expected):
    names = ["a", "b", "c"][:len(correlations)]
    table = _marginal_table(correlations, pd.Index(names))
    assert list(table.columns) == ["Importance"]
    assert [(k, pytest.approx(v)) for k, v in table["Importance"].items()] == expected


@pytest.mark.parametrize("correlations", [[0.5, np.nan, 0.2], [0.0, 0.0, 0.0], [np.nan] * 3])
def test_a_missing_correlation_or_zero_total_gives_all_nan_in_feature_order(correlations):
    table = _marginal_table(correlations, pd.Index(["c", "a", "b"]))
    assert list(table.index) == ["c", "a", "b"]
    assert table["Importance"].isna().all()


def test_constant_feature_gives_all_nan_table_through_the_method():
    model = trained_on({"z": [1.0, 2.0, 3.0, 4.0], "k": [2.0, 2.0, np.nan, 2.0]},
                       [1.0, 3.0, 2.0, 5.0])
    result = model.varImpMarg(plot=False)
    assert list(result.index) == ["z", "k"] and result["Importance"].isna().all()


def test_rounding_after_sorting_keeps_the_unrounded_order():
    # shares 0.3333333336, 0.3333333332, 0.3333333332 (to ten digits)
    table = _marginal_table([0.3333333336, 0.3333333332, 0.3333333333],
                            pd.Index(["a", "b", "c"]))
    assert list(table.index) == ["a", "c", "b"]
    model = trained_on({"x1": [1.0, 2.0, 3.0, 4.0, 5.0], "x2": [2.0, 1.0, 4.0, 3.0, 5.0],
                        "x3": [5.0, 1.0, 2.0, 4.0, 3.0]}, [1.0, 2.0, 3.0, 5.0, 4.0])
    nine = model.varImpMarg(plot=False, rnd=9)
    raw = _marginal_table(_target_correlations(_training_data(model), "kendall"),
                          model.colnamesX)
    assert list(nine.index) == list(raw.index)
    assert nine["Importance"].tolist() == [round(v, 9) for v in raw["Importance"]]


def test_non_integer_rnd_is_refused_by_pandas():
    model = trained_on({"a": [1.0, 2.0, 3.0]}, [1.0, 3.0, 2.0])
    with pytest.raises(TypeError):
        model.varImpMarg(plot=False, rnd=1.5)


def test_untrained_estimator_is_told_to_fit_first():
    with pytest.raises(AttributeError, match="fit"):
        QUELM().varImpMarg()


@pytest.mark.parametrize("depth, method", [(0, "pearson"), (2, "kendall")])
def test_fitted_model_scores_its_encoded_training_table(depth, method):
    rng = np.random.default_rng(7)
    n = 80
    X = pd.DataFrame({"u": rng.normal(size=n), "v": rng.normal(size=n),
                      "c": rng.choice(["p", "q", "r"], n)})
    X.loc[rng.random(n) < 0.1, "u"] = np.nan
    X.loc[[4, 9], "c"] = np.nan
    y = 2 * X["v"] + (X["c"] == "q") + rng.normal(scale=0.3, size=n)
    model = QUELM(max_depth=depth)
    model.fit(X, y, catvar=2, CV="none", verboseCV=0)
    state = dict(vars(model))
    result = model.varImpMarg(plot=False, rnd=9)
    assert vars(model).keys() == state.keys()
    assert all(vars(model)[k] is v for k, v in state.items())
    assert (model.tree_depth == 0) == (depth == 0)
    encoded = model.fitted_encoder.transform(model.df_Leaf_X_train_original_Y_Yhat.iloc[:, 1:-2])
    reference = encoded.assign(y=model.df_Leaf_X_train_original_Y_Yhat.iloc[:, -2])
    row = reference.corr(method).iloc[-1, :-1].abs()
    expected = (row / row.sum()).sort_values(ascending=False).round(9)
    pd.testing.assert_frame_equal(result, expected.to_frame("Importance"), check_names=False)


class ShownFigures:
    """Records what `plt.show` would show; optionally fails like a broken backend."""

    def __init__(self, fail=False):
        self.figures, self.fail = [], fail

    def __call__(self, *args, **kwargs):
        fig = plt.gcf()
        ax = fig.axes[0]
        self.figures.append({
            "labels": [t.get_text() for t in ax.get_yticklabels()],
            "widths": [bar.get_width() for bar in ax.patches],
            "colours": [matplotlib.colors.to_hex(bar.get_facecolor()) for bar in ax.patches],
            "title": ax.get_title(), "xlabel": ax.get_xlabel(), "ylabel": ax.get_ylabel(),
            "spines": {s: ax.spines[s].get_visible() for s in ("top", "left", "right", "bottom")},
            "inverted": ax.yaxis_inverted(), "size": tuple(fig.get_size_inches()),
        })
        if self.fail:
            raise RuntimeError("display failed")


def test_chart_of_the_ten_largest_shown_closed_and_never_saved(monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    shown = ShownFigures()
    monkeypatch.setattr(plt, "show", shown)
    rng = np.random.default_rng(11)
    y = rng.normal(size=60)
    features = {f"f{i}": y * (i + 1) / 12 + rng.normal(size=60) for i in range(12)}
    model = trained_on(features, y, depth=2)
    result = model.varImpMarg()
    assert len(result) == 12 and plt.get_fignums() == [] and list(tmp_path.iterdir()) == []
    (chart,) = shown.figures
    assert chart["labels"] == list(result.index[:10])
    assert chart["widths"] == pytest.approx(
        _marginal_table(_target_correlations(_training_data(model), "kendall"),
                        model.colnamesX)["Importance"].iloc[:10].tolist())
    assert chart["colours"][0] == "#ff4500" and chart["colours"][-1] == "#00008b"
    assert chart["title"] == KENDALL_TITLE and chart["xlabel"] == "Relative Individual Importance"
    assert chart["ylabel"] == "" and chart["inverted"]
    assert chart["spines"] == {"top": False, "left": False, "right": False, "bottom": True}
    assert chart["size"] == tuple(matplotlib.rcParams["figure.figsize"])


def test_single_feature_is_one_dark_blue_bar_of_exactly_one(monkeypatch):
    shown = ShownFigures()
    monkeypatch.setattr(plt, "show", shown)
    result = trained_on({"only": [1.0, 2.0, 4.0, 3.0]}, [1.0, 2.0, 3.0, 4.0], depth=0).varImpMarg()
    assert result["Importance"].tolist() == [1.0]
    (chart,) = shown.figures
    assert chart["widths"] == [1.0] and chart["colours"] == ["#00008b"]
    assert chart["title"] == PEARSON_TITLE


@pytest.mark.parametrize("plot", [False, None, 0])
def test_false_plot_draws_nothing(monkeypatch, plot):
    def no_figure(*args, **kwargs):
        raise AssertionError("a figure was made")
    monkeypatch.setattr(plt, "subplots", no_figure)
    model = trained_on({"a": [1.0, 2.0, 3.0, 5.0], "b": [3.0, 1.0, 2.0, 2.0]}, [1.0, 2.0, 3.0, 4.0])
    assert model.varImpMarg(plot=plot)["Importance"].notna().all()


def test_failing_display_still_closes_the_chart(monkeypatch):
    monkeypatch.setattr(plt, "show", ShownFigures(fail=True))
    model = trained_on({"a": [1.0, 2.0, 3.0], "b": [3.0, 1.0, 2.0]}, [1.0, 2.0, 3.0])
    with pytest.raises(RuntimeError, match="display failed"):
        model.varImpMarg()
    assert plt.get_fignums() == []


def test_qa_feature_present_on_one_row_gives_nan_without_a_warning():
    table = pd.DataFrame({"lonely": [np.nan, 2.0, np.nan, np.nan], "x": [1.0, 3.0, 2.0, 4.0],
                          "y": [1.0, 2.0, 4.0, 3.0]})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = _target_correlations(table, "kendall")
    # pandas' matrix is the reference; before pandas 3 it holds SciPy's tau
    assert np.isnan(got["lonely"]) and got["x"] == table[["x", "y"]].corr("kendall").loc["y", "x"]


@pytest.mark.parametrize("options, error, name", [
    (dict(plot="yes"), TypeError, "plot"),
    (dict(plot=3), ValueError, "plot"),
    (dict(rnd="x"), TypeError, "rnd"),
    (dict(rnd=True), TypeError, "rnd"),
])
def test_bad_settings_named_before_anything_is_drawn(monkeypatch, capsys, options, error, name):
    monkeypatch.setattr(plt, "subplots", lambda *a, **k: pytest.fail("a figure was made"))
    model = trained_on({"a": [1.0, 2.0, 3.0, 5.0], "b": [3.0, 1.0, 2.0, 2.0]}, [1.0, 2.0, 3.0, 4.0])
    with pytest.raises(error, match=name):
        model.varImpMarg(**options)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("features, y, cause", [
    ({"z": [1.0, 2.0, 3.0, 4.0], "k": [2.0, 2.0, np.nan, 2.0]}, [1.0, 3.0, 2.0, 5.0],
     "no Kendall correlation with the target for ['k'] (constant or too few values on the "
     "training rows)"),
])
def test_shares_that_are_not_numbers_get_their_cause_and_no_chart(monkeypatch, capsys, features,
                                                                  y, cause):
    monkeypatch.setattr(plt, "subplots", lambda *a, **k: pytest.fail("a figure was made"))
    result = trained_on(features, y).varImpMarg()
    assert result["Importance"].isna().all()
    assert capsys.readouterr().out == f"⚠️ Importance shares are not numbers: {cause}.\n"
