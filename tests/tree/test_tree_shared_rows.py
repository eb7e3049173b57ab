"""A grown tree keeps one matrix: nodes hold row positions, read as the rows."""
import pickle

import numpy as np
import pytest

from quelm_free import QUELM, _engine
from quelm_free.node import Node, RowsOf

ROW_FIELDS = ("ds", "X_node", "X_node_scaled", "y_leaf")


def _table(n=400, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.uniform(-1, 1, size=(n, 3))
    X[rng.random(n) < 0.1, 1] = np.nan
    y = np.where(X[:, 0] > 0, 5 + 2 * X[:, 2], -3 * X[:, 2]) + 0.2 * rng.normal(size=n)
    y += np.where(np.isnan(X[:, 1]), 2.0, 0.0)
    return X, y


@pytest.fixture(scope="module")
def fitted():
    X, y = _table()
    model = QUELM(max_depth=2)
    model.fit(X, y, CV="none", verboseCV=0)
    return model, X, y


def _nodes(node):
    yield node
    for child in (node.left, node.right):
        if child is not None:
            yield from _nodes(child)


def _rows_under(node):
    if node.left is None:
        return np.asarray(node.row_indices)
    return np.sort(np.concatenate([_rows_under(node.left), _rows_under(node.right)]))


def test_nodes_read_their_rows_from_the_one_grown_matrix(fitted):
    model, X, y = fitted
    matrix = model.root.ds
    np.testing.assert_array_equal(matrix, np.column_stack([X, y]))
    leaves = [nd for nd in _nodes(model.root) if nd.left is None]
    assert len(leaves) == 4
    for node in _nodes(model.root):
        for field in ROW_FIELDS:
            stored = node.__dict__[field]
            if node is model.root:
                assert field != "ds" or stored is matrix
            elif stored is not None:
                # a position array over the grown matrix, never a copy
                assert isinstance(stored, RowsOf) and stored.matrix is matrix
        if node.left is not None and node is not model.root:
            np.testing.assert_array_equal(node.ds, matrix[_rows_under(node)])
    for leaf in leaves:
        rows = leaf.row_indices
        np.testing.assert_array_equal(leaf.X_node, X[rows])
        np.testing.assert_array_equal(leaf.y_leaf, y[rows])
        if leaf.scaler is not None:
            np.testing.assert_array_equal(leaf.X_node_scaled,
                                          leaf.scaler.transform(model._fill_NAs(X[rows])))


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickled_tree_keeps_one_matrix_and_predicts_the_same(fitted, protocol):
    model, X, _ = fitted
    loaded = pickle.loads(pickle.dumps(model, protocol=protocol))
    np.testing.assert_array_equal(loaded.predict(X), model.predict(X))
    matrices = {id(node.__dict__[f].matrix) for node in _nodes(loaded.root) for f in ROW_FIELDS
                if isinstance(node.__dict__[f], RowsOf)}
    assert matrices == {id(loaded.root.ds)}


def test_pruning_through_row_positions_matches_pruning_copies():
    X, y = _table(seed=3)
    model = QUELM(max_depth=2)
    model.fit(X, y, CV="none", verboseCV=0)
    lazy = model.root
    eager = pickle.loads(pickle.dumps(lazy))
    for node in _nodes(eager):
        node.ds = node.ds  # the rows as a matrix of the node's own
    model._make_smaller_tree(lazy, 1)
    model._make_smaller_tree(eager, 1)
    for a, b in zip(_nodes(lazy), _nodes(eager)):
        for field in ("ybar", "SSE", "yLB", "yUB", "trunc_star", "n", "p_true", "Fpval"):
            assert getattr(a, field) == getattr(b, field)
        np.testing.assert_array_equal(a.betas, b.betas)


def test_row_field_stores_what_it_is_given():
    ds = np.arange(12.0).reshape(4, 3)
    node = Node(ds=ds, X_node=[1, 2], y_leaf=None)
    assert node.ds is ds and node.X_node == [1, 2] and node.y_leaf is None
    node.ds = RowsOf(ds, np.array([2, 0]), -1, transform=lambda v: v * 10)
    np.testing.assert_array_equal(node.ds, [80.0, 20.0])


@pytest.mark.parametrize("layout",
                         ["column block", "every other column", "column-major", "one row"])
def test_split_search_reads_any_row_layout_like_a_copy(prepared, layout):
    rng = np.random.default_rng(1)
    X = rng.normal(size=(90, 6))
    X[rng.random(90) < 0.1, 2] = np.nan
    y = 2 * X[:, 0] + np.where(X[:, 4] > 0, 3, 0) + 0.1 * rng.normal(size=90)
    model, ds = prepared(X[:, ::2] if layout == "every other column" else X, y)
    wide = np.column_stack([X, y])
    features = {
        "column block": ds[:, :-1],
        "every other column": wide[:, :-1:2],
        "column-major": np.asfortranarray(ds[:, :-1]),
        "one row": ds[:1, :-1],
    }[layout]
    p = features.shape[1]
    target = ds[: features.shape[0], -1]
    rows = np.arange(features.shape[0])
    order = _engine.node_order([model.sorted_ix_dict[j] for j in range(p)], rows, len(ds))

    def search(values):
        return _engine.find_best_split(values, target, order, model.stat_vals, [], p, -50.0, 50.0,
                                       0.95, False, 0, 3, [True] * p)

    got, ref = search(features), search(np.ascontiguousarray(features))
    assert {k: v for k, v in got.items() if k != "betas"} == \
        {k: v for k, v in ref.items() if k != "betas"}
    np.testing.assert_array_equal(got["betas"], ref["betas"])
