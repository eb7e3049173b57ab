import importlib
import os
import re

import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM


# The driver module (the package exports the function under the same name).
explain_module = importlib.import_module("quelm_free.explanation.explain")


def _positions(out, markers):
    return [out.index(marker) for marker in markers]


@pytest.mark.parametrize("mode, markers", [
    ("report", ["🗂 QUELM™ Prediction Report", "✅ Actual y: ", "ℹ️ Aim: ",
                "🔹 Key Factors Behind This Prediction", " - ", "Summary: This prediction",
                "🔹 Closest Profile", "Closest profile comparison table:",
                "Summary: Your prediction"]),
    ("summary", ["📋 QUELM™ Prediction Executive Summary", "ℹ️ Aim: ", "🔹 This prediction",
                 "🔹 It "]),
])
def test_sections_come_in_report_order(mixed, capsys, monkeypatch, mode, markers):
    model, X = mixed
    seen = []
    monkeypatch.setattr(explain_module, "run_tail", lambda self, ctx: seen.append(ctx))
    assert model.explain(X.iloc[11], mode=mode, actual=1.0, filename="r") is None
    out = capsys.readouterr().out
    positions = _positions(out, markers)
    assert positions == sorted(positions)
    assert os.path.exists("Pie_chart_r.png") is (mode == "report")
    # The later steps get the context with the truncated prediction and the leaf.
    ctx, = seen
    assert ctx.pred_model == model.predict(X.iloc[11])
    assert ctx.profile_leaf.node_id == ctx.ref_leaf
    assert ctx.explainer is not None and len(ctx.shap_vals) == 4


def test_model_that_ignores_the_features_explains_without_error(capsys):
    rng = np.random.default_rng(3)
    X = pd.DataFrame(rng.normal(size=(50, 3)), columns=["a", "b", "c"])
    model = QUELM(max_depth=0)
    model.fit(X, X["a"] + rng.normal(size=50) * 0.1, CV="none", verboseCV=0)
    for coefs in (model.root.betas, model.root.betas_orig):
        if coefs is not None:
            coefs[1:] = 0.0
    capsys.readouterr()
    model.explain(X.iloc[0], mode="report")
    out = capsys.readouterr().out
    assert re.search(r"\bnan\b", out.lower()) is None
    assert "The closest profile, despite not being identical to the requested profile, is close " \
           "enough to warrant the same prediction." in out
