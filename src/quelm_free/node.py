"""The tree-node record shared by growing, pruning, prediction and reports,
and the per-node display records."""
import numpy as np

from quelm_free.helpers import _shown_threshold


class RowsOf:
    """Rows of a matrix a tree was grown on, taken only when they are read.

    A node keeps its rows this way instead of a copy of them, so a fitted
    tree holds the one matrix it was grown on and an array of row positions
    per node. Reading gives ``matrix[rows, columns]`` (a new array), passed
    through `transform` when one is given.
    """

    __slots__ = ("matrix", "rows", "columns", "transform")

    def __init__(self, matrix, rows, columns=slice(None), transform=None):
        self.matrix = matrix
        self.rows = rows
        self.columns = columns
        self.transform = transform

    # Slots leave no instance dictionary, which pickle's protocols 0 and 1
    # read the state from: the four fields are the state in every protocol
    # (and the pickler's memo still stores a matrix many nodes share once).
    def __getstate__(self):
        return (self.matrix, self.rows, self.columns, self.transform)

    def __setstate__(self, state):
        self.matrix, self.rows, self.columns, self.transform = state

    def take(self):
        values = self.matrix[self.rows, self.columns]
        return values if self.transform is None else self.transform(values)

    @property
    def shape(self):
        """Shape of the rows before `transform`, known without reading them."""
        width = self.matrix.shape[1]
        if isinstance(self.columns, slice):
            width = len(range(*self.columns.indices(width)))
        else:
            width = len(self.columns)
        return (len(self.rows), width)


def _row_field(name):
    """A `Node` field that stores what it is given and reads a `RowsOf` as its rows."""

    def read(node):
        value = node.__dict__.get(name)
        return value.take() if isinstance(value, RowsOf) else value

    def write(node, value):
        node.__dict__[name] = value

    return property(read, write)


class Node:
    """One node of a fitted tree.

    A split node carries ``split_type``, ``feature_index``, ``threshold``,
    ``left`` and ``right`` (plus ``ds`` and ``d`` so pruning can refit it); a
    leaf, the depth-0 root and a pruned node carry ``ybar`` and ``betas``, and
    prediction stops at the first node holding both. Split types: 1 routes on
    missingness (missing left), 2 sends ``x <= threshold`` left and missing
    right, 3 sends ``x <= threshold`` and missing left. The constructor stores
    every value as given: it copies and validates nothing. ``ds``,
    ``X_node``, ``X_node_scaled`` and ``y_leaf`` may be given as `RowsOf`, the
    rows read from the grower's matrix each time the field is read.
    """

    ds = _row_field("ds")
    X_node = _row_field("X_node")
    X_node_scaled = _row_field("X_node_scaled")
    y_leaf = _row_field("y_leaf")

    def __init__(
        self,
        split_type=None,
        feature_index=None,
        threshold=None,
        left=None,
        right=None,
        SSE_red=None,
        betas=None,
        betas_orig=None,
        p_true=None,
        R2=None,
        Fpval=None,
        SSE=None,
        Y_hat=None,
        ds=None,
        d=None,
        y_leaf=None,
        ybar=None,
        yLB=None,
        yUB=None,
        ymin=None,
        ymax=None,
        sigma_yL=None,
        sigma_yH=None,
        trunc_star=None,
        n=None,
        row_indices=None,
        X_node=None,
        X_node_scaled=None,
        scaler=None,
        nc_ix=None,
        topfeat=None,
        topcor=None,
        keepRelasso=True,
        node_id=1,
    ):
        self.split_type = split_type
        self.feature_index = feature_index
        self.threshold = threshold
        self.left = left
        self.right = right
        self.SSE_red = SSE_red
        self.betas = betas
        self.betas_orig = betas_orig
        self.p_true = p_true
        self.R2 = R2
        self.Fpval = Fpval
        self.SSE = SSE
        self.Y_hat = Y_hat
        self.ds = ds
        self.d = d
        self.y_leaf = y_leaf
        self.ybar = ybar
        self.yLB = yLB
        self.yUB = yUB
        self.ymin = ymin
        self.ymax = ymax
        self.sigma_yL = sigma_yL
        self.sigma_yH = sigma_yH
        self.trunc_star = trunc_star
        self.n = n
        self.row_indices = row_indices
        self.X_node = X_node
        self.X_node_scaled = X_node_scaled
        self.scaler = scaler
        self.nc_ix = nc_ix
        self.topfeat = topfeat
        self.topcor = topcor
        self.keepRelasso = keepRelasso
        self.node_id = node_id
        self.visited = False

    def is_leaf(self):
        """A node is a leaf once it holds both its mean and its coefficients."""
        return self.ybar is not None and self.betas is not None


def _leaf_record(self, leaf, parent_id, rnd):
    return {
        "R2": leaf.R2 if isinstance(leaf.R2, str) else round(leaf.R2, rnd),
        "RMSE": self._smart_round_str(np.sqrt(leaf.SSE / leaf.n)),
        "topfeat": leaf.topfeat,
        "topcor": round(leaf.topcor, rnd),
        "samples": leaf.n,
        "row_indices": leaf.row_indices,
        "Avg": self._smart_round_str(leaf.ybar),
        "Nonzeros": leaf.p_true,
        "visit": leaf.visited,
        "betas": leaf.betas,
        "Y_hat": leaf.Y_hat,
        "parent": parent_id,
    }


def _split_record(self, split, parent_id, rnd):
    names = self.colnamesX
    return {
        "col": names if isinstance(names, str) else names[split.feature_index],
        "col_ix": split.feature_index,
        "th": _shown_threshold(split.threshold, round(split.threshold, rnd), rnd),
        "th_raw": split.threshold,
        "type": split.split_type,
        "parent": parent_id,
        "children": tuple(None if child is None else child.node_id
                          for child in (split.left, split.right)),
        "visit": split.visited,
    }


def _node_info(self, tree=None, parent_id=None, rnd=2):
    """Fill `summary` with the display record of every node, in pre-order.

    A node holding both ``ybar`` and ``betas`` is recorded as a leaf (nothing
    below it is visited); any other node as a split. Records are keyed by
    ``node_id``. A fill of the whole tree (no `tree` given) starts from an
    empty `summary`, so records of an earlier, larger tree do not linger.

    Parameters
    ----------
    tree : Node, optional
        Node to start at; the estimator's `root` when not given.
    parent_id : int, optional
        Id stored as "parent" in the record of `tree`.
    rnd : int, default 2
        Decimals of "R2", "topcor" and "th".
    """
    if not tree:
        tree = self.root
        self.summary.clear()
    current_id = tree.node_id
    if tree.is_leaf():
        self.summary[current_id] = _leaf_record(self, tree, parent_id, rnd)
        return
    self.summary[current_id] = _split_record(self, tree, parent_id, rnd)
    # Split nodes always have both children; a missing one is simply skipped.
    for child in (tree.left, tree.right):
        if child is not None:
            self._node_info(tree=child, parent_id=current_id, rnd=rnd)
