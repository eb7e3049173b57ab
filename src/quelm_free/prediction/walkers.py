"""Walking one row from a node down to its leaf model.

Both walkers hand the row to the engine's batch predictor as a batch of one,
so a row predicted alone and the same row inside any batch give the same
number to the last bit.
"""
import numpy as np

from quelm_free.fitted import fitted_model
from quelm_free.prediction.flat_tree import (
    ROW_OK,
    ROW_UNROUTABLE,
    fill_vector,
    flatten_tree,
    float_rows,
    row_failure,
)


def walk_clips(self, truncation):
    """Clips after the leaf clip of a walk: the caller's bounds, lower bound first."""
    model = fitted_model(self)
    return [[model.y_LB, model.y_UB, 0.0]] if truncation else []


def leaf_note(self, cols, width, obs_ix):
    """The note on a leaf that uses only some of the row's columns, or None."""
    if cols is None or len(cols) == 0 or len(cols) >= width:
        return None
    names = np.asarray(self.colnamesX, dtype=object)[cols]
    listed = "[" + " ".join(f"'{name}'" for name in names) + "]"
    if len(cols) > 1:
        return (f"ℹ️ Note: only features {listed} for obs. {obs_ix} were non-constant "
                "(therefore used) in training terminal node.\n")
    return (f"ℹ️ Note: only feature {listed} for obs. {obs_ix} was non-constant "
            "(therefore used) in training terminal node.\n")


def _numeric_row(x):
    """A copy of the row `x` (0-d or 1-D) as floats, shaped as a matrix of one row."""
    if x.ndim > 1:
        raise ValueError("a row to predict must be one-dimensional")
    values, bad = float_rows(x.reshape(1, -1))
    if bad is not None and bad[0]:
        raise ValueError("the row holds a value that is not a number")
    return values


def _make_prediction(self, x_original, tree, OOD_info=True, obs_ix=None, B=50, truncation=True):
    """Prediction of one raw row (or one value) from `tree`.

    Categorical columns are encoded first. With `OOD_info` a note is printed
    when the leaf uses only some of the row's columns. `B` has no effect.
    Returns a float, NaN when the walk meets a node it cannot route; a row
    that cannot be predicted raises.
    """
    if self.catvar is not None:
        x = np.asarray(self.fitted_encoder.transform(x_original))
    else:
        x = np.array(x_original)
    single = x.ndim == 0
    row = _numeric_row(x)
    width = row.shape[1]
    missing_row = None
    if single:
        # One value stands for every split feature; a missing one is replaced
        # at the leaf by the whole vector of fill values.
        fill = np.full(1, np.nan)
        if np.isnan(row[0, 0]):
            missing_row = np.asarray(
                self.stat_vals if self.stat_vals is not None else [], dtype=np.float64).ravel()
            width = len(missing_row)
    else:
        fill = fill_vector(self, width)
    flat = flatten_tree(self, tree)
    pred, leaf, status = flat.run(
        row, fill, silent=False, gamma=fitted_model(self).gamma, leaf_clip=truncation,
        leaf_clip_upper_first=False, clips=walk_clips(self, truncation), single_value=single,
        single_missing_row=missing_row)
    if OOD_info and leaf[0] >= 0:
        note = leaf_note(self, flat.leaf_cols[leaf[0]], width, obs_ix)
        if note is not None:
            print(note)
    if status[0] == ROW_OK:
        return float(pred[0])
    if status[0] == ROW_UNROUTABLE:
        return np.nan
    raise row_failure(status[0])


def _make_prediction2(self, x_original, tree, obs_ix=None, truncation=True):
    """Silent prediction of one encoded row from `tree` (`obs_ix` is not used).

    Returns a float, NaN when the walk meets a node it cannot route; a row
    that cannot be predicted raises.
    """
    x = np.asarray(x_original)
    if x.ndim != 1:
        raise ValueError("a row to predict must be one-dimensional")
    row = _numeric_row(x)
    flat = flatten_tree(self, tree)
    pred, _, status = flat.run(
        row, fill_vector(self, row.shape[1]), silent=True, gamma=fitted_model(self).gamma,
        leaf_clip=truncation, leaf_clip_upper_first=False, clips=walk_clips(self, truncation))
    if status[0] == ROW_OK:
        return float(pred[0])
    if status[0] == ROW_UNROUTABLE:
        return np.nan
    raise row_failure(status[0])
