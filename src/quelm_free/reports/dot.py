"""Graphviz descriptions of the fitted tree: the whole tree, and the tree with
one marked root-to-leaf path coloured."""
import shutil

import pydot

from quelm_free.figures import in_notebook
from quelm_free.reports.categories import _categorical_split_texts, _is_categorical

GRAPHVIZ_MISSING = "\n".join([
    "Graphviz 'dot' binary not found.",
    "To use plot_tree(), please install Graphviz via one of the following methods:",
    "- Homebrew: brew install graphviz",
    "- Conda:    conda install -c conda-forge graphviz",
    "- Or see:   https://graphviz.org/download/",
])
LEAF_COLOUR = "darkolivegreen1"
SPLIT_COLOUR = "burlywood1"
UNMARKED_COLOUR = "white"
DPI = 200


def _require_graphviz():
    if shutil.which("dot") is None:
        raise RuntimeError(GRAPHVIZ_MISSING)


def _number(value):
    """Shortest text that reads back as the same double, with a decimal part."""
    return repr(float(value))


def _dot_label(lines):
    """A DOT string of the label lines, quoted here so that every backslash and
    quote of a name or a category is drawn as it stands."""
    escaped = []
    for line in lines:
        line = line.replace("\\", "\\\\").replace('"', '\\"')
        escaped.append(line.replace("\r\n", "\\n").replace("\n", "\\n").replace("\r", "\\n"))
    return '"' + "\\n".join(escaped) + '"'


def _leaf_lines(node_id, record):
    R2 = record["R2"]
    lines = [f"[Node {int(node_id)}], N: {int(record['samples'])}",
             f"R²: {R2 if isinstance(R2, str) else format(float(R2), '.2f')}, "
             f"RMSE: {record['RMSE']}"]
    if int(record["Nonzeros"]) != 0:
        lines += [f"NonZeroCoefs: {int(record['Nonzeros'])}",
                  f"TopFeat: {record['topfeat']}",
                  f"Corr: {_number(record['topcor'])}"]
    return lines + [f"Mean(Y): {record['Avg']}"]


def _split_line(record):
    name = str(record["col"])
    if record["type"] == 1:
        return f"{name} = NA"
    operator = "≤*" if record["type"] == 3 else "≤"
    return f"{name} {operator} {_number(record['th'])}"


def _build_graph(self, graph_dpi, fill_colour):
    """The tree as a pydot graph: every node (in pre-order), then every edge."""
    _require_graphviz()
    self._node_info()
    dpi = graph_dpi()
    graph = pydot.Dot("relasso_tree", graph_type="graph") if dpi is None \
        else pydot.Dot("relasso_tree", graph_type="graph", dpi=dpi)
    categorical_texts = None
    for node_id, record in self.summary.items():
        if "col" not in record:
            lines, colour = _leaf_lines(node_id, record), fill_colour(record, LEAF_COLOUR)
        else:
            if _is_categorical(self, record["col_ix"]):
                if categorical_texts is None:
                    categorical_texts = _categorical_split_texts(self)
                lines = [categorical_texts[node_id]]
            else:
                lines = [_split_line(record)]
            colour = fill_colour(record, SPLIT_COLOUR)
        graph.add_node(pydot.Node(str(int(node_id)), label=_dot_label(lines), shape="box",
                                  fillcolor=colour, style="rounded, filled"))
    for node_id, record in self.summary.items():
        for k, child in enumerate(record.get("children", ())):
            if child is None:
                continue
            graph.add_edge(pydot.Edge(str(int(node_id)), str(int(child)),
                                      label="True" if k == 0 else "False"))
    return graph


def _model_to_dot(self):
    """Graphviz graph of the whole tree (200 dpi unless shown in a notebook).

    Raises
    ------
    RuntimeError
        When the Graphviz program ``dot`` is not on the search path; nothing
        is built then and `summary` is left as it was.
    """
    return _build_graph(self, lambda: None if in_notebook() else DPI,
                        lambda record, colour: colour)


def _model_to_dot2(self):
    """Graphviz graph of the tree with only the marked (``visited``) nodes coloured.

    Raises
    ------
    RuntimeError
        When the Graphviz program ``dot`` is not on the search path.
    """
    return _build_graph(self, lambda: DPI,
                        lambda record, colour: colour if record["visit"] else UNMARKED_COLOUR)
