"""Feature names and categories holding "$" are drawn as written in every importance chart."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from ghost_models import fitted

NAME = "bad $^{$ name"
CATEGORIES = ["$x$", "$^{"]


@pytest.fixture(scope="module")
def model_and_heldout():
    rng = np.random.default_rng(5)
    n = 160
    X = pd.DataFrame({NAME: rng.normal(size=n), "v": rng.normal(size=n),
                      "c": rng.choice(CATEGORIES, n)})
    y = 2 * X[NAME] + X["v"] + (X["c"] == "$x$") + rng.normal(scale=0.3, size=n)
    return fitted(X, y, catvar=[2]), X.iloc[:60], y.iloc[:60]


def test_names_and_categories_drawn_literally(model_and_heldout, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    shown = []

    def keep(*args, **kwargs):
        fig = plt.gcf()
        fig.canvas.draw()  # mathtext would fail here
        shown.append([t.get_text() for ax in fig.axes
                      for t in (ax.xaxis.label, *ax.get_yticklabels(), *ax.get_xticklabels())
                      if "$" in t.get_text() and not t.get_parse_math()])
    monkeypatch.setattr(plt, "show", keep)
    model, X, y = model_and_heldout
    model.varImpPerm(X, y, R=2, filename="m")
    model.varImp(X, y, filename="m")
    model.varImpMarg()
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "ALE_plot_m.png", "varImpPermScores_plot_m.png", "varImpScores_plot_m.png"]
    perm, ale, ghost, marginal = shown
    assert {NAME, *CATEGORIES} <= set(ale)
    assert NAME in perm and NAME in ghost and NAME in marginal
