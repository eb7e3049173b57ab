import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM, Node

NAN = np.nan
est = QUELM()


@pytest.mark.parametrize(
    "X, expected",
    [
        ([[1.0, 5.0, NAN]], [0, 1, 2]),  # a single row counts every column
        ([[1.0, 5.0, NAN], [1.0, 6.0, NAN]], [1, 2]),  # NaN differs from NaN
        ([[NAN, 1.0], [2.0, 1.0]], [0]),  # NaN in the reference row
        ([[2.0, 1.0], [2.0, 1.0], [NAN, 1.0]], [0]),  # NaN in a later row
        ([[1.0, 0.0], [1.0, 0.0], [1.0, 1e-300]], [1]),  # exact comparison, no tolerance
        ([[-0.0, 3.0], [0.0, 3.0]], []),  # -0.0 equals 0.0
        ([[1, 2], [1, 3]], [1]),  # integer matrices
    ],
)
def test_non_constant_cols(X, expected):
    out = est._non_constant_cols(np.array(X))
    assert out.tolist() == expected
    if expected:
        assert out.dtype == np.int64


def test_non_constant_cols_all_constant_is_empty_float_array():
    out = est._non_constant_cols(np.ones((4, 3)))
    assert out.shape == (0,) and out.dtype == np.float64


@pytest.mark.parametrize("X, error", [(np.ones(3), ValueError), (np.empty((0, 3)), IndexError)])
def test_non_constant_cols_bad_shapes(X, error):
    with pytest.raises(error):
        est._non_constant_cols(X)


@pytest.mark.parametrize(
    "y, y_hat, expected",
    [
        (np.array([[1.0], [2.0], [3.0]]), np.array([1.0, 2.0, 5.0]), 4.0),
        (np.array([1.0, 2.0]), np.array([[0.0], [0.0]]), 5.0),
        (pd.DataFrame({"y": [1.0, 2.0, 3.0]}), np.array([0.0, 0.0, 0.0]), 14.0),
        (pd.Series([1.0, NAN, 3.0]), pd.Series([0.0, 0.0, 0.0]), 10.0),  # pandas skips NaN
    ],
)
def test_sse(y, y_hat, expected):
    assert est._SSE(y, y_hat) == expected


def test_sse_numpy_propagates_nan_and_length_mismatch_fails():
    assert np.isnan(est._SSE(np.array([1.0, NAN]), np.array([0.0, 0.0])))
    with pytest.raises(ValueError):
        est._SSE(np.array([1.0, 2.0]), np.array([1.0, 2.0, 3.0]))


def test_get_names_returns_an_independent_list():
    names = pd.Index(["a", "b"])
    out = est._get_names(names)
    assert out == ["a", "b"] and type(out) is list
    out.append("c")
    assert list(names) == ["a", "b"]


def leaf(node_id):
    return Node(ybar=0.0, betas=np.zeros(1), node_id=node_id)


def three_level_tree():
    # 1 splits into leaf 2 and node 3; node 3 splits into leaves 4 and 5.
    right = Node(2, 0, 1.5, leaf(4), leaf(5), node_id=3)
    return Node(2, 0, 0.5, leaf(2), right, node_id=1)


def test_leaf_ids_and_depth():
    trained = QUELM()
    assert trained._get_leaf_ids() == []
    trained.root = leaf(1)
    assert trained._get_leaf_ids() == [1]
    assert trained._get_tree_depth() == 0
    trained.root = three_level_tree()
    assert trained._get_leaf_ids() == [2, 4, 5]
    assert trained._get_tree_depth() == 2
    assert trained._get_tree_depth(trained.root.right) == 1


def test_structural_leaf_ignores_leaf_model():
    # A pruned node keeps its children and its leaf model; these helpers still walk below it.
    tree = three_level_tree()
    tree.right.ybar, tree.right.betas = 1.0, np.ones(1)
    trained = QUELM()
    trained.root = tree
    assert trained._get_leaf_ids() == [2, 4, 5]
    assert trained._get_tree_depth() == 2


def test_depth_of_node_with_one_child_follows_that_child():
    trained = QUELM()
    trained.root = Node(2, 0, 0.5, None, Node(2, 0, 1.0, leaf(3), leaf(4), node_id=2))
    assert trained._get_tree_depth() == 2


def test_depth_without_a_tree_fails():
    with pytest.raises(AttributeError):
        QUELM()._get_tree_depth()
