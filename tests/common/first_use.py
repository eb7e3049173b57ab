"""Every method that needs a heavy library, run once each in a fresh interpreter.

Run by test_common_startup.py in the working directory it chooses, with
MPLBACKEND telling whether a notebook front end is detected. It fails (an
assertion error) when a method does not do its work on first use, when
importing a library on the way changed the root logger, or when a library
brought warning filters that show warnings the package silences.
"""
import logging
import os
import sys
import warnings

import numpy as np
import pandas as pd

import quelm_free
from quelm_free.figures import in_notebook
from quelm_free.libraries import load

HEAVY = ("shap", "plotly", "statsmodels", "PyALE", "IPython", "matplotlib.pyplot")


def loaded():
    return [name for name in HEAVY if name in sys.modules]


root = logging.getLogger()
logging_before = (root.level, list(root.handlers))
filters_before = list(warnings.filters)
assert loaded() == [], loaded()

rng = np.random.default_rng(0)
X = pd.DataFrame(rng.uniform(0, 1, size=(80, 3)), columns=["a", "b", "c"])
y = pd.Series(np.where(X["a"] <= 0.5, 1 + 2 * X["b"], 3 - X["c"]) + rng.normal(0, 0.1, 80))
model = quelm_free.QUELM(max_depth=1)
model.fit(X, y, CV="none")
assert loaded() == [], loaded()

notebook = in_notebook()
image = model.plot_tree("tree")
if notebook:
    assert type(image).__name__ == "Image" and image.data[:4] == b"\x89PNG"
    assert "IPython" in sys.modules
    # A notebook shows plotly figures; here they are kept instead of opening a
    # browser. plotly is imported as the methods import it.
    shown = []
    load("plotly.io").show = lambda figure, *args, **kwargs: shown.append(figure)
else:
    assert image is None and "IPython" not in sys.modules

model.explain(X.iloc[0], filename="explained")
assert model.SHAP_table
model.compare(X.iloc[0], X.iloc[1], filename="compared")
tables = [model.varImpPerm(X, y, R=2, filename="perm"), model.varImp(X, y, filename="ghost"),
          model.varImpMarg()]
assert all(isinstance(table, pd.DataFrame) and len(table) == 3 for table in tables), tables
series = quelm_free.QUELM(max_depth=0)
series.fit(X, y, CV="none", TS=True)
assert series.notStationary in (True, False)
if notebook:
    assert len(shown) == 3, shown  # explain's pie, compare's radar and pies

assert loaded() == [name for name in HEAVY if notebook or name != "plotly"], loaded()
assert sorted(os.listdir()) == sorted(
    ["tree_plot_tree.png", "Pie_chart_explained.png", "Root-to-Leaf_path_explained.png",
     "Radar_chart_compared.png", "Pie_charts_compared.png", "varImpPermScores_plot_perm.png",
     "varImpScores_plot_ghost.png", "ALE_plot_ghost.png"]), os.listdir()
# The package's names for the libraries are the libraries themselves.
assert quelm_free.shap is sys.modules["shap"] and quelm_free.plt is sys.modules["matplotlib.pyplot"]
assert quelm_free.ale is sys.modules["PyALE"].ale

assert (root.level, list(root.handlers)) == logging_before
# Fitting adds its own two filters in front; no library brought one for a whole
# category (plotly adds two for its own deprecation messages when first drawing).
added = [entry for entry in warnings.filters if entry not in filters_before and entry[1] is None]
assert [entry[2].__name__ for entry in added] == ["ConvergenceWarning", "InterpolationWarning"]
from statsmodels.tools.sm_exceptions import ModelWarning  # noqa: E402

categories = [ModelWarning]
# IPython's completer turns its own warning into an error when imported; it
# counts only when a method loaded it (some IPython releases shap imports do
# not reach it, and importing it here would bring its filter in).
if "IPython.core.completer" in sys.modules:
    categories.append(sys.modules["IPython.core.completer"].ProvisionalCompleterWarning)
for category in categories:
    warnings.warn("silenced " + category.__name__, category)
print("every method worked")
