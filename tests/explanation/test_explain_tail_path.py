import datetime
import numpy as np
import pytest

from quelm_free.explanation.context import ExplainContext
from quelm_free.explanation.decision_path import decision_path, path_conditions


class PathModel:
    """An estimator that answers the decision-path section with a fixed path."""

    def __init__(self, depth, feats=(), tags=(), texts=(), plot_error=None):
        self.tree_depth = depth
        self.path = (np.array(feats, dtype=int), np.array(tags, dtype=object),
                     np.array(texts, dtype=object))
        self.plot_error = plot_error
        self.plots, self.calls = [], []

    def _get_root_to_leaf_path(self, x, colnamesX, X_train_copy, X_encoded, rnd):
        self.calls.append(("mark", rnd))
        return self.path

    def plot_tree(self, filename=None, indiv=False):
        self.plots.append((filename, indiv))
        if self.plot_error is not None:
            raise self.plot_error

    def _reset_visited_status(self, x):
        self.calls.append("clear")
        return "the leaf"


def _ctx(mode="report", filename="f"):
    return ExplainContext(mode=mode, filename=filename, rnd=1, x_encoded=np.zeros(4),
                          colnamesX=["x0", "x1", "x2", "x3"], X_train_copy=None, X_encoded=None,
                          profile_leaf="closest leaf")


@pytest.mark.parametrize("feats, tags, texts, sentence", [
    ([1, 3, 2], ["≤", ">", "≤"], ["x1 ≤ 2.0", "x3 > 5.0", "x2 ≤ 1.0"],
     "x3 > 5.0, x2 ≤ 1.0 and x1 ≤ 2.0."),
    ([0, 0], ["≤", "≤"], ["x0 ≤ 5.0", "x0 ≤ 3.0"], "x0 ≤ 3.0."),
    ([0, 0], ["≤", ">"], ["x0 ≤ 5.0", "x0 > 1.0"], "x0 ≤ 5.0 and x0 > 1.0."),
    ([2], [">"], ["x2 > 0.5"], "x2 > 0.5."),
    # Every tag of a feature keeps its deepest condition, printed "≤" first and ">" last.
    ([0, 1, 0, 0, 0], ["NA≤", ">", ">", "NA", ">"],
     ["x0 missing or ≤ 1.0", "x1 > 2.0", "x0 > 3.0", "x0 ≠ NA", "x0 > 4.0"],
     "x1 > 2.0, x0 missing or ≤ 1.0, x0 ≠ NA and x0 > 4.0."),
])
def test_path_sentence_keeps_the_deepest_condition_per_feature_and_direction(
        capsys, feats, tags, texts, sentence):
    model = PathModel(2, feats, tags, texts)
    ctx = _ctx()
    decision_path(model, ctx)
    out = capsys.readouterr().out
    assert out.endswith("\n\nYour profile falls into a group with " + sentence)
    assert out.startswith("\n🔹 How Your Prediction Was Made\n" + "-" * 30 + "\nThis section ")
    assert model.plots == [("Root-to-Leaf_path_f", True)]
    assert ctx.curr_node == "the leaf" and model.calls[-1] == "clear"


def test_reduction_order():
    assert path_conditions([1, 3, 2], ["≤", ">", "≤"]) == [0, 2, 1]
    assert path_conditions([0, 0, 0, 0, 0], ["≤", "NA", "NA>", "NA≤", ">"]) == [4, 1, 2, 3, 0]


def test_depth_zero_prints_one_line_and_keeps_the_leaf(capsys):
    model = PathModel(0)
    ctx = _ctx()
    decision_path(model, ctx)
    assert capsys.readouterr().out == ("\n🔹 How Your Prediction Was Made\n" + "-" * 30 + "\nThe "
                                       "table below shows how key factors contributed to your "
                                       "prediction.\n")
    assert model.plots == [] and model.calls == [] and ctx.curr_node == "closest leaf"


def test_summary_traces_the_path_silently(capsys):
    model = PathModel(1, [0], ["≤"], ["x0 ≤ 1.0"])
    ctx = _ctx(mode="summary")
    decision_path(model, ctx)
    assert capsys.readouterr().out == ""
    assert model.plots == [] and model.calls == [("mark", 1), "clear"]
    assert ctx.curr_node == "the leaf" and ctx.printout_list == ["x0 ≤ 1.0"]


def test_diagram_named_by_date_without_filename():
    model = PathModel(1, [0], ["≤"], ["x0 ≤ 1.0"])
    decision_path(model, _ctx(filename=None))
    assert model.plots == [("Root-to-Leaf_path_" + datetime.date.today().strftime("%Y-%m-%d"),
                            True)]


def test_failed_diagram_still_clears_the_marks(capsys):
    model = PathModel(1, [0], ["≤"], ["x0 ≤ 1.0"], plot_error=RuntimeError("no dot"))
    ctx = _ctx()
    with pytest.raises(RuntimeError, match="no dot"):
        decision_path(model, ctx)
    assert capsys.readouterr().out.endswith("Your profile falls into a group with x0 ≤ 1.0.")
    assert model.calls[-1] == "clear" and ctx.curr_node == "the leaf"


def _marks(node):
    if node is None:
        return []
    return [node.visited] + _marks(node.left) + _marks(node.right)


@pytest.mark.parametrize("mode", ["report", "summary"])
def test_marks_clear_after_the_section_on_a_fitted_tree(mixed, monkeypatch, mode):
    model, X = mixed
    drawn = []

    def plot(self, filename=None, indiv=False):
        drawn.append(_marks(self.root))
        raise RuntimeError("Graphviz dot is missing")

    monkeypatch.setattr(type(model), "plot_tree", plot)
    x = model._get_X_encoded(X.iloc[5].to_numpy())[1]
    ctx = ExplainContext(mode=mode, filename="p", rnd=2, x_encoded=np.asarray(x, dtype=float),
                         colnamesX=list(X.columns), X_train_copy=X, X_encoded=None)
    X_encoded, _ = model._get_X_encoded()
    ctx.X_encoded = np.asarray(X_encoded, dtype=float)
    if mode == "report":
        with pytest.raises(RuntimeError):
            decision_path(model, ctx)
        # The path, its end node included, was marked while drawing.
        assert sum(drawn[0]) == len(ctx.feat_ix_in_path) + 1 > 1
    else:
        decision_path(model, ctx)
    assert not any(_marks(model.root))
    assert ctx.curr_node.node_id == model._find_leaf_node(X.iloc[5].to_numpy()).node_id
