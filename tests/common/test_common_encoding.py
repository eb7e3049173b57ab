from decimal import Decimal
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM, TargetEncoderWrapper

NAN = np.nan


@pytest.fixture
def train():
    # Column "c" holds integer codes, "x" is numeric.
    X = pd.DataFrame({
        "x": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8],
        "c": [1, 2, 3, 1, 2, 3, 1, 2],
    })
    y = pd.Series([1.0, 5.0, 9.0, 2.0, 6.0, 8.0, 1.5, 4.0], name="y")
    return X, y


def table(wrapper, name):
    t = wrapper.encoding_tables[name]
    return dict(zip(t["Original Value"], t["Encoded Value"]))


def test_fit_records_positions_and_encoding_tables(train):
    X, y = train
    wrapper = TargetEncoderWrapper(["c"])
    assert wrapper.fit(X, y) is wrapper
    assert wrapper.cat_col_indices == {"c": 1}
    t = wrapper.encoding_tables["c"]
    assert list(t.columns) == ["Original Value", "Encoded Value"]
    assert list(t.index) == [0, 1, 2]
    assert list(t["Original Value"]) == list(wrapper.encoders["c"].categories_[0])
    assert t["Encoded Value"].dtype == np.float64


def test_encodings_equal_the_library_encoder_on_the_same_categories(train):
    X, y = train
    from sklearn.preprocessing import TargetEncoder

    ref = TargetEncoder(target_type="continuous").fit(X[["c"]].astype(str), y)
    wrapper = TargetEncoderWrapper(["c"]).fit(X, y)
    np.testing.assert_allclose(wrapper.encoding_tables["c"]["Encoded Value"], ref.encodings_[0],
                               rtol=1e-12)


def test_integer_table_keeps_fractional_encodings_and_labels(train):
    X, y = train
    ints = pd.DataFrame({"x": [1, 2, 3], "c": [3, 1, 2]}, index=[10, 20, 30])
    wrapper = TargetEncoderWrapper(["c"]).fit(X, y)
    out = wrapper.transform(ints)
    assert list(out.index) == [10, 20, 30] and list(out.columns) == ["x", "c"]
    assert (out.dtypes == np.float64).all()
    codes = table(wrapper, "c")
    assert out["c"].tolist() == [codes["3"], codes["1"], codes["2"]]
    assert out["x"].tolist() == [1.0, 2.0, 3.0]
    assert ints["c"].tolist() == [3, 1, 2]  # caller unchanged


@pytest.mark.parametrize(
    "query, shape",
    [
        (np.array([[0.5, 2]]), (1, 2)),
        (np.array([0.5, 2.0]), (2,)),
        (pd.Series([0.5, 2.0]), (2,)),
        (np.array([[0.5, 2], [0.1, 3]]), (2, 2)),
    ],
    ids=["one-row matrix", "1-D array", "series", "matrix"],
)
def test_transform_shapes(train, query, shape):
    X, y = train
    wrapper = TargetEncoderWrapper(["c"]).fit(X, y)
    out = wrapper.transform(query)
    assert isinstance(out, np.ndarray) and out.shape == shape and out.dtype == np.float64
    assert out.reshape(-1, 2)[0, 1] == table(wrapper, "c")["2"]


def test_transform_addresses_columns_by_position(train):
    X, y = train
    wrapper = TargetEncoderWrapper(["c"]).fit(X, y)
    swapped = pd.DataFrame({"c": [0.5], "x": [2]})  # names are not consulted
    assert wrapper.transform(swapped)["x"].iloc[0] == table(wrapper, "c")["2"]


def test_missing_categories_encode_alike_at_training_and_prediction():
    # A numerically coded column with missing entries: training hands the
    # encoder "NaN" text, prediction hands it the raw NaN.
    raw = pd.DataFrame({
        "c": [1.0, 2.0, NAN, 1.0, 2.0, NAN, 1.0, NAN],
        "x": [0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0],
    })
    y = pd.Series([1.0, 4.0, 10.0, 1.2, 4.4, 11.0, 0.8, 12.0])
    prepared = raw.copy().astype(object)
    prepared.loc[raw["c"].isna(), "c"] = "NaN"
    wrapper = TargetEncoderWrapper(["c"]).fit(prepared, y)
    assert set(table(wrapper, "c")) == {"1", "2", "NaN"}
    at_training = wrapper.transform(prepared)
    at_prediction = wrapper.transform(raw)
    pd.testing.assert_frame_equal(at_training, at_prediction)
    nan_code = table(wrapper, "c")["NaN"]
    assert (at_prediction["c"][raw["c"].isna()] == nan_code).all()
    # ... and not the fallback for unseen categories
    assert nan_code != wrapper.encoders["c"].target_mean_
    row = wrapper.transform(raw.iloc[2])
    assert row[0] == nan_code
    assert wrapper.transform(np.array([None, 2.0], dtype=object))[0] == nan_code


def test_decimal_and_fraction_codes_are_the_categories_of_their_floats(train):
    X, y = train
    wrapper = TargetEncoderWrapper(["c"]).fit(X, y)
    odd = X.astype(object)
    odd["c"] = [Decimal(f"{v}.0") if k % 2 else Fraction(v) for k, v in enumerate(X["c"])]
    odd.iloc[0, 1] = Decimal("NaN")
    plain = X.astype({"c": float})
    plain.iloc[0, 1] = NAN
    pd.testing.assert_frame_equal(wrapper.transform(odd), wrapper.transform(plain))
    assert wrapper.unseen_categories(odd) == [("c", "NaN")]


def test_text_categories_and_unseen_category():
    X = pd.DataFrame({"c": ["a", "b", "a", "b", "a", "b"], "x": [1.0] * 6})
    y = pd.Series([1.0, 3.0, 1.0, 3.0, 1.0, 3.0])
    wrapper = TargetEncoderWrapper(["c"]).fit(X, y)
    out = wrapper.transform(pd.DataFrame({"c": ["a", "zzz"], "x": [1.0, 2.0]}))
    assert out["c"].iloc[0] == table(wrapper, "c")["a"]
    assert out["c"].iloc[1] == wrapper.encoders["c"].target_mean_


def _by_objects(wrapper, X):
    """`transform` through its matrix of objects, the route of any table."""
    slow = TargetEncoderWrapper(wrapper.cat_cols)
    slow.__dict__.update(wrapper.__dict__)
    slow._transform_numeric_and_text = lambda X: None
    return slow.transform(X)


def test_numbers_and_text_are_encoded_column_by_column_as_through_objects():
    rng = np.random.default_rng(0)
    n = 60
    X = pd.DataFrame({
        "f": np.where(rng.random(n) < 0.2, np.nan, rng.normal(size=n) * 1e6),
        "c": rng.choice(np.array(["a", 2, 2.0, True, None, np.nan, "b"], dtype=object), size=n),
        "i": rng.integers(-2**62, 2**62, size=n),
        "u": rng.integers(0, 2**63, size=n, dtype=np.uint64),
        "b": rng.random(n) < 0.5,
        "h": rng.normal(size=n).astype(np.float32),
    }, index=np.arange(n)[::-1] * 3)
    y = pd.Series(rng.normal(size=n))
    wrapper = TargetEncoderWrapper(["c"]).fit(X, y)
    assert wrapper._transform_numeric_and_text(X) is not None
    for query in (X, X.iloc[5:9]):
        got, expected = wrapper.transform(query), _by_objects(wrapper, query)
        assert got.index.equals(expected.index) and list(got.columns) == list(expected.columns)
        assert np.array_equal(got.to_numpy(), expected.to_numpy(), equal_nan=True)
        assert (got.dtypes == np.float64).all()
    for transform in (wrapper.transform, lambda q: _by_objects(wrapper, q)):
        with pytest.raises(ValueError, match="0 sample"):  # the encoder refuses no rows either way
            transform(X.iloc[:0])


@pytest.mark.parametrize("table", [
    {"c": [1, 2] * 3, "x": [0.5] * 6},                                       # numeric codes
    {"c": ["a", "b"] * 3, "x": pd.array([1, None] * 3, dtype="Int64")},      # extension dtype
    {"c": ["a", "b"] * 3, "x": ["1", "2"] * 3},                             # text beside
    {"c": pd.Categorical(["a", "b"] * 3), "x": [0.5] * 6},                  # categorical dtype
])
def test_other_tables_take_the_route_through_objects(table):
    X = pd.DataFrame(table)
    wrapper = TargetEncoderWrapper(["c"]).fit(X, pd.Series(np.arange(6.0)))
    assert wrapper._transform_numeric_and_text(X) is None


def test_two_categorical_columns_in_constructor_order():
    X = pd.DataFrame({"a": ["u", "v"] * 4, "x": np.arange(8.0), "b": [1, 1, 2, 2] * 2})
    y = pd.Series(np.arange(8.0))
    wrapper = TargetEncoderWrapper(["b", "a"]).fit(X, y)
    assert wrapper.cat_col_indices == {"b": 2, "a": 0}
    assert list(wrapper.encoding_tables) == ["b", "a"]


def test_encoder_failures(train):
    X, y = train
    with pytest.raises(KeyError):
        TargetEncoderWrapper(["c"]).transform(X)  # not fitted
    with pytest.raises(KeyError):
        TargetEncoderWrapper(["missing"]).fit(X, y)
    wrapper = TargetEncoderWrapper(["c"]).fit(X, y)
    with pytest.raises(AttributeError):
        wrapper.transform([0.5, 2])
    with pytest.raises(ValueError):
        wrapper.transform(pd.DataFrame({"x": ["text"], "c": [1]}))


def trained_like(X, y, catvar):
    """An estimator holding the training table and encoder as training leaves them."""
    est = QUELM()
    est.catvar = catvar
    if catvar is not None:
        est.fitted_encoder = TargetEncoderWrapper([X.columns[c] for c in catvar]).fit(X, y)
    est.df_Leaf_X_train_original_Y_Yhat = pd.concat(
        [pd.Series(1, index=X.index, name="Node_ID"), X, y, y.rename("y_hat")], axis=1)
    return est


def test_get_X_encoded_without_categorical_columns(train):
    X, y = train
    est = trained_like(X, y, None)
    X_enc, X_copy = est._get_X_encoded()
    assert isinstance(X_enc, np.ndarray)
    np.testing.assert_array_equal(X_enc, X.to_numpy())
    pd.testing.assert_frame_equal(X_copy, X)
    x = pd.Series([0.5, 7], index=["x", "c"])
    assert len(est._get_X_encoded(x)) == 3
    np.testing.assert_array_equal(est._get_X_encoded(x)[1], [0.5, 7])
    assert len(est._get_X_encoded(x, x)) == 4
    assert len(est._get_X_encoded(None, x)) == 2


def test_get_X_encoded_with_categorical_columns(train):
    X, y = train
    est = trained_like(X, y, [1])
    X_enc, x1, x2, X_copy = est._get_X_encoded(X.iloc[3], X.iloc[[4, 5]])
    assert isinstance(X_enc, pd.DataFrame)
    np.testing.assert_array_equal(x1, X_enc.iloc[3].to_numpy())
    np.testing.assert_array_equal(x2, X_enc.iloc[[4, 5]].to_numpy())
    X_copy.iloc[0, 0] = 99.0  # the copy is the caller's own
    assert est.df_Leaf_X_train_original_Y_Yhat.iloc[0, 1] == 0.1


def test_get_X_encoded_failures(train):
    with pytest.raises(AttributeError):
        QUELM()._get_X_encoded()
    X, y = train
    with pytest.raises(AttributeError):
        trained_like(X, y, None)._get_X_encoded([0.5, 2])


def test_unseen_categories_are_named_once_each_in_column_order(capsys):
    import contextlib
    import io

    from quelm_free import QUELM
    from quelm_free.encoding import notice_unseen_categories
    rng = np.random.default_rng(0)
    X = pd.DataFrame({"a": rng.uniform(size=60), "g": rng.choice(["x", "y"], 60)})
    model = QUELM(max_depth=1)
    with contextlib.redirect_stdout(io.StringIO()):
        model.fit(X, X["a"] * 2 + (X["g"] == "x"), catvar=[1], CV="none", verboseCV=0)
    query = pd.DataFrame({"a": [0.1, 0.2, 0.3, 0.4], "g": ["z", "x", "z", None]})
    assert model.fitted_encoder.unseen_categories(query) == [("g", "z"), ("g", "NaN")]
    assert model.fitted_encoder.unseen_categories(query.iloc[1]) == []
    notice_unseen_categories(model, query)
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 2 and "g = 'z' was not seen in training" in lines[0]
    assert "g = missing was not seen in training" in lines[1]
