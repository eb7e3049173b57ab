"""Repeated-column search against pandas' duplicate rows of the transposed table."""
import numpy as np
import pandas as pd
import pytest

from quelm_free.training.duplicates import _remove_repeated_columns


def transposed_rule(df):
    """The kept labels by dropping duplicate rows of the transposed table."""
    return list(df.T.drop_duplicates(keep="first").index)


BIG = 2 ** 53
TABLES = {
    "missing positions": pd.DataFrame({
        "a": [1.0, np.nan, 3.0], "b": [1.0, np.nan, 3.0], "c": [np.nan, 1.0, 3.0],
        "d": [1.0, 2.0, 3.0], "e": [np.nan, 1.0, 3.0]}),
    "signed zeros": pd.DataFrame({
        "a": [0.0, 1.0, -0.0], "b": [-0.0, 1.0, 0.0], "c": [0.0, -1.0, 0.0]}),
    "signed zeros beside text": pd.DataFrame({
        "a": [0.0, 1.0], "t": ["x", "y"], "b": [-0.0, 1.0]}),
    # integers and floats share float64 in the transposed table, so 2**53 + 1
    # meets the float 2**53
    "integers beside floats": pd.DataFrame({
        "i": np.array([BIG + 1, 2], dtype=np.int64), "f": [float(BIG), 2.0],
        "j": np.array([BIG + 1, 2], dtype=np.int64)}),
    # with text present values stay Python objects: 1 == 1.0 == True, "1" differs
    "numbers as objects": pd.DataFrame({
        "i": [1, 0, 1], "f": [1.0, 0.0, 1.0], "b": [True, False, True],
        "s": ["1", "0", "1"], "big": np.array([BIG + 1, 0, 1]), "g": [float(BIG), 0.0, 1.0]}),
    "booleans beside integers": pd.DataFrame({"b": [True, False], "i": [1, 0], "c": [True, False]}),
    "text with missing values": pd.DataFrame({
        "a": ["u", None, "v"], "b": ["u", np.nan, "v"], "c": ["u", "w", "v"],
        "d": [np.nan, np.nan, np.nan], "e": [None, np.nan, None]}),
    "times": pd.DataFrame({
        "a": pd.to_datetime(["2020-01-01", None, "2020-01-03"]),
        "b": pd.to_datetime(["2020-01-01", None, "2020-01-03"]),
        "c": pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-03"])}),
    "nullable integers": pd.DataFrame({
        "a": pd.array([1, None, 3], dtype="Int64"), "b": pd.array([1, None, 3], dtype="Int64"),
        "c": [1.0, np.nan, 3.0]}),
    "one row": pd.DataFrame({"a": [1.0], "b": [1.0], "c": [2.0]}),
    # pandas compares a single row without merging missing values: None != NaN
    "one row of objects": pd.DataFrame({"a": [None], "b": [np.nan], "c": [None], "t": ["x"]}),
    "one column": pd.DataFrame({"a": [1.0, 2.0]}),
    "float32": pd.DataFrame({"a": np.float32([0.0, np.nan]), "b": np.float32([-0.0, np.nan])}),
}


@pytest.mark.parametrize("name", list(TABLES))
def test_repeated_columns_match_transposed_rule(name):
    df = TABLES[name]
    cleaned, removed = _remove_repeated_columns(df)
    kept = transposed_rule(df)
    assert list(cleaned.columns) == kept
    assert removed == [col for col in df.columns if col not in kept]
    pd.testing.assert_frame_equal(cleaned, df[kept])


@pytest.mark.parametrize("with_text", [False, True])
def test_random_tables_of_few_values_match_transposed_rule(with_text):
    # Columns drawn from a handful of patterns so that many repeat each other.
    rng = np.random.default_rng(3)
    pool = np.array([0.0, -0.0, 1.0, np.nan, 2.5])
    for _ in range(40):
        n, p = rng.integers(1, 5), rng.integers(1, 12)
        patterns = rng.choice(pool, size=(3, n))
        df = pd.DataFrame({f"c{j}": patterns[rng.integers(0, 3)] for j in range(p)})
        if with_text:
            df.insert(int(rng.integers(0, p + 1)), "t", rng.choice(["a", "b"], size=n))
            df[f"t{p}"] = df["t"].where(rng.random(n) < 0.8, None)
        cleaned, removed = _remove_repeated_columns(df)
        kept = transposed_rule(df)
        assert list(cleaned.columns) == kept
        assert removed == [col for col in df.columns if col not in kept]
