"""A cell that is a Decimal, a Fraction or a NumPy number means the float it
stands for in every method, at depth 0 and in a tree; a decimal NaN is a
missing value and a decimal infinity is refused as infinities are. Odd cells
and names (a signalling decimal NaN, an int beyond float's range, complex
numbers, numbers written as text or as bytes, bytes as column names) get one
answer in every method, from one table of cases."""
import math
import re
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_diabetes

from quelm_free import QUELM

KINDS = {
    "Decimal": lambda v: Decimal(repr(v)),
    "Fraction": Fraction,
    "float32": np.float32,
}
DEPTHS = (0, 2)


@pytest.fixture(scope="module")
def diabetes():
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    return X.iloc[:150, :5].copy(), y.iloc[:150].copy()


@pytest.fixture(scope="module")
def models(diabetes):
    X, y = diabetes
    fitted = {}
    for depth in DEPTHS:
        model = QUELM(max_depth=depth)
        model.fit(X, y, CV="none", verboseCV=0)
        fitted[depth] = model
    return fitted


def as_kind(values, kind):
    """`values` (a table, a Series or a list) with every number written as `kind`, as objects."""
    if isinstance(values, (pd.DataFrame, pd.Series)):
        return values.map(kind).astype(object)
    return [kind(v) for v in values]


def as_float(values, kind):
    """The same values as the floats the `kind` cells stand for."""
    def read(v):
        return float(kind(v))
    if isinstance(values, (pd.DataFrame, pd.Series)):
        return values.map(read).astype(float)
    return [read(v) for v in values]


def printed(capsys, call):
    capsys.readouterr()
    result = call()
    return result, capsys.readouterr().out


@pytest.mark.parametrize("kind", KINDS.values(), ids=KINDS.keys())
@pytest.mark.parametrize("depth", DEPTHS)
def test_fit_reads_such_cells_in_features_and_target_as_their_floats(diabetes, capsys, depth,
                                                                     kind):
    X, y = diabetes
    odd, plain = QUELM(max_depth=depth), QUELM(max_depth=depth)
    _, out = printed(capsys, lambda: odd.fit(as_kind(X, kind), as_kind(y, kind), CV="none"))
    plain.fit(as_float(X, kind), as_float(y, kind), CV="none", verboseCV=0)
    assert f"object-type columns to float: {list(X.columns)}" in out
    assert odd.tree_depth == plain.tree_depth
    np.testing.assert_array_equal(odd.predict(X), plain.predict(X))
    pd.testing.assert_frame_equal(odd.varImpMarg(plot=False), plain.varImpMarg(plot=False))


@pytest.mark.parametrize("kind", KINDS.values(), ids=KINDS.keys())
@pytest.mark.parametrize("depth", DEPTHS)
def test_queries_read_such_cells_as_their_floats(models, diabetes, capsys, tmp_path, monkeypatch,
                                                 depth, kind):
    monkeypatch.chdir(tmp_path)
    model = models[depth]
    X, y = diabetes
    row, other = list(X.iloc[4]), X.iloc[5].to_numpy()
    for method, odd, plain in [
        (model.predict, (as_kind(X.iloc[:20], kind),), (as_float(X.iloc[:20], kind),)),
        (model.predict, (as_kind(row, kind),), (as_float(row, kind),)),
        (model._find_leaf_node, (as_kind(row, kind),), (as_float(row, kind),)),
        (lambda x: model.explain(x, mode="summary"), (as_kind(row, kind),),
         (as_float(row, kind),)),
        (lambda x1, x2: model.compare(x1, x2, mode="summary"), (as_kind(row, kind), other),
         (as_float(row, kind), other)),
        (lambda X_test, y_test: model.varImp(X_test, y_test, plot=False, ALE_plot=False),
         (as_kind(X.iloc[:60], kind), as_kind(y.iloc[:60], kind)),
         (as_float(X.iloc[:60], kind), as_float(y.iloc[:60], kind))),
        (lambda X_test, y_test: model.varImpPerm(X_test, y_test, R=2, plot=False),
         (as_kind(X.iloc[:60], kind), as_kind(y.iloc[:60], kind)),
         (as_float(X.iloc[:60], kind), as_float(y.iloc[:60], kind))),
    ]:
        got, got_out = printed(capsys, lambda: method(*odd))
        expected, expected_out = printed(capsys, lambda: method(*plain))
        assert got_out == expected_out
        if isinstance(expected, pd.DataFrame):
            pd.testing.assert_frame_equal(got, expected)
        else:
            np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("depth", DEPTHS)
def test_a_decimal_nan_is_missing_and_a_decimal_infinity_is_refused(models, diabetes, capsys,
                                                                    depth):
    model = models[depth]
    X, y = diabetes
    row = as_kind(list(X.iloc[4]), KINDS["Decimal"])
    missing = [Decimal("NaN")] + row[1:]
    expected = model.predict([math.nan] + list(X.iloc[4])[1:])
    assert model.predict(missing) == expected
    got, out = printed(capsys, lambda: model.explain(missing, mode="summary"))
    assert out == printed(capsys, lambda: model.explain([np.nan] + list(X.iloc[4])[1:],
                                                        mode="summary"))[1]
    infinite = [Decimal("-Infinity")] + row[1:]
    capsys.readouterr()
    with pytest.raises(ValueError, match="feature 'age' holds an infinite value"):
        model.explain(infinite, mode="summary")
    with pytest.raises(ValueError, match="x1 holds -inf for feature 'age', which is not a finite"):
        model.compare(infinite, X.iloc[5], mode="summary")
    with pytest.raises(ValueError, match="X_test column 'age' holds an infinite value"):
        model.varImpPerm(pd.DataFrame([infinite, row], columns=X.columns), y.iloc[:2],
                         plot=False)
    assert capsys.readouterr().out == ""


def test_fit_drops_a_decimal_nan_target_and_refuses_a_decimal_infinity(diabetes, capsys):
    X, y = diabetes
    target = as_kind(y, KINDS["Decimal"])
    target.iloc[3] = Decimal("NaN")
    model = QUELM(max_depth=0)
    _, out = printed(capsys, lambda: model.fit(X, target, CV="none"))
    assert "missing in your target variable: Index([3], dtype='int64')" in out
    features = X.astype(object)
    features.iloc[2, 1] = Decimal("Infinity")
    with pytest.raises(ValueError, match=r"Columns \['sex'\] hold infinite values"):
        QUELM().fit(features, y)
    assert capsys.readouterr().out == ""


# Odd cells and names, one table across the methods. Each case alters the
# column "sex" (or the target) and says what each method gives: what it gives
# for another cell in the same place (`same_as`), an exact refusal before any
# output (`refused`), or, for a prediction, NaN for the rows holding a complex
# number and the plain result for the others (`NAN_WHERE_COMPLEX`).


def put(*cells):
    """The alteration that writes `cells` into the first rows of a column (as objects)."""
    def alter(column):
        column = column.astype(object)
        for i, cell in enumerate(cells):
            column.iloc[i] = cell
        return column
    return alter


def written(encode):
    """The alteration that writes every number of a column as its shortest text,
    passed through `encode`."""
    def alter(column):
        return pd.Series(encode([repr(float(v)) for v in column]), index=column.index,
                         name=column.name)
    return alter


# The column written as text, and as NumPy's bytes dtype (which pandas keeps
# for a table built from an array of bytes).
AS_TEXT = written(lambda texts: np.array(texts, dtype=object))
AS_NUMPY_BYTES = written(lambda texts: np.array([text.encode() for text in texts]))


def rename(name):
    return lambda column: column.rename(name)


def altered_table(table, alter):
    """`table` with its column "sex" altered (its name included)."""
    j = table.columns.get_loc("sex")
    return pd.concat([table.iloc[:, :j], alter(table["sex"]).to_frame(), table.iloc[:, j + 1:]],
                     axis=1)


def _query(call, rows=60):
    def run(depth, models, X, y, alter):
        return call(models[depth], altered_table(X.iloc[:rows], alter), y.iloc[:rows])
    return run


def _refit(depth, X_fit, y_fit, X):
    """A model fitted on `X_fit` and `y_fit`: its predictions of the plain `X`
    and its marginal importances."""
    model = QUELM(max_depth=depth)
    model.fit(X_fit, y_fit, CV="none")
    return np.asarray(model.predict(X), dtype=float), model.varImpMarg(plot=False)


METHODS = {
    "predict a table": _query(lambda model, T, y: model.predict(T.iloc[:20])),
    "predict a row": _query(lambda model, T, y: model.predict(T.iloc[0])),
    "predict a one-row table": _query(lambda model, T, y: model.predict(T.iloc[:1])),
    # One-row tables keep each column's own dtype, as a profile of mixed cells does.
    "explain": _query(lambda model, T, y: model.explain(T.iloc[:1], mode="summary")),
    "compare": _query(lambda model, T, y: model.compare(T.iloc[:1], T.iloc[5], mode="summary")),
    "varImp": _query(lambda model, T, y: model.varImp(T, y, plot=False, ALE_plot=False)),
    "varImpPerm": _query(lambda model, T, y: model.varImpPerm(T, y, R=2, plot=False)),
    "fit on the feature": lambda depth, models, X, y, alter: _refit(
        depth, altered_table(X, alter), y, X),
    "fit on the target": lambda depth, models, X, y, alter: _refit(depth, X, alter(y), X),
}
PREDICTIONS = ("predict a table", "predict a row", "predict a one-row table")
NAN_WHERE_COMPLEX = ("nan where complex",)


def same_as(alter):
    return ("same as", alter)


def refused(message):
    return ("refused", message)


def everywhere(expected):
    return dict.fromkeys(METHODS, expected)


def complex_number(shown):
    """What each method gives for the complex number written `shown` in "sex":
    refused naming the column where text is refused, a failed row where a
    prediction fails a row holding text."""
    return {
        **dict.fromkeys(PREDICTIONS, NAN_WHERE_COMPLEX),
        "explain": refused(f"The profile cannot be predicted: feature 'sex' holds the complex "
                           f"number {shown}, not a real number."),
        "compare": refused(f"Profile x1 holds the complex number {shown} for feature 'sex', "
                           "which is not a real number."),
        "varImp": refused(f"X_test column 'sex' holds the complex number {shown}, which is not a "
                          "real number"),
        "varImpPerm": refused(f"X_test column 'sex' holds the complex number {shown}, which is "
                              "not a real number"),
        "fit on the feature": refused("Columns ['sex'] hold complex numbers; the features must "
                                      "hold real numbers or categories."),
        "fit on the target": refused("The target holds complex numbers; it must hold real "
                                     "numbers."),
    }


def bytes_without_a_number(cell):
    """What each method gives for bytes that hold no number in "sex": what text
    that holds none gets, a refusal naming the bytes where text is refused."""
    shown = repr(cell)
    return {
        **dict.fromkeys(PREDICTIONS, same_as(put("abc"))),
        "explain": refused(f"The profile cannot be predicted: feature 'sex' holds the text "
                           f"{shown}, not a number."),
        "compare": refused(f"Profile x1 holds the text {shown} for feature 'sex', which is not "
                           "a number."),
        "varImp": refused(f"X_test column 'sex' holds the text {shown}, which is not a number; "
                          "only categorical columns may hold text"),
        "varImpPerm": refused(f"X_test column 'sex' holds the text {shown}, which is not a "
                              "number; only categorical columns may hold text"),
        "fit on the target": same_as(put("abc")),
    }


def unusable_name(shown):
    return {"fit on the feature": refused(
        f"X has the column name {shown}, which cannot label a feature; give every column a name "
        "that is text or a number (not None, NaN, True, False or bytes).")}


ODD = {
    "signalling decimal NaN": (put(Decimal("sNaN")), everywhere(same_as(put(math.nan)))),
    "int beyond float's range": (put(10 ** 400), everywhere(same_as(put(math.inf)))),
    "negative int beyond float's range": (put(-10 ** 400), everywhere(same_as(put(-math.inf)))),
    "Python complex": (put(1 + 2j), complex_number("(1+2j)")),
    "NumPy complex": (put(np.complex64(1.5 - 2j)), complex_number("(1.5-2j)")),
    # The first row's value, 0.05068011873981862, as the column holds it.
    "complex column": (lambda column: column.astype(complex),
                       complex_number("(0.05068011873981862+0j)")),
    "number written as text": (put("-0.8"), {
        **dict.fromkeys(PREDICTIONS, same_as(put(-0.8))),
        "explain": refused("The profile cannot be predicted: feature 'sex' holds the text "
                           "'-0.8', not a number."),
        "compare": refused("Profile x1 holds the text '-0.8' for feature 'sex', which is not a "
                           "number."),
    }),
    # Bytes holding a number are that number, alone in their column (a one-row
    # table), beside numbers, and beside text in another row.
    "number written as bytes": (put(b"-0.8"), everywhere(same_as(put(-0.8)))),
    "bytes beside text": (put(b"-0.8", "abc"), everywhere(same_as(put(-0.8, "abc")))),
    # Queries read each bytes cell exactly, as they read text; training reads
    # the column as it reads the same text.
    "column of NumPy bytes": (AS_NUMPY_BYTES, {
        **everywhere(same_as(lambda column: column.astype(object))),
        "fit on the feature": same_as(AS_TEXT),
        "fit on the target": same_as(AS_TEXT),
    }),
    "bytes holding no number": (put(b"abc"), bytes_without_a_number(b"abc")),
    "bytes that are no UTF-8": (put(b"\xff0.5"), bytes_without_a_number(b"\xff0.5")),
    "bytes column name": (rename(b"sex"), unusable_name("b'sex'")),
    "NumPy bytes column name": (rename(np.bytes_(b"sex")), unusable_name("np.bytes_(b'sex')")),
}
ODD_CASES = [pytest.param(alter, method, expected, id=f"{case}-{method}")
             for case, (alter, by_method) in ODD.items()
             for method, expected in by_method.items()]


def outcome(capsys, call):
    """("returned", result, output) or ("raised", error type, message, output) of `call`;
    the output with the times a fit prints left out."""
    capsys.readouterr()
    try:
        result = call()
    except Exception as error:  # noqa: BLE001 (compared with the other call's outcome)
        return "raised", type(error), str(error), untimed(capsys.readouterr().out)
    return "returned", result, untimed(capsys.readouterr().out)


def untimed(output):
    return re.sub(r"[\d.]+ (second|minute|hour)s?\.", "(time)", output)


def assert_same_result(got, expected):
    if isinstance(expected, tuple):
        for part, expected_part in zip(got, expected, strict=True):
            assert_same_result(part, expected_part)
    elif isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(got, expected)
    else:
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("alter, method, expected", ODD_CASES)
@pytest.mark.parametrize("depth", DEPTHS)
def test_odd_cells_and_names_give_one_answer_in_every_method(models, diabetes, capsys, tmp_path,
                                                             monkeypatch, depth, alter, method,
                                                             expected):
    monkeypatch.chdir(tmp_path)
    X, y = diabetes
    run = METHODS[method]
    got = outcome(capsys, lambda: run(depth, models, X, y, alter))
    if expected[0] == "refused":
        assert got[:3] == ("raised", ValueError, expected[1])
        assert got[3] == ""
        return
    if expected is NAN_WHERE_COMPLEX:
        plain = np.asarray(run(depth, models, X, y, lambda column: column), dtype=float)
        cells = altered_table(X, alter)["sex"].iloc[:plain.size]
        plain.ravel()[cells.map(lambda cell: isinstance(cell, (complex, np.complexfloating)))
                      .to_numpy(dtype=bool)] = np.nan
        assert got[0] == "returned"
        np.testing.assert_array_equal(np.asarray(got[1], dtype=float), plain)
        return
    reference = outcome(capsys, lambda: run(depth, models, X, y, expected[1]))
    assert got[0] == reference[0], (got, reference)
    if got[0] == "raised":
        assert got == reference
    else:
        assert_same_result(got[1], reference[1])
        assert got[2] == reference[2]


def test_a_signalling_decimal_nan_is_a_missing_category(diabetes, capsys, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    X, y = diabetes
    X = X.assign(band=np.where(X["bmi"] > 0, "high", "low")).astype({"band": object})
    X.iloc[[3, 7], 5] = math.nan
    signalling = X.copy()
    signalling.iloc[[3, 7], 5] = Decimal("sNaN")
    odd, plain = QUELM(max_depth=2), QUELM(max_depth=2)
    odd_fit = outcome(capsys, lambda: odd.fit(signalling, y, catvar=[5], CV="none"))
    plain_fit = outcome(capsys, lambda: plain.fit(X, y, catvar=[5], CV="none"))
    assert odd_fit == plain_fit

    def rows(cell):
        table = X.iloc[:10].copy()
        table.iloc[4, 5] = cell
        return table
    for call in (lambda model, cell: model.predict(rows(cell).iloc[4]),
                 lambda model, cell: model.predict(rows(cell), OOD_info=True),
                 lambda model, cell: model.explain(rows(cell).iloc[4], mode="summary"),
                 lambda model, cell: model.compare(rows(cell).iloc[4], X.iloc[5],
                                                   mode="summary")):
        got = outcome(capsys, lambda: call(odd, Decimal("sNaN")))
        expected = outcome(capsys, lambda: call(plain, math.nan))
        assert got[0] == expected[0] == "returned"
        np.testing.assert_array_equal(got[1], expected[1])
        assert got[2] == expected[2]


HELD_OUT = {
    "varImp": lambda model, X_test, y_test: model.varImp(X_test, y_test, plot=False,
                                                         ALE_plot=False),
    "varImpPerm": lambda model, X_test, y_test: model.varImpPerm(X_test, y_test, R=2,
                                                                 plot=False),
}


@pytest.mark.parametrize("method", HELD_OUT.values(), ids=HELD_OUT.keys())
@pytest.mark.parametrize("depth", DEPTHS)
def test_held_out_targets_of_bytes_are_read_as_training_reads_them(models, diabetes, capsys,
                                                                   tmp_path, monkeypatch, depth,
                                                                   method):
    monkeypatch.chdir(tmp_path)
    model = models[depth]
    X, y = diabetes
    X, y = X.iloc[:60], y.iloc[:60]
    texts = [repr(float(v)) for v in y]
    expected = outcome(capsys, lambda: method(model, X, y))
    assert expected[0] == "returned"
    for X_test, y_test in [(X, pd.Series([t.encode() for t in texts], dtype=object)),
                           (X.to_numpy(), np.array([t.encode() for t in texts]))]:
        got = outcome(capsys, lambda: method(model, X_test, y_test))
        assert got[0] == "returned", got
        pd.testing.assert_frame_equal(got[1].set_axis(expected[1].index), expected[1])
    unreadable = pd.Series([b"abc"] + [t.encode() for t in texts[1:]], dtype=object)
    with pytest.raises(ValueError, match="^y_test must hold numbers"):
        method(model, X, unreadable)


def test_bytes_in_a_categorical_column_stay_categories(diabetes, capsys, tmp_path, monkeypatch):
    # Bytes that hold a number name a category there, as they did in training.
    monkeypatch.chdir(tmp_path)
    X, y = diabetes
    high = (X["bmi"] > 0).to_numpy()
    as_bytes = X.assign(band=pd.Series(np.where(high, b"1", b"2"), dtype=object))
    as_text = X.assign(band=pd.Series(np.where(high, "high", "low"), dtype=object))
    odd, plain = QUELM(max_depth=2), QUELM(max_depth=2)
    odd.fit(as_bytes, y, catvar=[5], CV="none", verboseCV=0)
    plain.fit(as_text, y, catvar=[5], CV="none", verboseCV=0)
    np.testing.assert_array_equal(odd.predict(as_bytes.iloc[:20]),
                                  plain.predict(as_text.iloc[:20]))
    assert odd.predict(as_bytes.iloc[3]) == plain.predict(as_text.iloc[3])
    capsys.readouterr()
    odd.explain(as_bytes.iloc[3], mode="summary")
    odd.varImpPerm(as_bytes.iloc[:60], y.iloc[:60], R=2, plot=False)
    assert "not seen in training" not in capsys.readouterr().out
