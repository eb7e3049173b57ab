import inspect

import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM, Node


def test_new_node_holds_only_its_defaults():
    node = Node()
    params = list(inspect.signature(Node).parameters)
    assert len(params) == 34 and params[0] == "split_type" and params[-1] == "node_id"
    for name in params:
        expected = {"keepRelasso": True, "node_id": 1}.get(name)
        assert getattr(node, name) == expected, name
    assert node.visited is False


def test_node_stores_objects_as_given_positionally():
    betas = np.array([1.0, 2.0])
    left, right = Node(), Node()
    node = Node(1, 4, 12321, left, right, 3.5, betas)
    assert (node.split_type, node.feature_index, node.threshold) == (1, 4, 12321)
    assert node.left is left and node.right is right and node.betas is betas


def leaf(node_id, **kw):
    fields = dict(R2=0.87654, SSE=0.5, n=2, topfeat="x1", topcor=-0.456, row_indices=[0, 1],
                  ybar=1234.5, p_true=1, betas=np.array([1.0, 2.0]), Y_hat=np.array([1.0, 2.0]),
                  node_id=node_id)
    fields.update(kw)
    return Node(**fields)


def fitted(root, names=("x0", "x1")):
    est = QUELM()
    est.root = root
    est.colnamesX = pd.Index(names)
    return est


def test_depth_zero_model_gives_one_leaf_record():
    est = fitted(leaf(1))
    est._node_info()
    assert list(est.summary) == [1]
    record = est.summary[1]
    assert list(record) == ["R2", "RMSE", "topfeat", "topcor", "samples", "row_indices", "Avg",
                            "Nonzeros", "visit", "betas", "Y_hat", "parent"]
    assert record == {**record, "R2": 0.88, "RMSE": "0.50", "topfeat": "x1", "topcor": -0.46,
                      "samples": 2, "Avg": "1.2K", "Nonzeros": 1, "visit": False, "parent": None}
    assert record["betas"] is est.root.betas and record["Y_hat"] is est.root.Y_hat
    assert record["row_indices"] is est.root.row_indices


@pytest.mark.parametrize(
    "fields, key, expected",
    [
        ({"R2": "-"}, "R2", "-"),
        ({"ybar": 0.0004}, "Avg", "4.00e-04"),
        ({"ybar": 3}, "Avg", "3"),
        ({"SSE": 8.0, "n": 2}, "RMSE", "2.00"),
        ({"R2": 0.125}, "R2", 0.12),  # host rounding: exact ties to even
    ],
)
def test_leaf_record_values(fields, key, expected):
    est = fitted(leaf(1, **fields))
    est._node_info()
    assert est.summary[1][key] == expected


def split_tree():
    root = Node(2, 1, 2.345678, leaf(2), leaf(3, R2="-"), node_id=1)
    return root


def test_split_tree_records_in_preorder():
    est = fitted(split_tree())
    est._node_info()
    assert list(est.summary) == [1, 2, 3]
    assert est.summary[1] == {"col": "x1", "col_ix": 1, "th": 2.35, "th_raw": 2.345678, "type": 2,
                              "parent": None, "children": (2, 3), "visit": False}
    assert "col" not in est.summary[2]
    assert est.summary[2]["parent"] == 1 and est.summary[3]["parent"] == 1


def test_single_text_name_and_custom_rounding():
    est = fitted(split_tree())
    est.colnamesX = "only"
    est._node_info(rnd=1)
    assert est.summary[1]["col"] == "only" and est.summary[1]["th"] == 2.3
    assert est.summary[2]["R2"] == 0.9


def test_node_holding_a_leaf_model_is_a_leaf_even_with_children():
    # A pruned split node carries ybar and betas: its subtree is not recorded.
    root = split_tree()
    root.left = Node(2, 0, 0.5, leaf(3), leaf(4), node_id=2, ybar=1.0, betas=np.ones(2),
                     R2=0.5, SSE=1.0, n=4, topfeat="x0", topcor=0.1, p_true=1)
    root.right.node_id = 5
    est = fitted(root)
    est._node_info()
    assert list(est.summary) == [1, 2, 5]
    assert "col" not in est.summary[2]


def test_refill_records_visit_flags_and_drops_records_of_an_old_tree():
    big = split_tree()
    est = fitted(big)
    est._node_info()
    big.right.visited = True
    est._node_info()
    assert list(est.summary) == [1, 2, 3]
    assert est.summary[3]["visit"] is True and est.summary[2]["visit"] is False
    est.root = leaf(1)
    est._node_info()
    assert list(est.summary) == [1]


def test_fill_failures():
    with pytest.raises(AttributeError):
        QUELM()._node_info()
    with pytest.raises(TypeError):
        fitted(leaf(1, topcor=None))._node_info()
    with pytest.raises(IndexError):
        fitted(Node(2, 7, 1.0, leaf(2), leaf(3)))._node_info()
