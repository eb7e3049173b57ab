"""A fold's trees grown, pruned and scored from explicit inputs.

Every function here takes the estimator only as the holder of the prepared
training state (fill values, root statistics, bounds) and of the leaf-fit
methods, and the `FitSettings` of the fold; none writes an estimator
attribute, so two folds can be scored side by side on one estimator.
"""
from typing import NamedTuple

import numpy as np

from quelm_free import runtime
from quelm_free.leaf.pipeline import fit_leaf_model
from quelm_free.prediction.batch import predict_tree
from quelm_free.tree import growth


class FoldTree(NamedTuple):
    """The tree a fold scored last, its depth limit and its sorted order: what
    a cross-validation leaves on the estimator (``root``, ``max_depth``,
    ``sorted_ix_dict``) until training replaces it."""

    root: object
    max_depth: object
    sorted_ix_dict: dict

    def leave_on(self, est):
        est.root, est.max_depth, est.sorted_ix_dict = self


def refit_as_leaf(est, settings, node):
    """Fit a leaf model on the rows stored in ``node.ds`` and make it a leaf.

    Every value is computed before the first field is written, so a failure
    leaves the node unchanged. The subtree stays attached: prediction stops at
    the first node holding both ``ybar`` and ``betas``.
    """
    ds = node.ds
    # Without residual degrees of freedom the p-value counts as 1, as
    # prediction treats such a leaf.
    model = fit_leaf_model(est, ds[:, :-1], ds[:, -1], settings.trunc_list, settings.scaling,
                           without_freedom=1)
    node.ybar = model.ybar
    node.betas = model.betas
    node.p_true = model.p_true
    node.Fpval = model.Fpval
    node.SSE = model.SSE
    node.yLB = model.yLB
    node.yUB = model.yUB
    node.ymin = model.ymin
    node.ymax = model.ymax
    node.sigma_yL = model.sigma_yL
    node.sigma_yH = model.sigma_yH
    node.trunc_star = model.t_star
    node.n = model.n
    node.nc_ix = model.nc_ix
    node.keepRelasso = model.keepRelasso
    node.scaler = model.scaler


def prune_to_depth(est, settings, tree, target_depth):
    """Prune `tree` in place to `target_depth`.

    Every split node whose depth ``d`` equals `target_depth` (compared by
    value, so 2.0 acts as 2) is refitted as a leaf from its stored rows; its
    children are kept but no longer reached. Leaves of the grower (``d`` None)
    and branches that end above the target depth are left untouched.
    """
    if tree is None or tree.d is None:
        return
    if tree.d == target_depth:
        refit_as_leaf(est, settings, tree)
        return
    prune_left = lambda: prune_to_depth(est, settings, tree.left, target_depth)  # noqa: E731
    prune_right = lambda: prune_to_depth(est, settings, tree.right, target_depth)  # noqa: E731
    shape = tree.stored_shape("ds")
    if shape is not None and runtime.small_enough_to_share(shape[0], shape[1] - 1):
        # The refits of the two branches touch disjoint nodes.
        runtime.side_by_side(prune_left, prune_right)
    else:
        prune_left()
        prune_right()


def fold_tree_predictions(est, settings, tree, X_test, gamma=None):
    """Predictions of the held-out rows by a fold's tree, with ``settings.gamma``
    unless `gamma` is given."""
    return predict_tree(est, tree, X_test, settings.gamma if gamma is None else gamma)


def depth_ladder(est, settings, datasetCV, order, deepest, shallower, score, announce=None):
    """Scores of one fold's tree at `deepest` and at each depth of `shallower`.

    The tree is grown once, at `deepest`, on every row of `datasetCV`
    (features, then the target; `order` is its sorted order), and pruned in
    place for the shallower depths, which must come deepest first; a depth at
    or beyond the depth the tree really reached takes the grown tree's scores
    without scoring again. `score(tree)` scores the tree as it stands;
    `announce(depth)`, when given, runs before each shallower depth.

    Returns
    -------
    (FoldTree, scores of the grown tree, list of the scores of each shallower depth)
    """
    tree = growth.grow_tree(est, settings.but(max_depth=deepest), order, datasetCV,
                     np.arange(datasetCV.shape[0]), datasetCV, inCV=True)[0]
    top = score(tree)
    grown_depth = est._get_tree_depth(tree)
    rest = []
    for depth in shallower:
        if announce is not None:
            announce(depth)
        if depth < grown_depth:
            prune_to_depth(est, settings, tree, depth)
            rest.append(score(tree))
        else:
            rest.append(top)
    return FoldTree(tree, deepest, order), top, rest
