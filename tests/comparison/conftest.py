import matplotlib
import matplotlib.figure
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
def notebook(monkeypatch):
    """A notebook's inline plotting backend."""
    monkeypatch.setattr(matplotlib, "get_backend",
                        lambda: "module://matplotlib_inline.backend_inline")


@pytest.fixture
def plotly_shown(monkeypatch):
    """Figures that plotly would show, captured instead of opened."""
    import plotly.graph_objects as go

    shown = []
    monkeypatch.setattr(go.Figure, "show", lambda fig, *a, **k: shown.append(fig))
    return shown


def all_nodes(node):
    if node is None:
        return []
    return [node] + all_nodes(node.left) + all_nodes(node.right)


@pytest.fixture
def nodes_of():
    """Every node of a tree, in pre-order."""
    return all_nodes


@pytest.fixture
def walks(monkeypatch):
    """Tree diagrams drawn as usual, each recorded with the ids of the nodes marked at the time."""
    diagrams = []
    drawn = QUELM.plot_tree

    def plot_tree(self, filename=None, indiv=False):
        diagrams.append((filename, sorted(n.node_id for n in all_nodes(self.root) if n.visited)))
        return drawn(self, filename, indiv)

    monkeypatch.setattr(QUELM, "plot_tree", plot_tree)
    return diagrams
