"""The report methods refuse a wrong argument by name, before printing or writing anything."""
import numpy as np
import pytest

from quelm_free.node import Node

TREE_OF_ANOTHER_MODEL = Node(node_id=1, ybar=1.0, betas=np.ones(1))


@pytest.mark.parametrize("method, kwargs, error, name", [
    ("print_model", {"rnd": "2"}, TypeError, "rnd"),
    ("print_model", {"rnd": 2.0}, TypeError, "rnd"),
    ("print_model", {"rnd": True}, TypeError, "rnd"),
    ("print_model", {"rnd": -1}, ValueError, "rnd"),
    ("print_model", {"rnd": 400}, ValueError, "rnd"),
    ("print_model", {"tree": 3}, TypeError, "tree"),
    ("print_model", {"tree": "root"}, TypeError, "tree"),
    ("print_model", {"tree": TREE_OF_ANOTHER_MODEL}, ValueError, "tree"),
    ("print_model", {"indent": 4}, TypeError, "indent"),
    ("print_model", {"coeffs": "false"}, ValueError, "coeffs"),
    ("print_model", {"coeffs": 0.5}, TypeError, "coeffs"),
    ("print_model", {"coeffs": np.array([True, False])}, TypeError, "coeffs"),
    ("print_model", {"enc_table": "no"}, TypeError, "enc_table"),
    ("print_model", {"enc_table": 2}, ValueError, "enc_table"),
    ("show_leaf_coefficients", {"leaves": 3.0}, TypeError, "leaves"),
    ("show_leaf_coefficients", {"leaves": True}, TypeError, "leaves"),
    ("show_leaf_coefficients", {"leaves": [3, "4"]}, TypeError, "leaves"),
    ("show_leaf_coefficients", {"leaves": [3.0]}, TypeError, "leaves"),
    ("show_leaf_coefficients", {"leaves": {3: "a"}}, TypeError, "leaves"),
    ("show_leaf_coefficients", {"leaves": None}, TypeError, "leaves"),
    ("show_leaf_coefficients", {"leaves": "some"}, TypeError, "leaves"),
    ("show_leaf_coefficients", {"rnd": "2"}, TypeError, "rnd"),
    ("show_leaf_coefficients", {"rnd": -3}, ValueError, "rnd"),
    ("show_leaf_coefficients", {"enc_table": None}, TypeError, "enc_table"),
    ("plot_tree", {"indiv": "yes"}, TypeError, "indiv"),
    ("plot_tree", {"indiv": 2}, ValueError, "indiv"),
    ("plot_tree", {"filename": 7}, TypeError, "filename"),
    ("plot_tree", {"filename": "", "indiv": True}, ValueError, "filename"),
])
def test_wrong_arguments_are_refused_by_name_before_any_output(
        example_tree, capsys, tmp_path, monkeypatch, method, kwargs, error, name):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error, match=name):
        getattr(example_tree, method)(**kwargs)
    assert capsys.readouterr().out == ""
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("kwargs", [
    {"rnd": np.int64(3)}, {"rnd": 0}, {"rnd": 15},
    {"coeffs": np.True_}, {"coeffs": 0}, {"enc_table": 1},
    {"tree": False}, {"tree": 0}, {"indent": ""},
])
def test_whole_numbers_and_truth_values_of_other_kinds_are_taken(example_tree, capsys, kwargs):
    example_tree.print_model(**kwargs)
    assert capsys.readouterr().out.startswith("Is x0 ≤ ")


def test_leaf_ids_in_any_collection_of_whole_numbers(example_tree, capsys):
    outputs = []
    for leaves in ([5, np.int64(3)], (3, 5), {5, 3}, np.array([3, 5]), range(3, 6, 2),
                   (i for i in (5, 3))):
        example_tree.show_leaf_coefficients(leaves=leaves)
        outputs.append(capsys.readouterr().out)
    assert "Terminal Node ID: 3" in outputs[0] and "Terminal Node ID: 5" in outputs[0]
    assert all(out == outputs[0] for out in outputs)


def test_print_model_takes_a_subtree_of_its_own_tree(example_tree, capsys):
    example_tree.print_model(tree=example_tree.root.right)
    assert capsys.readouterr().out.startswith("[Leaf] n = 60")
