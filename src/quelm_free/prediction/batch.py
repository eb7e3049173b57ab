"""Batch prediction: the silent `_predict2` and the public `predict`."""
import math

import numpy as np
import pandas as pd

from quelm_free.arguments import check_switch
from quelm_free.fitted import check_fitted, fitted_model
from quelm_free.prediction.flat_tree import (
    ROW_OK,
    fill_values,
    fill_vector,
    flatten,
    flatten_root_model,
    flatten_tree,
    float_rows,
    row_failure,
)
from quelm_free.prediction.query import prediction_query
from quelm_free.prediction.walkers import leaf_note, walk_clips


def _root_model_predictions(self, X, truncation, tail, bad=None):
    """Depth-0 predictions of the float matrix `X` by the root linear model.

    The clips take the smaller value with the upper bound first, then the
    larger with the lower bound: the root bounds, the observed training range
    under global truncation, the caller's bounds, and with `tail` the
    observed range and the caller's bounds once more. Without `bad`, any row
    that cannot be predicted raises; with it (the mask of rows that could not
    be read, or an empty one), such rows and those of `bad` are NaN, as the
    tree walk gives them.
    """
    model = fitted_model(self)
    clips = []
    if truncation:
        if model.truncGlobal:
            clips.append([model.YLB_root0, model.YUB_root0, 1.0])
        clips.append([model.y_LB, model.y_UB, 1.0])
        if tail and model.truncGlobal:
            clips += [[model.YLB_root0, model.YUB_root0, 1.0], [model.y_LB, model.y_UB, 1.0]]
    flat = flatten_root_model(self)
    pred, _, status = flat.run(
        X, fill_vector(self, X.shape[1]), silent=True, gamma=np.inf, leaf_clip=truncation,
        leaf_clip_upper_first=True, clips=clips)
    if bad is not None:
        pred[(status != ROW_OK) | bad] = np.nan
        return pred
    failed = np.flatnonzero(status != ROW_OK)
    if failed.size:
        raise row_failure(status[failed[0]])
    return pred


def strict_float_rows(X):
    values, bad = float_rows(X, text_as_number=True)
    if bad is not None and bad.any():
        raise ValueError(f"could not convert the row at position {np.flatnonzero(bad)[0]} "
                         "to numbers")
    return values


def _tree_predictions(self, X, bad, *, silent, truncation, tail_caller_bounds, tree=None,
                      gamma=None):
    """Predictions of the float matrix `X` through `tree` (default `root`) with the
    averaging threshold `gamma` (default the estimator's): (prediction, leaf, status).

    Rows flagged in `bad` are NaN without a walk. Under global truncation
    (and `truncation`) every value is finally bounded to the observed training
    range, upper bound first, and with `tail_caller_bounds` then to the
    caller's bounds the same way.
    """
    model = fitted_model(self)
    clips = walk_clips(self, truncation)
    if truncation and model.truncGlobal:
        clips.append([model.YLB_root0, model.YUB_root0, 1.0])
        if tail_caller_bounds:
            clips.append([model.y_LB, model.y_UB, 1.0])
    flat = flatten_tree(self, model.root if tree is None else tree)
    if gamma is None:
        gamma = model.gamma
    pred, leaf, status = _walk(flat, X, bad, fill_vector(self, X.shape[1]), clips, silent=silent,
                               truncation=truncation, gamma=gamma)
    return flat, pred, leaf, status


def _walk(flat, X, bad, fill, clips, *, silent, truncation, gamma):
    """(prediction, leaf, status) of the rows of `X` through the flat tree;
    rows flagged in `bad` are NaN, leaf -1 and status -1."""
    pred, leaf, status = flat.run(
        X, fill, silent=silent, gamma=gamma,
        leaf_clip=truncation, leaf_clip_upper_first=False, clips=clips)
    if bad is not None and bad.any():
        pred[bad] = np.nan
        leaf[bad] = -1
        status[bad] = -1
    return pred, leaf, status


def _predict2(self, X, truncation=True):
    """Silent predictions of encoded rows, one float per row of `X`.

    `X` is a table or 2-D array in training column order, categorical
    columns already encoded, missing values allowed; a DataFrame has its
    columns matched to training first (`_align_query`). A row of a tree that
    cannot be predicted gives NaN; at depth 0 such a row raises.
    """
    check_fitted(self)
    if isinstance(X, pd.DataFrame):
        X = self._align_query(X)
    if hasattr(X, "values"):
        X = X.values
    X = np.asarray(X)
    if X.ndim != 2:
        raise ValueError(f"X must be a 2-D table of rows, got {X.ndim} dimension(s)")
    model = fitted_model(self)
    if model.is_root_model:
        return _root_model_predictions(self, strict_float_rows(X), truncation, tail=True)
    return predict_tree(self, model.root, X, model.gamma, truncation)


def predict_tree(self, tree, X, gamma, truncation=True):
    """Silent predictions of the 2-D array `X` by `tree` with the averaging
    threshold `gamma`, bounded as `_predict2` bounds the estimator's tree; a
    row that cannot be predicted gives NaN."""
    values, bad = float_rows(X)
    _, pred, _, _ = _tree_predictions(self, values, bad, silent=True, truncation=truncation,
                                      tail_caller_bounds=True, tree=tree, gamma=gamma)
    return pred


def predict_tree_of(settings, data, tree, X, gamma):
    """Silent predictions of the 2-D array `X` by `tree` from a fit's records,
    bounded as `predict_tree` bounds a tree: each leaf's band, the caller's
    bounds (``settings.y_LB``, ``settings.y_UB``), and under global truncation
    the observed training range (``data.YLB_root0``, ``data.YUB_root0``) and
    the caller's bounds again. A row that cannot be predicted gives NaN.
    """
    values, bad = float_rows(X)
    clips = [[settings.y_LB, settings.y_UB, 0.0]]
    if settings.truncGlobal:
        clips.append([data.YLB_root0, data.YUB_root0, 1.0])
        clips.append([settings.y_LB, settings.y_UB, 1.0])
    flat = flatten(tree, scaled_models=settings.scaling != "none")
    fill = fill_values(data.stat_vals, data.catvar, values.shape[1])
    return _walk(flat, values, bad, fill, clips, silent=True, truncation=True, gamma=gamma)[0]


def encoded_table(self, X):
    """Encoded float copy of the raw table `X` with the mask of rows that could not be encoded.

    The table is encoded at once; when the encoder refuses it, row by row, so
    that only the refused rows fail.
    """
    if self.catvar is None:
        return float_rows(X)
    try:
        return np.asarray(self.fitted_encoder.transform(X), dtype=np.float64), None
    except MemoryError:
        raise
    except Exception:
        pass
    values = np.full(X.shape, np.nan)
    bad = np.zeros(X.shape[0], dtype=bool)
    for i in range(X.shape[0]):
        try:
            values[i] = np.asarray(self.fitted_encoder.transform(X[i]), dtype=np.float64)
        except MemoryError:
            raise
        except Exception:
            bad[i] = True
    return values, bad


def _rows_with_missing(X):
    """Positions of the rows with a missing cell or a cell holding the text "nan"."""
    flags = np.asarray(pd.isna(X), dtype=bool)
    if X.dtype.kind in "OUS":
        # Missing cells are blanked first: pandas' NA has no truth value.
        cells = X.astype(object)
        cells[flags] = None
        flags = flags | (cells == "nan")
    return np.flatnonzero(flags.any(axis=1))


def _frame_encoded(self, X):
    """The encoded matrix of a DataFrame of NumPy numbers whose categorical
    columns hold text, built column by column; None for any other query, and
    for one the encoder refuses as a whole (the row-by-row route then decides
    which rows fail).

    Such a table would become a matrix of boxed objects and be encoded whole
    from it; the encoder builds the same matrix from the columns.
    """
    if self.catvar is None or not isinstance(X, pd.DataFrame) or X.shape[0] == 0:
        return None
    try:
        return self.fitted_encoder._transform_numeric_and_text(X)
    except MemoryError:
        raise
    except Exception:
        return None


def _root_model_result(self, values, bad, truncation):
    """`predict`'s answer at depth 0 for the encoded rows `values`: rows are read
    as the tree path reads them, so a row with an infinite cell or a cell that
    is no number (flagged in `bad`, or None) is NaN and the others go on; a
    number for a single row."""
    pred = _root_model_predictions(self, values, truncation, tail=False,
                                   bad=np.zeros(len(values), dtype=bool) if bad is None else bad)
    return float(pred[0]) if pred.size == 1 else pred


def _table_result(self, pred, truncation):
    """A table's predictions as `predict` returns them: the array under global
    truncation, a list otherwise."""
    return pred if truncation and fitted_model(self).truncGlobal else pred.tolist()


def _global_clip(self, value):
    model = fitted_model(self)
    return np.maximum(np.minimum(value, model.YUB_root0), model.YLB_root0)


def predict(self, X, OOD_info=False, B=50, verbose=False, truncation=True):
    """Predictions of raw feature values.

    Parameters
    ----------
    X : scalar, 1-D row, Series, 2-D array or DataFrame
        Values in training column order; categorical columns not encoded;
        missing values allowed; text that reads as a number in the other
        columns is read as that number, as training reads it.
    OOD_info : bool, default False
        Report missing values and progress for a table, and print the notes
        on leaves that use only some columns.
    B : int, default 50
        Accepted for compatibility; has no effect.
    verbose : bool, default False
        Caution on missing values of a single value or row; with `OOD_info`,
        list the positions of table rows with missing values.
    truncation : bool, default True
        False skips every clip.

    Returns
    -------
    float, list or ndarray
        A number for one value or one row; for a table a list, or an array
        under global truncation or at depth 0 (a number for a one-row table
        at depth 0). A prediction that failed is NaN: a row that holds text
        that does not read as a number, or an infinite value, for instance.
        Input that cannot be read as the training columns is refused instead.

    Raises
    ------
    TypeError
        When `OOD_info`, `verbose` or `truncation` is not True or False, or `X`
        holds no feature values (None, a dict).
    ValueError
        When `X` does not match the training columns: another width (a single
        value for a model of several features included), repeated column
        names, or names that training did not see.
    NotFittedError
        When the estimator has no model yet (a ValueError and an AttributeError).
    """
    model = fitted_model(self)
    check_switch(OOD_info, "OOD_info")
    check_switch(verbose, "verbose")
    check_switch(truncation, "truncation")
    X = prediction_query(self, X)
    values = _frame_encoded(self, X) if not OOD_info or model.is_root_model else None
    if values is not None and model.is_root_model:
        return _root_model_result(self, *float_rows(values, text_as_number=True), truncation)
    if values is not None:
        pred = _tree_predictions(self, values, None, silent=False, truncation=truncation,
                                 tail_caller_bounds=False)[1]
        return _table_result(self, pred, truncation)
    try:
        X = X.values
    except AttributeError:
        pass
    if not hasattr(X, "ndim"):
        X = np.asarray(X)
        if X.dtype.kind in "US":
            X = X.astype(object)
    if X.ndim > 2:
        raise ValueError("X must be a single value, one row or a table of rows")

    if X.ndim == 0:
        if verbose and pd.isna(X[()]):
            print("Caution: missing value.")
        try:
            return self._make_prediction(X, model.root, OOD_info=OOD_info, obs_ix=0, B=B,
                                         truncation=truncation)
        except MemoryError:
            raise
        except Exception:
            return np.nan

    if model.is_root_model:
        return _root_model_result(
            self, *encoded_table(self, X.reshape(1, -1) if X.ndim == 1 else X), truncation)

    if X.ndim == 1:
        if verbose and np.asarray(pd.isna(X), dtype=bool).any():
            print("Caution: instance with missing value(s).")
        try:
            pred = self._make_prediction(X, model.root, OOD_info=OOD_info, obs_ix=0, B=B,
                                         truncation=truncation)
        except MemoryError:
            raise
        except Exception:
            pred = np.nan
        if truncation and model.truncGlobal:
            pred = float(_global_clip(self, pred))
        return pred

    n = X.shape[0]
    if OOD_info:
        missing_rows = _rows_with_missing(X)
        share = round(len(missing_rows) / n * 100, 1) if n else 0.0
        print(f"Number of instances with >= 1 missing value: {len(missing_rows)} ({share}%)")
        if verbose:
            print(f"Indices of such instances:{missing_rows.tolist()}")

    values, bad = encoded_table(self, X)
    flat, pred, leaf, _ = _tree_predictions(self, values, bad, silent=False,
                                            truncation=truncation, tail_caller_bounds=False)
    if OOD_info:
        step = math.ceil(n / 5)
        for k in range(n):
            if k % step == 0:
                print(f"{math.floor(k / n * 100)}% complete")
            if leaf[k] >= 0:
                note = leaf_note(self, flat.leaf_cols[leaf[k]], values.shape[1], k)
                if note is not None:
                    print(note)
        if np.isnan(pred).any():
            print("🚨 Predictions *not* successfully completed: nan value(s) returned.")
        else:
            print("✅ Predictions successfully completed.")
    return _table_result(self, pred, truncation)
