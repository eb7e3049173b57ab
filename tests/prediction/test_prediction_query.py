"""Query columns matched to training: reordering, duplicates, text columns, widths, refusals."""
import re

import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM


def _data(n=160):
    rng = np.random.default_rng(11)
    X = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n),
                      "c": rng.uniform(size=n)})
    y = pd.Series(np.where(X["a"] > 0, 3 * X["b"], -2 * X["c"]) + 0.1 * rng.normal(size=n),
                  name="y")
    return X, y


@pytest.fixture(scope="module", params=[0, 2], ids=["depth0", "depth2"])
def model(request):
    X, y = _data()
    est = QUELM(max_depth=request.param)
    est.fit(X, y, CV="none", verboseCV=0)
    assert est.max_depth == request.param
    return est, X


def test_reordered_columns_predict_as_the_training_order(model):
    est, X = model
    shuffled = X[["c", "a", "b"]]
    expected = np.asarray(est.predict(X))
    np.testing.assert_array_equal(np.asarray(est.predict(shuffled)), expected)
    np.testing.assert_array_equal(est._predict2(shuffled), est._predict2(X))
    assert est.predict(X.iloc[3][["b", "c", "a"]]) == est.predict(X.iloc[3])
    assert list(shuffled.columns) == ["c", "a", "b"]  # the caller's frame is left alone


@pytest.mark.parametrize("make, message", [
    (lambda X: X.assign(d=1.0), r"X has 4 columns but the model was trained on 3 columns; "
                                r"unexpected columns: \['d'\]"),
    (lambda X: X[["a", "b"]], r"X has 2 columns .* 3 columns; missing columns: \['c'\]"),
    (lambda X: X[["a", "b", "b"]].set_axis(["a", "b", "z"], axis=1).assign(w=0.0),
     r"missing columns: \['c'\]; unexpected columns: \['z', 'w'\]"),
    (lambda X: X.to_numpy()[:, :2], "X has 2 columns but the model was trained on 3"),
    (lambda X: X.to_numpy()[0, :2], "X has 2 values but the model was trained on 3"),
    (lambda X: X.iloc[0].drop("b"), r"X has 2 values .* missing columns: \['b'\]"),
    (lambda X: [1.0, 2.0, 3.0, 4.0], "X has 4 values"),
    (lambda X: np.ones((2, 3, 1)), "got an array of 3 dimensions"),
])
def test_a_width_other_than_training_is_refused(model, make, message):
    est, X = model
    with pytest.raises(ValueError, match=message):
        est.predict(make(X))


@pytest.mark.parametrize("make, unseen, missing", [
    (lambda X: X.rename(columns={"b": "b_kg"}), ["b_kg"], ["b"]),
    (lambda X: X.set_axis(["p", "q", "r"], axis=1), ["p", "q", "r"], ["a", "b", "c"]),
    (lambda X: X[["c", "a", "b"]].rename(columns={"a": "z"}), ["z"], ["a"]),
    (lambda X: X[["a", "a", "b"]].set_axis(["a", "z", "b"], axis=1), ["z"], ["c"]),
    (lambda X: X.iloc[4].rename({"c": "c2"}), ["c2"], ["c"]),
])
def test_names_training_did_not_see_are_refused(model, make, unseen, missing, capsys):
    est, X = model
    query = make(X)
    message = (re.escape(f"names that training did not see: {unseen}; missing columns: "
                         f"{missing}"))
    tables_only = (est._predict2,) if isinstance(query, pd.DataFrame) else ()
    for call in (est.predict, est.explain) + tables_only:
        with pytest.raises(ValueError, match=message):
            call(query)
    assert capsys.readouterr().out == ""


def test_queries_without_names_of_their_own_are_read_by_position(model):
    est, X = model
    expected = np.asarray(est.predict(X))
    unnamed = pd.DataFrame(X.to_numpy())  # labels 0, 1, 2 are positions, not names
    np.testing.assert_array_equal(np.asarray(est.predict(unnamed)), expected)
    as_array = X.set_axis(["x0", "x1", "x2"], axis=1)  # the names array columns are given
    np.testing.assert_array_equal(np.asarray(est.predict(as_array)), expected)
    assert est.predict(pd.Series(X.iloc[4].to_numpy())) == expected[4]


def test_a_model_trained_on_arrays_reads_any_names_by_position():
    X, y = _data()
    est = QUELM(max_depth=2)
    est.fit(X.to_numpy(), y.to_numpy(), CV="none", verboseCV=0)
    renamed = X.set_axis(["p", "q", "r"], axis=1)
    np.testing.assert_array_equal(np.asarray(est.predict(renamed)),
                                  np.asarray(est.predict(X.to_numpy())))


@pytest.mark.parametrize("X, kind", [
    (None, "None"), ({"a": 1.0}, "dict"), ({1.0, 2.0}, "set"), (object(), "object"),
    (np.array({"a": 1.0}, dtype=object), "dict"),
])
def test_objects_without_feature_values_are_refused(model, X, kind):
    est, _ = model
    with pytest.raises(TypeError, match=f"got {kind}"):
        est.predict(X)


def test_training_frame_with_a_duplicate_and_a_text_column_predicts_its_fitted_values(capsys):
    X, y = _data()
    X["a_again"] = X["a"]
    X["t"] = X["c"].map(lambda v: f"{v:.6f}").astype(object)
    X.loc[[0, 5], "t"] = "n/a"  # unparsable entries are missing in training and at prediction
    est = QUELM(max_depth=2)
    est.fit(X, y, CV="none", verboseCV=0)
    out = capsys.readouterr().out
    assert "['a_again']" in out and "['t']" in out
    fitted = est.df_Leaf_X_train_original_Y_Yhat["y_hat"].to_numpy()
    np.testing.assert_allclose(est.predict(X), fitted, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(est._predict2(X), fitted, rtol=1e-12, atol=1e-12)
    assert X["t"].dtype == object and "a_again" in X  # the caller's frame is left alone
    # One row as a Series and as a raw array converts its text cell the same way.
    np.testing.assert_allclose(est.predict(X.iloc[7]), fitted[7], rtol=1e-12)
    row = X.drop(columns="a_again").iloc[7].to_numpy(dtype=object)
    np.testing.assert_allclose(est.predict(row), fitted[7], rtol=1e-12)


def test_align_query_returns_the_kind_it_was_given():
    X, y = _data(60)
    X["t"] = X["c"].astype(str)
    est = QUELM(max_depth=0)
    est.fit(X.drop(columns="c"), y, CV="none", verboseCV=0)
    frame = est._align_query(X[["t", "b", "a"]])
    assert isinstance(frame, pd.DataFrame) and list(frame.columns) == ["a", "b", "t"]
    assert frame["t"].dtype == np.float64
    row = est._align_query(X[["t", "b", "a"]].iloc[0])
    assert isinstance(row, pd.Series) and list(row.index) == ["a", "b", "t"]
    assert isinstance(row["t"], float)
    table = est._align_query(X[["a", "b", "t"]].to_numpy())
    assert isinstance(table, np.ndarray) and table.shape == (60, 3)
    assert isinstance(table[0, 2], float) and isinstance(table[0, 0], float)
    assert isinstance(est._align_query([1.0, 2.0, "3.5"]), np.ndarray)
    assert est._align_query(2.5) == 2.5
    with pytest.raises(ValueError, match="call fit first"):
        QUELM()._align_query(X)


def test_qa_rows_as_lists_mixing_categories_and_numbers_predict_as_the_frame():
    rng = np.random.default_rng(5)
    n = 120
    X = pd.DataFrame({"colour": rng.choice(["red", "blue"], n).astype(object),
                      "a": rng.normal(size=n), "flag": rng.integers(0, 2, n)})
    X.loc[[1, 4, 9], "colour"] = np.nan
    X.loc[[2, 9], "a"] = np.nan
    y = pd.Series(np.where(X["colour"] == "red", 3.0, 0.0) + X["a"].fillna(0) + X["flag"])
    est = QUELM(max_depth=1)
    est.fit(X, y, catvar=[0], CV="none", verboseCV=0)
    expected = np.asarray(est.predict(X))
    np.testing.assert_allclose(est.predict(X.values.tolist()), expected, rtol=1e-12)
    for i in (1, 2, 9):
        np.testing.assert_allclose(est.predict(X.iloc[i].tolist()), expected[i], rtol=1e-12)


@pytest.mark.parametrize("depth", [0, 1])
def test_empty_table_with_a_categorical_column_predicts_nothing(depth):
    rng = np.random.default_rng(6)
    n = 80
    X = pd.DataFrame({"colour": rng.choice(["red", "blue"], n).astype(object),
                      "a": rng.normal(size=n)})
    y = pd.Series(np.where(X["colour"] == "red", 2.0, 0.0) + X["a"])
    est = QUELM(max_depth=depth)
    est.fit(X, y, catvar=[0], CV="none", verboseCV=0)
    assert len(est.predict(X.iloc[:0])) == 0


def _as_text(X):
    """The frame's numbers written as text, each exactly (shortest round trip)."""
    return X.map(repr).astype(object)


def _as_bytes(X):
    """The frame's numbers written as bytes, each exactly."""
    return _as_text(X).map(str.encode)


# Queries that hold the training numbers in another form: each must predict the
# numbers themselves, to the bit, at depth 0 and on a tree.
NUMBERS_AS_TEXT = {
    "string dtype table": lambda X: _as_text(X).astype("string"),
    "text table": _as_text,
    "text array": lambda X: _as_text(X).to_numpy().astype(str),
    "object array of text": lambda X: _as_text(X).to_numpy(),
    "text row": lambda X: _as_text(X).iloc[0],
    "string dtype row": lambda X: _as_text(X).iloc[0].astype("string"),
    "text row as array": lambda X: _as_text(X).iloc[0].to_numpy().astype(str),
    "one text column": lambda X: X.assign(b=_as_text(X)["b"]),
    "bytes table": _as_bytes,
    # A table built from an array of bytes keeps NumPy's bytes dtype.
    "NumPy bytes table": lambda X: pd.DataFrame(_as_bytes(X).to_numpy().astype(bytes),
                                                columns=X.columns),
    "bytes array": lambda X: _as_bytes(X).to_numpy().astype(bytes),
    "bytes row": lambda X: _as_bytes(X).iloc[0],
    "bytes row as list": lambda X: list(_as_bytes(X).iloc[0]),
    "one bytes column": lambda X: X.assign(b=_as_bytes(X)["b"]),
}


@pytest.mark.parametrize("make", NUMBERS_AS_TEXT.values(), ids=NUMBERS_AS_TEXT.keys())
def test_numbers_written_as_text_predict_as_the_numbers(model, make):
    est, X = model
    X = X.iloc[:6]
    query = make(X)
    expected = est.predict(X.iloc[0] if np.ndim(query) == 1 else X)
    np.testing.assert_array_equal(np.asarray(est.predict(query)), np.asarray(expected))


def test_text_that_is_no_number_is_not_read_as_a_missing_value(model):
    est, X = model
    query = _as_text(X.iloc[:3])
    query.iloc[1, 1] = "abc"
    query.iloc[2, 2] = "nan"  # text, not a missing value: no fill value stands in for it
    got = est.predict(query)  # only the rows that hold such text fail, at any depth
    assert got[0] == np.ravel(est.predict(X.iloc[:1]))[0] and np.isnan(got[1:]).all()


def test_a_single_value_of_bytes_is_read_as_its_number():
    X, y = _data()
    est = QUELM(max_depth=2)
    est.fit(X[["a"]], y, CV="none", verboseCV=0)
    assert est.predict(b"-0.25") == est.predict(np.bytes_(b"-0.25")) == est.predict(-0.25)
    assert np.isnan(est.predict(b"abc"))


REFUSED_QUERIES = {
    "single value": (lambda X: 0.5, {}, ValueError,
                     r"^X is a single value but the model was trained on 3 columns"),
    "single missing value": (lambda X: np.nan, {}, ValueError, "single value"),
    "repeated column": (lambda X: X[["a", "b", "a"]], {}, ValueError,
                        r"names the columns \['a'\] more than once; missing columns: \['c'\]"),
    "repeated value": (lambda X: X.iloc[0][["c", "c", "a"]], {}, ValueError,
                       r"names the columns \['c'\] more than once; missing columns: \['b'\]"),
    "truncation as text": (lambda X: X, {"truncation": "no"}, TypeError,
                           r"^truncation must be True or False, got str"),
    "truncation as a count": (lambda X: X, {"truncation": 2}, ValueError, "^truncation"),
    "OOD_info as text": (lambda X: X, {"OOD_info": "yes"}, TypeError, "^OOD_info"),
    "verbose as None": (lambda X: X, {"verbose": None}, TypeError, "^verbose"),
}


@pytest.mark.parametrize("make, options, error, message", REFUSED_QUERIES.values(),
                         ids=REFUSED_QUERIES.keys())
def test_queries_that_cannot_be_read_are_refused_before_any_output(model, capsys, make, options,
                                                                   error, message):
    est, X = model
    with pytest.raises(error, match=message):
        est.predict(make(X), **options)
    assert capsys.readouterr().out == ""


def test_repeated_names_are_refused_by_the_reports_too(model, capsys):
    est, X = model
    row = X.iloc[0][["a", "b", "a"]]
    for call in (lambda: est.explain(row), lambda: est.compare(row, X.iloc[1]),
                 lambda: est.compare(X.iloc[1], row)):
        with pytest.raises(ValueError, match=r"\['a'\] more than once"):
            call()
    assert capsys.readouterr().out == ""
