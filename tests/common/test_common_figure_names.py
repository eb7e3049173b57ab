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
])
def test_one_rule_refuses_names_that_are_not_plain_files(filename, error):
    with pytest.raises(error, match="filename"):
        check_filename(filename)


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


@pytest.mark.parametrize("call", [
    lambda m, X, y, f: m.plot_tree(f, indiv=True),
    lambda m, X, y, f: m.plot_tree(f),
    lambda m, X, y, f: m.explain(X.iloc[0], mode="summary", filename=f),
    lambda m, X, y, f: m.compare(X.iloc[0], X.iloc[1], mode="summary", filename=f),
    lambda m, X, y, f: m.varImpPerm(X, y, R=2, filename=f),
    lambda m, X, y, f: m.varImp(X, y, filename=f),
], ids=["plot_tree_indiv", "plot_tree", "explain", "compare", "varImpPerm", "varImp"])
@pytest.mark.parametrize("filename, error", [(7, TypeError), ("", ValueError)])
def test_every_chart_method_follows_the_rule_before_any_output(
        small_model, tmp_path, monkeypatch, capsys, call, filename, error):
    model, X, y = small_model
    monkeypatch.chdir(tmp_path)
    capsys.readouterr()
    with pytest.raises(error, match="filename"):
        call(model, X, y, filename)
    assert capsys.readouterr().out == ""
    assert os.listdir(tmp_path) == []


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
