"""A target whose values are all equal: a constant model, said so once, and sound
answers from every method that reads the model."""
import contextlib
import io
import re

import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM

NOTICE = ("ℹ️ The target is constant (7.0): every prediction is 7.0 (a depth-0 model, without "
          "cross-validation).")
R2_LINE = ("Proportion of variance (R²) explained by the model: undefined, as the target does "
           "not vary.")


def _table(n, seed=0, categorical=False):
    rng = np.random.default_rng(seed)
    X = pd.DataFrame(rng.normal(size=(n, 3)), columns=["a", "b", "c"])
    if categorical:
        X["b"] = rng.choice(["u", "v", "w"], n)
        X.loc[1, "a"] = np.nan
    return X


def _run(call):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = call()
    return result, out.getvalue()


@pytest.fixture(scope="module", params=[
    dict(n=150, fit={}),
    dict(n=150, fit=dict(TS=True)),
    dict(n=150, fit=dict(CV="standard"), max_depth=3),
    dict(n=4, fit={}),                                  # no more rows than columns plus one
    dict(n=150, fit=dict(catvar=[1]), categorical=True),
], ids=["progressive", "time series", "standard", "few rows", "categorical"])
def constant(request):
    case = request.param
    X = _table(case["n"], categorical=case.get("categorical", False))
    model = QUELM(max_depth=case.get("max_depth"))
    _, out = _run(lambda: model.fit(X, pd.Series(7.0, index=X.index, name="y"), **case["fit"]))
    return model, X, out


def test_fit_says_it_once_and_reports_no_r2(constant):
    model, X, out = constant
    lines = out.splitlines()
    assert lines.count(NOTICE) == 1 and R2_LINE in lines
    assert "error" not in out.lower() and "Lasso" not in out
    assert not re.search(r"\bnan\b", out, re.IGNORECASE)
    assert lines.index(NOTICE) < lines.index("✅ Training complete.")
    assert model.max_depth == 0 and model.R2_CV_Avg is None and np.isnan(model.modelR2)


def test_every_prediction_is_the_constant(constant):
    model, X, _ = constant
    rows = _table(20, seed=1, categorical=model.catvar is not None)
    rows["c"] *= 1e3
    rows.iloc[3, 0] = np.nan
    np.testing.assert_array_equal(model.predict(rows, OOD_info=False), np.full(20, 7.0))


@pytest.mark.parametrize("report", [
    lambda m: m.print_model(),
    lambda m: m.show_leaf_coefficients(),
])
def test_coefficient_tables_show_the_estimate_without_inference(constant, report):
    model, _, _ = constant
    _, out = _run(lambda: report(model))
    assert "Note: the target does not vary here, so the estimates have no standard error, " \
           "t value or p-value." in out
    assert "[Intercept]       7.0" in out
    assert "inf" not in out and "*" not in out
    assert not re.search(r"\bnan\b", out, re.IGNORECASE)


def test_explain_and_compare_read_the_constant(constant, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    model, X, _ = constant
    _, out = _run(lambda: model.explain(X.iloc[0], mode="report"))
    assert "Summary: This prediction (7.00) is equal to the average (7.00)." in out
    _, compared = _run(lambda: model.compare(X.iloc[0], X.iloc[1], mode="report"))
    # The constant is the training range, not a bound that moved a prediction.
    for text in (out, compared):
        assert "truncated" not in text and not re.search(r"\bnan\b", text, re.IGNORECASE)


def test_importance_is_zero_for_every_feature(constant, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    model, X, _ = constant
    y = pd.Series(np.arange(len(X), dtype=float))
    for method, why in [
        (lambda: model.varImpPerm(X, y, R=2), "shuffling a feature changes no prediction"),
        (lambda: model.varImp(X, y), "no ghost variable changes a prediction"),
        (lambda: model.varImpMarg(), "no feature is correlated with it"),
    ]:
        table, out = _run(method)
        assert table["Importance"].tolist() == [0.0, 0.0, 0.0]
        assert why + ", so every importance is 0." in out
    assert list(tmp_path.iterdir()) == []


def test_a_leaf_with_a_constant_target_is_its_value_without_the_lasso_fallback():
    X = _table(400)
    y = pd.Series(np.where(X["a"] > 0, 5.0, 2 * X["b"]), name="y")
    model = QUELM(max_depth=1)
    _, out = _run(lambda: model.fit(X, y, CV="none"))
    assert "Unidentified error" not in out
    constant_leaf = model.root.right
    assert constant_leaf.R2 == "-" and not np.any(constant_leaf.betas[1:])
    np.testing.assert_array_equal(model.predict(X[X["a"] > 0.5], OOD_info=False), 5.0)
    _, out = _run(lambda: model.show_leaf_coefficients())
    assert "inf" not in out
