"""Training entry: banner, input kinds, tables from arrays, index reset,
duplicate columns, text conversion, missing targets and refused data."""
import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM
from training_data import normalise_inputs


def normalise(X, Y, catvar=None, model=None):
    model = model or QUELM()
    return model, normalise_inputs(model, X, Y, catvar)


def test_input_is_checked_before_the_banner(capsys):
    with pytest.raises(TypeError):
        QUELM().fit([[1, 2]], [1])
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("target", [np.array([1.0, 2.0, 3.0, 4.0]),
                                    np.array([[1.0], [2.0], [3.0], [4.0]])])
def test_arrays_become_named_tables(target, capsys):
    features = np.arange(12.0).reshape(4, 3)
    kept = features.copy()
    _, (X, Y, catvar, n, p, _) = normalise(features, target)
    assert list(X.columns) == ["x0", "x1", "x2"]
    assert Y.name == "y"
    np.testing.assert_array_equal(X.to_numpy(), features)
    np.testing.assert_array_equal(Y.to_numpy(), [1.0, 2.0, 3.0, 4.0])
    assert list(X.index) == [0, 1, 2, 3] and (n, p) == (4, 3)
    np.testing.assert_array_equal(features, kept)
    assert capsys.readouterr().out == ""


def test_pandas_inputs_are_copied_with_a_fresh_index():
    X = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [3.0, 1.0, 2.0]}, index=[10, 20, 30])
    Y = pd.Series([5.0, 6.0, 7.0], index=[10, 20, 30], name="target")
    _, (X2, Y2, *_rest) = normalise(X, Y)
    assert list(X2.index) == [0, 1, 2] and list(Y2.index) == [0, 1, 2]
    assert Y2 is not Y and Y2.name == "target"
    assert X2 is not X
    assert list(X.index) == [10, 20, 30] and list(Y.index) == [10, 20, 30]
    assert list(X.columns) == ["a", "b"]


def test_duplicate_columns_are_dropped_with_notices(capsys):
    X = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [1.0, 2.0, 3.0], "c": [0.0, 1.0, 5.0],
                      "d": [1.0, 2.0, 3.0]})
    model, (X2, _, catvar, n, p, _) = normalise(X, pd.Series([1.0, 2.0, 3.0]), catvar=1)
    assert list(X2.columns) == ["a", "c"] and p == 2
    assert model.catvar == [1]           # c is position 1 once b and d are gone
    assert list(X.columns) == ["a", "b", "c", "d"]
    assert capsys.readouterr().out == (
        "ℹ️ These columns were duplicates of other columns and hence removed: ['b', 'd'].\n"
        "ℹ️ Check if they are present in your test set as well, and remove them if so.\n"
        "ℹ️ Number of duplicate columns removed: 2.\n"
    )


@pytest.mark.parametrize("catvar, stored", [(None, None), (2, [2]), (np.int64(2), [2]),
                                            ([0, 2], [0, 2])])
def test_catvar_is_stored_as_a_list(catvar, stored):
    X = pd.DataFrame({"a": [1.0, 2.0], "b": [2.0, 0.0], "c": [5.0, 3.0]})
    model, (_, _, settled, *_r) = normalise(X, pd.Series([1.0, 2.0]), catvar=catvar)
    assert model.catvar == stored and settled == stored


@pytest.mark.parametrize("catvar", [3, [0, 5], [-1], "a", [0.5], 2.0, [True]])
def test_catvar_out_of_range_is_refused(catvar):
    X = pd.DataFrame({"a": [1.0, 2.0], "b": [2.0, 0.0], "c": [5.0, 3.0]})
    with pytest.raises(ValueError, match="catvar must be None, a column position or a list"):
        normalise(X, pd.Series([1.0, 2.0]), catvar=catvar)


# text as objects, or in pandas' string dtype (nullable, or pandas 3's default)
@pytest.mark.parametrize("text", [object, "string", pd.StringDtype(na_value=np.nan)])
def test_text_columns_outside_catvar_become_numbers(capsys, text):
    X = pd.DataFrame({"num": ["1.5", "abc", "2"], "cat": ["u", "v", "u"], "t": ["1", "2", "x"]},
                     dtype=text)
    _, (X2, *_r) = normalise(X, pd.Series([1.0, 2.0, 3.0]), catvar=[1])
    np.testing.assert_array_equal(X2["num"].to_numpy(), [1.5, np.nan, 2.0])
    np.testing.assert_array_equal(X2["t"].to_numpy(), [1.0, 2.0, np.nan])
    assert list(X2["cat"]) == ["u", "v", "u"]
    assert list(X["num"]) == ["1.5", "abc", "2"]
    assert capsys.readouterr().out == (
        "ℹ️ Converted the following object-type columns to float: ['num', 't']\n"
        "  - 'num': 1 entry did not read as a number (for example 'abc') and became missing.\n"
        "  - 't': 1 entry did not read as a number (for example 'x') and became missing.\n")


def test_categorical_text_column_is_not_converted(capsys):
    X = pd.DataFrame({"num": ["1.5", "abc", "2"], "b": [1.0, 2.0, 0.0]})
    _, (X2, *_r) = normalise(X, pd.Series([1.0, 2.0, 3.0]), catvar=0)
    assert list(X2["num"]) == ["1.5", "abc", "2"]
    assert capsys.readouterr().out == ""


def test_rows_with_missing_target_are_dropped_keeping_their_labels(capsys):
    X = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0, 5.0], "b": [2.0, 1.0, 0.0, 4.0, 3.0]})
    Y = pd.Series([1.0, 2.0, np.nan, 4.0, 5.0], name="t")
    _, (X2, Y2, _, n, p, _) = normalise(X, Y)
    assert list(X2.index) == [0, 1, 3, 4] and list(Y2.index) == [0, 1, 3, 4]
    assert (n, p) == (4, 2)
    assert Y.isna().sum() == 1 and len(X) == 5
    assert capsys.readouterr().out == (
        "ℹ️ The following indices were missing in your target variable: "
        "Index([2], dtype='int64'), and have been removed.\n"
        "ℹ️ The corresponding rows in the feature matrix have been removed as well.\n"
    )


def test_series_features_are_refused_before_the_reset():
    X = pd.Series([1.0, 2.0, 3.0], index=[5, 6, 7])
    Y = pd.Series([1.0, 2.0, 3.0], index=[5, 6, 7])
    with pytest.raises(TypeError, match="X must be a pandas DataFrame.*got a Series"):
        QUELM().fit(X, Y)
    assert list(X.index) == [5, 6, 7] and list(Y.index) == [5, 6, 7]


@pytest.mark.parametrize(
    "X, Y, error, message",
    [
        (pd.DataFrame({"a": [1.0, 2.0]}), np.array([1.0, 2.0]), TypeError,
         "Y must be a pandas Series when X|X and Y must be both"),
        (np.ones((2, 2)), pd.Series([1.0, 2.0]), TypeError, "X and Y must be both numpy arrays"),
        ([[1.0], [2.0]], [1.0, 2.0], TypeError, "X and Y must be both numpy arrays"),
        (pd.DataFrame({"a": [1.0, 2.0]}), pd.DataFrame({"y": [1.0, 2.0]}), TypeError,
         "Y must be a pandas Series"),
        (np.ones(3), np.ones(3), ValueError, "X must be a 2-D array"),
        (np.ones((3, 2)), np.ones((3, 2)), ValueError, "Y must be a 1-D array or a 2-D array"),
        (np.ones((3, 2)), np.ones(4), ValueError, "X has 3 rows but Y has 4 values"),
        (pd.DataFrame(index=range(3)), pd.Series([1.0, 2.0, 3.0]), ValueError,
         "X has no feature columns"),
        (np.ones((0, 2)), np.ones(0), ValueError, "X and Y hold no rows"),
        (pd.DataFrame([[1.0, 2.0, 3.0], [2.0, 1.0, 0.0]], columns=["a", "b", "a"]),
         pd.Series([1.0, 2.0]), ValueError, r"X has repeated column names \['a'\]"),
    ],
)
def test_unusable_input_kinds_are_refused_before_the_caller_data_changes(X, Y, error, message):
    index_before = X.index if isinstance(X, pd.DataFrame) else None
    with pytest.raises(error, match=message):
        QUELM().fit(X, Y)
    if index_before is not None:
        assert X.index is index_before


@pytest.mark.parametrize(
    "X, Y, message",
    [
        (pd.DataFrame({"a": [1.0, 2.0, 3.0]}), pd.Series([np.nan] * 3),
         "Every value of the target is missing"),
        (pd.DataFrame({"a": [1.0, 2.0, 3.0]}), pd.Series([1.0, np.inf, 3.0]),
         "The target holds infinite values"),
        (pd.DataFrame({"a": [1.0, 2.0, 3.0]}), pd.Series(["u", "v", "w"]),
         "The target must hold numbers"),
        (pd.DataFrame({"a": [1.0, -np.inf, 3.0], "b": [1.0, 2.0, 0.0]}),
         pd.Series([1.0, 2.0, 3.0]), r"Columns \['a'\] hold infinite values"),
        (pd.DataFrame({"a": ["1", "inf", "3"]}), pd.Series([1.0, 2.0, 3.0]),
         r"Columns \['a'\] hold infinite values"),
        (pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [np.nan, np.nan, np.nan]}),
         pd.Series([1.0, 2.0, 3.0]), r"Columns \['b'\] hold only missing values"),
        # Empty columns that repeat one another are all named at once, NumPy
        # names as the Python values they hold.
        (pd.DataFrame({"a": [1.0, 2.0, 3.0], "e": [np.nan] * 3, "b": [3.0, 1.0, 2.0],
                       "f": [None] * 3, "g": [np.nan] * 3}).set_axis(
                           pd.Index(["a", np.int64(3), "b", "f", np.str_("g")], dtype=object),
                           axis=1),
         pd.Series([1.0, 2.0, 3.0]), r"Columns \[3, 'f', 'g'\] hold only missing values"),
        (pd.DataFrame({"a": [1.0, 2.0, 3.0], "d": pd.to_datetime(["2020", "2021", "2022"])}),
         pd.Series([1.0, 2.0, 3.0]), r"Columns \['d'\] hold dates or times"),
        (pd.DataFrame({"a": [1.0, 2.0, 3.0], "k": pd.Categorical(["u", "v", "u"])}),
         pd.Series([1.0, 2.0, 3.0]), r"Columns \['k'\] do not hold numbers; list their positions "
         "in catvar or convert them"),
        (pd.DataFrame({"a": [1.0, 2.0, 3.0], "t": ["u", "v", np.nan]}),
         pd.Series([1.0, 2.0, 3.0]), r"Columns \['t'\] hold text that does not read as numbers"),
        (pd.DataFrame({"a": [1.0]}), pd.Series([1.0]), "At least two rows with a target"),
        (pd.DataFrame({"a": [1.0, 2.0, 3.0]}), pd.Series([1.0, np.nan, np.nan]),
         "At least two rows with a target are needed to train; got 1"),
        # Finite values whose squares overflow are named as such, not as infinity.
        (pd.DataFrame({"a": [1e308, -1e308, 0.0], "b": [1.0, 2.0, 0.0]}),
         pd.Series([1.0, 2.0, 3.0]), r"Columns \['a'\] hold values above 1e150 in magnitude"),
        (pd.DataFrame({"a": [1.0, 2.0, 0.0]}), pd.Series([1e160, 2e160, 3e160]),
         "The target holds values above 1e150 in magnitude"),
        (pd.DataFrame({"a": [1.0, 2.0, 0.0]}), pd.Series([1e-300, 2e-300, 3e-300]),
         "The target's values are all below 1e-150 in magnitude"),
        (pd.DataFrame({"a": [1.0, 2.0, 0.0], "z": [1 + 1j, 2.0, 3j]}),
         pd.Series([1.0, 2.0, 3.0]), r"Columns \['z'\] hold complex numbers"),
        (pd.DataFrame({"a": [1.0, 2.0, 0.0]}), pd.Series([1 + 1j, 2.0, 3j]),
         "The target holds complex numbers"),
        (pd.DataFrame({"a": [1.0, 2.0, 0.0]}), pd.Series(pd.to_datetime(["2020", "2021", "2022"])),
         r"The target holds dates or times \(datetime64"),
        (pd.DataFrame({"a": [1.0, 2.0, 0.0]}), pd.Series(pd.to_timedelta([1, 2, 3], unit="D")),
         r"The target holds dates or times \(timedelta64"),
        (pd.DataFrame([[1.0, 2.0], [2.0, 0.0], [0.0, 1.0]],
                      columns=pd.MultiIndex.from_tuples([("g", "a"), ("g", "b")])),
         pd.Series([1.0, 2.0, 3.0]), r"X has MultiIndex columns \(2 levels\)"),
        (pd.DataFrame({"a": [1.0, 2.0, 0.0], "b": [1e-200, np.nan, -3e-200]}),
         pd.Series([1.0, 2.0, 3.0]), r"Columns \['b'\] hold values all below 1e-150 in magnitude"),
    ],
)
def test_data_no_model_can_use_is_refused_before_the_caller_data_changes(X, Y, message,
                                                                         capsys):
    X.index, Y.index = X.index + 10, Y.index + 10
    with pytest.raises(ValueError, match=message):
        QUELM().fit(X, Y)
    assert X.index[0] == 10 and Y.index[0] == 10
    # Nothing is printed before the refusal.
    assert capsys.readouterr().out == ""


HOURS = pd.date_range("2024-03-01", periods=3, freq="h")


def _times_refused(names):
    return (f"Columns {names} hold dates or times; convert them to numbers, such as a step "
            "counter (0, 1, 2, ...) or the hours since the first row.")


@pytest.mark.parametrize("times", [
    HOURS, HOURS.tz_localize("Europe/Paris"), HOURS - HOURS[0], HOURS.to_period("h"),
    HOURS.as_unit("s"),
], ids=["datetime", "tz-aware", "timedelta", "period", "datetime-seconds"])
def test_time_columns_are_refused_with_advice_to_make_them_numbers(times):
    # Not pointed at catvar: as categories, every hour would be a level of its own.
    X = pd.DataFrame({"a": [1.0, 2.0, 0.0], "time": times})
    with pytest.raises(ValueError) as refused:
        QUELM().fit(X, pd.Series([1.0, 2.0, 3.0]))
    assert str(refused.value) == _times_refused(["time"])


def test_times_are_refused_before_text_whose_message_stays_as_it_was():
    X = pd.DataFrame({"city": ["u", "v", "w"], "start": HOURS, "a": [1.0, 2.0, 0.0],
                      "span": HOURS - HOURS[0]})
    Y = pd.Series([1.0, 2.0, 3.0])
    with pytest.raises(ValueError) as refused:
        QUELM().fit(X, Y)
    assert str(refused.value) == _times_refused(["start", "span"])
    X["start"] = [0.0, 1.0, 2.0]
    X["span"] = [0.0, 1.0, 3.0]
    with pytest.raises(ValueError) as refused:
        QUELM().fit(X, Y)
    assert str(refused.value) == ("Columns ['city'] hold text that does not read as numbers; "
                                  "list their positions in catvar to use them as categories, "
                                  "or remove them.")


def test_a_time_column_listed_in_catvar_is_a_category():
    X = pd.DataFrame({"a": [1.0, 2.0, 0.0, 3.0],
                      "day": pd.date_range("2024-03-01", periods=2).repeat(2)})
    _, (X2, *_r) = normalise(X, pd.Series([1.0, 2.0, 3.0, 4.0]), catvar=[1])
    assert X2["day"].tolist() == list(X["day"])


@pytest.mark.parametrize("bounds, error, message", [
    (dict(y_LB=np.nan), ValueError, "y_LB must be a number, not NaN"),
    (dict(y_UB=float("nan")), ValueError, "y_UB must be a number, not NaN"),
    (dict(y_LB=5, y_UB=-5), ValueError,
         r"y_LB must be below y_UB .*; got y_LB = 5.0 and y_UB = -5.0"),
    (dict(y_LB=None), TypeError, "y_LB must be a number"),
])
def test_unusable_prediction_bounds_are_refused_before_the_caller_data_changes(
        bounds, error, message):
    X = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0]}, index=[5, 6, 7, 8])
    Y = pd.Series([1.0, 3.0, 2.0, 4.0], index=[5, 6, 7, 8])
    with pytest.raises(error, match=message):
        QUELM().fit(X, Y, **bounds)
    assert list(X.index) == [5, 6, 7, 8] and list(Y.index) == [5, 6, 7, 8]


def test_largest_accepted_magnitudes_train():
    rng = np.random.default_rng(3)
    X = pd.DataFrame({"a": rng.uniform(-1e150, 1e150, 40), "b": rng.normal(size=40)})
    Y = pd.Series(1e-150 * X["a"] + X["b"])
    model = QUELM()
    model.fit(X, Y, CV="none", depth_list=[0], verboseCV=0)
    assert np.isfinite(model.predict(X)).all()


def test_object_target_of_numbers_from_mixed_arrays_is_accepted():
    features = np.array([["1.5", "u"], ["2.5", "v"], ["0.5", "u"]], dtype=object)
    _, (X, Y, *_r) = normalise(features, np.array([1.0, 2.0, 3.0], dtype=object), catvar=1)
    assert Y.dtype == np.float64
    np.testing.assert_array_equal(X["x0"].to_numpy(), [1.5, 2.5, 0.5])


def test_nullable_columns_get_plain_storage_with_nan():
    X = pd.DataFrame({"n": pd.array([1, None, 3], dtype="Int64"),
                      "c": pd.array(["u", None, "v"], dtype="string"),
                      "f": [0.5, 1.5, 2.5]})
    _, (X2, *_r) = normalise(X, pd.Series([1.0, 2.0, 3.0]), catvar=[1])
    assert X2["n"].dtype == np.float64
    np.testing.assert_array_equal(X2["n"].to_numpy(), [1.0, np.nan, 3.0])
    assert X2["c"].dtype == object and isinstance(X2["c"].iloc[1], float)
    assert np.isnan(X2["c"].iloc[1])
    assert list(X2["c"].iloc[[0, 2]]) == ["u", "v"]
    assert X["n"].dtype == "Int64" and X["c"].dtype == "string"


def test_constant_columns_are_named_at_their_positions_in_the_callers_table(capsys):
    rng = np.random.default_rng(0)
    a = rng.normal(size=40)
    # "a2" repeats "a" and is dropped before the constant columns are found.
    X = pd.DataFrame({"a": a, "a2": a, "b": rng.normal(size=40), "k": 1.0, "c": 2.0})
    with pytest.raises(ValueError) as refused:
        QUELM().fit(X, pd.Series(a + rng.normal(size=40)))
    assert str(refused.value) == (
        "Constant columns detected at index(es) [3 4]. Please remove any constant column, as "
        "won't be predictive. Constant columns by name: ['k', 'c'].")
    assert capsys.readouterr().out == ""


def test_entries_lost_to_the_number_conversion_are_told_per_column(capsys):
    rng = np.random.default_rng(1)
    n = 60
    X = pd.DataFrame({"a": rng.normal(size=n).astype(str), "b": rng.normal(size=n)})
    X.loc[[3, 9], "a"] = ["abc", "n/a"]
    QUELM(max_depth=0).fit(X, pd.Series(rng.normal(size=n)), verboseCV=0)
    out = capsys.readouterr().out
    assert ("ℹ️ Converted the following object-type columns to float: ['a']\n"
            "  - 'a': 2 entries did not read as a number (for example 'abc') and became "
            "missing.\n") in out
