"""Checks and intake of the two profiles: arrays, encoding, filling and root scaling."""
import math
import numbers

import numpy as np
import pandas as pd

from quelm_free.arguments import check_rnd
from quelm_free.explanation.arguments import check_choice, check_share
from quelm_free.explanation.query import is_missing
from quelm_free.figures import check_filename
from quelm_free.fitted import fitted_model
from quelm_free.helpers import refused_cell

_MODES = ("summary", "report", "detailed")


def check_arguments(self, mode, prop_explained, filename, rnd):
    """Refuse an unusable call before anything is printed; return the lower-cased
    mode and the share `prop_explained` as Python's or NumPy's number."""
    mode = check_choice(mode, "mode", _MODES)
    # The longest prefix of the charts and diagrams the report writes.
    check_filename(filename, prefix="Root-to-Leaf_path_x1_x2_")
    prop_explained = check_share(prop_explained)
    check_rnd(rnd)
    return mode, prop_explained


def profile_array(x):
    """A flat copy of one profile as an array; a single value (a one-feature
    model's profile) becomes an array of one."""
    if isinstance(x, (pd.Series, pd.DataFrame)):
        return x.to_numpy(copy=True).ravel()
    return np.array(x).ravel()


def _missing_as_nan(self, arr):
    """`arr`, or a copy of it whose missing values of other kinds (None, pandas' NA)
    outside the categorical features are NaN, as the encoding reads them."""
    if arr.dtype.kind != "O":
        return arr
    catvar = set() if self.catvar is None else set(self.catvar)
    marked = [j for j, cell in enumerate(arr)
              if j not in catvar and is_missing(cell) and not isinstance(cell, float)]
    if not marked:
        return arr
    arr = arr.copy()
    arr[marked] = np.nan
    return arr


def shown_cells(cells):
    """A profile's cells as the charts label them: a missing cell (of a category or
    a number) reads "missing"."""
    return ["missing" if is_missing(cell) else cell for cell in cells]


def same_profiles(first, second):
    """True when the two flat profiles hold equal cells throughout, two missing
    cells counting as equal."""
    for a, b in zip(first, second):
        a_missing, b_missing = is_missing(a), is_missing(b)
        if a_missing or b_missing:
            if not (a_missing and b_missing):
                return False
        elif not a == b:
            return False
    return True


def _number(cell, text_allowed):
    """The cell as a float, or None when it is not a finite number or NaN."""
    if isinstance(cell, str):
        if not text_allowed:
            return None
        try:
            value = float(cell)
        except ValueError:
            return None
    elif isinstance(cell, (numbers.Real, np.bool_)):
        value = float(cell)
    else:
        return None
    return None if math.isinf(value) else value


def numeric_cells(self, arr, label):
    """Check the non-categorical cells; in a model with categorical features write them as numbers.

    An integral value becomes an integer where the array holds generic cells,
    and keeps the array's numeric kind otherwise. Raises ValueError naming
    the profile and the feature for a cell that is not a number or is infinite,
    worded as `refused_cell` words it (text quoted as text).
    """
    catvar = set() if self.catvar is None else set(self.catvar)
    work = arr if arr.dtype.kind in "fiu" else arr.astype(object)
    names = list(self.colnamesX)
    for j in range(len(arr)):
        if j in catvar:
            continue
        value = _number(arr[j], text_allowed=self.catvar is not None)
        if value is None:
            words, wanted = refused_cell(arr[j])
            raise ValueError(f"Profile {label} holds {words} for feature '{names[j]}', "
                             f"which is not {wanted}.")
        if self.catvar is not None:
            work[j] = int(value) if not math.isnan(value) and value == int(value) else value
    if self.catvar is not None:
        return work.astype(object)
    return arr


def _filled_row(self, row):
    row = np.asarray(row, dtype=np.float64)
    if np.isnan(row).any():
        return np.asarray(self._fill_NAs(row))[0]
    return row.copy()


def intake(self, ctx, x1, x2):
    """Profiles as arrays, checked, encoded, filled and root-scaled; refuses identical profiles."""
    ctx.colnamesX = list(self.colnamesX)
    ctx.colnamesX_array = np.array(ctx.colnamesX, dtype=str)
    ctx.p = self.p_root
    ctx.cat_cols = ctx.colnamesX_array[list(self.catvar)] if self.catvar is not None else []
    arrays = []
    for label, x in (("x1", x1), ("x2", x2)):
        arr = _missing_as_nan(self, profile_array(self._align_query(x)))
        if len(arr) != ctx.p:
            raise ValueError(f"Profile {label} holds {len(arr)} values; the model has {ctx.p} "
                             "features.")
        arrays.append(arr)
    if same_profiles(*arrays):
        raise ValueError("The two profiles supplied are identical.")
    checked = [numeric_cells(self, arr, label) for arr, label in zip(arrays, ("x1", "x2"))]
    X_encoded, x1_encoded, x2_encoded, ctx.X_train_copy = self._get_X_encoded(*arrays)
    ctx.x1_array, ctx.x2_array = checked
    if isinstance(X_encoded, pd.DataFrame):
        X_encoded = X_encoded.values
    ctx.X_encoded = np.asarray(X_encoded, dtype=np.float64)
    ctx.x1_encoded = np.asarray(x1_encoded, dtype=np.float64).ravel()
    ctx.x2_encoded = np.asarray(x2_encoded, dtype=np.float64).ravel()
    if np.isnan(ctx.X_encoded).any():
        ctx.X_encoded_noNAs = np.asarray(self._fill_NAs(ctx.X_encoded))
    else:
        ctx.X_encoded_noNAs = ctx.X_encoded.copy()
    ctx.x1_encoded_noNAs = _filled_row(self, ctx.x1_encoded)
    ctx.x2_encoded_noNAs = _filled_row(self, ctx.x2_encoded)
    scaler = fitted_model(self).scaler_root
    if scaler is not None:
        ctx.x1_encoded_scaled = np.asarray(scaler.transform(ctx.x1_encoded_noNAs[None, :])).ravel()
        ctx.x2_encoded_scaled = np.asarray(scaler.transform(ctx.x2_encoded_noNAs[None, :])).ravel()
    else:
        ctx.x1_encoded_scaled = ctx.x1_encoded_noNAs
        ctx.x2_encoded_scaled = ctx.x2_encoded_noNAs


def print_title(ctx):
    print()
    if ctx.mode == "summary":
        print("📋 QUELM™ Profile Comparison Executive Summary")
        print("=" * 45)
    else:
        print("🗂 QUELM™ Profile Comparison Report")
        print("=" * 34)
