"""Argument checks, the prediction, and the forms of the profile the report works with."""
import copy
import math
import numbers

import numpy as np
import pandas as pd

from quelm_free.arguments import check_rnd
from quelm_free.explanation.arguments import check_choice, check_share, optional_number
from quelm_free.explanation.context import ExplainContext
from quelm_free.figures import check_filename
from quelm_free.helpers import is_complex, refused_cell
from quelm_free.libraries import ECDF

AIMS = ("auto", "increase", "decrease")
MODES = ("summary", "report", "detailed")

# Lower band limits of the empirical distribution function, highest first;
# every comparison is strict, and a value at or below the last limit takes
# the last word.
BAND_LIMITS = (0.9, 0.55, 0.45, 0.1)
FEATURE_LEVELS = ("very high ", "high ", "medium ", "low ", "very low ")


def band(q, words):
    """The entry of `words` (five, highest first) for the distribution value `q`."""
    for limit, word in zip(BAND_LIMITS, words):
        if q > limit:
            return word
    return words[-1]


def is_missing(value):
    """True for None, NaN and pandas' missing markers of a single value."""
    try:
        return bool(pd.isna(value))
    except (TypeError, ValueError):
        return False


def float_row(values):
    """Float copy of a flat row whose missing entries (of any kind) become NaN."""
    row = np.array(values, dtype=object).ravel()
    row[np.asarray(pd.isna(row), dtype=bool)] = np.nan
    return row.astype(np.float64)


def as_number(prediction):
    """The single number of a prediction that may come as a one-element list or array."""
    if np.ndim(prediction) == 0:
        return float(prediction)
    return float(np.ravel(np.asarray(prediction, dtype=np.float64))[0])


def _profile_shape(x):
    """(rows, values per row) of a profile as the caller may give it."""
    if isinstance(x, pd.DataFrame):
        return x.shape
    if isinstance(x, pd.Series):
        return 1, len(x)
    arr = np.asarray(x, dtype=object) if not isinstance(x, np.ndarray) else x
    if arr.ndim == 0:
        return 1, 1
    if arr.ndim == 1:
        return 1, arr.shape[0]
    if arr.ndim == 2:
        return arr.shape
    return arr.shape[0], int(np.prod(arr.shape[1:]))


def _refuse_unusable_numeric_cells(self, x_original):
    """Refuse a profile that holds text, a complex number or an infinite value
    where the model reads a number.

    Bytes that hold a number are a number once the query is aligned, so any
    text or bytes left outside the categorical columns cannot be used; neither
    can a complex number or an infinite value. Each is named here with its
    feature before the report starts, for models with and without categorical
    columns.
    """
    catvar = set() if self.catvar is None else set(self.catvar)
    names = list(self.colnamesX)
    for j, cell in enumerate(_flat_profile(x_original)):
        if j in catvar:
            continue
        if isinstance(cell, (str, bytes)) or is_complex(cell):
            words, wanted = refused_cell(cell)
            raise ValueError(f"The profile cannot be predicted: feature '{names[j]}' holds "
                             f"{words}, not {wanted}.")
        if isinstance(cell, numbers.Real) and math.isinf(cell):
            raise ValueError(f"The profile cannot be predicted: feature '{names[j]}' holds an "
                             f"infinite value ({float(cell)}), not a finite number.")


def check_arguments(self, x_original, aim, mode, prop_explained, pred, actual, filename, rnd):
    """Check the arguments, predict the profile, and start the context of one call.

    Raises, before anything is printed, TypeError for an argument of the wrong
    kind and ValueError for an unknown aim or mode, a NaN `prop_explained`, an
    `rnd` outside 0 to 100, an `actual` that is NaN or infinite, a profile of
    more or fewer than one row or of another number of values than the
    model's features, a file name that is not usable, a supplied `pred` other
    than the model's prediction, or a profile the model cannot predict (text,
    a complex number or an infinite value in a numeric feature included, the
    feature named).
    """
    aim = check_choice(aim, "aim", AIMS, echo=True)
    mode = check_choice(mode, "mode", MODES)
    prop_explained = check_share(prop_explained)
    check_rnd(rnd)
    pred = optional_number(pred, "pred")
    actual = optional_number(actual, "actual", finite=True)
    x_original = self._align_query(x_original)
    rows, width = _profile_shape(x_original)
    if rows != 1:
        raise ValueError(f"x_original must hold one profile (one row), got {rows} rows.")
    if width != self.p_root:
        raise ValueError(f"x_original has {width} values but the model has {self.p_root} "
                         "features.")
    # The longest prefix of the charts and diagrams the report writes.
    check_filename(filename, prefix="Root-to-Leaf_path_")
    _refuse_unusable_numeric_cells(self, x_original)
    model_pred = as_number(self.predict(x_original))
    if pred is None:
        pred = model_pred
    elif pred != model_pred:
        raise ValueError(f"Prediction supplied is {pred} but should be {model_pred}.")
    if np.isnan(model_pred):
        raise ValueError("The profile cannot be predicted (its prediction is NaN): check it "
                         "for infinite or invalid values.")
    return ExplainContext(x_original=x_original, aim_asked=aim, mode=mode,
                          prop_explained=prop_explained, pred=pred, actual=actual,
                          filename=filename, rnd=rnd)


def _flat_profile(x_original):
    if isinstance(x_original, np.ndarray):
        x_array = x_original.copy()
    else:
        try:
            x_array = x_original.copy().values
        except (AttributeError, TypeError, ValueError):
            x_array = np.array(copy.copy(x_original))
            if x_array.dtype.kind in "US":
                # Mixed numbers and texts stay as they are instead of all becoming text.
                x_array = np.array(copy.copy(x_original), dtype=object)
    return np.asarray(x_array).flatten()


def level_words(self, x_array, X_encoded_noNAs):
    """One level word per feature: the band of the profile's value within its training column.

    Numeric features take "very high ", "high ", "medium ", "low " or
    "very low " by the empirical distribution function of the (filled)
    training column at the value, "missing " for a missing value;
    categorical features take their category unchanged, or "missing".
    """
    catvar = set() if self.catvar is None else set(self.catvar)
    words = []
    for j in range(self.p_root):
        value = x_array[j]
        if j in catvar:
            words.append("missing" if is_missing(value) else value)
        elif is_missing(value):
            words.append("missing ")
        else:
            q = ECDF(X_encoded_noNAs[:, j])(float(value))
            words.append(band(q, FEATURE_LEVELS))
    return words


def prepare_query(self, ctx):
    """The flat, encoded and filled forms of the profile and the training features."""
    ctx.x_array = _flat_profile(ctx.x_original)
    ctx.colnamesX = self._get_names(self.colnamesX)
    ctx.p = self.p_root
    ctx.colnamesX_noInt = np.array(list(self.colnamesX), dtype=object)
    ctx.cat_cols = ctx.colnamesX_noInt[self.catvar] if self.catvar is not None else []
    X_encoded, x_encoded, ctx.X_train_copy = self._get_X_encoded(ctx.x_array)
    if isinstance(X_encoded, pd.DataFrame):
        X_encoded = X_encoded.values
    ctx.X_encoded = np.asarray(X_encoded, dtype=np.float64)
    ctx.x_encoded = float_row(x_encoded)
    ctx.NAs_present = bool(np.isnan(ctx.X_encoded).sum() > 0)
    ctx.X_encoded_noNAs = self._fill_NAs(ctx.X_encoded) if ctx.NAs_present \
        else ctx.X_encoded.copy()
    # A missing value of the profile is filled as prediction fills it, even
    # when the training matrix has none: a NaN would otherwise turn its
    # contribution into NaN.
    if ctx.NAs_present or np.isnan(ctx.x_encoded).any():
        ctx.x_encoded_noNAs = self._fill_NAs(ctx.x_encoded)
    else:
        ctx.x_encoded_noNAs = ctx.x_encoded.copy()
    ctx.adjectives = level_words(self, ctx.x_array, ctx.X_encoded_noNAs)
