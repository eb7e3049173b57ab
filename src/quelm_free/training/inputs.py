"""Training entry: banner, checks of the caller's input and its normalisation
into one feature table and one target series."""
import time

import numpy as np
import pandas as pd

from quelm_free.arguments import given
from quelm_free.helpers import (
    _holds_bytes,
    _holds_text,
    _to_numbers,
    complex_cells,
    quiet_nans,
    read_cells,
)
from quelm_free.training.duplicates import _remove_repeated_columns


# Largest magnitude of a feature or target value: squares of 1e150 summed over
# up to 1e8 rows stay finite.
MAGNITUDE_LIMIT = 1e150


def _print_banner(self):
    title = f"QUELM™ [v{self.__version__}]"
    rule = "=" * len(title)
    print(rule)
    print(title)
    print(rule)


def _refuse_unusable_names(columns):
    """Refuse a column name that cannot label a feature: one that is no single
    value (a tuple, say), since the charts and explanations label each feature
    with its name as one value; a missing value (None, NaN) or a truth
    value, which pandas' selections and groupings read as no label or as a
    mask instead of a name; and bytes (NumPy's too), which the charts and
    explanations cannot write as a label."""
    for name in columns:
        if not pd.api.types.is_scalar(name):
            raise ValueError(f"X has the column name {name!r} ({type(name).__name__}); give "
                             "every column a single name (text or a number), for example by "
                             "joining its parts.")
        if isinstance(name, (bool, np.bool_, bytes)) or pd.isna(name):
            raise ValueError(f"X has the column name {name!r}, which cannot label a feature; "
                             "give every column a name that is text or a number (not None, "
                             "NaN, True, False or bytes).")


def _plain_names(X):
    """`X` with NumPy numbers and texts among its column names as the Python
    numbers and texts they hold, so that names print and compare as the
    caller wrote them."""
    names = list(X.columns)
    plain = [name.item() if isinstance(name, (np.integer, np.floating, np.str_)) else name
             for name in names]
    if any(type(a) is not type(b) for a, b in zip(names, plain)):
        X = X.set_axis(pd.Index(plain, dtype=object), axis=1)
    return X


def _check_input_kinds(X, Y):
    """Refuse input that is neither two arrays nor two pandas objects, and
    shapes that cannot make one feature table and one target, before the
    caller's objects are touched."""
    if isinstance(X, np.ndarray) and isinstance(Y, np.ndarray):
        if X.ndim != 2:
            raise ValueError(f"X must be a 2-D array of features; got {X.ndim} dimension(s).")
        if not (Y.ndim == 1 or (Y.ndim == 2 and Y.shape[1] == 1)):
            raise ValueError("Y must be a 1-D array or a 2-D array with one column; "
                             f"got shape {Y.shape}.")
    elif isinstance(X, (pd.DataFrame, pd.Series)) and isinstance(Y, (pd.DataFrame, pd.Series)):
        if not isinstance(X, pd.DataFrame):
            raise TypeError("X must be a pandas DataFrame of features; got a Series (use "
                            "X.to_frame() for a single feature).")
        if not isinstance(Y, pd.Series):
            raise TypeError("Y must be a pandas Series when X is a pandas DataFrame.")
    else:
        raise TypeError("X and Y must be both numpy arrays, or a pandas DataFrame and a pandas "
                        f"Series; got {type(X).__name__} and {type(Y).__name__}.")
    if len(X) != len(Y):
        raise ValueError(f"X has {len(X)} rows but Y has {len(Y)} values.")
    if len(Y) == 0:
        raise ValueError("X and Y hold no rows.")
    if isinstance(X, (np.ndarray, pd.DataFrame)) and X.shape[1] == 0:
        raise ValueError("X has no feature columns.")
    if isinstance(X, pd.DataFrame) and isinstance(X.columns, pd.MultiIndex):
        raise ValueError(f"X has MultiIndex columns ({X.columns.nlevels} levels); give every "
                         "column a single name, for example by joining the levels.")
    if isinstance(X, pd.DataFrame):
        _refuse_unusable_names(X.columns)
    if isinstance(X, pd.DataFrame) and X.columns.has_duplicates:
        # Columns are selected and reported by name: a shared name is ambiguous.
        repeated = list(X.columns[X.columns.duplicated()].unique())
        raise ValueError(f"X has repeated column names {repeated}; give every column its own "
                         "name.")


def _arrays_to_tables(X, Y):
    if Y.ndim == 1:
        Y = Y.reshape(-1, 1)
    df = pd.DataFrame(np.hstack((X, Y)))
    df.columns = [f"x{j}" for j in range(df.shape[1])]
    df = df.rename(columns={df.columns[-1]: "y"})
    return df.iloc[:, :-1], df.iloc[:, -1]


def _settle_catvar(catvar, p):
    asked = catvar
    # One position, a Python or a NumPy integer, stands for a list of one.
    if isinstance(catvar, (int, np.integer)) and not isinstance(catvar, (bool, np.bool_)):
        catvar = [int(catvar)]
    if catvar is not None:
        positions = list(catvar) if isinstance(catvar, (list, tuple)) else None
        if positions is None or not all(
                isinstance(j, (int, np.integer)) and not isinstance(j, bool) and 0 <= j < p
                for j in positions):
            raise ValueError("catvar must be None, a column position or a list of column "
                             f"positions from 0 to {p - 1} (counted after duplicate columns "
                             f"are removed); got {given(asked)}.")
    return catvar


def _refuse_time_columns(X, catvar):
    """Refuse columns outside ``catvar`` that hold dates, times or time spans.

    Their raw values (nanoseconds since 1970, say) are numbers of no
    ordinary size, and as categories each distinct time would be a level of
    its own: the time enters a model as a number the caller chooses, in
    steps, hours or days. Checked before text columns are read, so a table with both is
    refused on its times first.
    """
    times = [col for j, col in enumerate(X.columns)
             if (catvar is None or j not in catvar) and _holds_times(X.iloc[:, j].dtype)]
    if times:
        raise ValueError(f"Columns {times} hold dates or times; convert them to numbers, such "
                         "as a step counter (0, 1, 2, ...) or the hours since the first row.")


def _convert_text_columns(X, catvar):
    """Text columns outside ``catvar`` as numbers, columns of bytes (NumPy's
    bytes dtype, or bytes among objects) read as the text they hold; returns
    the table, their names and, per column where some entries did not parse
    (and became missing), how many did and the first of them.

    A column none of whose present entries reads as a number is refused: it
    holds text, which only ``catvar`` can use.
    """
    converted_cols = []
    unreadable = []
    lost = {}
    for j, col in enumerate(X.columns):
        dtype = X.iloc[:, j].dtype
        if (catvar is None or j not in catvar) and (_holds_text(dtype) or _holds_bytes(dtype)):
            column = X.iloc[:, j]
            numbers = _to_numbers(column)
            if column.notna().any() and numbers.isna().all():
                unreadable.append(col)
            failed = column.notna() & numbers.isna()
            if failed.any():
                lost[col] = (int(failed.sum()), column[failed].iloc[0])
            X.isetitem(j, numbers)
            converted_cols.append(col)
    if unreadable:
        raise ValueError(f"Columns {unreadable} hold text that does not read as numbers; list "
                         "their positions in catvar to use them as categories, or remove them.")
    return X, converted_cols, lost


def _plain_missing_values(X, catvar):
    """Give columns of pandas nullable types plain NumPy storage: numbers become
    float64 and categories objects, their missing entries NaN. The values are
    unchanged; the rest of training compares and fills missing values as NaN."""
    for j in range(X.shape[1]):
        column = X.iloc[:, j]
        if not isinstance(column.dtype, pd.api.extensions.ExtensionDtype):
            continue
        categorical = catvar is not None and j in catvar
        if not categorical and pd.api.types.is_numeric_dtype(column.dtype):
            X.isetitem(j, column.astype("float64"))
        elif categorical:
            X.isetitem(j, column.astype(object).where(column.notna(), np.nan))
    return X


def _drop_missing_targets(X, Y):
    """Rows with a target; returns the tables and the labels of the dropped rows (or None)."""
    Y_nan_mask = Y.isna()
    Y_nan_indices = None
    if Y_nan_mask.any():
        # Listed as plain labels (a range index would print as a range).
        Y_nan_indices = pd.Index(Y.index[Y_nan_mask].to_list())
        X = X.loc[~Y_nan_mask].copy()
        Y = Y.loc[~Y_nan_mask].copy()
    return X, Y, Y_nan_indices


def _print_notices(removed_col_names, converted_cols, Y_nan_indices, lost=None):
    if removed_col_names:
        print("ℹ️ These columns were duplicates of other columns and hence removed: "
              f"{removed_col_names}.")
        print("ℹ️ Check if they are present in your test set as well, and remove them if so.")
        print(f"ℹ️ Number of duplicate columns removed: {len(removed_col_names)}.")
    if converted_cols:
        print(f"ℹ️ Converted the following object-type columns to float: {converted_cols}")
        for col, (count, example) in (lost or {}).items():
            print(f"  - {col!r}: {count} {'entry' if count == 1 else 'entries'} did not read as "
                  f"a number (for example {example!r}) and became missing.")
    if Y_nan_indices is not None:
        print(f"ℹ️ The following indices were missing in your target variable: {Y_nan_indices}"
              ", and have been removed.")
        print("ℹ️ The corresponding rows in the feature matrix have been removed as well.")


def _refuse_missing_columns(X, twins_of):
    """Refuse the columns that hold only missing values, all named in one message:
    those of `X` and the duplicates of them that were dropped, `twins_of(names)`,
    in the caller's column order."""
    empty = [col for j, col in enumerate(X.columns) if X.iloc[:, j].isna().all()]
    if empty:
        raise ValueError(f"Columns {twins_of(empty)} hold only missing values; remove them.")


def _duplicates_among(given, removed):
    """The function that lists `names` (kept columns, all-missing ones)
    together with the columns of `removed` that repeat one of them, in the
    caller's column order; `given()` makes the caller's table again, which is
    read only then."""
    def twins_of(names):
        if not removed:
            return names
        table = given()
        named = set(names)
        for name in removed:
            if any(_remove_repeated_columns(table[[kept, name]])[1] == [name]
                   for kept in names):
                named.add(name)
        return [name for name in table.columns if name in named]
    return twins_of


def _given_table(X, Y):
    """The feature table as the caller gave it, with the names training uses."""
    return _plain_names(X if isinstance(X, pd.DataFrame) else _arrays_to_tables(X, Y)[0])


def _check_values(X, Y, catvar, twins_of):
    """Refuse data that no model can be fitted on, with a message naming it;
    returns the target as numbers. `twins_of` is as in `_refuse_missing_columns`."""
    if len(Y) == 0:
        raise ValueError("Every value of the target is missing: there is nothing to train on.")
    if _holds_times(Y.dtype):
        raise ValueError(f"The target holds dates or times ({Y.dtype}); it must hold numbers.")
    if not pd.api.types.is_numeric_dtype(Y):
        # Array input with text features arrives as one object array.
        try:
            Y = pd.to_numeric(Y, errors="raise")
        except (TypeError, ValueError):
            raise ValueError("The target must hold numbers.") from None
    if pd.api.types.is_complex_dtype(Y.dtype):
        raise ValueError("The target holds complex numbers; it must hold real numbers.")
    if np.isinf(Y.to_numpy(dtype=float)).any():
        raise ValueError("The target holds infinite values; replace or remove them.")
    numeric = [j for j in range(X.shape[1]) if catvar is None or j not in catvar]
    # The conversion of text columns keeps a complex cell among the numbers
    # of a column outside `catvar` as it is.
    complex_cols = [X.columns[j] for j in range(X.shape[1])
                    if pd.api.types.is_complex_dtype(X.iloc[:, j].dtype)
                    or ((catvar is None or j not in catvar)
                        and complex_cells(X.iloc[:, j]).any())]
    if complex_cols:
        raise ValueError(f"Columns {complex_cols} hold complex numbers; the features must hold "
                         "real numbers or categories.")
    not_numeric = [X.columns[j] for j in numeric if not pd.api.types.is_numeric_dtype(X.iloc[:, j])]
    if not_numeric:
        raise ValueError(f"Columns {not_numeric} do not hold numbers; list their positions in "
                         "catvar or convert them.")
    with_inf = [X.columns[j] for j in numeric
                if np.isinf(X.iloc[:, j].to_numpy(dtype=float)).any()]
    if with_inf:
        raise ValueError(f"Columns {with_inf} hold infinite values; replace or remove them.")
    _refuse_missing_columns(X, twins_of)
    if len(Y) < 2:
        raise ValueError(f"At least two rows with a target are needed to train; got {len(Y)}.")
    _check_magnitudes(X, Y, numeric)
    return Y


def _holds_times(dtype):
    """Whether values of this dtype are dates, times or time spans."""
    return (pd.api.types.is_datetime64_any_dtype(dtype) or pd.api.types.is_timedelta64_dtype(
        dtype) or isinstance(dtype, pd.PeriodDtype))


def _largest_magnitude(values):
    values = np.abs(np.asarray(values, dtype=float))
    return np.nanmax(values) if values.size and not np.isnan(values).all() else 0.0


def _varies(values):
    present = values[~np.isnan(values)]
    return present.size > 0 and np.min(present) != np.max(present)


def _check_magnitudes(X, Y, numeric):
    """Refuse values whose squares, summed over the rows, would overflow (or, for a
    column or target that varies, underflow to zero): the least-squares fits,
    scalers and R² all add squares."""
    columns = {j: X.iloc[:, j].to_numpy(dtype=float) for j in numeric}
    largest = {j: _largest_magnitude(values) for j, values in columns.items()}
    too_large = [X.columns[j] for j in numeric if largest[j] > MAGNITUDE_LIMIT]
    if too_large:
        raise ValueError(f"Columns {too_large} hold values above 1e150 in "
                         "magnitude, too large for sums of squares; rescale them.")
    too_small = [X.columns[j] for j in numeric
                 if 0 < largest[j] < 1 / MAGNITUDE_LIMIT and _varies(columns[j])]
    if too_small:
        raise ValueError(f"Columns {too_small} hold values all below 1e-150 in "
                         "magnitude, too small for sums of squares; rescale them.")
    y = Y.to_numpy(dtype=float)
    largest = _largest_magnitude(y)
    if largest > MAGNITUDE_LIMIT:
        raise ValueError("The target holds values above 1e150 in magnitude, too "
                         "large for sums of squares; rescale it.")
    if 0 < largest < 1 / MAGNITUDE_LIMIT and np.nanmin(y) != np.nanmax(y):
        raise ValueError("The target's values are all below 1e-150 in "
                         "magnitude, too small for sums of squares; rescale it.")


def _read_inputs(self, X, Y, catvar):
    """Turn the caller's input into the feature table ``X`` and target ``Y``,
    printing nothing.

    Array input becomes tables with columns "x0", "x1", ... and a target "y";
    pandas input is copied with its row index reset. Duplicate feature columns
    are dropped, text columns outside ``catvar`` become numbers and rows with
    a missing target are dropped. Everything works on the new tables: the
    caller's objects stay as they were. Stores ``catvar`` and the names of the
    removed and converted columns, which queries are matched against.

    Returns ``X, Y, catvar, n, p, start_time_Total, caller_columns, notices``:
    the caller's column names in the caller's order, and the arguments of
    `_print_notices`.
    """
    _check_input_kinds(X, Y)
    pandas_input = not isinstance(X, np.ndarray)
    if pandas_input:
        X_new, Y_new = X.reset_index(drop=True), Y.reset_index(drop=True)
    else:
        X_new, Y_new = _arrays_to_tables(X, Y)
    X_new = _plain_names(X_new)
    # A signalling decimal NaN refuses the comparisons that find duplicate
    # columns and missing values: it is a missing value from here on.
    for j in np.flatnonzero([_holds_text(dtype) for dtype in X_new.dtypes]):
        column = X_new.iloc[:, j]
        quiet = quiet_nans(column)
        if quiet is not column:
            X_new.isetitem(j, quiet)
    caller_columns = list(X_new.columns)
    X_new, removed_col_names = _remove_repeated_columns(X_new)
    twins_of = _duplicates_among(lambda: _given_table(X, Y), removed_col_names)
    start_time_Total = time.time()
    catvar = _settle_catvar(catvar, X_new.shape[1])
    self.catvar = catvar
    _refuse_time_columns(X_new, catvar)
    X_new, converted_cols, lost = _convert_text_columns(X_new, catvar)
    X_new = _plain_missing_values(X_new, catvar)
    # A target cell of another kind of number (a decimal NaN, say) is read
    # before missing targets are found.
    X_new, Y_rows, Y_nan_indices = _drop_missing_targets(X_new, read_cells(Y_new))
    Y_checked = _check_values(X_new, Y_rows, catvar, twins_of)
    # Queries are matched by name against names the caller gave, not generated ones.
    self._named_columns = pandas_input
    self._removed_cols = list(removed_col_names)
    self._converted_cols = list(converted_cols)
    n, p = X_new.shape
    notices = (removed_col_names, converted_cols, Y_nan_indices, lost)
    return (X_new, Y_checked, catvar, int(n), int(p), start_time_Total, caller_columns,
            notices)

