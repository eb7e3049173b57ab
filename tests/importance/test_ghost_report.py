import datetime

import matplotlib
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from PIL import Image

from ghost_models import fitted, mixed_data, mixed_model
from quelm_free.importance import ghost_report

TITLE = "📊 QUELM™ Conditional Variable Importance (Regularized Ghost Variable Method)"


@pytest.fixture
def in_tmp(monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    return tmp_path


def test_default_report_files_and_rounded_table(in_tmp, capsys):
    model = mixed_model()
    state = dict(vars(model))
    X, y = mixed_data(50, 20)
    result = model.varImp(X, y, filename="run1")
    out = capsys.readouterr().out.split("\n")
    assert out[:3] == ["", TITLE, "=" * 76] and len(TITLE) == 76
    assert "Stage 1: Ghost Variable Importance - Completed" not in out
    assert sorted(p.name for p in in_tmp.iterdir()) == ["ALE_plot_run1.png",
                                                        "varImpScores_plot_run1.png"]
    for name, dpi in (("ALE_plot_run1.png", 250), ("varImpScores_plot_run1.png", 500)):
        with Image.open(in_tmp / name) as png:
            assert png.info["dpi"] == pytest.approx((dpi, dpi), abs=0.1)
    assert plt.get_fignums() == []
    assert list(result.columns) == ["Importance"] and set(result.index) == set(X.columns)
    assert (result["Importance"] == result["Importance"].round(2)).all()
    assert result["Importance"].is_monotonic_decreasing
    assert vars(model).keys() == state.keys()
    assert all(vars(model)[k] is v for k, v in state.items())


def test_rounding_keeps_the_order_of_unrounded_shares():
    model = mixed_model()
    X, y = mixed_data(50, 21)
    full = model.varImp(X, y, plot=False, ALE_plot=False, rnd=12)
    four = model.varImp(X, y, plot=False, ALE_plot=False, rnd=4)
    assert list(four.index) == list(full.index)
    assert four["Importance"].tolist() == full["Importance"].round(4).tolist()


def test_arrays_are_named_by_position_and_stay_unchanged(capsys):
    X, y = mixed_data(60, 22)
    X, y = X.drop(columns="cat"), y
    model = fitted(X, y)
    X_arr, y_arr = X.to_numpy(), y.to_numpy()
    copies = X_arr.copy(), y_arr.copy()
    result = model.varImp(X_arr, y_arr, plot=False, ALE_plot=False, corAnalysis=True)
    assert set(result.index) == {"x0", "x1", "x2"}
    np.testing.assert_array_equal(X_arr, copies[0])
    np.testing.assert_array_equal(y_arr, copies[1])
    out = capsys.readouterr().out
    assert "Important variables both marginally and conditionally:" in out


def test_caller_table_and_series_keep_their_labels_and_values():
    model = mixed_model()
    X, y = mixed_data(10, 23)
    X.index = y.index = range(10, 20)
    X0, y0 = X.copy(), y.copy()
    model.varImp(X, y, plot=False, ALE_plot=False)
    pd.testing.assert_frame_equal(X, X0)
    pd.testing.assert_series_equal(y, y0)


def test_one_column_model_reports_its_training_correlation(capsys):
    X, y = mixed_data(80, 24)
    model = fitted(X[["v"]], y, depth=2)
    assert model.tree_depth > 0
    result = model.varImp(X[["v"]].iloc[:5], y.iloc[:5], corAnalysis=True)
    assert capsys.readouterr().out == \
        "Only 1 feature present. Reporting Kendall correlation with response:\n"
    data = model.df_Leaf_X_train_original_Y_Yhat
    expected = round(data.iloc[:, 1:-1].corr("kendall").iloc[-1, 0], 2)
    assert list(result.columns) == ["Correlation"] and list(result.index) == ["v"]
    assert result.iloc[0, 0] == expected


def _bad_inputs():
    X, y = mixed_data(6, 25)
    X.index = y.index = range(100, 106)
    return [
        (X.iloc[:, :0], y, ValueError, "^No features detected.$"),
        (X.to_numpy()[:, 0].astype(float), y.to_numpy(), ValueError, "two-dimensional"),
        (X, y.to_numpy(), TypeError, "Series"),
        (X.to_numpy(), y, TypeError, "array"),
        (X, y.to_frame(), TypeError, "Series"),
        (X, y.iloc[:5], ValueError, "rows"),
        (X.iloc[:, :3], y, ValueError, "columns"),
        (X.iloc[:0], y.iloc[:0], ValueError, "no rows"),
    ]


@pytest.mark.parametrize("X, y, error, message", _bad_inputs())
def test_bad_held_out_inputs_fail_before_anything_happens(capsys, X, y, error, message):
    with pytest.raises(error, match=message):
        mixed_model().varImp(X, y)
    assert capsys.readouterr().out == ""
    for obj in (X, y):
        if isinstance(obj, (pd.DataFrame, pd.Series)):
            assert list(obj.index) == list(range(100, 100 + len(obj)))


@pytest.mark.parametrize("options, error", [
    (dict(ALE_plot=[0, 4]), ValueError),
    (dict(ALE_plot=[-1]), ValueError),
    (dict(ALE_plot=[0, 1.0]), TypeError),
    (dict(ALE_plot=[True]), TypeError),
    (dict(filename=7), TypeError),
])
def test_bad_options_fail_before_the_title(capsys, options, error):
    X, y = mixed_data(6, 26)
    with pytest.raises(error):
        mixed_model().varImp(X, y, **options)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("ALE_plot", [True, False, None, [], (0, 1), "AUTO"])
def test_only_auto_or_a_list_draws_the_effect_grid(in_tmp, ALE_plot):
    X, y = mixed_data(30, 27)
    mixed_model().varImp(X, y, plot=False, ALE_plot=ALE_plot)
    assert list(in_tmp.iterdir()) == []


def test_effect_grid_is_drawn_without_the_bar_chart(in_tmp, capsys):
    X, y = mixed_data(30, 28)
    mixed_model().varImp(X, y, plot=False, ALE_plot=[2, 0], filename="g")
    assert [p.name for p in in_tmp.iterdir()] == ["ALE_plot_g.png"]
    out = capsys.readouterr().out
    assert "- Categorical variables are assigned a 'nan' category, then target-encoded" in out
    assert out.endswith("ℹ️ Note: both steps may introduce distortions.\n\n")


@pytest.mark.parametrize("stage", ["_ale_grid", "_bar_chart"])
def test_failing_save_closes_the_figure(in_tmp, monkeypatch, stage):
    def refuse(*args, **kwargs):
        raise OSError("disk full")
    monkeypatch.setattr("matplotlib.figure.Figure.savefig", refuse)
    X, y = mixed_data(30, 29)
    options = dict(plot=stage == "_bar_chart", ALE_plot=[0] if stage == "_ale_grid" else False)
    with pytest.raises(OSError, match="disk full"):
        mixed_model().varImp(X, y, **options)
    assert plt.get_fignums() == []


def test_failing_panel_closes_the_grid(in_tmp, monkeypatch):
    def broken(*args, **kwargs):
        raise RuntimeError("panel failed")
    monkeypatch.setattr("quelm_free.importance.ale_grid._ale_panel", broken)
    X, y = mixed_data(30, 30)
    with pytest.raises(RuntimeError, match="panel failed"):
        mixed_model().varImp(X, y, plot=False)
    assert plt.get_fignums() == []


def test_correlation_stages_leave_the_returned_table_alone(capsys):
    model = mixed_model(depth=0)
    X, y = mixed_data(40, 31)
    plain = model.varImp(X, y, plot=False, ALE_plot=False)
    capsys.readouterr()
    staged = model.varImp(X, y, plot=False, ALE_plot=False, corAnalysis=1)
    out = capsys.readouterr().out
    pd.testing.assert_frame_equal(plain, staged)
    assert "Stage 2: Pearson Correlation Analysis\n" in out
    assert "Top 4 features with largest Pearson correlation with target" in out
    assert out.endswith("Less important variables both marginally and conditionally:\n"
                        + out.rstrip("\n").split("\n")[-1] + "\n")


def test_held_out_names_other_than_training_names_are_refused(capsys):
    model = mixed_model()
    X, y = mixed_data(40, 32)
    X.columns = ["a", "b", "c", "d"]
    with pytest.raises(ValueError, match=r"did not see: \['a', 'b', 'c', 'd'\]"):
        model.varImp(X, y, plot=False, ALE_plot=False, corAnalysis=True)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("ALE_plot, p, expected, message", [
    ("auto", 24, list(range(24)), ""),
    ("auto", 25, list(range(24, 0, -1)),
     "25 or more features implicitly requested, selecting the 24 with highest Ghost importance.\n"),
    (list(range(30)), 30, list(range(24)),
     "Only the first 24 requested features will be plotted. Leave default ALE_plot value for "
     "top 24 instead.\n"),
    ([3, 0], 4, [3, 0], ""),
])
def test_choice_of_effect_panels(capsys, ALE_plot, p, expected, message):
    IMP = np.arange(p, dtype=float)
    assert [int(i) for i in ghost_report._requested_features(ALE_plot, IMP)] == expected
    assert capsys.readouterr().out == message


class NAState:
    def __init__(self, counts, catvar):
        self.df_NAs = pd.DataFrame({"# missing": counts, "% missing": np.zeros(len(counts))},
                                   index=[f"c{i}" for i in range(len(counts))])
        self.catvar = catvar


@pytest.mark.parametrize("counts, catvar, lines", [
    ([1, 0], None, ["- Numeric variables are median-imputed",
                    "ℹ️ Note: this step may introduce distortions."]),
    ([0, 2], [1], ["- Categorical variables are assigned a 'nan' category, then target-encoded",
                   "- Numeric variables are median-imputed",
                   "ℹ️ Note: both steps may introduce distortions."]),
    ([0, 2], [0, 1], ["- Categorical variables are assigned a 'nan' category, then target-encoded",
                      "ℹ️ Note: this step may introduce distortions."]),
])
def test_missing_value_notes_and_median_fill(capsys, counts, catvar, lines):
    data_train = pd.DataFrame({"c0": [1.0, np.nan, 3.0, 10.0], "c1": [0.5, 0.5, 1.0, 1.0],
                               "y": [1.0, 2.0, 3.0, 4.0]})
    X_train = ghost_report._ale_training_features(NAState(counts, catvar), data_train, 2)
    out = capsys.readouterr().out.split("\n")
    assert out[0] == "⚠️ Note: there are missing values in training data:"
    start = out.index("ALE plots cannot handle missing values natively, and so, to allow plotting:")
    assert out[start + 1:] == lines + ["", ""]
    assert X_train["c0"].tolist() == [1.0, 3.0, 3.0, 10.0] and list(X_train.columns) == ["c0", "c1"]
    assert np.isnan(data_train.loc[1, "c0"])


@pytest.mark.parametrize("p, title", [
    (10, "QUELM™ Variable Importance Scores (Ghost Variable Method)"),
    (11, "QUELM™ Top 10 Variable Importance Scores (Ghost Variable Method)"),
])
def test_bar_chart_of_the_ten_largest_shares_named_by_date(in_tmp, monkeypatch, p, title):
    shown = []

    def keep(*args, **kwargs):
        ax = plt.gcf().axes[0]
        shown.append((ax.get_title(), ax.get_xlabel(), [b.get_width() for b in ax.patches],
                      [matplotlib.colors.to_hex(b.get_facecolor()) for b in ax.patches],
                      [t.get_text() for t in ax.get_yticklabels()]))
    monkeypatch.setattr(plt, "show", keep)
    shares = np.arange(p, 0, -1.0) / np.arange(p, 0, -1.0).sum()
    table = pd.DataFrame({"Importance": shares}, index=[f"f{i}" for i in range(p)])
    ghost_report._bar_chart(table, None)
    ((got_title, xlabel, widths, colours, labels),) = shown
    assert (got_title, xlabel) == (title, "Relative Importance")
    assert widths == pytest.approx(shares[:10].tolist()) and labels == list(table.index[:10])
    assert colours[0] == "#ff4500" and colours[-1] == "#00008b"
    name = f"varImpScores_plot_{datetime.date.today():%Y-%m-%d}.png"
    assert [f.name for f in in_tmp.iterdir()] == [name] and plt.get_fignums() == []


@pytest.mark.parametrize("options, error, name", [
    (dict(corAnalysis="yes"), TypeError, "corAnalysis"),
    (dict(plot="no"), TypeError, "plot"),
    (dict(plot=2), ValueError, "plot"),
    (dict(rnd="2"), TypeError, "rnd"),
    (dict(random_state="abc"), TypeError, "random_state"),
    (dict(random_state=-1), ValueError, "random_state"),
])
def test_bad_settings_named_before_anything_happens(in_tmp, capsys, options, error, name):
    X, y = mixed_data(6, 26)
    np.random.seed(5)
    state = np.random.get_state()[1].copy()
    with pytest.raises(error, match=name):
        mixed_model().varImp(X, y, **options)
    assert capsys.readouterr().out == "" and list(in_tmp.iterdir()) == []
    np.testing.assert_array_equal(np.random.get_state()[1], state)


def _with_cell(column, row, value):
    def make(X, y):
        X = X.astype({column: object})
        X.loc[row, column] = value
        return X, y
    return make


BAD_CELLS = [
    ("text cell", _with_cell("u", 3, "abc"), "column 'u' holds the text 'abc'"),
    ("infinite cell", _with_cell("v", 5, np.inf), "column 'v' holds an infinite value"),
    ("infinite float column", lambda X, y: (X.assign(v=X["v"].where(X.index != 2, -np.inf)), y),
     "column 'v' holds an infinite value"),
    ("repeated names", lambda X, y: (X.set_axis(["u", "v", "u", "cat"], axis=1), y),
     r"repeats the column name\(s\) \['u'\]"),
    ("text target", lambda X, y: (X, y.astype(object).where(y.index != 4, "abc")),
     "y_test must hold numbers"),
    ("infinite target", lambda X, y: (X, y.where(y.index != 4, np.inf)),
     "y_test holds an infinite"),
    ("missing target", lambda X, y: (X, y.where(y.index != 4, np.nan)),
     "y_test holds missing values"),
]


@pytest.mark.parametrize("name, make, message", BAD_CELLS, ids=[c[0] for c in BAD_CELLS])
def test_held_out_cells_that_are_not_numbers_refused_naming_them(in_tmp, capsys, name, make,
                                                                 message):
    X, y = make(*mixed_data(30, 40))
    X0, y0 = X.copy(), y.copy()
    with pytest.raises(ValueError, match=message):
        mixed_model().varImp(X, y)
    assert capsys.readouterr().out == "" and list(in_tmp.iterdir()) == []
    pd.testing.assert_frame_equal(X, X0)
    pd.testing.assert_series_equal(y, y0)


def test_numbers_written_as_text_in_a_mixed_array_read_as_their_numbers():
    model = mixed_model()
    X, y = mixed_data(40, 41)
    as_table = model.varImp(X.set_axis([f"x{i}" for i in range(4)], axis=1), y, plot=False,
                            ALE_plot=False, rnd=12)
    as_text = model.varImp(np.asarray(X.to_numpy(), dtype=str), y.to_numpy(), plot=False,
                           ALE_plot=False, rnd=12)
    pd.testing.assert_frame_equal(as_text, as_table, check_exact=True)


def test_unseen_category_noticed_once_before_the_title(capsys):
    model = mixed_model()
    X, y = mixed_data(40, 42)
    X.loc[[1, 6], "cat"] = "s"
    model.varImp(X, y, plot=False, ALE_plot=False)
    out = capsys.readouterr().out.split("\n")
    assert out[:4] == ["ℹ️ Notice: cat = 's' was not seen in training; it is encoded as the "
                       "training rows' mean target.", "", TITLE, "=" * 76]
