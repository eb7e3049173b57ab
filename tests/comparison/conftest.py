import matplotlib.figure
import numpy as np
import matplotlib.pyplot as plt
import pytest

from quelm_free import QUELM


@pytest.fixture
def est():
    """An estimator that knows its feature count, as training leaves it."""
    model = QUELM()
    model.p_root = 12
    return model


@pytest.fixture
def charts(monkeypatch, tmp_path):
    """Run charts in `tmp_path`, recording saved figures (with their save options) and shows."""
    monkeypatch.chdir(tmp_path)
    record = {"saved": [], "shown": 0}
    original = matplotlib.figure.Figure.savefig

    def savefig(fig, fname, *args, **kwargs):
        record["saved"].append((fig, fname, kwargs))
        return original(fig, fname, *args, **kwargs)

    def show(*args, **kwargs):
        record["shown"] += 1

    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", savefig)
    monkeypatch.setattr(plt, "show", show)
    return record


@pytest.fixture
def plotly_shown(monkeypatch):
    """Figures that plotly would show, captured instead of opened."""
    import plotly.graph_objects as go

    shown = []
    monkeypatch.setattr(go.Figure, "show", lambda fig, *a, **k: shown.append(fig))
    return shown


# Stand-ins for the tree walks, diagrams and coefficient tables of the reports
# and explanation code, used where the estimator does not provide them yet.
def _encoded(self, x):
    if self.catvar is not None:
        x = self.fitted_encoder.transform(np.asarray(x, dtype=object))
    return np.asarray(x, dtype=float).ravel()


def _steps(self, x):
    """(node, goes_left, tag) along the path of the encoded row `x`, and the final node."""
    node, steps = self.root, []
    while node.threshold is not None and not (node.ybar is not None and node.betas is not None):
        v = x[node.feature_index]
        missing = np.isnan(v)
        if node.split_type == 1:
            left, tag = missing, "NA"
        elif missing:
            left, tag = node.split_type == 3, ("NA≤" if node.split_type == 3 else "NA>")
        else:
            left = v <= node.threshold
            tag = "≤" if left else ">"
        steps.append((node, left, tag))
        node = node.left if left else node.right
    return steps, node


def find_leaf_stand_in(self, x_original):
    return _steps(self, _encoded(self, x_original))[1]


def path_stand_in(self, x, colnamesX, X_train_copy, X_encoded, rnd):
    steps, last = _steps(self, np.asarray(x, dtype=float))
    feats, tags, texts = [], [], []
    for node, _, tag in steps:
        node.visited = True
        name = colnamesX[node.feature_index]
        feats.append(node.feature_index)
        tags.append(tag)
        texts.append(f"{name} {tag} {round(node.threshold, rnd)}")
    last.visited = True
    return np.array(feats, dtype=int), np.array(tags), np.array(texts)


def reset_stand_in(self, x):
    steps, last = _steps(self, np.asarray(x, dtype=float))
    for node, _, _ in steps:
        node.visited = False
    last.visited = False
    return last


def all_nodes(node):
    if node is None:
        return []
    return [node] + all_nodes(node.left) + all_nodes(node.right)


@pytest.fixture
def walks(monkeypatch):
    """Tree walks, diagrams and coefficient tables: stand-ins where missing; each diagram is
    recorded with the nodes marked when it is drawn."""
    diagrams = []
    drawn = getattr(QUELM, "plot_tree", None)

    def plot_tree(self, filename=None, indiv=False):
        diagrams.append((filename, sorted(n.node_id for n in all_nodes(self.root) if n.visited)))
        if drawn is not None:
            return drawn(self, filename, indiv)
        open(filename + ".png", "wb").close()

    def show_leaf_coefficients(self, leaves="all", enc_table=True, rnd=2):
        wanted = [leaves] if not isinstance(leaves, list) else leaves
        for node in all_nodes(self.root):
            if node.left is None and node.node_id in wanted:
                print(f"\nTerminal Node ID: {node.node_id}")

    for name, fn in (("_find_leaf_node", find_leaf_stand_in),
                     ("_get_root_to_leaf_path", path_stand_in),
                     ("_reset_visited_status", reset_stand_in)):
        if not hasattr(QUELM, name):
            monkeypatch.setattr(QUELM, name, fn, raising=False)
    monkeypatch.setattr(QUELM, "plot_tree", plot_tree, raising=False)
    if not hasattr(QUELM, "show_leaf_coefficients"):
        monkeypatch.setattr(QUELM, "show_leaf_coefficients", show_leaf_coefficients, raising=False)
    return diagrams
