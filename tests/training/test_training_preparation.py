"""Data preparation: categorical and missing-value reports, the training
matrix, fill values, the root's non-constant columns and the root scaler."""
import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import MinMaxScaler, RobustScaler, StandardScaler

from training_data import random_table

HEADER_LINES = 3


def report_lines(capsys):
    return capsys.readouterr().out.split("\n")[HEADER_LINES:]


def with_categories(n, k, seed=1):
    """A numeric column and ``k`` categorical text columns."""
    rng = np.random.default_rng(seed)
    X = pd.DataFrame({"num": rng.normal(size=n)})
    for j in range(k):
        X[f"cat{j}"] = rng.choice(["a", "b", "c"], size=n)
    Y = pd.Series(X["num"] + rng.normal(size=n), name="y")
    return X, Y


@pytest.mark.parametrize(
    "k, expected",
    [
        (5, ["  - Categorical features:", "    - cat0", "    - cat1", "    - cat2", "    - cat3",
             "    - cat4"]),
        (6, ["  - Categorical features at indices: [1, 2, 3, 4, 5, 6]"]),
        (10, ["  - Categorical features at indices: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]"]),
        (11, ["  - Number of categorical features: 11"]),
    ],
)
def test_categorical_report(stages, capsys, k, expected):
    X, Y = with_categories(120, k)
    stages().prepare(X, Y, catvar=list(range(1, k + 1)))
    lines = report_lines(capsys)
    assert lines[:len(expected)] == expected
    assert lines[len(expected)] == "  - Number of missing values: 0"


def test_no_missing_values(stages, capsys):
    X, Y = random_table(40, 3)
    run = stages()
    run.prepare(X, Y)
    assert report_lines(capsys) == ["  - Number of missing values: 0", ""]
    assert run.model.df_NAs is None


def test_missing_value_report_and_table(stages, capsys):
    X, Y = random_table(40, 3)
    X.iloc[[1, 5, 7], 0] = np.nan
    X.iloc[[2], 2] = np.nan
    run = stages()
    run.prepare(X, Y, CV="none", NA_method="Mean")
    lines = report_lines(capsys)
    assert lines[0] == "  Caution: 4 missing values (3.3%) found. Missing values by feature:"
    table = run.model.df_NAs
    assert list(table.index) == ["f0", "f1", "f2"]
    assert list(table.columns) == ["# missing", "% missing"]
    assert list(table["# missing"]) == [3, 0, 1] and table["# missing"].dtype.kind == "i"
    assert list(table["% missing"]) == [7.5, 0.0, 2.5]
    rendered = ["  " + line for line in table.to_string().split("\n")]
    assert lines[1:5] == rendered
    assert lines[5:8] == [
        "",
        "  Note: missing values are preserved during split search to learn from missingness "
        "itself.",
        "  - If numeric, they are Mean-imputed in the leaves.",
    ]
    # The fill statistic's name is compared in lower case: means fill the gaps.
    np.testing.assert_allclose(run.model.stat_vals, X.mean().to_numpy())


@pytest.mark.parametrize(
    "missing_in, notes",
    [
        (["cat0"], ["  - If categorical, they are treated as a separate category."]),
        (["num"], ["  - If numeric, they are median-imputed in the leaves."]),
        (["num", "cat0"], ["  - If categorical, they are treated as a separate category.",
                           "  - If numeric, they are median-imputed in the leaves."]),
    ],
)
def test_notes_by_kind_of_column(stages, capsys, missing_in, notes):
    X, Y = with_categories(60, 1)
    for col in missing_in:
        X.loc[[3, 4], col] = np.nan
    stages().prepare(X, Y, catvar=1)
    lines = report_lines(capsys)
    start = lines.index("  Note: missing values are preserved during split search to learn "
                        "from missingness itself.") + 1
    assert lines[start:start + len(notes)] == notes
    assert not lines[start + len(notes)].startswith("  - If")


@pytest.mark.parametrize("codes", [["a", "b", "c"], [1.0, 2.0, 3.0]])
def test_missing_categories_become_a_category_of_their_own(stages, codes):
    rng = np.random.default_rng(4)
    n = 60
    X = pd.DataFrame({"num": rng.normal(size=n), "cat": rng.choice(codes, size=n)})
    X.loc[[0, 9, 17], "cat"] = np.nan
    caller = X.copy()
    Y = pd.Series(X["num"] + rng.normal(size=n), name="y")
    run = stages()
    data = run.prepare(X, Y, catvar=1)
    table = run.model.fitted_encoder.encoding_tables["cat"]
    assert "NaN" in list(table["Original Value"])
    nan_code = table.loc[table["Original Value"] == "NaN", "Encoded Value"].iloc[0]
    np.testing.assert_allclose(data.dataset[[0, 9, 17], 1], nan_code)
    assert not np.isnan(data.dataset[:, 1]).any()
    pd.testing.assert_frame_equal(X, caller)


def test_training_matrix_fill_values_and_filled_root_data(stages):
    X, Y = random_table(30, 3)
    X.iloc[[2, 6], 1] = np.nan
    run = stages()
    data = run.prepare(X, Y, NA_method="median")
    np.testing.assert_array_equal(data.dataset[:, :3], X.to_numpy())
    np.testing.assert_array_equal(data.dataset[:, 3], Y.to_numpy())
    assert data.dataset.dtype == np.float64
    medians = np.nanmedian(X.to_numpy(), axis=0)
    np.testing.assert_allclose(run.model.stat_vals, medians)
    expected = X.to_numpy().copy()
    expected[[2, 6], 1] = medians[1]
    np.testing.assert_allclose(data.X_noNAs_LM, expected)
    np.testing.assert_allclose(data.dataset_noNAs, np.column_stack((expected, Y.to_numpy())))
    assert list(data.Y_copy.iloc[:, 0]) == list(Y)
    np.testing.assert_array_equal(run.model.root_nc_ix, [0, 1, 2])


def test_column_constant_once_filled_is_left_out_of_the_root_columns(stages):
    X, Y = random_table(30, 3)
    X["f1"] = 1.0
    X.iloc[[3, 8], 1] = np.nan
    run = stages()
    run.prepare(X, Y)
    np.testing.assert_array_equal(run.model.root_nc_ix, [0, 2])


def test_unknown_fill_statistic(stages):
    X, Y = random_table(30, 3)
    with pytest.raises(ValueError) as err:
        stages().prepare(X, Y, NA_method="trimean")
    assert str(err.value) == "stat must be one of median, mean, mode, sd, min, max"


@pytest.mark.parametrize("scaling, reference", [("RobS", RobustScaler()),
                                                ("StdS", StandardScaler()),
                                                ("MinMaxS", MinMaxScaler(feature_range=(-1, 1)))])
def test_root_scaler(stages, scaling, reference):
    X, Y = random_table(40, 3)
    X.iloc[[1, 2], 0] = np.nan
    run = stages(scaling=scaling)
    data = run.prepare(X, Y)
    expected = reference.fit_transform(data.X_noNAs_LM)
    np.testing.assert_allclose(data.X_noNAs_LM_scaled, expected, rtol=1e-12)
    assert run.model.scaler_root is data.scaler


@pytest.mark.parametrize("scaling", ["RobS", "StdS", "MinMaxS"])
def test_root_matrices_let_go_are_made_again_to_the_bit(stages, scaling):
    X, Y = random_table(40, 3)
    X.iloc[[1, 2], 0] = np.nan
    data = stages(scaling=scaling).prepare(X, Y)
    scaled = data.X_noNAs_LM_scaled.copy()
    with_target = data.dataset_noNAs.copy()
    data.release_root_matrices()
    again = data.X_noNAs_LM_scaled
    assert again is not scaled
    np.testing.assert_array_equal(again, scaled)
    np.testing.assert_array_equal(data.dataset_noNAs, with_target)
    np.testing.assert_array_equal(data.X_noNAs_LM, with_target[:, :-1])


def test_without_scaling_the_root_matrix_is_kept(stages):
    X, Y = random_table(40, 3)
    data = stages(scaling="none").prepare(X, Y)
    held = data.X_noNAs_LM_scaled
    data.release_root_matrices()
    assert data.X_noNAs_LM_scaled is held


def test_no_scaling(stages):
    X, Y = random_table(40, 3)
    run = stages(scaling="none")
    data = run.prepare(X, Y)
    assert data.scaler is None and run.model.scaler_root is None
    assert data.X_noNAs_LM_scaled is data.X_noNAs_LM


@pytest.mark.parametrize("scaling", ["none", "minmaxs", "robs"])
def test_few_rows_switch_to_standard_scaling(stages, scaling):
    X, Y = random_table(5, 4)
    run = stages(scaling=scaling)
    run.prepare(X, Y)
    assert run.model.scaling == "stds"


def imbalanced(n, k=2, few_rows=False):
    rng = np.random.default_rng(2)
    X = pd.DataFrame({"num": rng.normal(size=n)})
    for j in range(k):
        # Over 75% of the rows in one category; the rare row differs per column.
        X[f"cat{j}"] = ["rare" if i == j else "common" for i in range(n)]
    if few_rows:
        for j in range(n):
            X[f"extra{j}"] = rng.normal(size=n)
    return X, pd.Series(X["num"] + rng.normal(size=n), name="y")


def test_zero_iqr_categories_switch_robust_scaling(stages, capsys):
    X, Y = imbalanced(40)
    run = stages()
    run.prepare(X, Y, catvar=[1, 2])
    lines = report_lines(capsys)
    notice = ("  ℹ️ High imbalance: 98% of values in categorical variable '{}' (index {}) "
              "belong to a single category.")
    assert notice.format("cat0", 1) in lines and notice.format("cat1", 2) in lines
    switch = ("  ℹ️ Switching to standard scaling to avoid incorrect scaling caused by zero IQR "
              "fallback in robust scaler.")
    assert lines.count(switch) == 1
    assert run.model.scaling == "stds"


@pytest.mark.parametrize("middle, side, share", [(22, 9, "55%"), (36, 2, "90%")])
def test_imbalance_notice_gives_the_measured_share(stages, capsys, middle, side, share):
    # The largest category sits in the middle of the encoded order, so the
    # quartiles meet even when it holds only about half of the rows.
    rng = np.random.default_rng(5)
    cats = ["lo"] * side + ["mid"] * middle + ["hi"] * side
    level = {"lo": -10.0, "mid": 0.0, "hi": 10.0}
    n = len(cats)
    X = pd.DataFrame({"num": rng.normal(size=n), "cat": cats})
    Y = pd.Series([level[c] for c in cats] + rng.normal(size=n) * 0.1, name="y")
    run = stages()
    run.prepare(X, Y, catvar=[1])
    lines = report_lines(capsys)
    assert (f"  ℹ️ High imbalance: {share} of values in categorical variable 'cat' (index 1) "
            "belong to a single category.") in lines


def test_zero_iqr_with_few_rows_prints_only_the_imbalance_notice(stages, capsys):
    X, Y = imbalanced(8, k=1, few_rows=True)
    run = stages()
    run.prepare(X, Y, catvar=[1])
    out = capsys.readouterr().out
    assert "High imbalance" in out and "Switching to standard scaling" not in out
    assert run.model.scaling == "stds"


def test_unknown_scaling_name_is_refused_when_the_root_scaler_is_built(stages):
    X, Y = random_table(30, 3)
    run = stages()
    run.model.scaling = "RobS"          # set after construction: not lower-cased
    with pytest.raises(ValueError) as err:
        run.prepare(X, Y)
    assert str(err.value) == "scaling must be one of {'RobS', 'StdS', 'MinMaxS', 'none'}"
