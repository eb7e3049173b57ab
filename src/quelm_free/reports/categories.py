"""Readable conditions of splits on categorical columns, shared by the printed
model and the tree diagrams."""
import math

import numpy as np

from quelm_free.fitted import fitted_model
from quelm_free.helpers import _categorical_sides


def _is_categorical(self, column):
    catvar = self.catvar
    if catvar is None or isinstance(catvar, (str, bytes)):
        return False
    return int(column) in {int(c) for c in np.atleast_1d(catvar)}


def _is_missing(value):
    return isinstance(value, float) and math.isnan(value)


def _minus(values, removed):
    """Members of `values` that are not in `removed`, order kept (NaN matches NaN)."""
    def member(v):
        if _is_missing(v):
            return any(_is_missing(w) for w in removed)
        return any(not _is_missing(w) and v == w for w in removed)
    return [v for v in values if not member(v)]


def _literal(value):
    """A category as it is written in a set: texts quoted, numbers in their
    shortest form (whole numbers without a decimal part when stored as
    integers), a missing value as nan."""
    if isinstance(value, str):
        return "'" + value + "'"
    if isinstance(value, float):
        return repr(value)
    return str(value)


def _set_text(values):
    """"{a, b}" for several categories; a single one stands alone."""
    members = [_literal(v) for v in values]
    if len(members) == 1:
        return members[0]
    return "{" + ", ".join(members) + "}"


def _condition(name, left, right):
    """The split named by its smaller side (the left one on a tie)."""
    if len(left) <= len(right):
        return f"{name} {'=' if len(left) == 1 else 'in'} {_set_text(left)}"
    return f"{name} {'≠' if len(right) == 1 else 'not in'} {_set_text(right)}"


def _categorical_split_texts(self):
    """Condition text of every split on a categorical column, by node id.

    Each side lists the categories of the whole training table whose encoding
    falls on it. Below a split on the same column, the right child leaves out
    of its left side the categories that went left above; the left child
    keeps its own left side and keeps, on its right side, only the
    categories that reached it from above.
    """
    X_encoded, X_original = self._get_X_encoded()
    encoded = np.asarray(X_encoded, dtype=np.float64)
    original = np.asarray(X_original, dtype=object)
    names = self.colnamesX
    texts, left_sets = {}, {}

    def visit(node, parent):
        if node is None or node.is_leaf():
            return
        j = node.feature_index
        if _is_categorical(self, j):
            left, right = _categorical_sides(encoded[:, j], original[:, j], node.threshold)
            if parent is not None and parent.feature_index == j \
                    and parent.node_id in left_sets:
                if node is parent.right:
                    left = _minus(left, left_sets[parent.node_id])
                else:
                    right = _minus(left_sets[parent.node_id], left)
            left_sets[node.node_id] = left
            name = names if isinstance(names, str) else names[j]
            texts[node.node_id] = _condition(str(name), left, right)
        visit(node.left, node)
        visit(node.right, node)

    visit(fitted_model(self).root, None)
    return texts
