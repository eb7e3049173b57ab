"""Pruning a grown tree in place by refitting the nodes at the target depth.

The leaf fit is replaced by a plain least-squares stand-in that records its
calls, and the spreads by a stand-in whose four values all differ, so these
tests look at what pruning itself does: which nodes it refits, with which
data, and what it writes.
"""
import copy

import numpy as np
import pytest
import statsmodels.api as sm
from sklearn.preprocessing import StandardScaler

from by_hand import in_training
from quelm_free.estimator import QUELM
from quelm_free.leaf import LeafFit, pipeline
from quelm_free.leaf.relaxed_lasso_fit import RelassoOutcome
from quelm_free.node import Node

PRUNED_FIELDS = ["ybar", "betas", "p_true", "Fpval", "SSE", "yLB", "yUB", "ymin", "ymax",
                 "sigma_yL", "sigma_yH", "trunc_star", "n", "nc_ix", "keepRelasso", "scaler"]


class LeafStub:
    """Least-squares stand-in for the leaf fit; remembers every call."""

    def __init__(self, est, keepRelasso=True, fail=False):
        self.est, self.keepRelasso, self.fail, self.calls = est, keepRelasso, fail, []

    def __call__(self, n, p, trunc_list, dat, X_scaled, X, Y, ymin, ymax, sL, sH,
                 SSE_vec=None, scaler=None, leaf_non_constant_ix=None, cv=False, verboseCV=1):
        # The unscaled rows may come as functions that build them.
        dat, X = (rows() if callable(rows) else rows for rows in (dat, X))
        self.calls.append(dict(n=n, p=p, trunc_list=trunc_list, dat=dat, X_scaled=X_scaled, X=X,
                               Y=Y, SSE_vec=SSE_vec, scaler=scaler, nc_ix=leaf_non_constant_ix,
                               cv=cv))
        if self.fail:
            raise RuntimeError("leaf fit failed")
        A = np.column_stack([np.ones(n), X_scaled])
        betas = np.linalg.lstsq(A, Y, rcond=None)[0]
        yhat = A @ betas
        SSE = float(np.sum((Y - yhat) ** 2))
        return LeafFit(betas, None, SSE, yhat, None, None, ymin - 3 * sL, ymax + 3 * sH, 3,
                       self.keepRelasso)


def _fill(est, X):
    X = np.array(X, dtype=float, copy=True)
    for k in range(X.shape[1]):
        X[np.isnan(X[:, k]), k] = est.stat_vals[k]
    return X


@pytest.fixture
def est(monkeypatch):
    e = in_training(QUELM(scaling="StdS"))
    e.TS = False
    e.notStationary = False
    e.trunc_list = "auto"
    e.truncGlobal = False
    e.Ymin_root, e.Ymax_root = -100.0, 100.0
    e.y_LB, e.y_UB = -np.inf, np.inf
    e.stat_vals = [0.5, -0.5, 0.0]
    e._get_leaf_sigmas = lambda Y: (np.std(Y), 2 * np.std(Y), np.min(Y), np.max(Y))
    e._fit_relasso = LeafStub(e)
    # The leaf pipeline's spreads and fit are the stand-ins a test puts on the estimator.
    monkeypatch.setattr(pipeline, "leaf_sigmas", lambda Y: e._get_leaf_sigmas(Y))
    monkeypatch.setattr(pipeline, "fit_relasso", lambda settings, data, *args, **kw:
                        RelassoOutcome(e._fit_relasso(*args, **kw), False))
    return e


def _rows(rng, n, shift):
    X = rng.normal(size=(n, 3))
    X[rng.random(n) < 0.1, 1] = np.nan
    y = shift + 2 * X[:, 0] - np.nan_to_num(X[:, 1]) + rng.normal(scale=0.3, size=n)
    return np.column_stack([X, y])


@pytest.fixture
def tree():
    """Depth-3 tree: root -> (A -> (A1 -> leaves, grower leaf), grower leaf)."""
    rng = np.random.default_rng(7)
    ds_A1 = _rows(rng, 30, 5.0)
    ds_A = np.vstack([ds_A1, _rows(rng, 20, -5.0)])
    ds_root = np.vstack([ds_A, _rows(rng, 25, 1.0)])

    def leaf(i):
        return Node(ybar=float(i), betas=np.array([float(i)]), node_id=i)

    A1 = Node(split_type=2, feature_index=0, threshold=0.0, left=leaf(4), right=leaf(5),
              betas=np.zeros(4), ds=ds_A1, d=2, node_id=3)
    A = Node(split_type=2, feature_index=1, threshold=0.0, left=A1, right=leaf(6),
             betas=np.zeros(4), ds=ds_A, d=1, node_id=2)
    return Node(split_type=3, feature_index=2, threshold=0.0, left=A, right=leaf(7),
                betas=np.zeros(4), ds=ds_root, d=0, node_id=1)


def _snapshot(node):
    """Copies of a node's values; links and the scaler are kept as identities."""
    return {k: v if k in ("left", "right", "scaler") else copy.deepcopy(v)
            for k, v in vars(node).items()}


def _assert_same(node, snap):
    for k, v in snap.items():
        if k in ("left", "right", "scaler"):
            assert getattr(node, k) is v, k
        else:
            np.testing.assert_equal(getattr(node, k), v, err_msg=k)


def test_refit_matches_least_squares_reference(est, tree):
    A1 = tree.left.left
    est._make_smaller_tree(tree, 2)

    X = _fill(est, A1.ds[:, :-1])
    Y = A1.ds[:, -1]
    Xs = StandardScaler().fit_transform(X)
    ref = sm.OLS(Y, sm.add_constant(Xs)).fit()
    np.testing.assert_allclose(A1.betas, ref.params, rtol=1e-10)
    assert A1.SSE == pytest.approx(ref.ssr, rel=1e-10)
    # 1 - CDF resolves p-values only down to about 1e-16
    assert A1.Fpval == pytest.approx(ref.f_pvalue, abs=1e-15)
    assert A1.p_true == 3 and A1.n == 30
    assert A1.ybar == pytest.approx(Y.mean())
    assert (A1.ymin, A1.ymax) == (Y.min(), Y.max())
    assert (A1.sigma_yL, A1.sigma_yH) == pytest.approx((np.std(Y), 2 * np.std(Y)))
    assert (A1.yLB, A1.yUB, A1.trunc_star) == (Y.min() - 3 * np.std(Y),
                                                Y.max() + 6 * np.std(Y), 3)
    np.testing.assert_array_equal(A1.nc_ix, [0, 1, 2])
    assert A1.keepRelasso is True
    np.testing.assert_allclose(A1.scaler.mean_, X.mean(axis=0))

    call, = est._fit_relasso.calls
    np.testing.assert_array_equal(call["dat"], np.column_stack([X, Y]))
    np.testing.assert_array_equal(call["X"], X)
    assert call["cv"] is False and call["p"] == 3 and call["n"] == 30
    np.testing.assert_array_equal(call["nc_ix"], [0, 1, 2])


def test_f_test_matches_reference_on_weak_signal(est):
    rng = np.random.default_rng(11)
    X = rng.normal(size=(25, 3))
    Y = 0.3 * X[:, 0] + rng.normal(size=25)
    node = Node(left=Node(), right=Node(), ds=np.column_stack([X, Y]), d=0)
    est._make_smaller_tree(node, 0)
    ref = sm.OLS(Y, sm.add_constant(StandardScaler().fit_transform(X))).fit()
    assert 0.001 < ref.f_pvalue < 0.9
    assert node.Fpval == pytest.approx(ref.f_pvalue, rel=1e-9)


def test_prune_touches_only_nodes_at_target_depth(est, tree):
    A, A1 = tree.left, tree.left.left
    others = [tree, A, A.right, tree.right, A1.left, A1.right]
    snaps = [_snapshot(nd) for nd in others]
    est._make_smaller_tree(tree, 2.0)  # a float depth acts as the integer
    for nd, snap in zip(others, snaps):
        _assert_same(nd, snap)
    assert A1.ybar is not None and A1.left is not None and A1.d == 2 and A1.ds is not None
    assert A1.R2 is None and A1.betas_orig is None and A1.topfeat is None


def test_successive_pruning_deepest_first(est, tree):
    A, A1 = tree.left, tree.left.left
    est._make_smaller_tree(tree, 2)
    snap_A1 = _snapshot(A1)
    est._make_smaller_tree(tree, 1)
    _assert_same(A1, snap_A1)  # now unreachable, left as it was
    assert A.n == 50 and A.ybar == pytest.approx(A.ds[:, -1].mean())
    assert tree.ybar is None
    est._make_smaller_tree(tree, 0)
    assert tree.n == 75 and len(est._fit_relasso.calls) == 3


@pytest.mark.parametrize("target", [3, 4])
def test_depth_at_or_beyond_tree_changes_nothing(est, tree, target):
    nodes = [tree, tree.left, tree.left.left]
    snaps = [_snapshot(nd) for nd in nodes]
    est._make_smaller_tree(tree, target)
    for nd, snap in zip(nodes, snaps):
        _assert_same(nd, snap)
    assert est._fit_relasso.calls == []


def test_single_leaf_tree_is_left_alone(est):
    leaf = Node(ybar=1.0, betas=np.array([1.0]))
    snap = _snapshot(leaf)
    est._make_smaller_tree(leaf, 0)
    _assert_same(leaf, snap)


@pytest.mark.parametrize(
    "truncGlobal, y_LB, y_UB, expected",
    [
        (False, -np.inf, np.inf, (1.0 - 0.1, 5.0 + 0.2)),
        (True, -np.inf, np.inf, (1.0, 5.1)),          # clamped to the root range [1, 5.1]
        (False, 2.0, 4.0, (2.0, 4.0)),
        (True, 0.95, 5.15, (1.0, 5.1)),
    ],
)
def test_mean_only_rule(est, truncGlobal, y_LB, y_UB, expected):
    est.truncGlobal, est.y_LB, est.y_UB = truncGlobal, y_LB, y_UB
    est.Ymin_root, est.Ymax_root = 1.0, 5.1
    est._get_leaf_sigmas = lambda Y: (1.0, 2.0, np.min(Y), np.max(Y))
    Y = np.array([1.0, 2.0, 3.0, 5.0])
    ds = np.column_stack([np.full((4, 2), 7.0), Y])
    ds[1, 0] = np.nan  # filled with the column's fill value... which differs from 7
    est.stat_vals = [7.0, 7.0]
    node = Node(left=Node(), right=Node(), ds=ds, d=0, scaler=StandardScaler())
    est._make_smaller_tree(node, 0)
    assert (node.yLB, node.yUB) == pytest.approx(expected)
    np.testing.assert_array_equal(node.betas, [2.75])
    assert node.SSE == pytest.approx(np.sum((Y - 2.75) ** 2))
    assert (node.p_true, node.Fpval, node.keepRelasso, node.trunc_star) == (0, 1, False, 0.1)
    assert len(node.nc_ix) == 0 and node.scaler is None
    assert est._fit_relasso.calls == []


def test_refit_without_residual_freedom_counts_as_not_significant(est):
    # Three slopes on four rows leave no residual degree of freedom: unlike a
    # grown leaf (p-value 0), a pruned node gets the p-value 1 that prediction
    # gives such a leaf anyway.
    ds = np.column_stack([np.eye(4)[:, :3] + [[0.1, 0.2, 0.3]], [1.0, 4.0, 2.0, 8.0]])
    node = Node(left=Node(), right=Node(), ds=ds, d=0)
    est._make_smaller_tree(node, 0)
    assert (node.n, node.p_true, node.Fpval) == (4, 3, 1)


@pytest.mark.parametrize(
    "trunc_list, TS, expected_list, sse_len",
    [
        ("auto", False, [3, -0.01, -0.02, -0.04, -0.07, -0.11, -0.16, -0.22, -0.29, -0.37, -0.5,
                         -1, -2], 13),
        ("auto", True, [100, -0.01, -0.02, -0.04, -0.07, -0.11, -0.16, -0.22, -0.29, -0.37, -0.5,
                        -1, -2], 13),
        (2, False, [2], None),
        (0.5, False, [0.5], None),
        ([5], False, [5], None),
        ([3, -1], False, [3, -1], 2),
    ],
)
def test_truncation_candidates(est, tree, trunc_list, TS, expected_list, sse_len):
    est.trunc_list, est.TS = trunc_list, TS
    est._make_smaller_tree(tree, 0)
    call, = est._fit_relasso.calls
    assert list(call["trunc_list"]) == expected_list
    if sse_len is None:
        assert call["SSE_vec"] is None
    else:
        np.testing.assert_array_equal(call["SSE_vec"], np.zeros(sse_len))


@pytest.mark.parametrize("scaling, keepRelasso", [("none", True), ("stds", False)])
def test_no_scaler_stored_without_scaled_model(est, tree, scaling, keepRelasso):
    est.scaling = scaling
    est._fit_relasso = LeafStub(est, keepRelasso=keepRelasso)
    tree.scaler = StandardScaler()  # left by an earlier refit
    est._make_smaller_tree(tree, 0)
    assert tree.scaler is None and tree.keepRelasso is keepRelasso
    if scaling == "none":
        np.testing.assert_array_equal(est._fit_relasso.calls[0]["X_scaled"],
                                      est._fit_relasso.calls[0]["X"])


@pytest.mark.parametrize("TS, notStationary, unscaled", [
    (True, True, True), (True, False, False), (False, True, False)])
def test_time_series_rule_switches_scaling_off(est, tree, TS, notStationary, unscaled):
    est.TS, est.notStationary = TS, notStationary
    est._make_smaller_tree(tree, 1)
    call = est._fit_relasso.calls[0]
    assert (call["scaler"] is None) is unscaled
    assert np.array_equal(call["X_scaled"], call["X"]) is unscaled
    assert est.scaling == "stds"   # the rule holds for the pruning; nothing is written back


def test_failed_refit_leaves_node_unchanged(est, tree):
    est._fit_relasso = LeafStub(est, fail=True)
    snap = _snapshot(tree)
    with pytest.raises(RuntimeError):
        est._make_smaller_tree(tree, 0)
    _assert_same(tree, snap)


def test_perfect_fit_gives_zero_pvalue(est):
    rng = np.random.default_rng(3)
    X = rng.normal(size=(12, 2))
    ds = np.column_stack([X, 1 + X[:, 0] - 2 * X[:, 1]])
    node = Node(left=Node(), right=Node(), ds=ds, d=0)
    est.stat_vals = [0.0, 0.0]
    with np.errstate(all="raise"):
        est._make_smaller_tree(node, 0)
    assert node.SSE == pytest.approx(0, abs=1e-20)
    assert node.Fpval == pytest.approx(0, abs=1e-12)
