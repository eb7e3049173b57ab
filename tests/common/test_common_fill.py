import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM

NAN = np.nan


def estimator(catvar=None, stat_vals=None):
    est = QUELM()
    est.catvar = catvar
    est.stat_vals = None if stat_vals is None else np.asarray(stat_vals, dtype=float)
    return est


# Column 0 is [1, 2, NaN, 10]; column 1 is a categorical code; column 2 is [3, 1, 3, NaN].
X = np.array([
    [1.0, 0.5, 3.0],
    [2.0, 0.7, 1.0],
    [NAN, 0.5, 3.0],
    [10.0, NAN, NAN],
])


@pytest.mark.parametrize(
    "stat, expected",
    [
        ("median", [2.0, 0.5, 3.0]),
        ("MEDIAN", [2.0, 0.5, 3.0]),
        ("Median", [2.0, 0.5, 3.0]),
        ("mean", [13 / 3, 1.7 / 3, 7 / 3]),
        ("min", [1.0, 0.5, 1.0]),
        ("max", [10.0, 0.7, 3.0]),
        ("mode", [1.0, 0.5, 3.0]),
        ("sd", [np.std([1, 2, 10]), np.std([0.5, 0.7, 0.5]), np.std([3, 1, 3])]),
    ],
)
def test_col_stat_without_categorical_columns(stat, expected):
    values = estimator()._get_col_stat(X, stat=stat)
    assert values.dtype == np.float64
    np.testing.assert_allclose(values, expected, rtol=1e-12)


def test_col_stat_sd_is_population_sd():
    assert estimator()._get_col_stat(np.array([[1.0], [3.0]]), stat="sd")[0] == 1.0


@pytest.mark.parametrize("stat", ["median", "mean", "mode", "min", "max"])
def test_col_stat_skips_categorical_positions(stat):
    with_cat = estimator(catvar=[1])._get_col_stat(X, stat=stat)
    without = estimator()._get_col_stat(X, stat=stat)
    np.testing.assert_allclose(with_cat, without[[0, 2]])


@pytest.mark.parametrize(
    "catvar, stat, message",
    [
        (None, "average", "stat must be one of median, mean, mode, sd, min, max"),
        ([1], "sd", "stat must be one of median, mean, mode, min, max"),
        ([1], "average", "stat must be one of median, mean, mode, min, max"),
    ],
)
def test_col_stat_refuses_unknown_names(catvar, stat, message):
    with pytest.raises(ValueError) as err:
        estimator(catvar=catvar)._get_col_stat(X, stat=stat)
    assert str(err.value) == message


def test_col_stat_with_nothing_to_compute_is_empty_whatever_the_name():
    assert estimator(catvar=[0, 1, 2])._get_col_stat(X, stat="bogus").shape == (0,)
    assert estimator()._get_col_stat(np.empty((3, 0)), stat="bogus").shape == (0,)


def test_col_stat_column_without_present_values():
    empty = np.array([[NAN, 1.0], [NAN, 2.0]])
    with np.errstate(all="ignore"), pytest.warns(RuntimeWarning):
        assert np.isnan(estimator()._get_col_stat(empty, stat="mean")[0])
    with pytest.raises(ValueError):
        estimator()._get_col_stat(empty, stat="max")


def test_fill_skips_categorical_positions_in_a_row():
    est = estimator(catvar=[1], stat_vals=[7.0, 9.0])
    out = est._fill_NAs(np.array([NAN, NAN, NAN]))
    np.testing.assert_array_equal(out, [[7.0, NAN, 9.0]])


def test_fill_values_come_from_the_statistic_at_their_positions():
    est = estimator(catvar=[1])
    for stat in ["mode", "median"]:
        est.stat_vals = est._get_col_stat(X, stat=stat)
        out = est._fill_NAs(X)
        assert out[2, 0] == est.stat_vals[0] and out[3, 2] == est.stat_vals[1]
        assert np.isnan(out[3, 1])


@pytest.mark.parametrize(
    "row",
    [np.array([NAN, 2.0]), pd.Series([NAN, 2.0], index=["a", "b"])],
    ids=["array", "series"],
)
def test_fill_one_dimensional_row_comes_back_as_one_row_matrix(row):
    out = estimator(stat_vals=[7.0, 8.0])._fill_NAs(row)
    assert isinstance(out, np.ndarray)
    np.testing.assert_array_equal(out, [[7.0, 2.0]])
    assert np.isnan(row.iloc[0] if isinstance(row, pd.Series) else row[0])


def test_fill_dataframe_keeps_labels_and_leaves_caller_untouched():
    df = pd.DataFrame({"a": [1.0, NAN, 3.0], "b": [NAN, 5.0, 6.0]}, index=[10, 20, 30])
    out = estimator(stat_vals=[2.0, 4.0])._fill_NAs(df)
    expected = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [4.0, 5.0, 6.0]}, index=[10, 20, 30])
    pd.testing.assert_frame_equal(out, expected)
    assert df.isna().sum().sum() == 2


def test_fill_matrix_leaves_caller_untouched():
    before = X.copy()
    out = estimator(stat_vals=[2.0, 0.5, 3.0])._fill_NAs(X)
    assert not np.isnan(out).any()
    np.testing.assert_array_equal(X, before)


def test_fill_reads_read_only_views_with_reversed_columns():
    # what pandas may hand out for a table's columns taken in reverse order
    view = X[:, ::-1]
    view.flags.writeable = False
    out = estimator(stat_vals=[3.0, 0.5, 2.0])._fill_NAs(view)
    np.testing.assert_array_equal(out, estimator(stat_vals=[3.0, 0.5, 2.0])._fill_NAs(view.copy()))
    assert not np.isnan(out).any()


def test_fill_object_matrix_counts_none_and_nan_as_missing():
    obj = np.array([[None, "x"], [NAN, "y"], [1.0, None]], dtype=object)
    out = estimator(catvar=[1], stat_vals=[5.0])._fill_NAs(obj)
    assert list(out[:, 0]) == [5.0, 5.0, 1.0]
    assert out[2, 1] is None  # categorical column untouched


@pytest.mark.parametrize("catvar", [[0, 1, 2], [0, 0, 1], [0, 1, 2, 3]])
def test_fill_with_as_many_categorical_entries_as_columns_fills_nothing(catvar):
    out = estimator(catvar=catvar, stat_vals=[])._fill_NAs(X)
    np.testing.assert_array_equal(out, X)
    assert out is not X


def test_fill_errors():
    with pytest.raises(AttributeError):
        estimator(stat_vals=[1.0])._fill_NAs([NAN])  # a plain list is not accepted
    with pytest.raises(TypeError):
        QUELM()._fill_NAs(np.array([[NAN]]))  # untrained: no fill values


def test_engine_fill_of_a_large_matrix_is_the_same_on_any_thread_count():
    # Large enough for the rows to be shared among threads; column 3 is
    # categorical and keeps its NaN.
    from quelm_free import _engine

    rng = np.random.default_rng(2)
    big = rng.normal(size=(70_000, 16))
    big[rng.random(big.shape) < 0.1] = NAN
    fill = rng.normal(size=15)
    numeric = [j for j in range(16) if j != 3]
    expected = big.copy()
    expected[:, numeric] = np.where(np.isnan(big[:, numeric]), fill, big[:, numeric])
    for n_threads in (1, 3, 0):
        np.testing.assert_array_equal(_engine.fill_nas(big, fill, [3], n_threads), expected)
    # Too few fill values: the first row needing a missing one names its column.
    with pytest.raises(IndexError, match="no fill value for column 15"):
        _engine.fill_nas(big, fill[:-1], [3], 0)
