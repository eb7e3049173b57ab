"""A cell that is a Decimal, a Fraction or a NumPy number means the float it
stands for in every method, at depth 0 and in a tree; a decimal NaN is a
missing value and a decimal infinity is refused as infinities are."""
import math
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
