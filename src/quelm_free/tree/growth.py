"""Recursive growth of the model tree: stopping rules, splits and leaves."""
from functools import partial
from typing import NamedTuple

import numpy as np

from quelm_free import _engine, runtime
from quelm_free.leaf.pipeline import fit_leaf_model
from quelm_free.leaf.statistics import top_correlated_feature
from quelm_free.node import Node, RowsOf
from quelm_free.records import FitSettings, TrainingData
from quelm_free.tree.split_search import search_best_split

CONSTANT_LEAF_NOTE = ("ℹ️ Note: all columns are constant in this leaf. "
                      "Only the mean target can be learned.")


class Grown(NamedTuple):
    """A grown subtree: its root, the first node number not used inside it,
    and whether any of its leaf fits fell back to the cross-validated lasso."""

    root: Node
    next_id: int
    lasso: bool


def _renumber(subtree, offset):
    """Add `offset` to the number of every node of `subtree`."""
    stack = [subtree]
    while stack:
        node = stack.pop()
        node.node_id += offset
        stack.extend(child for child in (node.left, node.right) if child is not None)


def _build_tree(self, dataset, row_indices, ref_ds, inCV=True, curr_depth=0, curr_R2=0, node_id=1):
    """Grow the subtree of one node at the estimator's ``max_depth``, reading its
    ``sorted_ix_dict``; see `grow_tree`. A non-stationary time series is grown
    without scaling; a leaf fit that falls back to the
    cross-validated lasso sets ``Lasso``.

    Returns
    -------
    (Node, int)
        The subtree's root and the first number not used inside it.
    """
    settings = FitSettings.of(self)
    # Training builds the order over `ref_ds` before it grows the tree.
    grown = grow_tree(settings, TrainingData.of(self), self.sorted_ix_dict, dataset, row_indices,
                      ref_ds, inCV, curr_depth, curr_R2, node_id)
    if grown.lasso:
        self.Lasso = True
    return grown.root, grown.next_id


def grow_tree(settings, data, sorted_order, dataset, row_indices, ref_ds, inCV=True, curr_depth=0,
              curr_R2=0, node_id=1):
    """Grow the subtree of one node, numbering nodes in pre-order from `node_id`.

    A node is split when it holds more than ``min_samples_split`` rows, lies
    above ``settings.max_depth``, has an R² below ``stoppingR2`` and its best
    split lowers the sum of squared errors; otherwise it becomes a leaf with
    its relaxed-lasso model (or its mean when no column varies).

    `dataset` holds the rows `row_indices` of `ref_ds` (None: they are read
    from `ref_ds`); `sorted_order` is the order of the columns of `ref_ds`
    that the split search reads nodes in. Nodes keep their rows as positions
    in `ref_ds` (a node grown on `ref_ds` itself keeps that matrix), and a
    node's own copy of its rows lives only while the node is searched or
    fitted, so the tree never holds more than `ref_ds` and its row positions.

    Returns
    -------
    Grown
        The subtree's root, the first number not used inside it and whether a
        leaf fit fell back to the cross-validated lasso.
    """
    if dataset is None:
        dataset = ref_ds[row_indices]
    num_samples, num_features = dataset.shape[0], dataset.shape[1] - 1
    if (num_samples > settings.min_samples_split and curr_depth < settings.max_depth
            and curr_R2 < settings.stoppingR2):
        best_split = search_best_split(settings, data, sorted_order, dataset, num_features,
                                       row_indices, ref_ds, inCV, curr_depth,
                                       n_threads=settings.n_threads, child_rows=False)
        if best_split.get("SSE_red", 0) > 0:
            rows = dataset if dataset is ref_ds else RowsOf(ref_ds, row_indices)
            # The children read their rows from ref_ds when their turn comes.
            del dataset

            def grow_child(side, first_id):
                return grow_tree(settings, data, sorted_order, None, best_split["indices_" + side],
                                 ref_ds, inCV, curr_depth + 1, best_split["R2_" + side], first_id)

            if inCV and runtime.side_by_side_allowed():
                # The right subtree is numbered from 0 while the left one
                # grows, then shifted to follow it: the same pre-order numbers.
                (left_subtree, next_id, lasso_left), (right_subtree, used, lasso_right) = \
                    runtime.side_by_side(lambda: grow_child("left", node_id + 1),
                                         lambda: grow_child("right", 0))
                _renumber(right_subtree, next_id)
                final_id = next_id + used
            else:
                left_subtree, next_id, lasso_left = grow_child("left", node_id + 1)
                right_subtree, final_id, lasso_right = grow_child("right", next_id)
            node = Node(best_split["split_type"], best_split["feature_index"],
                        best_split["threshold"], left_subtree, right_subtree,
                        best_split["SSE_red"], best_split["betas"], ds=rows, d=curr_depth,
                        node_id=node_id)
            return Grown(node, final_id, lasso_left or lasso_right)
    leaf, lasso = _grow_leaf(settings, data, dataset, row_indices, inCV, node_id, ref_ds)
    return Grown(leaf, node_id + 1, lasso)


def _filled_and_scaled(stat_vals, catvar, scaler, X):
    """The leaf's rows as its model reads them: missing values filled, then scaled."""
    return scaler.transform(_engine.fill_nas(X, stat_vals, catvar))


def _grow_leaf(settings, data, dataset, row_indices, inCV, node_id, ref_ds=None):
    """Fit the model and statistics of a leaf; returns its `Node` and whether
    its fit fell back to the cross-validated lasso.

    The leaf keeps its rows as positions in `ref_ds` unless `dataset` is
    that matrix (or none is given): then it keeps views of `dataset`.
    """
    X, Y = dataset[:, :-1], dataset[:, -1]
    # A leaf whose slopes leave no residual degree of freedom fits its rows
    # exactly: it counts as significant.
    model = fit_leaf_model(settings, data, X, Y, settings.trunc_list,
                           note_constant=None if inCV else CONSTANT_LEAF_NOTE,
                           without_freedom=0, constant_target_sst=True)
    topfeat, topcor = top_correlated_feature(data.colnamesX, np.column_stack([model.X_filled, Y]))
    X_node_scaled = model.X_scaled
    y_leaf = Y
    if ref_ds is not None and dataset is not ref_ds:
        X = RowsOf(ref_ds, row_indices, slice(None, -1))
        y_leaf = RowsOf(ref_ds, row_indices, -1)
        if X_node_scaled is not None:
            X_node_scaled = RowsOf(ref_ds, row_indices, slice(None, -1), partial(
                _filled_and_scaled, np.asarray(data.stat_vals, dtype=np.float64),
                [] if data.catvar is None else list(data.catvar), model.scaler))
    leaf = Node(betas=model.betas, betas_orig=model.betas_orig, p_true=model.p_true, R2=model.R2,
                Fpval=model.Fpval, SSE=model.SSE, Y_hat=model.Y_hat, y_leaf=y_leaf,
                ybar=model.ybar, yLB=model.yLB, yUB=model.yUB, ymin=model.ymin, ymax=model.ymax,
                sigma_yL=model.sigma_yL, sigma_yH=model.sigma_yH, trunc_star=model.t_star,
                n=model.n, row_indices=row_indices, X_node=X, X_node_scaled=X_node_scaled,
                scaler=model.scaler, nc_ix=model.nc_ix, topfeat=topfeat, topcor=topcor,
                keepRelasso=model.keepRelasso, node_id=node_id)
    return leaf, model.lasso
