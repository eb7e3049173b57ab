import matplotlib.pyplot as plt
import pytest


@pytest.fixture(autouse=True)
def no_windows(monkeypatch):
    monkeypatch.setattr(plt, "show", lambda *args, **kwargs: None)


def _marks(node):
    if node is None:
        return []
    return [node.visited] + _marks(node.left) + _marks(node.right)


def _in_order(out, markers):
    positions = [out.index(marker) for marker in markers]
    return positions == sorted(positions)


def test_report_runs_to_its_conclusion(mixed, capsys, tmp_path):
    model, X = mixed
    assert model.explain(X.iloc[3], mode="report", filename="r") is None
    out = capsys.readouterr().out
    assert _in_order(out, ["🔹 Closest Profile", "🔹 How Your Prediction Was Made",
                           "\nYour profile falls into a group with ",
                           ". Key factors in this group, ranked by importance:\n",
                           "\nSummary: For cases like the one at hand with ",
                           "\n🔹 Where this Profile Stands\n",
                           "∆Prediction", "\n🔹 Conclusion\n------------\n",
                           "drivers of this prediction"])
    assert out.endswith("informed decision-making.\n")
    assert (tmp_path / "Root-to-Leaf_path_r.png").stat().st_size > 0
    assert not any(_marks(model.root))


def test_summary_writes_no_diagram_and_ends_with_the_conclusion(mixed, capsys, tmp_path):
    model, X = mixed
    model.explain(X.iloc[3], mode="summary")
    out = capsys.readouterr().out
    assert "Where this Profile Stands" not in out and "How Your Prediction" not in out
    assert _in_order(out, ["🔹 For cases like the one at hand with ", "\n🔹 Conclusion: "])
    assert not list(tmp_path.glob("Root-to-Leaf_path_*"))
    assert not any(_marks(model.root))


def test_missing_graphviz_ends_the_report_after_the_path_with_marks_cleared(
        mixed, capsys, monkeypatch, tmp_path):
    model, X = mixed
    monkeypatch.setenv("PATH", "")
    with pytest.raises(RuntimeError, match="Graphviz 'dot' binary not found."):
        model.explain(X.iloc[3], mode="report", filename="r")
    out = capsys.readouterr().out
    assert out.splitlines(True)[-1].startswith("Your profile falls into a group with ")
    assert not any(_marks(model.root)) and not list(tmp_path.glob("Root-to-Leaf_path_*"))
