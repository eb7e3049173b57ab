import os

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM
from quelm_free.figures import chart_file_name, check_filename, saved_chart


@pytest.mark.parametrize("filename, error", [
    (7, TypeError),
    (b"run", TypeError),
    (["run"], TypeError),
    ("", ValueError),
    ("a/b", ValueError),
    ("../up", ValueError),
    ("nul\0name", ValueError),
    (".", ValueError),
    ("..", ValueError),
])
def test_one_rule_refuses_names_that_are_not_plain_files(filename, error):
    with pytest.raises(error, match="filename"):
        check_filename(filename)


@pytest.mark.parametrize("prefix, stem, fits", [
    ("", "n" * 251, True),
    ("", "n" * 252, False),
    ("tree_plot_", "n" * 241, True),
    ("tree_plot_", "n" * 242, False),
    # Bytes count, not characters: "é" takes two.
    ("", "é" * 125 + "n", True),
    ("", "é" * 126, False),
])
def test_a_name_must_fit_the_file_system_with_its_prefix_and_suffix(prefix, stem, fits):
    if fits:
        check_filename(stem, prefix=prefix)
    else:
        with pytest.raises(ValueError, match=r"^filename is too long: .* takes 256 bytes, more "
                                             r"than the 255"):
            check_filename(stem, prefix=prefix)


@pytest.mark.parametrize("filename", [None, "run1", "résumé 2024", ".dotted"])
def test_plain_names_and_none_pass(filename):
    check_filename(filename)


def test_chart_name_is_prefix_stem_and_png():
    assert chart_file_name("Pie_chart_", "run") == "Pie_chart_run.png"


@pytest.fixture(scope="module")
def small_model():
    rng = np.random.default_rng(3)
    X = pd.DataFrame(rng.uniform(size=(80, 3)), columns=["a", "b", "c"])
    y = pd.Series(np.where(X["a"] > 0.5, 2 * X["b"], -X["c"]) + rng.normal(0, 0.05, 80))
    model = QUELM(max_depth=1)
    model.fit(X, y, CV="none", verboseCV=0)
    return model, X, y


# Each method with the longest prefix of the files it writes.
CHART_METHODS = {
    "plot_tree_indiv": (lambda m, X, y, f: m.plot_tree(f, indiv=True), ""),
    "plot_tree": (lambda m, X, y, f: m.plot_tree(f), "tree_plot_"),
    "explain": (lambda m, X, y, f: m.explain(X.iloc[0], mode="summary", filename=f),
                "Root-to-Leaf_path_"),
    "compare": (lambda m, X, y, f: m.compare(X.iloc[0], X.iloc[1], mode="summary", filename=f),
                "Root-to-Leaf_path_x1_x2_"),
    "varImpPerm": (lambda m, X, y, f: m.varImpPerm(X, y, R=2, filename=f),
                   "varImpPermScores_plot_"),
    "varImp": (lambda m, X, y, f: m.varImp(X, y, filename=f), "varImpScores_plot_"),
}


@pytest.mark.parametrize("call, prefix", CHART_METHODS.values(), ids=CHART_METHODS.keys())
@pytest.mark.parametrize("make, error", [
    (lambda prefix: 7, TypeError), (lambda prefix: "", ValueError),
    (lambda prefix: "..", ValueError),
    # One byte more than the longest of the method's file names can take.
    (lambda prefix: "n" * (256 - len(prefix) - len(".png")), ValueError),
    (lambda prefix: "n" * 300, ValueError),
], ids=["number", "empty", "parent folder", "one byte too long", "very long"])
def test_every_chart_method_follows_the_rule_before_any_output(
        small_model, tmp_path, monkeypatch, capsys, call, prefix, make, error):
    model, X, y = small_model
    monkeypatch.chdir(tmp_path)
    capsys.readouterr()
    with pytest.raises(error, match="filename"):
        call(model, X, y, make(prefix))
    assert capsys.readouterr().out == ""
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("indiv, length", [(True, 251), (False, 241)])
def test_the_longest_accepted_name_is_written(small_model, tmp_path, monkeypatch, indiv, length):
    model, _, _ = small_model
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(plt, "show", lambda *a, **k: None)
    model.plot_tree("n" * length, indiv=indiv)
    assert [len(name.encode()) for name in os.listdir(tmp_path)] == [255]


def _fail(*args, **kwargs):
    raise OSError("broken")


@pytest.mark.parametrize("step", ["draw", "save", "show"])
def test_saved_chart_closes_its_figure_when_any_step_fails(step, monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(plt, "show", _fail if step == "show" else lambda *a, **k: None)
    if step == "save":
        monkeypatch.setattr("matplotlib.figure.Figure.savefig", _fail)
    fig = plt.figure()
    with pytest.raises(OSError, match="broken"):
        with saved_chart(fig, "c.png", dpi=50):
            if step == "draw":
                _fail()
    assert not plt.get_fignums()
    assert os.listdir() == (["c.png"] if step == "show" else [])


@pytest.mark.parametrize("show", [True, False])
def test_saved_chart_saves_then_shows_only_when_asked(show, monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    shown = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: shown.append(os.listdir()))
    with saved_chart(plt.figure(), "c.png", dpi=50, show=show):
        pass
    assert shown == ([["c.png"]] if show else []) and not plt.get_fignums()
