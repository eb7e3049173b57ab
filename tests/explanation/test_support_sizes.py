"""Size classes of a row's feature values and excerpts of long tables."""
import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM

TRAIN = np.column_stack([np.arange(1.0, 21.0)] * 3)  # each column holds 1..20


def _model(tree_depth=0, catvar=None):
    model = QUELM()
    model.tree_depth = tree_depth
    model.catvar = catvar
    return model


def _table(pvalues):
    """Full coefficient table: intercept row first, p-values in column 3."""
    rows = [0.0] + list(pvalues)
    return pd.DataFrame({"Estimate": 1.0, "Std. Error": 1.0, "t value": 1.0, "P(>|t|)": rows})


@pytest.mark.parametrize("value, size", [
    (19.0, "very large"), (25.0, "very large"),
    (18.0, "large"), (12.0, "large"),
    (11.0, "intermediate"), (10.0, "intermediate"),
    (9.0, "small"), (3.0, "small"),
    (2.0, "very small"), (0.0, "very small"),
])
def test_size_classes_use_share_at_or_below_with_strict_bounds(value, size):
    sizes, ix, cats, count_j, counter = _model()._size_reporter(
        0.05, 3, [1], _table([0.01]), np.array([np.nan, value, np.nan]), TRAIN)
    assert sizes == ["No", size, "No"]
    assert (ix, cats, count_j, counter) == ([1], [], 1, 1)


def test_reporting_by_path_and_pvalue_with_categories_and_missing_values():
    # Columns: 0 categorical present, 1 categorical missing, 2 numeric missing,
    # 3 numeric on the path with p-value 1, 4 p-value equal to pval, 5 NaN p-value.
    train = np.column_stack([np.arange(1.0, 21.0)] * 6)
    x = pd.Series(["east", np.nan, np.nan, 20.0, 5.0, 5.0], index=list("abcdef"))
    sizes, ix, cats, count_j, counter = _model(tree_depth=2, catvar=[0, 1])._size_reporter(
        0.05, 7, [0, 1, 2, 3, 4, 5], _table([0.01, 0.01, 0.01, 1.0, 0.05, np.nan]), x, train,
        feat_ix_in_path=np.array([3]))
    assert sizes[:2] == ["east", sizes[1]] and np.isnan(sizes[1]) and np.isnan(sizes[2])
    assert sizes[3:] == ["very large", "No", "No", "No"]
    assert (ix, cats, count_j, counter) == ([0, 1, 2, 3], [0], 6, 4)


def test_path_test_comes_first_and_depth_zero_ignores_path():
    # Every column on the path: the table (intercept only) is never read.
    got = _model(tree_depth=1)._size_reporter(0.05, 2, [0, 1], _table([]), [5.0, 15.0], TRAIN,
                                              feat_ix_in_path=[0, 1])
    assert got == (["small", "large"], [0, 1], [], 2, 2)
    # Depth 0: only the p-values decide, the path is not read.
    got = _model(tree_depth=0)._size_reporter(0.05, 2, [0, 1], _table([0.5, 0.01]),
                                              [5.0, 15.0], TRAIN, feat_ix_in_path=[0])
    assert got == (["No", "large"], [1], [], 2, 1)


def test_empty_column_list():
    assert _model()._size_reporter(0.05, 3, [], _table([]), [1.0] * 3, TRAIN) == (
        ["No"] * 3, [], [], 0, 0)


@pytest.mark.parametrize("tree_depth, p, columns, pvalues, path, error", [
    (1, 3, [0], [0.01], None, TypeError),
    (0, 3, [0, 1], [0.01], None, IndexError),
    (0, 1, [2], [0.01], None, IndexError),
])
def test_size_reporter_errors(tree_depth, p, columns, pvalues, path, error):
    with pytest.raises(error):
        _model(tree_depth=tree_depth)._size_reporter(0.05, p, columns, _table(pvalues),
                                                     [1.0] * 3, TRAIN, feat_ix_in_path=path)


def _frame(n):
    return pd.DataFrame({"name": [f"r{i}" for i in range(n)], "value": np.arange(n) * 1.5})


@pytest.mark.parametrize("n, head_rows, tail_rows", [(20, 10, 10), (5, 3, 2), (0, 10, 10)])
def test_short_table_prints_whole(capsys, n, head_rows, tail_rows):
    df = _frame(n)
    QUELM()._print_truncated_df(df, head_rows, tail_rows)
    assert capsys.readouterr().out == df.to_string() + "\n"


@pytest.mark.parametrize("n, head_rows, tail_rows, left_out", [(21, 10, 10, 1), (6, 3, 2, 1),
                                                               (1000, 10, 10, 980)])
def test_long_table_prints_head_count_and_tail(capsys, n, head_rows, tail_rows, left_out):
    df = _frame(n)
    QUELM()._print_truncated_df(df, head_rows, tail_rows)
    expected = (df.head(head_rows).to_string() + "\n"
                + f"\n[{left_out} more rows...]\n\n"
                + df.tail(tail_rows).to_string(header=False) + "\n")
    out = capsys.readouterr().out
    assert out == expected
    assert "name" not in out.split(f"[{left_out} more rows...]")[1]
