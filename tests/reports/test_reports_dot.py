import html

import numpy as np
import pydot
import pytest

from quelm_free import helpers  # noqa: F401
from quelm_free.reports.categories import _condition

# pydot's DOT reader uses pyparsing names that pyparsing has deprecated.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning:pydot")


def parsed(graph):
    """The graph read back from its DOT text."""
    return pydot.graph_from_dot_data(graph.to_string())[0]


def labels(graph):
    """Node name -> label lines, as Graphviz reads them."""
    return {node.get_name(): node.get("label").strip('"').split("\\n")
            for node in parsed(graph).get_nodes() if node.get("label")}


def fills(graph):
    return {node.get_name(): node.get("fillcolor") for node in parsed(graph).get_nodes()
            if node.get("fillcolor")}


@pytest.fixture
def age_tree(parts):
    leaf = parts.leaf
    root = parts.split(
        1, 0, 0.0, 1,
        parts.split(2, 0, 2.5, 3,
                    leaf(3, n=8, ybar=2.0, SSE=2.0, R2="-", betas=[2.0]),
                    leaf(4, n=4, ybar=1.0, SSE=1.0, R2=0.9, betas=[1.0, 0.0, 3.0], nc_ix=[0, 1],
                         topfeat="age", topcor=-0.5)),
        parts.split(5, 0, 10.0, 2, leaf(6), leaf(7)))
    return parts.estimator(root, ["age", "x1"])


def test_numeric_splits_and_leaf_labels(age_tree):
    got = labels(age_tree._model_to_dot())
    assert got["1"] == ["age = NA"]
    assert got["2"] == ["age ≤* 2.5"]
    assert got["5"] == ["age ≤ 10.0"]
    assert got["3"] == ["[Node 3], N: 8", "R²: -, RMSE: 0.50", "Mean(Y): 2.00"]
    assert got["4"] == ["[Node 4], N: 4", "R²: 0.90, RMSE: 0.50", "NonZeroCoefs: 1",
                        "TopFeat: age", "Corr: -0.5", "Mean(Y): 1.00"]


def test_threshold_that_rounds_to_zero_keeps_significant_digits(parts):
    leaf = parts.leaf
    root = parts.split(1, 0, -0.000506145828983498, 2,
                       parts.split(2, 1, 2.99e-15, 3, leaf(3), leaf(4)),
                       parts.split(5, 1, 0.041, 2, leaf(6), leaf(7)))
    got = labels(parts.estimator(root, ["bp", "s1"])._model_to_dot())
    assert (got["1"], got["2"], got["5"]) == (["bp ≤ -0.00051"], ["s1 ≤* 3e-15"], ["s1 ≤ 0.04"])


def test_nodes_then_edges_labelled_by_side(age_tree):
    graph = age_tree._model_to_dot()
    lines = [line for line in graph.to_string().splitlines() if "[" in line]
    node_lines = [line for line in lines if " -- " not in line]
    edge_lines = [line for line in lines if " -- " in line]
    assert lines == node_lines + edge_lines
    assert [line.split(" [")[0] for line in node_lines] == ["1", "2", "3", "4", "5", "6", "7"]
    for line in node_lines:
        positions = [line.index(key + "=") for key in ("label", "shape", "fillcolor", "style")]
        assert positions == sorted(positions)
    edges = {(e.get_source(), e.get_destination()): e.get("label")
             for e in parsed(graph).get_edges()}
    assert edges == {("1", "2"): "True", ("1", "5"): "False", ("2", "3"): "True",
                     ("2", "4"): "False", ("5", "6"): "True", ("5", "7"): "False"}
    node = parsed(graph).get_node("1")[0]
    assert (node.get("shape"), node.get("style")) == ("box", '"rounded, filled"')
    assert fills(graph) == {"1": "burlywood1", "2": "burlywood1", "5": "burlywood1",
                            "3": "darkolivegreen1", "4": "darkolivegreen1",
                            "6": "darkolivegreen1", "7": "darkolivegreen1"}


def test_categorical_split_sets(cat_tree):
    got = labels(cat_tree._model_to_dot())
    # equal sides name the left one; a single text keeps its quotes without
    # braces; below a split on the same column, the right child drops the
    # categories that went left above and the left child keeps on its right
    # only what reached it; a missing category reads nan.
    assert got["1"] == ["cat in {'c', 'd'}"]
    assert got["2"] == ["cat = 'c'"]
    assert got["5"] == ["cat = 'a'"]
    assert got["7"] == ["cat ≠ nan"]


@pytest.mark.parametrize("left, right, text", [
    ([1, 2], [3], "k ≠ 3"),
    ([1.5, 1e-05], [2, 3], "k in {1.5, 1e-05}"),
    (["x"], [np.nan, "y", "z"], "k = 'x'"),
    (["x", "y", "z"], [4, np.nan], "k not in {4, nan}"),
])
def test_category_literals(left, right, text):
    assert _condition("k", left, right) == text


def test_path_diagram_colours_only_marked_nodes(age_tree):
    assert set(fills(age_tree._model_to_dot2()).values()) == {"white"}
    for node in (age_tree.root, age_tree.root.left, age_tree.root.left.right):
        node.visited = True
    assert fills(age_tree._model_to_dot2()) == {
        "1": "burlywood1", "2": "burlywood1", "4": "darkolivegreen1",
        "3": "white", "5": "white", "6": "white", "7": "white"}


@pytest.mark.parametrize("backend, dpi", [
    ("agg", "200"),
    ("module://matplotlib_inline.backend_inline", None),
    ("module://IPYKERNEL.pylab.backend_inline", None),
])
def test_resolution_by_front_end(age_tree, monkeypatch, backend, dpi):
    monkeypatch.setattr("matplotlib.get_backend", lambda: backend)
    assert parsed(age_tree._model_to_dot()).get("dpi") == dpi
    assert parsed(age_tree._model_to_dot2()).get("dpi") == "200"


def test_backslashes_and_quotes_in_names_are_drawn_as_they_stand(parts):
    names = ['a\\"b', "c\\N\\l"]
    root = parts.split(1, 0, 1.0, 2, parts.leaf(2), parts.split(3, 1, 2.0, 2, parts.leaf(4),
                                                                parts.leaf(5)))
    svg = parts.estimator(root, names)._model_to_dot().create(format="svg").decode()
    texts = [html.unescape(line.split(">")[1].split("<")[0]) for line in svg.splitlines()
             if line.startswith("<text")]
    assert 'a\\"b ≤ 1.0' in texts and "c\\N\\l ≤ 2.0" in texts


def test_records_of_an_earlier_tree_are_not_drawn(age_tree):
    age_tree.summary[99] = {"samples": 1}
    names = {node.get_name() for node in parsed(age_tree._model_to_dot()).get_nodes()}
    assert "99" not in names


def test_missing_graphviz_is_reported_before_anything_is_built(age_tree, monkeypatch):
    age_tree.summary = {"kept": True}
    monkeypatch.setenv("PATH", "")
    for build in (age_tree._model_to_dot, age_tree._model_to_dot2):
        with pytest.raises(RuntimeError) as caught:
            build()
        assert str(caught.value).splitlines() == [
            "Graphviz 'dot' binary not found.",
            "To use plot_tree(), please install Graphviz via one of the following methods:",
            "- Homebrew: brew install graphviz",
            "- Conda:    conda install -c conda-forge graphviz",
            "- Or see:   https://graphviz.org/download/"]
    assert age_tree.summary == {"kept": True}
