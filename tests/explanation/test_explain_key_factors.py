import types

import matplotlib
import numpy as np
import pytest

from quelm_free import QUELM
from quelm_free.explanation.context import ExplainContext
from quelm_free.explanation.opening import key_factors, select_key_factors


@pytest.fixture
def pies(monkeypatch):
    """Record the pie-chart calls instead of drawing."""
    calls = []
    monkeypatch.setattr(QUELM, "_plot_pred_contribution_pie",
                        lambda self, *a, **kw: calls.append(("static", a, kw)))
    monkeypatch.setattr(QUELM, "_plot_pred_contribution_pie_plotly",
                        lambda self, *a, **kw: calls.append(("plotly", a, kw)))
    return calls


def _run(shap_vals, x, pred, base, mode="report", aim="increase", names=None, words=None,
         catvar=None, cat_cols=(), prop=0.9):
    model = QUELM()
    model.catvar = catvar
    p = len(shap_vals)
    names = names or [f"x{j}" for j in range(p)]
    ctx = ExplainContext(
        shap_vals=np.asarray(shap_vals, dtype=float), abs_shapvals=np.abs(shap_vals),
        x_array=np.array(x, dtype=object), colnamesX_noInt=np.array(names, dtype=object),
        adjectives=words or ["high "] * p, prop_explained=prop, aim=aim, mode=mode, pred=pred,
        shap_values=types.SimpleNamespace(base_values=np.array([base])), filename="f",
        intro_sec1="Summary: This prediction" if mode != "summary" else "🔹 This prediction",
        cat_cols=np.array(cat_cols, dtype=object))
    select_key_factors(model, ctx)
    key_factors(model, ctx)
    return ctx


def test_report_lists_factors_draws_the_pie_and_names_the_pushing_factors(capsys, pies):
    _run([2.0, -1.0, 0.5, 0.02, 0.01], [1.5, "r", 3, 0.2, np.nan], pred=5.0, base=3.0,
         words=["high ", "r", "low ", "medium ", "missing "], catvar=[1], cat_cols=["x1"],
         prop=0.95)
    out = capsys.readouterr().out.splitlines()
    assert out == [
        "", "The most influential factors, ranked by their contribution to your prediction, "
        "are listed below:", "",
        " - x0 (1.50): +2.00 🟢",
        " - x1 (r): -1.00 🔴",
        " - x2 (3): +0.50 🟢",
        " - 2 other factors: +0.03 🟢 (impact < 1%)",
        "",
        "Complementing this, the pie chart saved to your device shows how much each factor "
        "contributed to this prediction, expressed as a share of the total impact.",
        "",
        "Summary: This prediction (5.00) is higher than average (3.00), entirely due to 2 key "
        "factors: high x0, and low x2."]
    (kind, args, kw), = pies
    assert kind == "static"
    assert args[0] == ["x0", "x1", "x2", "Other (2)"]
    assert args[1] == pytest.approx([2.0, -1.0, 0.5, 0.03])
    assert args[2:] == (99.0, "f") and kw == {}


def test_notebook_saves_the_static_pie_and_shows_the_interactive_one(capsys, pies, monkeypatch):
    monkeypatch.setattr(matplotlib, "get_backend", lambda: "module://Matplotlib_Inline.backend_inline")
    _run([2.0, -1.0, 0.05, -0.01], [1.5, 2.5, 3.0, None], pred=1.0, base=2.0, prop=0.9)
    out = capsys.readouterr().out
    assert "the pie chart below reveals" in out
    assert [c[0] for c in pies] == ["static", "plotly"]
    assert pies[0][2] == {"plot": False}
    assert pies[1][1][0] == ["x0", "x1", "Other (2)"]
    assert pies[1][1][3] == [1.5, 2.5, ""]
    assert out.splitlines()[-1] == ("Summary: This prediction (1.00) is lower than average "
                                    "(2.00), mainly due to a key factor: high x1.")


def test_negligible_left_out_share_shows_zero_without_a_slice(capsys, pies):
    _run([1.0, 2.5e-7, 2.5e-7], [1.0, 2.0, 3.0], pred=2.0, base=1.0)
    out = capsys.readouterr().out
    assert " - 2 other factors: 0 🟡\n" in out
    assert pies[0][1][0] == ["x0"]


@pytest.mark.parametrize("pred, base, sentence", [
    # No selected factor pushes the prediction its way: the sentence names none.
    (0.5, 1.0, "🔹 This prediction (0.50) is lower than average (1.00)."),
    (1.0, 1.0, "🔹 This prediction (1.00) is equal to the average (1.00), entirely due to 2 key "
               "factors: age ('b'), and high x1."),
])
def test_summary_prints_only_the_sentence(capsys, pies, pred, base, sentence):
    _run([2.0, 1.0], ["b", 3.0], pred=pred, base=base, mode="summary",
         names=["age", "x1"], words=["b", "high "], catvar=[0], cat_cols=["age"])
    assert capsys.readouterr().out.splitlines() == ["", sentence]
    assert pies == []


def test_all_zero_contributions_name_no_factor_and_draw_no_pie(capsys, pies):
    ctx = _run([0.0, 0.0, 0.0], [1.0, 2.0, 3.0], pred=4.0, base=4.0 - 1e-14)
    out = capsys.readouterr().out
    assert "pie chart" not in out and pies == []
    assert "most influential factors" not in out and " - " not in out
    assert ctx.key_factors.perc_explained == 100.0
    # The conclusion then finds no driver to name.
    selected = ctx.key_factors
    assert selected.k == 0 and selected.top5_names_conclusion == [] and selected.top5_names == []
    assert out.splitlines() == ["", "Summary: This prediction (4.00) is equal to the average "
                                    "(4.00)."]
