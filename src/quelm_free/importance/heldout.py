"""Held-out features and target in the form the importance reports work on."""
import math

import numpy as np
import pandas as pd

from quelm_free.helpers import _holds_bytes, is_complex, read_cells, refused_cell
from quelm_free.prediction.query import read_bytes

# Opening of the warning every importance report prints when its shares are not numbers.
NAN_SHARES = "⚠️ Importance shares are not numbers: "


def _heldout_frames(X_test, y_test):
    """Return ``(X_test, y_test)`` as a table and a Series paired by position.

    Two NumPy arrays become one table whose feature columns are named "x0",
    "x1", ... and whose target is a Series named "y" (a one-dimensional
    target is taken as one column). Anything else is taken as pandas objects
    and returned as copies whose row labels are 0 to n - 1. The caller's
    objects are never changed.
    """
    if isinstance(X_test, np.ndarray) and isinstance(y_test, np.ndarray):
        y = y_test.reshape(-1, 1) if y_test.ndim == 1 else y_test
        if X_test.shape[0] != y.shape[0]:
            raise ValueError(f"X_test has {X_test.shape[0]} rows but y_test has {y.shape[0]}")
        df_tmp = pd.DataFrame(np.hstack((X_test, y)))
        newcols = ["x" + str(i) for i in range(df_tmp.shape[1])]
        newcols[-1] = "y"
        df_tmp.columns = newcols
        return df_tmp.iloc[:, :-1], df_tmp.iloc[:, -1]
    return X_test.reset_index(drop=True), y_test.reset_index(drop=True)


def target_cells(values):
    """The held-out target `values` (a 1-D array) with its cells read as
    training reads a target's: numbers of other kinds as their floats
    (`read_cells`) and bytes that hold a number as that number
    (`read_bytes`); every other cell as given, for the caller to check."""
    # A dtype compared with numpy's object dtype, not a type check.
    if values.dtype == object or _holds_bytes(values.dtype):  # noqa: E721
        # `read_bytes` reads the other cells with `read_cells` itself.
        return read_bytes(pd.Series(values, dtype=object)).to_numpy()
    return read_cells(values)


def _refuse_repeated_columns(X_test):
    """Refuse a held-out table that gives two columns one name: they could only be read by
    position."""
    if not isinstance(X_test, pd.DataFrame):
        return
    repeated = list(dict.fromkeys(X_test.columns[X_test.columns.duplicated()]))
    if repeated:
        raise ValueError(f"X_test repeats the column name(s) {repeated}: every column needs a "
                         "name of its own")


def _cell_number(cell, name):
    """The number a cell of a numeric column stands for (NaN when missing); refuses the rest."""
    if cell is None or cell is pd.NA or cell is pd.NaT:
        return math.nan
    if isinstance(cell, (str, bytes)):
        try:
            value = float(cell)
        except ValueError:
            words, wanted = refused_cell(cell)
            raise ValueError(f"X_test column {name!r} holds {words}, which is not {wanted}; "
                             "only categorical columns may hold text") from None
    elif is_complex(cell):
        words, wanted = refused_cell(cell)
        raise ValueError(f"X_test column {name!r} holds {words}, which is not {wanted}")
    else:
        try:
            value = float(cell)
        except (TypeError, ValueError):
            raise ValueError(f"X_test column {name!r} holds {cell!r}, which is not a number") \
                from None
    if math.isinf(value):
        raise ValueError(f"X_test column {name!r} holds an infinite value; give a missing value "
                         "as NaN")
    return value


def _numeric_heldout(self, X_test):
    """`X_test` (in training column order) with its non-categorical columns checked as numbers.

    Every cell of such a column must be a finite number or missing (NaN,
    None); a column holding numbers written as text (an array of mixed
    values becomes text throughout) comes back converted to float64, and any
    other text, object or infinite value raises a `ValueError` naming the
    column. Categorical columns are left as they are.
    """
    categorical = set(self.catvar or [])
    checked = X_test
    for j, name in enumerate(X_test.columns):
        if j in categorical:
            continue
        column = X_test.iloc[:, j]
        if pd.api.types.is_numeric_dtype(column.dtype):
            values = column.to_numpy(dtype=np.float64, na_value=np.nan)
            if np.isinf(values).any():
                _cell_number(np.inf, name)
            continue
        cells = column.to_numpy(dtype=object)
        numbers = np.array([_cell_number(cell, name) for cell in cells], dtype=np.float64)
        if any(isinstance(cell, (str, bytes)) for cell in cells):
            if checked is X_test:
                checked = X_test.copy()
            checked.isetitem(j, numbers)
    return checked


def print_nan_shares(causes):
    """Print the warning that the importance shares are not numbers, with their causes."""
    print(NAN_SHARES + "; ".join(causes) + ".")


def constant_model_value(self):
    """The single prediction of a model that predicts the same for every row
    (one leaf without slopes, as a constant target gives), or None."""
    root = self.root
    if not root.is_leaf() or np.any(np.asarray(root.betas, dtype=np.float64).ravel()[1:] != 0):
        return None
    return float(self._predict2(np.zeros((1, len(self.colnamesX))))[0])


def zero_shares(names, why):
    """Print `why` every share is 0 and return the table of those shares, by `names`."""
    print("ℹ️ " + why + ", so every importance is 0.")
    return pd.DataFrame({"Importance": np.zeros(len(names))}, index=list(names))
