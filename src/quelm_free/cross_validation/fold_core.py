"""A fold's trees grown, pruned and scored from explicit inputs.

Every function here reads the fit's `FitSettings` and `TrainingData` records
and returns what it computes (a fold's tree, its scores, whether a leaf fit
fell back to the cross-validated lasso); none sees the estimator, so two
folds can be scored side by side.
"""
from typing import NamedTuple

import numpy as np

from quelm_free import runtime
from quelm_free.helpers import tree_depth
from quelm_free.leaf.pipeline import fit_leaf_model
from quelm_free.prediction.batch import predict_tree_of
from quelm_free.tree import growth


class FoldTree(NamedTuple):
    """The tree a fold scored last, its depth limit and its sorted order: what
    a cross-validation leaves on the estimator (``root``, ``max_depth``,
    ``sorted_ix_dict``) until training replaces it."""

    root: object
    max_depth: object
    sorted_ix_dict: dict


def refit_as_leaf(settings, data, node):
    """Fit a leaf model on the rows stored in ``node.ds`` and make it a leaf.

    Every value is computed before the first field is written, so a failure
    leaves the node unchanged. The subtree stays attached: prediction stops at
    the first node holding both ``ybar`` and ``betas``. Returns whether the
    fit fell back to the cross-validated lasso.
    """
    ds = node.ds
    # Without residual degrees of freedom the p-value counts as 1, as
    # prediction treats such a leaf.
    model = fit_leaf_model(settings, data, ds[:, :-1], ds[:, -1], settings.trunc_list,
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
    return model.lasso


def prune_to_depth(settings, data, tree, target_depth):
    """Prune `tree` in place to `target_depth`.

    Every split node whose depth ``d`` equals `target_depth` (compared by
    value, so 2.0 acts as 2) is refitted as a leaf from its stored rows; its
    children are kept but no longer reached. Leaves of the grower (``d`` None)
    and branches that end above the target depth are left untouched. Returns
    whether a refit fell back to the cross-validated lasso.
    """
    if tree is None or tree.d is None:
        return False
    if tree.d == target_depth:
        return refit_as_leaf(settings, data, tree)
    prune_left = lambda: prune_to_depth(settings, data, tree.left, target_depth)  # noqa: E731
    prune_right = lambda: prune_to_depth(settings, data, tree.right, target_depth)  # noqa: E731
    if runtime.side_by_side_allowed():
        # The refits of the two branches touch disjoint nodes.
        lasso_left, lasso_right = runtime.side_by_side(prune_left, prune_right)
    else:
        lasso_left = prune_left()
        lasso_right = prune_right()
    return bool(lasso_left or lasso_right)


def fold_tree_predictions(settings, data, tree, X_test, gamma=None):
    """Predictions of the held-out rows by a fold's tree, with ``settings.gamma``
    unless `gamma` is given."""
    return predict_tree_of(settings, data, tree, X_test,
                           settings.gamma if gamma is None else gamma)


class Ladder(NamedTuple):
    """One fold's tree as it was left, the scores of the grown tree, the
    scores of each shallower depth, and whether a leaf fit fell back to the
    cross-validated lasso."""

    tree: FoldTree
    top: object
    rest: list
    lasso: bool


def depth_ladder(settings, data, datasetCV, order, deepest, shallower, score, announce=None):
    """Scores of one fold's tree at `deepest` and at each depth of `shallower`.

    The tree is grown once, at `deepest`, on every row of `datasetCV`
    (features, then the target; `order` is its sorted order), and pruned in
    place for the shallower depths, which must come deepest first; a depth at
    or beyond the depth the tree really reached takes the grown tree's scores
    without scoring again. `score(tree)` scores the tree as it stands;
    `announce(depth)`, when given, runs before each shallower depth.

    Returns
    -------
    Ladder
    """
    tree, _, lasso = growth.grow_tree(settings.but(max_depth=deepest), data, order, datasetCV,
                                      np.arange(datasetCV.shape[0]), datasetCV, inCV=True)
    top = score(tree)
    grown_depth = tree_depth(tree)
    rest = []
    for depth in shallower:
        if announce is not None:
            announce(depth)
        if depth < grown_depth:
            lasso = prune_to_depth(settings, data, tree, depth) or lasso
            rest.append(score(tree))
        else:
            rest.append(top)
    return Ladder(FoldTree(tree, deepest, order), top, rest, lasso)
