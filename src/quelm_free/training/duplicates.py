"""Removal of feature columns that repeat an earlier column."""
import numpy as np
import pandas as pd
from pandas.api.extensions import ExtensionDtype


def _remove_repeated_columns(df):
    """Drop every column whose values equal those of an earlier column.

    Two columns are equal when they hold equal values in every row, a missing
    value matching a missing value in the same row. The first column of each
    group is kept. Values are compared as the transposed table holds them, so a
    table of mixed types compares Python objects (``1 == 1.0 == True``) and a
    table of integer and float columns compares floats; ``-0.0`` equals ``0.0``.

    Returns
    -------
    cleaned_df : DataFrame
        A new table with the kept columns in their order and the row labels of
        ``df``.
    removed_cols : list
        The labels of the removed columns, in the column order of ``df``.
    """
    if not isinstance(df, pd.DataFrame):
        raise TypeError("drop_duplicates method requires input to be a pandas DataFrame.")
    kept = _first_of_each_group(df)
    if kept is None:
        unique_cols = df.T.drop_duplicates(keep="first").index
    else:
        unique_cols = df.columns[kept]
    kept_labels = set(unique_cols)
    removed_cols = [col for col in df.columns if col not in kept_labels]
    cleaned_df = df[unique_cols]
    return cleaned_df, removed_cols


def _first_of_each_group(df):
    """Positions of the columns that repeat no earlier column, in order.

    Columns are grouped by an exact key of their values where the common
    dtype allows one (numbers, times), and otherwise by a hash of their values
    confirmed with pandas' own equality of values. Returns None for tables this
    does not cover (extension dtypes, complex numbers, repeated labels, fewer
    than two rows or no columns, unhashable values); those go through the
    transposed table. A one-row table is left to it because pandas compares
    a single row by another rule, under which None and NaN differ.
    """
    n, p = df.shape
    if n < 2 or p == 0 or not df.columns.is_unique:
        return None
    if any(isinstance(dtype, ExtensionDtype) for dtype in df.dtypes):
        return None
    # The values exactly as the transposed table holds them: one common dtype.
    values = df.values
    kind = values.dtype.kind
    if kind in "biu":
        keys = [values[:, j].tobytes() for j in range(p)]
    elif kind == "f":
        # Adding 0.0 turns -0.0 into 0.0; every missing value gets the same bits.
        normal = np.where(np.isnan(values), np.nan, values + 0.0)
        keys = [normal[:, j].tobytes() for j in range(p)]
    elif kind in "mM":
        # NaT is one integer, so missing times share their bits already.
        keys = [values[:, j].view("i8").tobytes() for j in range(p)]
    elif kind == "O":
        return _first_of_each_object_group(values)
    else:
        return None
    first = {}
    return [j for j, key in enumerate(keys) if first.setdefault(key, j) == j]


def _first_of_each_object_group(values):
    """The kept positions for a table of Python objects, or None.

    A column's hash of its values (missing values as one marker) is equal for
    equal columns; columns sharing a hash are then compared with pandas'
    factorisation, the equality the transposed table's duplicate search uses.
    """
    p = values.shape[1]
    missing = pd.isna(values)
    by_hash = {}
    try:
        for j in range(p):
            column = values[:, j].copy()
            column[missing[:, j]] = None
            by_hash.setdefault(hash(tuple(column.tolist())), []).append(j)
    except TypeError:
        return None
    kept = []
    for group in by_hash.values():
        if len(group) == 1:
            kept.extend(group)
            continue
        codes, _ = pd.factorize(values[:, group].ravel(order="F"))
        codes = codes.reshape(len(group), -1)
        first = {}
        kept.extend(j for j, row in zip(group, codes) if first.setdefault(row.tobytes(), j) == j)
    return sorted(kept)
