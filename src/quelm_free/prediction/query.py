"""The shared check of query rows and tables against the training columns.

Every public method that takes a profile or a table of raw feature values
(prediction, explanation, comparison, importance) passes it through
`_align_query` first, so that all of them read columns the way training did:

- a DataFrame (or a Series, one row labelled by column names) holding the
  training columns in another order is reordered by name; columns that
  training removed as duplicates of others are dropped by name;
- columns that training converted from text to numbers are converted the same
  way (entries that do not parse become missing);
- a table or row of another width is refused with a `ValueError` that gives
  the expected and the given counts (and, where names are known, the missing
  and unexpected names);
- a table or row of the training width that holds a name training never saw
  is refused with a `ValueError` naming the unseen and the missing names,
  when training had named columns (a table whose column names are all text)
  and the query's names are all text too, other than the names "x0", "x1",
  ... that array columns are given; otherwise names that differ are read by
  position, as arrays are;
- `None`, dicts and other objects that hold no feature values are refused
  with a `TypeError`.
"""
import numbers

import numpy as np
import pandas as pd

from quelm_free.helpers import _to_numbers


def _training_names(self):
    names = self.colnamesX
    if names is None:
        raise ValueError("This QUELM estimator has no model yet: call fit first.")
    return [names] if isinstance(names, str) else list(names)


def _is_single_value(X):
    return (X is pd.NA or X is pd.NaT or isinstance(X, (numbers.Number, str, bytes, np.generic))
            or (isinstance(X, np.ndarray) and X.ndim == 0))


def _refuse_objects_without_values(X):
    inner = X[()] if isinstance(X, np.ndarray) and X.ndim == 0 and X.dtype == object else X
    if isinstance(inner, (pd.DataFrame, pd.Series, np.ndarray, list, tuple)):
        if inner is X:
            return
    elif _is_single_value(inner):
        return
    X = inner
    kind = "None" if X is None else type(X).__name__
    raise TypeError("X must be a single value, one row (1-D array or Series) or a table "
                    f"(2-D array or DataFrame) of feature values; got {kind}.")


def _width_error(given_count, expected_count, what, missing=(), unexpected=(), repeated=()):
    message = (f"X has {given_count} {what} but the model was trained on {expected_count} "
               "columns")
    if missing:
        message += f"; missing columns: {list(missing)}"
    if unexpected:
        message += f"; unexpected columns: {list(unexpected)}"
    if repeated:
        message += f"; repeated columns: {list(repeated)}"
    return ValueError(message + ".")


def _names_of_the_caller(labels):
    """Whether `labels` are names: all text, and not the names "x0", "x1", ...
    that the columns of an array are given (such a table is read as the array)."""
    return (all(isinstance(label, str) for label in labels)
            and labels != [f"x{j}" for j in range(len(labels))])


def _matched_labels(self, given, names, what):
    """The labels to select, in training order, or None to read by position.

    Raises when the number of labels differs from training and they cannot be
    matched by name, and when names of training's own (not generated) hold
    a name that training never saw.
    """
    if given == names:
        return None
    given_set, names_set = set(given), set(names)
    missing = [c for c in names if c not in given_set]
    extra = [c for c in given if c not in names_set]
    repeated = list(dict.fromkeys(c for c in given if given.count(c) > 1))
    removed = set(getattr(self, "_removed_cols", None) or [])
    if not missing and not repeated:
        if all(c in removed for c in extra):
            return names
    if len(given) != len(names):
        raise _width_error(len(given), len(names), what, missing, extra, repeated)
    unseen = [c for c in extra if c not in removed]
    if (unseen and getattr(self, "_named_columns", False) and _names_of_the_caller(names)
            and _names_of_the_caller(given)):
        raise ValueError(f"X holds names that training did not see: {unseen}; missing "
                         f"columns: {missing}. Name the columns as in training.")
    return None


def _converted_positions(self, names):
    converted = getattr(self, "_converted_cols", None) or []
    return [j for j, name in enumerate(names) if name in converted]


def _convert_frame(X, positions):
    converted = None
    for j in positions:
        column = X.iloc[:, j]
        if pd.api.types.is_numeric_dtype(column.dtype):
            continue
        if converted is None:
            converted = X.copy()
        converted.isetitem(j, _to_numbers(column))
    return X if converted is None else converted


def _convert_cells(values, positions):
    """Copy of the row or table `values` with the columns at `positions` as numbers."""
    if not positions or values.dtype.kind not in "OUS":
        return values
    values = values.astype(object)
    if values.ndim == 1:
        for j in positions:
            values[j] = _to_numbers(pd.Series([values[j]], dtype=object)).iloc[0]
    else:
        for j in positions:
            values[:, j] = _to_numbers(pd.Series(values[:, j], dtype=object)).to_numpy()
    return values


def _align_query(self, X):
    """Return `X` with its columns matched to the training columns.

    Parameters
    ----------
    X : DataFrame, Series, 1-D or 2-D array (or list), or a single value
        Raw feature values: a table, one row (a Series labelled by column
        names), or one value.

    Returns
    -------
    The same kind of object (a list comes back as an array): a DataFrame or
    Series with the training columns in training order, duplicates removed in
    training dropped and text columns converted as in training; an array with
    converted columns; a single value unchanged. The caller's object is never
    changed.

    Raises
    ------
    TypeError
        For None, a dict or any other object that holds no feature values.
    ValueError
        For a table or row whose width differs from training or whose names
        training did not see, or an array of more than two dimensions.
    """
    _refuse_objects_without_values(X)
    names = _training_names(self)
    positions = _converted_positions(self, names)
    if isinstance(X, pd.DataFrame):
        labels = _matched_labels(self, list(X.columns), names, "columns")
        if labels is not None:
            X = X[labels]
        return _convert_frame(X, positions)
    if isinstance(X, pd.Series):
        labels = _matched_labels(self, list(X.index), names, "values")
        if labels is not None:
            X = X.loc[labels]
        if positions and X.dtype.kind not in "biufc":
            X = pd.Series(_convert_cells(X.to_numpy(dtype=object), positions), index=X.index,
                          name=X.name)
        return X
    if _is_single_value(X):
        if len(names) == 1 and positions and isinstance(X, str):
            return _to_numbers(pd.Series([X], dtype=object)).iloc[0]
        return X
    values = np.asarray(X)
    if values.dtype.kind in "US" and not isinstance(X, np.ndarray):
        # NumPy turns a list that mixes text with numbers into text throughout
        # (a missing value becomes the category "nan"); keep each cell as given.
        values = np.asarray(X, dtype=object)
    if values.ndim > 2:
        raise ValueError("X must be a single value, one row or a table of rows; got an array "
                         f"of {values.ndim} dimensions.")
    if values.ndim == 1 and values.shape[0] != len(names):
        raise _width_error(values.shape[0], len(names), "values")
    if values.ndim == 2 and values.shape[1] != len(names):
        raise _width_error(values.shape[1], len(names), "columns")
    return _convert_cells(values, positions)
