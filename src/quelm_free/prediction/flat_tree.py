"""The fitted tree as the engine's batch predictor takes it.

The model stays a tree of `Node` records on the estimator; every prediction
call flattens the part it walks into a handful of arrays (a tree of depth 4
has at most 31 nodes, so this costs microseconds) and hands whole batches of
rows to `_engine.predict_flat_tree`. Nothing here is cached, so pruning and
cross-validation may swap `root` at will.
"""
import numbers

import numpy as np
import pandas as pd
from sklearn.preprocessing import MinMaxScaler, RobustScaler, StandardScaler

from quelm_free import _engine
from quelm_free.fitted import fitted_model
from quelm_free.helpers import _filled_positions

# Node kinds of the flattened tree.
_SPLIT, _LEAF, _NO_THRESHOLD, _UNREADABLE = 0, 1, 2, 3
# Column transforms of a leaf.
_BROKEN, _UNSCALED, _CENTER_DIVIDE, _MULTIPLY_ADD = -1, 0, 1, 2

# Records of the flattened tree, field for field the structs the engine reads
# them as. A node: its kind, split type, column read, children (-1: none),
# leaf (-1: none) and threshold. A leaf: its columns cols[col_begin:col_end],
# their transform and the width of its scaler (-1: not checked), then its
# intercept, mean target, F-test p-value, non-zero slopes, rows and bounds.
NODE_DTYPE = np.dtype([("kind", np.int64), ("split_type", np.int64), ("feature", np.int64),
                       ("left", np.int64), ("right", np.int64), ("leaf", np.int64),
                       ("threshold", np.float64)])
LEAF_DTYPE = np.dtype([("col_begin", np.int64), ("col_end", np.int64), ("scaling", np.int64),
                       ("width", np.int64), ("intercept", np.float64), ("ybar", np.float64),
                       ("fpval", np.float64), ("p_true", np.float64), ("n", np.float64),
                       ("lower", np.float64), ("upper", np.float64)])

# Row outcomes reported by the engine.
ROW_OK = 0
ROW_UNROUTABLE = 1
_ROW_FAILURES = {
    2: "the row has no column at a position the model reads",
    3: "the row's number of columns differs from the one the leaf scaler was fitted on",
    4: "Input contains infinity or a value too large for dtype('float64').",
    5: "the tree holds a node that cannot be applied to a row",
}


def row_failure(status):
    """The error a failed row raises when it is predicted on its own."""
    return ValueError(_ROW_FAILURES.get(int(status), "the row could not be predicted"))


class FlatTree:
    """Array form of a tree (or of the depth-0 root model).

    `nodes` and `leaves` are record arrays of `NODE_DTYPE` and `LEAF_DTYPE`;
    `cols`, `coefs`, `shift` and `scale` the leaves' columns concatenated.
    `leaf_cols[k]` holds the columns that leaf k's model uses (or None when the
    leaf cannot be applied), for the notes of the public prediction.
    """

    def __init__(self, nodes, leaves, cols, coefs, shift, scale, leaf_cols):
        self.nodes = nodes
        self.leaves = leaves
        self.cols = cols
        self.coefs = coefs
        self.shift = shift
        self.scale = scale
        self.leaf_cols = leaf_cols

    def run(self, X, fill, *, silent, gamma, leaf_clip, leaf_clip_upper_first, clips,
            single_value=False, single_missing_row=None):
        """Predict every row of the float matrix `X`; returns (prediction, leaf, status)."""
        clips = np.asarray(clips, dtype=np.float64).reshape(-1, 3)
        if single_missing_row is None:
            single_missing_row = np.empty(0)
        return _engine.predict_flat_tree(
            self.nodes, self.leaves, self.cols, self.coefs, self.shift, self.scale, X, fill,
            single_missing_row, silent, float(gamma), leaf_clip, leaf_clip_upper_first, clips,
            single_value)


def _scaler_affine(scaler, cols):
    """Per-column transform of a fitted scaler at `cols`: (mode, shift, scale, width).

    The engine reproduces the scaler's own arithmetic: robust and standard
    scalers subtract then divide, the min-max scaler multiplies then adds.
    """
    n_cols = len(cols)
    if isinstance(scaler, RobustScaler):
        shift = scaler.center_[cols] if scaler.with_centering else np.zeros(n_cols)
        scale = scaler.scale_[cols] if scaler.with_scaling else np.ones(n_cols)
        mode = _CENTER_DIVIDE
    elif isinstance(scaler, StandardScaler):
        shift = scaler.mean_[cols] if scaler.with_mean else np.zeros(n_cols)
        scale = scaler.scale_[cols] if scaler.with_std else np.ones(n_cols)
        mode = _CENTER_DIVIDE
    elif isinstance(scaler, MinMaxScaler) and not scaler.clip:
        shift = scaler.min_[cols]
        scale = scaler.scale_[cols]
        mode = _MULTIPLY_ADD
    else:
        raise TypeError(f"cannot predict through a scaler of type {type(scaler).__name__}")
    return mode, shift, scale, int(scaler.n_features_in_)


def _as_index_array(values):
    arr = np.asarray(values).ravel()
    if arr.size and arr.dtype.kind not in "iu":
        raise TypeError("column positions must be integers")
    return arr.astype(np.int64)


def _bound(value, default):
    return default if value is None else float(value)


class _Builder:
    def __init__(self, scaled_models):
        self.scaled_models = scaled_models
        self.nodes = []  # NODE_DTYPE records
        self.leaves = []  # LEAF_DTYPE records
        self.cols = []
        self.coefs = []
        self.shift = []
        self.scale = []
        self.leaf_cols = []
        self.n_cols = 0  # entries of the concatenated leaf column arrays so far
        self.index = {}

    def add_leaf(self, intercept_and_coefs, cols, affine, ybar, fpval, p_true, n, lower, upper):
        begin = self.n_cols
        self.n_cols += len(cols)
        k = len(self.leaves)
        if affine is None:
            mode, shift, scale, width = _UNSCALED, np.zeros(len(cols)), np.ones(len(cols)), -1
        else:
            mode, shift, scale, width = affine
        self.cols.append(cols)
        self.coefs.append(intercept_and_coefs[1:])
        self.shift.append(np.asarray(shift, dtype=np.float64))
        self.scale.append(np.asarray(scale, dtype=np.float64))
        self.leaves.append((begin, begin + len(cols), mode, width,
                            intercept_and_coefs[0], ybar, fpval, p_true, n, lower, upper))
        self.leaf_cols.append(cols)
        return k

    def add_broken_leaf(self, cols):
        k = len(self.leaves)
        self.leaves.append((self.n_cols, self.n_cols, _BROKEN, -1) + (np.nan,) * 7)
        self.leaf_cols.append(cols)
        return k

    def leaf(self, node):
        cols = None
        try:
            cols = None if node.nc_ix is None else _as_index_array(node.nc_ix)
            if cols is None:
                raise ValueError("leaf without column positions")
            betas = np.asarray(node.betas, dtype=np.float64).ravel()
            p_true = float(node.p_true)
            n = float(node.n)
            ybar = float(node.ybar)
            fpval = np.nan if node.Fpval is None and p_true == 0 else float(node.Fpval)
            lower = _bound(node.yLB, -np.inf)
            upper = _bound(node.yUB, np.inf)
        except (TypeError, ValueError):
            return self.add_broken_leaf(cols)
        if len(cols) == 0:
            if betas.size == 0:
                return self.add_broken_leaf(cols)
            return self.add_leaf(betas[:1], cols, None, ybar, fpval, p_true, n, lower, upper)
        if betas.size != len(cols) + 1:
            return self.add_broken_leaf(cols)
        affine = None
        if self.scaled_models and node.keepRelasso:
            if node.scaler is None:
                return self.add_broken_leaf(cols)
            try:
                affine = _scaler_affine(node.scaler, cols)
            except IndexError:
                return self.add_broken_leaf(cols)
        return self.add_leaf(betas, cols, affine, ybar, fpval, p_true, n, lower, upper)

    def visit(self, node):
        """Index of `node` in the flat arrays, adding it and its subtree (pre-order)."""
        if node is None:
            return -1
        key = id(node)
        if key in self.index:
            return self.index[key]
        k = len(self.nodes)
        self.index[key] = k
        self.nodes.append(None)
        if node.is_leaf():
            self.nodes[k] = (_LEAF, 0, 0, -1, -1, self.leaf(node), 0.0)
            return k
        if node.threshold is None:
            self.nodes[k] = (_NO_THRESHOLD, 0, 0, -1, -1, -1, 0.0)
            return k
        kind = _SPLIT
        split_type = node.split_type
        split_type = int(split_type) if split_type in (1, 2, 3) else 0
        feature = node.feature_index
        if isinstance(feature, numbers.Integral):
            feature = int(feature)
        else:
            kind, feature = _UNREADABLE, 0
        try:
            threshold = float(node.threshold)
        except (TypeError, ValueError):
            kind, threshold = _UNREADABLE, 0.0
        left = self.visit(node.left)
        right = self.visit(node.right)
        self.nodes[k] = (kind, split_type, feature, left, right, -1, threshold)
        return k

    def build(self):
        def cat(parts, dtype):
            return np.concatenate(parts).astype(dtype) if parts else np.empty(0, dtype=dtype)

        return FlatTree(
            np.array(self.nodes, dtype=NODE_DTYPE), np.array(self.leaves, dtype=LEAF_DTYPE),
            cat(self.cols, np.int64), cat(self.coefs, np.float64),
            cat(self.shift, np.float64), cat(self.scale, np.float64), self.leaf_cols)


def flatten_tree(self, tree):
    """Flat form of the tree below `tree`, leaf models scaled as the fitted model's were."""
    return flatten(tree, scaled_models=fitted_model(self).scaling != "none")


def flatten(tree, scaled_models):
    """Flat form of the tree below `tree`; `scaled_models` tells whether the
    leaf models read scaled columns."""
    builder = _Builder(scaled_models=scaled_models)
    builder.visit(tree)
    return builder.build()


def flatten_root_model(self):
    """Flat form of the depth-0 root linear model: one leaf, no blend, root bounds."""
    model = fitted_model(self)
    cols = _as_index_array(model.root_nc_ix)
    betas = np.asarray(model.betas_LM, dtype=np.float64).ravel()
    coefs = betas[np.concatenate(([0], cols + 1))]
    affine = None
    if model.scaling != "none" and model.root.keepRelasso:
        affine = _scaler_affine(model.scaler_root, cols)
    builder = _Builder(scaled_models=False)
    builder.nodes.append((_LEAF, 0, 0, -1, -1, 0, 0.0))
    builder.add_leaf(coefs, cols, affine, np.nan, np.nan, np.nan, np.nan,
                     float(model.YLB_root), float(model.YUB_root))
    return builder.build()


def fill_vector(self, width):
    """Fill value of every column of a row of `width` columns from the
    estimator's `stat_vals`; see `fill_values`."""
    return fill_values(self.stat_vals, self.catvar, width)


def fill_values(stat_vals, catvar, width):
    """Fill value of every column of a row of `width` columns; NaN where nothing is filled.

    The k-th non-categorical column takes `stat_vals[k]`; categorical columns
    (positions `catvar`) are never filled.
    """
    fill = np.full(width, np.nan)
    if stat_vals is None:
        return fill
    stat_vals = np.asarray(stat_vals, dtype=np.float64).ravel()
    if catvar is not None:
        catvar = [c for c in catvar if -width <= c < width]
        if width - len(catvar) <= 0:
            return fill
    positions = _filled_positions(catvar, width)[: len(stat_vals)]
    fill[positions] = stat_vals[: len(positions)]
    return fill


def _is_text(value):
    return isinstance(value, (str, bytes))


_text_cells = np.frompyfunc(_is_text, 1, 1)


def float_rows(X, text_as_number=False):
    """`X` (2-D) as a float64 matrix, with the mask of rows that are not numbers (or None).

    Missing entries of any kind (NaN, None, pandas NA) become NaN; a row with
    an entry that does not convert to a number is reported in the mask and
    left as NaN, so that only that row fails. A text cell fails its row too
    (the text "nan" included: it is no missing value), unless
    `text_as_number` lets numeric text through as its number.
    """
    arr = np.asarray(X)
    if arr.dtype.kind in "fiub":
        return arr.astype(np.float64, copy=False), None
    obj = arr.astype(object)
    obj[np.asarray(pd.isna(obj), dtype=bool)] = np.nan
    text_rows = None
    if not text_as_number:
        text = np.asarray(_text_cells(obj), dtype=bool)
        if text.any():
            obj[text] = np.nan
            text_rows = text.any(axis=1)
    try:
        out, bad = obj.astype(np.float64), None
    except (TypeError, ValueError):
        out = np.full(arr.shape, np.nan)
        bad = np.zeros(arr.shape[0], dtype=bool)
        for i in range(arr.shape[0]):
            try:
                out[i] = obj[i].astype(np.float64)
            except (TypeError, ValueError):
                bad[i] = True
    if text_rows is not None:
        out[text_rows] = np.nan
        bad = text_rows if bad is None else bad | text_rows
    return out, bad
