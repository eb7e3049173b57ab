"""The mean-only model of a node without varying columns, wherever a leaf gets it."""
import numpy as np
import pytest

from by_hand import in_training
from quelm_free import QUELM, Node
from quelm_free.tree.split_search import column_orders

Y = np.array([1.0, 2.0, 3.0, 4.0, 5.0])  # spreads sqrt(0.5) below, 1 above the median
LOW, HIGH = 1 - 0.1 * np.sqrt(0.5), 5.1   # the band at t* = 0.1


def _estimator(truncGlobal, y_LB, y_UB):
    est = in_training(QUELM(max_depth=0, scaling="robs"))
    est.catvar, est.colnamesX, est.stat_vals = None, ["x0", "x1"], np.array([3.0, 3.0])
    est.TS = est.notStationary = False
    est.trunc_list, est.truncGlobal = "auto", truncGlobal
    est.y_LB, est.y_UB = y_LB, y_UB
    # The training target's range, narrower than the band on both sides.
    est.Ymin_root = est.YLB_root0 = 1.0
    est.Ymax_root = est.YUB_root0 = 5.05
    est.Lasso = False
    return est


def _grown_leaf(est, ds):
    est.sorted_ix_dict = column_orders(ds, ds.shape[1] - 1)  # as training builds it
    leaf, _ = est._build_tree(ds, np.arange(len(ds)), ds)
    return leaf.betas, leaf.SSE, leaf.yLB, leaf.yUB, leaf.trunc_star, leaf.keepRelasso


def _pruned_node(est, ds):
    node = Node(left=Node(), right=Node(), ds=ds, d=0)
    est._make_smaller_tree(node, 0)
    return node.betas, node.SSE, node.yLB, node.yUB, node.trunc_star, node.keepRelasso


def _leaf_fit(est, ds):
    sL, sH, ymin, ymax = est._get_leaf_sigmas(Y)
    fit = est._fit_relasso(5, 0, [3, -0.5], Y.reshape(-1, 1), np.empty((5, 0)),
                           np.empty((5, 0)), Y, ymin, ymax, sL, sH, np.zeros(2))
    return fit.betas, fit.SSE, fit.yLB, fit.yUB, fit.t_star, fit.keepRelasso


@pytest.mark.parametrize("truncGlobal, y_LB, y_UB, bounds", [
    (False, -np.inf, np.inf, (LOW, HIGH)),
    (True, -np.inf, np.inf, (1.0, 5.05)),   # narrowed to the training range
    (True, 1.5, 4.5, (1.5, 4.5)),           # the caller's bounds come last
    (False, 0.0, 2.0, (LOW, 2.0)),
])
@pytest.mark.parametrize("path", [_grown_leaf, _pruned_node, _leaf_fit])
def test_every_mean_only_leaf_follows_one_rule(path, truncGlobal, y_LB, y_UB, bounds):
    est = _estimator(truncGlobal, y_LB, y_UB)
    ds = np.column_stack([np.full((5, 2), 3.0), Y])
    betas, SSE, yLB, yUB, t_star, keepRelasso = path(est, ds)
    np.testing.assert_array_equal(betas, [3.0])
    assert SSE == pytest.approx(10.0)
    assert (yLB, yUB) == pytest.approx(bounds)
    assert t_star == 0.1 and keepRelasso is False
