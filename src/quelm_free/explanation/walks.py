"""Walks of one row from the root of the fitted tree.

Three walks share one routing rule: `_find_leaf_node` finds the leaf of a raw
row, `_get_root_to_leaf_path` lists and marks the path of an encoded row, and
`_reset_visited_status` clears those marks. The marks are the nodes'
`visited` flags, which the single-row tree diagram colours.

Routing at a split node, with v the row's value of the tested column:
a missing v goes left at type 1 and type 3 and right at type 2; a present v
goes right at type 1, and at types 2 and 3 left when ``v <= threshold``.
"""
import numbers

import numpy as np
import pandas as pd

from quelm_free.fitted import fitted_model
from quelm_free.helpers import _categorical_sides, _shown_threshold, read_cells


def _root(self):
    """The root of the fitted tree; an untrained estimator has none."""
    return fitted_model(self).root


def _feature_value(x, j):
    """The row's value of column `j`; a single value stands for every column."""
    if isinstance(x, pd.Series):
        return x.iloc[j]
    if np.ndim(x) == 0:
        return x[()] if isinstance(x, np.ndarray) else x
    return x[j]


def _route(node, v):
    """``(goes_left, tag)`` of the value `v` at the split node `node`.

    The missing-value test raises TypeError for an entry that is not a number.
    """
    if np.isnan(v):
        if node.split_type == 2:
            return False, "NA>"
        return True, ("NA" if node.split_type == 1 else "NA≤")
    if node.split_type == 1:
        return False, "NA"
    if v <= node.threshold:
        return True, "≤"
    return False, ">"


def _walk(self, x, before_routing=None, after_routing=None, leaf_rule=False):
    """Walk `x` from the root; returns the node where the walk ends.

    The walk ends at a node without a threshold, at a split node whose chosen
    child is absent, and, with `leaf_rule`, at a node holding both `ybar` and
    `betas`. `before_routing(node)` and `after_routing(node, v, goes_left, tag)`
    are called at every split node passed.
    """
    node = _root(self)
    while node.threshold is not None and not (leaf_rule and node.is_leaf()):
        if before_routing is not None:
            before_routing(node)
        v = _feature_value(x, node.feature_index)
        goes_left, tag = _route(node, v)
        if after_routing is not None:
            after_routing(node, v, goes_left, tag)
        child = node.left if goes_left else node.right
        if child is None:
            break
        node = child
    return node


def _threshold_text(threshold, rnd):
    """Shortest decimal text of the rounded threshold (2 -> "2.0", 5e-05 stays exponent);
    a non-zero threshold that rounds to zero keeps `rnd` significant digits."""
    return repr(float(_shown_threshold(threshold, round(threshold, rnd), rnd)))


def _category_text(value):
    """A category as it appears in a set condition: plain text, no quotes."""
    if isinstance(value, (bool, np.bool_)):
        return str(value)
    if isinstance(value, numbers.Real):
        return repr(float(value))
    return str(value)


def _column(table, j):
    """Column `j` (by position) of a table or a 2-D array, as an array."""
    if isinstance(table, pd.DataFrame):
        return table.iloc[:, j].to_numpy()
    return np.asarray(table)[:, j]


def _set_condition(name, row_side, other_side):
    """Condition text of a categorical split from the two sides' categories.

    The shorter side is named (a tie keeps the row's side): one category as
    "= c" or "≠ c", several as "in {...}" or "not in {...}".
    """
    if len(row_side) <= len(other_side):
        if len(row_side) == 1:
            return f"{name} = {_category_text(row_side[0])}"
        return f"{name} in {{{', '.join(_category_text(v) for v in row_side)}}}"
    if len(other_side) == 1:
        return f"{name} ≠ {_category_text(other_side[0])}"
    return f"{name} not in {{{', '.join(_category_text(v) for v in other_side)}}}"


def _feature_name(colnamesX, j):
    if isinstance(colnamesX, str):
        return colnamesX
    return str(colnamesX[j])


def _is_categorical(self, j):
    catvar = getattr(self, "catvar", None)
    return catvar is not None and j in list(catvar)


def _condition_text(self, node, v, goes_left, colnamesX, X_train_copy, X_encoded, rnd):
    j = node.feature_index
    name = _feature_name(colnamesX, j)
    if node.split_type == 1:
        return name + (" = NA" if goes_left else " ≠ NA")
    threshold = _threshold_text(node.threshold, rnd)
    if np.isnan(v):
        return name + (" missing or ≤ " if goes_left else " missing or > ") + threshold
    if _is_categorical(self, j):
        left, right = _categorical_sides(
            _column(X_encoded, j), _column(X_train_copy, j), node.threshold)
        return _set_condition(name, *((left, right) if goes_left else (right, left)))
    return name + (" ≤ " if goes_left else " > ") + threshold


def _find_leaf_node(self, x_original):
    """The node in which the raw row `x_original` ends (its leaf).

    Categorical columns are target-encoded first; the caller's row is never
    changed. A single value stands for the one feature of a one-feature model.
    """
    _root(self)
    if self.catvar is not None:
        row = x_original
        if not isinstance(row, (np.ndarray, pd.Series)):
            row = np.array(row, dtype=object)
        if np.ndim(row) == 0:
            row = np.asarray(row).reshape(1)
        x = self.fitted_encoder.transform(row)
    else:
        # Decimals, fractions and NumPy numbers read as their floats.
        x = read_cells(np.array(x_original))
        if x.dtype == object:
            # Missing entries of any kind (None, pandas NA) read as NaN.
            x[np.asarray(pd.isna(x), dtype=bool)] = np.nan
    return _walk(self, x, leaf_rule=True)


def _get_root_to_leaf_path(self, x, colnamesX, X_train_copy, X_encoded, rnd):
    """Mark the path of the encoded row `x` and describe it.

    Parameters
    ----------
    x : 1-D array or single number
        Encoded row in training column order, missing values as NaN.
    colnamesX : list of str, or str for a one-feature model
    X_train_copy : DataFrame or 2-D array
        Unencoded training features; the categories of set conditions.
    X_encoded : DataFrame or 2-D array
        Encoded training features, same rows and columns as `X_train_copy`.
    rnd : int
        Decimals of the thresholds in the condition texts.

    Returns
    -------
    feat_ix_in_path, direction_list, printout_list : ndarray
        Per split node passed, from the root: the tested column, the
        direction tag ("NA", "NA>", "NA≤", "≤", ">") and the condition text.
        Every node of the path, the end node included, is marked `visited`.
    """
    feat_ix_in_path, direction_list, printout_list = [], [], []

    def mark(node):
        feat_ix_in_path.append(node.feature_index)
        node.visited = True

    def describe(node, v, goes_left, tag):
        direction_list.append(tag)
        printout_list.append(
            _condition_text(self, node, v, goes_left, colnamesX, X_train_copy, X_encoded, rnd))

    end = _walk(self, x, before_routing=mark, after_routing=describe)
    end.visited = True
    return (np.array(feat_ix_in_path, dtype=int), np.array(direction_list, dtype=object),
            np.array(printout_list, dtype=object))


def _reset_visited_status(self, x):
    """Clear the marks of the path of the encoded row `x`; returns the node where it ends."""

    def unmark(node):
        node.visited = False

    end = _walk(self, x, before_routing=unmark)
    end.visited = False
    return end
