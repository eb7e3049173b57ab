"""Shared helpers: fill values, number and time formatting, data and tree helpers.

The functions bound in the class body as methods of `QUELM` (`_get_col_stat`,
`_fill_NAs`, `_smart_round_str`, `_get_tree_depth`, ...) take the estimator
first even where they read nothing from it. The others are plain functions
that several subsystems share: the columns that take fill values, the
conversion of text columns to numbers, the shown threshold of a split, the
categories on each side of a categorical split, and the checks that refuse
an estimator without a fitted model. The fit core, which never sees the
estimator, calls the plain forms of the methods it needs (`fill_missing`,
`non_constant_cols`, `sum_squared_errors`, `tree_depth`, `smart_time`).
"""

import decimal
import math
import sys

import numpy as np
import pandas as pd
import scipy.stats as st

from quelm_free import _engine
from quelm_free.arguments import as_float, is_real

# Fill-value statistics by lower-case name; each reduces the present values of
# one column to a number.
_COL_STATS = {
    "median": np.median,
    "mean": np.mean,
    "mode": lambda v: st.mode(v).mode,
    "sd": np.std,  # population standard deviation (no degrees-of-freedom correction)
    "min": np.min,
    "max": np.max,
}


def _filled_positions(catvar, p):
    """Column positions that take fill values, ascending; categorical ones are skipped."""
    if catvar is None:
        return np.arange(p)
    mask = np.ones(p, dtype=bool)
    mask[catvar] = False
    return np.flatnonzero(mask)


def _holds_text(dtype):
    """Whether a column of this dtype holds text: objects, or pandas' string
    dtype (the default for text from pandas 3 on)."""
    # A dtype compared with numpy's object dtype, not a type check.
    return dtype == object or isinstance(dtype, pd.StringDtype)  # noqa: E721


def _holds_bytes(dtype):
    """Whether a column of this dtype is NumPy's bytes dtype, which pandas keeps
    for a table built from an array of bytes; its cells are bytes, read as
    bytes in a column of objects are."""
    return isinstance(dtype, np.dtype) and dtype.kind == "S"


def is_complex(cell):
    """True for a complex number of Python or NumPy, which holds no real number
    even when its imaginary part is 0."""
    return isinstance(cell, (complex, np.complexfloating))


def refused_cell(cell):
    """How a refusal names a cell that cannot be read as a finite number, and
    what the cell should have been: ``(words, wanted)``.

    Text is quoted as text (``"the text '-0.8'"``, a number), a complex number
    named as one (``"the complex number (1+2j)"``, a real number), and any
    other cell given as it prints (``"inf"``, a finite number). Every method
    that refuses such a cell in a feature words it with this.
    """
    if isinstance(cell, str):
        return f"the text {str(cell)!r}", "a number"
    if isinstance(cell, bytes):
        return f"the text {bytes(cell)!r}", "a number"
    if is_complex(cell):
        return f"the complex number {complex(cell)}", "a real number"
    return str(cell), "a finite number"


# Python ints of at least this magnitude may lie beyond float's range (from
# 2**1024 less half a unit in the last place); they are read through
# `as_float`, which gives the nearest float or an infinity with their sign.
_INT_LIMIT = 2 ** 1023


def read_cell(cell):
    """The float a number of another kind stands for: a Decimal, a Fraction, a
    NumPy number, or a Python int beyond float's range. Python's own ints and
    floats (NumPy's float64 is one), booleans, text, missing markers and every
    other cell come back as given, but for a NumPy complex number, which comes
    back as Python's.

    Every intake of feature cells and targets (training, queries, held-out
    tables) reads cells with it, so that such a cell means the same float
    everywhere and reports print it as that float. A decimal NaN, quiet or
    signalling, is NaN (a missing value), and a decimal, a fraction or an int
    beyond float's range infinite with its sign, which the checks of infinite
    values then refuse. A complex number stays one, so that every conversion
    to float refuses it (a `TypeError`) instead of keeping its real part.
    """
    if isinstance(cell, int) and not isinstance(cell, bool):
        return cell if -_INT_LIMIT < cell < _INT_LIMIT else as_float(cell)
    if is_real(cell) and not isinstance(cell, float):
        return as_float(cell)
    if isinstance(cell, np.complexfloating):
        return complex(cell)
    return cell


# Kinds of cell that `read_cell` returns as given, checked first so that the
# usual objects (text, Python numbers, None) are not read one call at a time.
_READ_AS_GIVEN = frozenset({str, float, bool, type(None), np.float64})


def _given_cells(cells):
    """Whether `read_cell` returns every cell of the flat iterable `cells` as given
    (ints only within float's range)."""
    return all(type(cell) in _READ_AS_GIVEN
               or (type(cell) is int and -_INT_LIMIT < cell < _INT_LIMIT)
               for cell in cells)


def read_cells(values):
    """`values` (a Series or a NumPy array) with `read_cell` applied to every
    cell when it holds objects, and as Python complex objects when its dtype
    is complex; any other dtype, and objects that need no reading, come back
    as given.

    A complex cell never makes the other cells complex: where one is read,
    the cells stay objects, so that only the complex cell fails a conversion
    to float.
    """
    if values.dtype.kind == "c":
        return values.astype(object)
    if values.dtype != object:  # noqa: E721 (a dtype comparison, not a type check)
        return values
    cells = values.to_numpy() if isinstance(values, pd.Series) else values
    if _given_cells(cells.flat):
        return values
    if isinstance(values, pd.Series):
        read = values.map(read_cell)
        if read.dtype.kind != "c":
            return read
        # pandas gives a column holding a complex cell the complex dtype.
        return pd.Series([read_cell(cell) for cell in cells], index=values.index,
                         name=values.name, dtype=object)
    read = np.empty(values.shape, dtype=object)
    read.flat[:] = [read_cell(cell) for cell in values.flat]
    return read


def complex_cells(values):
    """Mask of the complex cells of the Series or array `values` (none unless it
    holds objects or complex numbers)."""
    if values.dtype.kind == "c":
        return np.ones(values.shape, dtype=bool)
    if values.dtype != object:  # noqa: E721 (a dtype comparison, not a type check)
        return np.zeros(values.shape, dtype=bool)
    cells = values.to_numpy() if isinstance(values, pd.Series) else values
    return np.fromiter((is_complex(cell) for cell in cells.flat), dtype=bool,
                       count=cells.size).reshape(cells.shape)


def quiet_nans(column):
    """`column` (a Series) with every signalling decimal NaN as NaN, or `column`
    itself when it holds none.

    Such a NaN refuses every comparison, the test for missing values
    included, so cells that are not read as numbers (categories, and the
    training table before duplicate columns are found) are quieted with it;
    they are then missing values like any other NaN.
    """
    if column.dtype != object:  # noqa: E721 (a dtype comparison, not a type check)
        return column
    cells = column.to_numpy()
    # The kinds of cell first: a column without decimals (text, say) is not
    # read one cell at a time.
    if not any(issubclass(kind, decimal.Decimal) for kind in set(map(type, cells))):
        return column
    signalling = np.fromiter((isinstance(cell, decimal.Decimal) and cell.is_snan()
                              for cell in cells), dtype=bool, count=len(cells))
    return column.mask(signalling, np.nan) if signalling.any() else column


def _to_numbers(column):
    """Numeric conversion of a text column: entries that do not parse become missing.

    Numbers of other kinds (`read_cell`) are read as their floats first. A
    complex cell is kept as it is (the column then holds objects), so that
    it is refused by name instead of becoming missing or turning the
    column's numbers complex. Training converts text columns outside
    `catvar` with it, and queries get the same conversion of the same columns.
    """
    column = read_cells(column)
    complex_mask = complex_cells(column)
    if not complex_mask.any():
        return pd.to_numeric(column, errors="coerce")
    numbers = pd.to_numeric(column.mask(complex_mask), errors="coerce").astype(object)
    numbers[complex_mask] = column[complex_mask]
    return numbers


def _get_col_stat(self, X, stat="median"):
    """Fill values of the non-categorical columns of `X`.

    Parameters
    ----------
    X : ndarray of shape (n, p)
        Feature matrix in training column order, missing entries as NaN;
        categorical columns (already encoded) are present but skipped.
    stat : str, default "median"
        One of "median", "mean", "mode", "sd", "min", "max", any letter case;
        "sd" only without categorical columns.

    Returns
    -------
    ndarray of float64
        One value per non-categorical column, in ascending column position.
    """
    stat = stat.lower()
    if self.catvar is None:
        allowed = _COL_STATS
        message = "stat must be one of median, mean, mode, sd, min, max"
    else:
        allowed = {name: fn for name, fn in _COL_STATS.items() if name != "sd"}
        message = "stat must be one of median, mean, mode, min, max"
    positions = _filled_positions(self.catvar, X.shape[1])
    values = np.zeros(len(positions))
    for k, j in enumerate(positions):
        if stat not in allowed:
            raise ValueError(message)
        column = X[:, j]
        values[k] = allowed[stat](column[~np.isnan(column)])
    return values


def _column_missing(column):
    # NaN test first; text or mixed objects fall back to pandas, which also
    # counts None as missing.
    try:
        return np.asarray(np.isnan(column), dtype=bool)
    except (AttributeError, TypeError, ValueError):
        return np.asarray(pd.isna(column), dtype=bool)


def _fill_NAs(self, X):
    """Copy of `X` with the missing entries of non-categorical columns filled
    by the estimator's `stat_vals`; see `fill_missing`."""
    return fill_missing(X, self.stat_vals, self.catvar)


def fill_missing(X, stat_vals, catvar):
    """Copy of `X` with the missing entries of non-categorical columns filled.

    Parameters
    ----------
    X : ndarray (1-D row or 2-D), DataFrame or Series (one row)
        Columns in training order.
    stat_vals : array of float
        Fill value of each non-categorical column, in column order.
    catvar : list of int or None
        Positions of the categorical columns, which are never filled.

    Returns
    -------
    ndarray or DataFrame
        A DataFrame for DataFrame input (same index and names); otherwise a
        2-D array, of one row for one-dimensional input. The fill value of a
        column is the entry of `stat_vals` for its position.
    """
    if isinstance(X, np.ndarray) and X.dtype == np.float64 and X.ndim in (1, 2) \
            and stat_vals is not None:
        # The engine returns a new matrix, so the caller's array is only read.
        # It reads any layout but reversed strides (a view pandas may hand out
        # for reordered columns), which a copy puts in order.
        if any(stride < 0 for stride in X.strides):
            X = np.array(X)
        return _engine.fill_nas(X.reshape(1, -1) if X.ndim == 1 else X,
                                np.asarray(stat_vals, dtype=np.float64),
                                [] if catvar is None else list(catvar))
    filled = X.copy()
    if filled.ndim == 1:
        if not isinstance(filled, np.ndarray):
            try:
                # A Series hands out a read-only view of its values (copy on write).
                filled = filled.to_numpy(copy=True)
            except (AttributeError, TypeError, ValueError):
                filled = np.array(filled)
        filled = filled.reshape(1, -1)
    p = filled.shape[1]
    if catvar is not None and p - len(catvar) <= 0:
        return filled
    is_frame = isinstance(filled, pd.DataFrame)
    for k, j in enumerate(_filled_positions(catvar, p)):
        column = filled.iloc[:, j] if is_frame else filled[:, j]
        missing = _column_missing(column)
        if not missing.any():
            continue
        if is_frame:
            filled.iloc[missing, j] = stat_vals[k]
        else:
            filled[missing, j] = stat_vals[k]
    return filled


def _precision_round(self, number, digits=3):
    """`number` rounded to `digits` + 1 significant digits.

    The decimal exponent is read from the number's scientific text, so a NaN
    or an infinity (which have none) raises an IndexError. Integers stay
    integers. A float, Python's or NumPy's, is rounded by Python as the
    double it holds: the result is the double nearest to the exact value
    rounded to those digits (halves to even), subnormals included, and the
    same number gives the same value whatever its type; a NumPy float comes
    back as ``np.float64``. NumPy's own rounding scales by ``10**decimals``,
    which is inexact beyond 1e22 and infinite beyond 1e308: it lands a few
    units off below about 1e-19 and gives NaN, with a warning, below about
    1e-305. A double that rounds beyond the largest one (from 1.7975e308)
    gives the largest one, with its sign.
    """
    exponent = int(f"{number:e}".split("e")[1])
    if isinstance(number, np.floating):
        as_double = float(number)
        if as_double != number:
            # A long double beyond a double's precision or range: NumPy writes
            # its exact digits rounded, and reads them back in its own type.
            return type(number)(np.format_float_scientific(number, precision=digits,
                                                           unique=False))
        return np.float64(_rounded_double(as_double, digits - exponent))
    if isinstance(number, float):
        return _rounded_double(number, digits - exponent)
    return round(number, digits - exponent)


def _rounded_double(x, decimals):
    """Python's rounding of the float `x`, the largest double for one that overflows."""
    try:
        return round(x, decimals)
    except OverflowError:
        return math.copysign(sys.float_info.max, x)


# Beyond a million billions the compact form would write seven or more digits
# before its largest unit ("B"): such values are written in scientific form.
_COMPACT_LIMIT = 1e15


def _smart_round_str(self, x, decimal_places=2, threshold=100.0, scientific_threshold=1000000.0,
                     tiny_threshold=0.001, scientific_places=2, use_compact=True):
    """Short text for a float: scientific when tiny, K/M/B when large (compact
    form, scientific again from 1e15) or scientific from `scientific_threshold`
    (without it), whole from `threshold`, fixed-point with `decimal_places`
    otherwise. NaN and infinities are written "nan", "inf" and "-inf". Values
    that are not real floating-point scalars come back as their plain text.
    """
    if isinstance(x, bool) or not isinstance(x, (float, np.float32)):
        return str(x)
    if not np.isfinite(x):
        return str(float(x))
    if x == 0:
        return "0"
    ax = abs(x)
    if 0 < ax < tiny_threshold:
        return f"{x:.{scientific_places}e}"
    if use_compact:
        if ax >= _COMPACT_LIMIT:
            return f"{x:.{scientific_places}e}"
        if ax >= 1e9:
            return f"{x / 1e9:.1f}B"
        if ax >= 1e6:
            return f"{x / 1e6:.1f}M"
        if ax >= 1e3:
            return f"{x / 1e3:.1f}K"
    elif ax >= scientific_threshold:
        return f"{x:.{scientific_places}e}"
    if ax >= threshold:
        return str(round(x))
    text = f"{x:.{decimal_places}f}"
    if float(text) == 0:
        # "0.00" or "-0.00" would hide a non-zero value's size and sign.
        return repr(_significant(x, decimal_places))
    return text


def _significant(value, digits):
    """`value` rounded to `digits` significant digits (at least one), as a float."""
    return float(f"{float(value):.{max(int(digits), 1)}g}")


def _shown_value(value, rounded, rnd):
    """The number `value` as a report shows it, given its `rounded` form.

    `rounded` (the caller's rounding of `value` to `rnd` decimals) is kept,
    unless rounding turned a non-zero value into zero: a coefficient printed
    "0.00" or a question such as "≤ -0.0" would hide the value's size and
    sign, so the value is given with `rnd` significant digits (at least one)
    instead.
    """
    if rounded != 0 or value == 0 or not np.isfinite(value):
        return rounded
    return _significant(value, rnd)


def _shown_threshold(value, rounded, rnd):
    """The threshold `value` as a report shows it, given its `rounded` form
    (see `_shown_value`)."""
    return _shown_value(value, rounded, rnd)


def _shown_values(values, rnd):
    """`values` rounded to `rnd` decimals (NumPy's rounding, halves to even),
    each non-zero one that rounds to zero given with `rnd` significant digits.

    Returns
    -------
    (rounded, shown, kept_digits) : ndarray, ndarray, ndarray of bool
        The plain rounding, the shown numbers, and where they differ.
    """
    values = np.asarray(values, dtype=np.float64)
    rounded = np.round(values, rnd)
    kept_digits = (rounded == 0) & (values != 0) & np.isfinite(values)
    shown = rounded.copy()
    shown[kept_digits] = [_significant(v, rnd) for v in values[kept_digits]]
    return rounded, shown, kept_digits


# A p-value that underflows to 0 is below every positive value a double holds
# in normal form; it is written as below this bound, not as 0.
P_VALUE_FLOOR_TEXT = "< 1e-300"


def _p_value_text(p_value):
    """A p-value as printed: the bound's text for one that underflowed to 0."""
    return P_VALUE_FLOOR_TEXT if p_value == 0 else str(p_value)


def _get_smart_time(self, secs_elapsed, rnd=2):
    """Elapsed time as the end of a sentence; see `smart_time`."""
    return smart_time(secs_elapsed, rnd)


def smart_time(secs_elapsed, rnd=2):
    """Elapsed time as the end of a sentence: "12.35 seconds.", "1 minute.", "2.0 hours."."""
    secs = round(secs_elapsed, rnd)
    if secs < 60:
        return "1 second." if secs == 1 else f"{secs} seconds."
    if secs < 3600:
        amount, unit = round(secs_elapsed / 60, rnd), "minute"
    else:
        amount, unit = round(secs_elapsed / 3600, rnd), "hour"
    return f"1 {unit}." if amount == 1 else f"{amount} {unit}s."


def _non_constant_cols(self, X):
    """Positions of the columns of the 2-D `X` whose rows are not all equal; see
    `non_constant_cols`."""
    return non_constant_cols(X)


def non_constant_cols(X):
    """Positions of the columns of the 2-D `X` whose rows are not all equal.

    Rows are compared with the first one by exact inequality, so a column
    holding a NaN counts as non-constant; a single row counts every column.
    Returns int64 positions, or an empty float64 array when none qualifies.
    """
    n, p = np.shape(X)
    first = X[0, :]
    if n <= 1:
        return np.array(list(range(p)))
    if isinstance(X, np.ndarray) and X.dtype == np.float64:
        cols = _engine.non_constant_cols(X)
    else:
        cols = np.flatnonzero((X[1:, :] != first).any(axis=0))
    return cols if len(cols) else np.array([])


def _flattened(v):
    if len(np.shape(v)) > 1:
        try:
            return v.flatten()
        except (AttributeError, TypeError, ValueError):
            return v.values.flatten()
    return v


def _SSE(self, y, y_hat):
    """Sum of squared differences of `y` and `y_hat`; see `sum_squared_errors`."""
    return sum_squared_errors(y, y_hat)


def sum_squared_errors(y, y_hat):
    """Sum of squared differences of `y` and `y_hat`; column vectors are flattened first.

    The difference follows its operands' rules (a pandas Series sum skips
    missing values, a NumPy sum propagates NaN).
    """
    return np.sum((_flattened(y) - _flattened(y_hat)) ** 2)


def _get_names(self, names):
    """A new list holding the entries of `names` in order."""
    return [names[i] for i in range(len(names))]


def _get_leaf_ids(self):
    """`node_id` of every node without children, left to right (ascending)."""
    leaf_ids = []
    stack = []
    node = self.root
    while stack or node is not None:
        if node is not None:
            stack.append(node)
            node = node.left
        else:
            node = stack.pop()
            if node.left is None and node.right is None:
                leaf_ids.append(node.node_id)
            node = node.right
    return leaf_ids


def _get_tree_depth(self, node=None):
    """Number of edges on the longest path from `node` (default `root`) to a childless node."""
    return tree_depth(self.root if node is None else node)


def tree_depth(node):
    """Number of edges on the longest path from `node` to a childless node."""
    children = [child for child in (node.left, node.right) if child is not None]
    if not children:
        return 0
    # A node with a single child is as deep as that child's branch.
    return 1 + max(tree_depth(child) for child in children)


def _ordered_categories(values):
    """Distinct category values: present ones ascending, a missing value last.

    Values of mixed kinds (numbers and texts) are ordered by their text.
    NumPy scalars come back as plain Python values, so texts built from them
    read `0.5`, not `np.float64(0.5)`.
    """
    present, seen, missing = [], set(), False
    for v in values:
        if pd.isna(v):
            missing = True
            continue
        if isinstance(v, np.generic):
            v = v.item()
        if v not in seen:
            seen.add(v)
            present.append(v)
    try:
        present.sort()
    except TypeError:
        present.sort(key=str)
    return present + ([np.nan] if missing else [])


def _categorical_sides(encoded_column, original_column, threshold):
    """The two sides of a split on a categorical column, over the whole training table.

    Returns ``(left, right)``: the distinct unencoded values of the training
    rows whose encoded value is not above `threshold` (left) and above it
    (right), each ordered by `_ordered_categories`. A row whose encoded value
    is missing belongs to neither side.
    """
    enc = np.asarray(encoded_column, dtype=np.float64)
    orig = np.asarray(original_column, dtype=object)
    present = ~np.isnan(enc)
    left = _ordered_categories(orig[present & (enc <= threshold)])
    right = _ordered_categories(orig[present & (enc > threshold)])
    return left, right

