"""Root-to-leaf walks: routing, path tags and texts, marks, set conditions."""
import numpy as np
import pandas as pd
import pytest

from by_hand import with_model
from quelm_free import QUELM
from quelm_free.explanation.walks import _set_condition
from quelm_free.node import Node


def _leaf(node_id):
    return Node(ybar=0.0, betas=np.zeros(1), node_id=node_id)


def _all_nodes(node):
    if node is None:
        return []
    return [node] + _all_nodes(node.left) + _all_nodes(node.right)


@pytest.fixture
def est():
    """Root: type 2 on a at 2.0; left: type 1 on b; right: type 3 on c at 0.123456."""
    left = Node(split_type=1, feature_index=1, threshold=0.5, betas=np.zeros(1), node_id=2,
                left=_leaf(3), right=_leaf(4))
    right = Node(split_type=3, feature_index=2, threshold=0.123456, betas=np.zeros(1),
                 node_id=5, left=_leaf(6), right=_leaf(7))
    model = with_model(QUELM())
    model.root = Node(split_type=2, feature_index=0, threshold=2.0, betas=np.zeros(1),
                      node_id=1, left=left, right=right)
    model.colnamesX = ["a", "b", "c"]
    return model


def _path(model, x, rnd=2):
    X = np.zeros((1, 3))
    return model._get_root_to_leaf_path(np.asarray(x, dtype=float), model.colnamesX,
                                        pd.DataFrame(X), X, rnd)


@pytest.mark.parametrize("row, feats, tags, texts, leaf_id", [
    ([2.0, np.nan, 0], [0, 1], ["≤", "NA"], ["a ≤ 2.0", "b = NA"], 3),
    ([1, 7, 0], [0, 1], ["≤", "NA"], ["a ≤ 2.0", "b ≠ NA"], 4),
    ([np.nan, 0, np.nan], [0, 2], ["NA>", "NA≤"],
     ["a missing or > 2.0", "c missing or ≤ 0.12"], 6),
    ([3, 0, 0.2], [0, 2], [">", ">"], ["a > 2.0", "c > 0.12"], 7),
])
def test_path_tags_texts_marks_and_clearing(est, row, feats, tags, texts, leaf_id):
    f, d, t = _path(est, row)
    assert f.tolist() == feats and d.tolist() == tags and t.tolist() == texts
    marked = sorted(n.node_id for n in _all_nodes(est.root) if n.visited)
    assert marked == sorted([1, 2 if feats[1] == 1 else 5, leaf_id])
    assert est._find_leaf_node(np.array(row, dtype=float)).node_id == leaf_id
    assert est._reset_visited_status(np.array(row, dtype=float)).node_id == leaf_id
    assert not any(n.visited for n in _all_nodes(est.root))


def test_threshold_text_takes_shortest_form(est):
    est.root.threshold = 0.00005
    _, _, t = _path(est, [1, 0, 0.2], rnd=6)
    assert t[0] == "a > 5e-05"
    est.root.threshold = 1e16
    _, _, t = _path(est, [1, 0, 0.2])
    assert t[0] == "a ≤ 1e+16"


@pytest.mark.parametrize("threshold, rnd, text", [
    (-0.000506145828983498, 2, "a > -0.00051"),
    (2.99e-15, 3, "a > 2.99e-15"),
    (0.0, 2, "a > 0.0"),
    (0.041, 2, "a > 0.04"),
    (1.005, 2, "a ≤ 1.0"),  # the double below 1.005 rounds down, as before
])
def test_threshold_that_rounds_to_zero_keeps_significant_digits(est, threshold, rnd, text):
    est.root.threshold = threshold
    _, _, t = _path(est, [1, 0, 0.2], rnd=rnd)
    assert t[0] == text


def test_depth_zero_gives_empty_path_and_marks_root():
    model = with_model(QUELM())
    model.root = _leaf(1)
    model.colnamesX = ["a"]
    f, d, t = model._get_root_to_leaf_path(np.array([1.0]), ["a"], None, None, 2)
    assert len(f) == len(d) == len(t) == 0
    assert model.root.visited
    assert model._find_leaf_node(np.array([1.0])) is model.root
    assert model._reset_visited_status(np.array([1.0])) is model.root
    assert not model.root.visited


def test_absent_child_ends_path_at_split(est):
    split = est.root.left
    split.left = None
    f, d, t = _path(est, [0, np.nan, 0])
    assert t.tolist() == ["a ≤ 2.0", "b = NA"]
    assert split.visited
    assert est._reset_visited_status(np.array([0, np.nan, 0])) is split
    assert not any(n.visited for n in _all_nodes(est.root))


def test_find_leaf_stops_at_leaf_rule_before_routing(est):
    # A pruned node keeps its split fields but holds a leaf model.
    est.root.right.ybar = 1.0
    assert est._find_leaf_node(np.array([5.0, 0.0, 9.0])) is est.root.right
    assert est._reset_visited_status(np.array([5.0, 0.0, 9.0])).node_id == 7


def test_single_value_is_its_own_value_at_every_split():
    model = with_model(QUELM())
    model.root = Node(split_type=2, feature_index=0, threshold=1.0, node_id=1,
                      left=_leaf(2), right=Node(split_type=2, feature_index=0, threshold=3.0,
                                                node_id=3, left=_leaf(4), right=_leaf(5)))
    model.colnamesX = "z"
    X = np.array([[0.0], [2.0], [4.0]])
    f, _, t = model._get_root_to_leaf_path(2.5, "z", pd.DataFrame(X), X, 2)
    assert f.tolist() == [0, 0] and t.tolist() == ["z > 1.0", "z ≤ 3.0"]
    assert model._find_leaf_node(2.5).node_id == 4
    assert model._find_leaf_node(np.float64(9)).node_id == 5


def test_untrained_estimator_asks_for_fit():
    model = QUELM()
    for call in (lambda: model._find_leaf_node(np.zeros(2)),
                 lambda: model._get_root_to_leaf_path(np.zeros(2), ["a", "b"], None, None, 2),
                 lambda: model._reset_visited_status(np.zeros(2))):
        with pytest.raises(AttributeError, match="call fit first"):
            call()


def test_text_in_encoded_row_raises_type_error_and_keeps_marks(est):
    X = np.zeros((1, 3))
    row = np.array([1.0, "oops", 0.0], dtype=object)
    with pytest.raises(TypeError):
        est._get_root_to_leaf_path(row, est.colnamesX, pd.DataFrame(X), X, 2)
    assert est.root.visited and est.root.left.visited


def test_find_leaf_reads_any_missing_value_and_keeps_callers_row(est):
    row = pd.Series([pd.NA, 0.0, None], dtype=object)
    assert est._find_leaf_node(row).node_id == 6
    assert row.iloc[0] is pd.NA and row.iloc[2] is None
    assert est._find_leaf_node(pd.Series([3.0, 0.0, pd.NA], dtype="Float64")).node_id == 6


@pytest.mark.parametrize("row_side, other, text", [
    (["a"], ["b", "c"], "cat = a"),
    (["a", "b"], ["c"], "cat ≠ c"),
    (["a", "b"], ["c", "d"], "cat in {a, b}"),
    (["a", "b", "c"], ["d", "e"], "cat not in {d, e}"),
    ([], ["a"], "cat in {}"),
    (["a", "b", "c"], ["e", np.nan], "cat not in {e, nan}"),
    ([2.0, 10.0], [3.5], "cat ≠ 3.5"),
    ([1, 2], [3, 4], "cat in {1.0, 2.0}"),
])
def test_set_condition(row_side, other, text):
    assert _set_condition("cat", row_side, other) == text


def _cat_model():
    """One categorical split over the whole table: encodings a=0, b=1, c=2, d=3."""
    model = with_model(QUELM())
    model.catvar = [0]
    model.colnamesX = ["cat", "x"]
    model.root = Node(split_type=2, feature_index=0, threshold=1.5, node_id=1,
                      left=_leaf(2), right=_leaf(3))
    orig = pd.DataFrame({"cat": ["a", "b", "c", "d", "b", np.nan], "x": np.arange(6.0)})
    enc = np.column_stack([[0.0, 1.0, 2.0, 3.0, 1.0, 2.5], np.arange(6.0)])
    return model, orig, enc


@pytest.mark.parametrize("v, tag, text", [
    (1.0, "≤", "cat in {a, b}"),
    (2.0, ">", "cat not in {a, b}"),
])
def test_categorical_split_reads_whole_table_with_missing_category(v, tag, text):
    model, orig, enc = _cat_model()
    _, d, t = model._get_root_to_leaf_path(np.array([v, 0.0]), model.colnamesX, orig, enc, 2)
    assert d.tolist() == [tag] and t.tolist() == [text]


def test_categorical_split_with_missing_encoding_takes_missing_form():
    model, orig, enc = _cat_model()
    _, d, t = model._get_root_to_leaf_path(np.array([np.nan, 0.0]), model.colnamesX,
                                           orig, pd.DataFrame(enc), 2)
    assert d.tolist() == ["NA>"] and t.tolist() == ["cat missing or > 1.5"]


def test_fitted_model_with_missing_categories_finds_training_leaves(capsys):
    rng = np.random.default_rng(3)
    n = 240
    X = pd.DataFrame({"num": rng.normal(size=n),
                      "cat": rng.choice(np.array(["east", "west", "north", "south"],
                                                 dtype=object), size=n)})
    X.loc[rng.random(n) < 0.15, "cat"] = np.nan
    slope = X["cat"].map({"east": 3.0, "west": -3.0, "north": -3.0, "south": 3.0}).fillna(3.0)
    y = pd.Series(slope * X["num"] + 0.1 * rng.normal(size=n))
    X.loc[rng.random(n) < 0.05, "num"] = np.nan
    model = QUELM(max_depth=2)
    model.fit(X, y, catvar=[1], CV="none", verboseCV=0)
    capsys.readouterr()
    table = model.df_Leaf_X_train_original_Y_Yhat
    X_encoded, X_train_copy = model._get_X_encoded()
    found = [model._find_leaf_node(X_train_copy.iloc[i].to_numpy()).node_id for i in range(n)]
    assert found == table["Node_ID"].tolist()
    texts = set()
    for i in range(n):
        x_enc = np.asarray(X_encoded.iloc[i], dtype=float)
        f, d, t = model._get_root_to_leaf_path(x_enc, model.colnamesX, X_train_copy,
                                               X_encoded, 2)
        assert 1 <= len(f) == len(d) == len(t) <= model.tree_depth
        texts.update(t)
        assert model._reset_visited_status(x_enc).node_id == table["Node_ID"].iloc[i]
        assert not any(node.visited for node in _all_nodes(model.root))
    # The missing category is a category of the set conditions, written last.
    assert any(text.startswith("cat") and text.endswith("nan}") for text in texts)
