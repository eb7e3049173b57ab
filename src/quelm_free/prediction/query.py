"""The shared check of query rows and tables against the training columns.

Every public method that takes a profile or a table of raw feature values
(prediction, explanation, comparison, importance) passes it through
`_align_query` first, so that all of them read columns the way training did:

- a DataFrame (or a Series, one row labelled by column names) holding the
  training columns in another order is reordered by name; columns that
  training removed as duplicates of others are dropped by name;
- columns that training converted from text to numbers are converted the same
  way (entries that do not parse become missing);
- in every column outside `catvar`, a cell that is a Decimal, a Fraction, a
  NumPy number or an int beyond float's range becomes the float it stands
  for, as training reads it (`read_cell`), and NumPy floats of another width
  (float32, say) become float64 in every column; a signalling decimal NaN is
  NaN in the categorical columns too;
- a complex number outside `catvar` (a cell, or a column or array of complex
  dtype) stays a complex number, as a Python complex object among objects,
  so that no cell turns complex with it and every conversion to float
  refuses it instead of keeping its real part: a prediction fails its row,
  as it fails a row with text, and the reports refuse it by name;
- bytes outside `catvar` that hold a number (b"0.5") become that number in
  every method, as training reads them; bytes that do not (b"abc", bytes
  that are no UTF-8 text) are left as they are, and fail or are refused as
  text that does not read as a number is;
- for a prediction (`prediction_query`), text in the other columns outside
  `catvar` (pandas' string dtype, text arrays, text cells) that reads as a
  number becomes that number, as training reads it; text that does not is
  left as it is, so that its row fails instead of being read as a missing
  value; the reports refuse such text by name instead;
- a table or row of another width is refused with a `ValueError` that gives
  the expected and the given counts (and, where names are known, the missing
  and unexpected names), and for a prediction so is a single value for a
  model of several features;
- a table or row that names a column more than once is refused with a
  `ValueError` naming the repeated columns;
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

from quelm_free.fitted import check_fitted
from quelm_free.arguments import is_real
from quelm_free.helpers import (
    _holds_bytes,
    _holds_text,
    _to_numbers,
    complex_cells,
    is_complex,
    quiet_nans,
    read_cells,
)


def _training_names(self):
    check_fitted(self)
    names = self.colnamesX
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
    if repeated:
        # Read by position, the repeated column would stand in for another one.
        raise ValueError(f"X names the columns {repeated} more than once; missing columns: "
                         f"{missing}. Name each training column once.")
    unseen = [c for c in extra if c not in removed]
    if (unseen and getattr(self, "_named_columns", False) and _names_of_the_caller(names)
            and _names_of_the_caller(given)):
        raise ValueError(f"X holds names that training did not see: {unseen}; missing "
                         f"columns: {missing}. Name the columns as in training.")
    return None


def _number_readers(self, names, read_text):
    """{position: reader} of the columns to read: `_to_numbers` for the columns
    training converted from text, for the other columns outside `catvar`
    `_read_numbers` with `read_text`, `read_bytes` without, and `quiet_nans`
    for the categorical columns."""
    converted = getattr(self, "_converted_cols", None) or []
    catvar = set() if self.catvar is None else set(self.catvar)
    readers = {}
    for j, name in enumerate(names):
        if name in converted:
            readers[j] = _to_numbers
        elif j not in catvar:
            readers[j] = _read_numbers if read_text else read_bytes
        else:
            readers[j] = quiet_nans
    return readers


def _reads_as_number(cell):
    if is_complex(cell):
        return False
    try:
        pd.to_numeric(pd.Series([cell], dtype=object), errors="raise")
    except (TypeError, ValueError):
        return False
    return True


def _exact_number(text, number):
    """The float the text `text` names, correctly rounded (pandas' own reading may
    be a unit in the last place off); `number` when Python does not read it."""
    try:
        return float(text)
    except ValueError:
        return number


def _read_numbers(column):
    """The column `column` with every entry of text or bytes that reads as a
    number (as training reads text columns) as that number, as floats.

    Entries that do not read stay as they are, not missing, so that their row
    fails (or is refused by name) instead of being predicted from fill values;
    so do complex numbers. Numbers of other kinds are read as their floats
    (`read_cells`); a column without text is otherwise returned as it is.
    """
    column = read_cells(column)
    text = np.fromiter((isinstance(cell, (str, bytes)) for cell in column), dtype=bool,
                       count=len(column))
    if not text.any():
        return column
    # A complex cell would make the numbers complex; it is kept below instead.
    complex_mask = complex_cells(column)
    real = column.mask(complex_mask) if complex_mask.any() else column
    # pandas' string dtype reads into a nullable type, whose missing entries become NaN.
    values = pd.to_numeric(real, errors="coerce").astype(np.float64).to_numpy(copy=True)
    for i in np.flatnonzero(text & ~np.isnan(values)):
        values[i] = _exact_number(column.iloc[i], values[i])
    numbers = pd.Series(values, index=column.index, name=column.name)
    failed = np.flatnonzero(np.asarray(numbers.isna() & column.notna(), dtype=bool))
    unread = [i for i in failed if not _reads_as_number(column.iloc[i])]
    if not unread:
        return numbers
    cells = numbers.astype(object)
    cells.iloc[unread] = column.iloc[unread].to_numpy(dtype=object)
    return cells


def read_bytes(column):
    """The column `column` (a Series) with every bytes entry that holds a number
    as that number, read as `_read_numbers` reads text; every other entry as
    `read_cells` gives it.

    Training reads bytes as it reads the text they hold, so b"0.5" is 0.5 for
    every method, whatever the other cells of the column. Text stays text,
    for the methods that refuse it by name; so do bytes that hold no number.
    """
    column = read_cells(column)
    if _holds_bytes(column.dtype):
        column = column.astype(object)
    elif column.dtype != object:  # noqa: E721 (a dtype comparison, not a type check)
        return column
    held = np.fromiter((isinstance(cell, bytes) for cell in column), dtype=bool,
                       count=len(column))
    if not held.any():
        return column
    cells = column.copy()
    cells[held] = _read_numbers(column[held]).to_numpy(dtype=object)
    return cells


def _other_floats(dtype):
    """Whether `dtype` holds NumPy floats of another width than float64, which
    every method reads as the float64 values they stand for."""
    return isinstance(dtype, np.dtype) and dtype.kind == "f" and dtype != np.float64


def _needs_reading(read, dtype):
    """Whether a column of `dtype` goes to its reader `read`: a column of
    complex numbers or of NumPy's bytes outside `catvar` (which the reader
    makes objects or numbers), a column training converted from text unless
    it holds real numbers, and any other column that holds text."""
    kind = dtype.kind
    if kind in "biuf":
        return False
    if kind == "c" or _holds_bytes(dtype):
        return read is not quiet_nans
    if pd.api.types.is_numeric_dtype(dtype):
        return False
    return read is _to_numbers or _holds_text(dtype)


def _convert_frame(X, readers):
    converted = None
    for j, dtype in enumerate(X.dtypes):
        read = readers.get(j)
        if _other_floats(dtype):
            column = X.iloc[:, j].astype(np.float64)
        elif read is None or not _needs_reading(read, dtype):
            continue
        else:
            given = X.iloc[:, j]
            column = read(given)
            if column is given:
                continue
        if converted is None:
            converted = X.copy()
        converted.isetitem(j, column)
    return X if converted is None else converted


def _convert_cells(values, readers):
    """Copy of the row or table `values` with the columns of `readers` read as
    numbers (the categorical columns quieted, `quiet_nans`)."""
    if not readers or values.dtype.kind not in "OUSc":
        return values
    values = values.astype(object)
    # Every reader of numbers reads numbers of other kinds first
    # (`read_cells`), which goes cell by cell: all its columns are read at
    # once here.
    columns = [j for j, read in readers.items() if read is not quiet_nans]
    values[..., columns] = read_cells(values[..., columns])
    if values.ndim == 1:
        for j, read in readers.items():
            if read is not read_cells:
                values[j] = read(pd.Series([values[j]], dtype=object)).iloc[0]
    else:
        for j, read in readers.items():
            if read is not read_cells:
                values[:, j] = read(pd.Series(values[:, j], dtype=object)).to_numpy()
    return values


def prediction_query(self, X):
    """`_align_query` of `X` with text outside `catvar` read as numbers where it
    reads as one, as training reads text columns; a single value is refused for
    a model of several features, since it cannot stand for a row of them."""
    X = _align_query(self, X, read_text=True)
    width = len(_training_names(self))
    if _is_single_value(X) and width != 1:
        raise ValueError(f"X is a single value but the model was trained on {width} columns; "
                         "give one value per column (a row or a table).")
    return X


def _align_query(self, X, read_text=False):
    """Return `X` with its columns matched to the training columns.

    Parameters
    ----------
    X : DataFrame, Series, 1-D or 2-D array (or list), or a single value
        Raw feature values: a table, one row (a Series labelled by column
        names), or one value.
    read_text : bool, default False
        Also read text that reads as a number in the columns outside `catvar`
        that training read as numbers.

    Returns
    -------
    The same kind of object (a list comes back as an array): a DataFrame or
    Series with the training columns in training order, duplicates removed in
    training dropped and text columns read as numbers as in training (with
    `read_text`, the text of every column outside `catvar`); an array with
    those columns read the same way; a single value unchanged, or read as a
    number. The caller's object is never changed.

    Raises
    ------
    TypeError
        For None, a dict or any other object that holds no feature values.
    ValueError
        For a table or row whose width differs from training, that names a
        column more than once, or whose names training did not see, or an
        array of more than two dimensions.
    NotFittedError
        When the estimator has no model yet.
    """
    _refuse_objects_without_values(X)
    names = _training_names(self)
    readers = _number_readers(self, names, read_text)
    if isinstance(X, pd.DataFrame):
        labels = _matched_labels(self, list(X.columns), names, "columns")
        if labels is not None:
            X = X[labels]
        return _convert_frame(X, readers)
    if isinstance(X, pd.Series):
        labels = _matched_labels(self, list(X.index), names, "values")
        if labels is not None:
            X = X.loc[labels]
        if _other_floats(X.dtype):
            X = X.astype(np.float64)
        if readers and X.dtype.kind not in "biuf":
            X = pd.Series(_convert_cells(X.to_numpy(dtype=object), readers), index=X.index,
                          name=X.name)
        return X
    if _is_single_value(X):
        if 0 in readers and len(names) == 1 and (isinstance(X, (str, bytes)) or is_real(X)):
            return readers[0](pd.Series([X], dtype=object)).iloc[0]
        return X
    values = np.asarray(X)
    if values.dtype.kind in "USc" and not isinstance(X, np.ndarray):
        # NumPy turns a list that mixes text with numbers into text throughout
        # (a missing value becomes the category "nan"), and one that holds a
        # complex number into complex numbers; keep each cell as given.
        values = np.asarray(X, dtype=object)
    if values.ndim > 2:
        raise ValueError("X must be a single value, one row or a table of rows; got an array "
                         f"of {values.ndim} dimensions.")
    if _other_floats(values.dtype):
        values = values.astype(np.float64)
    if values.ndim == 1 and values.shape[0] != len(names):
        raise _width_error(values.shape[0], len(names), "values")
    if values.ndim == 2 and values.shape[1] != len(names):
        raise _width_error(values.shape[1], len(names), "columns")
    return _convert_cells(values, readers)
