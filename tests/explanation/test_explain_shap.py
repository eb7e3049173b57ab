import datetime
import types

import matplotlib.figure
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from PIL import Image
from sklearn.datasets import load_diabetes

from quelm_free import QUELM
from quelm_free.comparison.shap_values import explain_profiles
from quelm_free.contributions import build_explainer, evaluate
from quelm_free.explanation.opening import report_opening, shap_attribution, shap_table
from quelm_free.explanation.query import check_arguments, prepare_query


def _shap_context(model, x, mode="summary", rnd=2, filename=None):
    ctx = check_arguments(model, x, "auto", mode, 0.9, None, None, filename, rnd)
    prepare_query(model, ctx)
    report_opening(model, ctx)
    shap_attribution(model, ctx)
    return ctx


def _parse_table(text):
    header, values = text.replace("avg pred.", "avg_pred.").splitlines()
    return dict(zip(header.split(), map(float, values.split())))


def test_table_adds_up_to_the_prediction_with_missing_and_categorical_values(mixed, capsys):
    model, X = mixed
    x = X.iloc[7].copy()
    x["a"] = np.nan
    model.explain(x, mode="summary", rnd=6)
    table = _parse_table(model.SHAP_table)
    assert list(table) == ["prediction", "avg_pred."] + list(table)[2:]
    assert sorted(list(table)[2:]) == ["a", "b", "c", "d"]
    assert table["prediction"] == round(model.predict(x), 6)
    assert sum(v for k, v in table.items() if k != "prediction") == \
        pytest.approx(table["prediction"], abs=1e-5)
    out = capsys.readouterr().out
    assert "Key Factors" not in out and "Table of SHAP values" not in out


def test_many_features_go_through_whole_batches_and_stay_additive(wide, monkeypatch):
    model, X = wide
    calls = []
    predict2 = QUELM._predict2

    def counting(self, rows, truncation=True):
        calls.append(np.shape(rows)[0])
        return predict2(self, rows, truncation)

    monkeypatch.setattr(QUELM, "_predict2", counting)
    ctx = _shap_context(model, X.iloc[4])
    monkeypatch.setattr(QUELM, "_predict2", predict2)
    assert ctx.shap_vals.sum() + float(np.ravel(ctx.shap_values.base_values)[0]) == \
        pytest.approx(model._predict2(ctx.x_encoded.reshape(1, -1))[0], abs=1e-9)
    assert 0 < len(calls) <= 500 // 25
    assert max(calls) > 100

    table = _parse_table(model.SHAP_table)
    names = list(table)[2:]
    assert len(names) == 10 and names[-1] == "Others"
    order = np.argsort(np.abs(ctx.shap_vals))[::-1]
    assert names[:9] == [f"x{j}" for j in order[:9]]
    assert table["Others"] == pytest.approx(ctx.shap_vals[order[9:]].sum(), abs=0.006)


def test_seeded_caller_keeps_its_random_sequence_and_gets_the_same_values(wide):
    model, X = wide
    np.random.seed(5)
    first = _shap_context(model, X.iloc[9]).shap_vals
    after = np.random.random()
    np.random.seed(5)
    second = _shap_context(model, X.iloc[9]).shap_vals
    np.random.seed(5)
    assert after == np.random.random()
    np.testing.assert_array_equal(first, second)


def test_linear_model_values_are_slope_times_distance_to_the_mean(linear):
    model, X = linear
    x = X.iloc[0]
    assert model.predict(x) == model.predict(x, truncation=False)
    ctx = _shap_context(model, x)
    root = model.root
    keep_scaled = model.scaling != "none" and root.keepRelasso
    betas = np.asarray(root.betas_orig if keep_scaled else root.betas, dtype=float)
    slopes = np.zeros(3)
    slopes[np.asarray(root.nc_ix, dtype=int)] = betas[1:]
    expected = slopes * (x.to_numpy() - X.to_numpy().mean(axis=0))
    np.testing.assert_allclose(ctx.shap_vals, expected, rtol=0, atol=1e-9)


def test_detailed_mode_saves_the_waterfall_and_prints_the_table(linear, capsys):
    model, X = linear
    plt.ion()
    try:
        model.explain(X.iloc[1], mode="detailed", filename="case")
        assert plt.isinteractive()
    finally:
        plt.ioff()
    with Image.open("Waterfall_plot_case.png") as img:
        assert round(img.info["dpi"][0]) == 500
    out = capsys.readouterr().out
    assert "\nTable of SHAP values\n" + model.SHAP_table + "\n" in out
    assert "Positive factors push the prediction upward" in out

    model.explain(X.iloc[1], mode="detailed")
    assert not plt.isinteractive()
    today = datetime.date.today().strftime("%Y-%m-%d")
    with Image.open(f"Waterfall_plot_{today}.png"):
        pass
    assert plt.get_fignums() == []


def _fit_wide(p):
    rng = np.random.default_rng(p)
    X = pd.DataFrame(rng.normal(size=(40, p)), columns=[f"x{i}" for i in range(p)])
    y = 2 * X["x0"] + rng.normal(size=40) * 0.1
    model = QUELM(max_depth=0)
    model.fit(X, y, CV="none", verboseCV=0)
    return model, X


def test_shap_sections_stop_at_250_features(capsys):
    model, X = _fit_wide(249)
    model.explain(X.iloc[0], mode="summary")
    assert model.SHAP_table.splitlines()[0].split()[-1] == "Others"

    model, X = _fit_wide(250)
    model.SHAP_table = "earlier"
    capsys.readouterr()
    warning = "\n⚠️ Number of features exceeds 250, more than what SHAP explainer can handle.\n"
    for mode, shown in (("report", True), ("detailed", True), ("summary", False)):
        model.explain(X.iloc[0], mode=mode)
        out = capsys.readouterr().out
        assert (warning in out) is shown
        assert "Key Factors" not in out
    assert model.SHAP_table == "earlier"


def test_table_takes_features_named_like_its_leading_columns():
    table = shap_table(["prediction", "avg pred.", "x"], [0.123, -1.0, 2.0], 5.0, 6.129, 2)
    assert list(table.columns) == ["prediction", "avg pred.", "prediction", "avg pred.", "x"]
    assert table.iloc[0].tolist() == [6.13, 5.0, 0.12, -1.0, 2.0]


def test_waterfall_that_cannot_be_saved_still_closes_its_figure(linear, monkeypatch):
    model, X = linear

    def refuse(*args, **kwargs):
        raise OSError("disk full")

    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", refuse)
    plt.ion()
    try:
        with pytest.raises(OSError, match="disk full"):
            model.explain(X.iloc[1], mode="detailed", filename="case")
        assert plt.isinteractive()
    finally:
        plt.ioff()
    assert plt.get_fignums() == []


@pytest.mark.parametrize("p", [3, 12])   # the exact explainer, then the permutation one
@pytest.mark.parametrize("unit", [1.0, 1e-12, 1e-6, 1e9])
def test_values_of_an_additive_model_do_not_depend_on_the_units(p, unit):
    # For an additive model each value is slope times the distance to the
    # background mean, in any units; SHAP's closeness tolerance would take
    # features in small units for the background itself.
    rng = np.random.default_rng(3)
    background = pd.DataFrame(rng.normal(size=(60, p)) * unit,
                              columns=[f"x{j}" for j in range(p)])
    slopes = np.linspace(1, -1, p) / unit

    def predict(rows):
        return np.asarray(rows, dtype=np.float64) @ slopes + 5.0

    row = background.iloc[[0]] + 0.5 * unit
    explanation = evaluate(build_explainer(predict, background), row)
    expected = slopes * (row.to_numpy()[0] - background.to_numpy().mean(axis=0))
    np.testing.assert_allclose(explanation.values[0], expected, rtol=1e-9, atol=1e-12)
    np.testing.assert_array_equal(explanation.data, row.to_numpy())


@pytest.fixture(scope="module")
def diabetes_in_units():
    """Depth-2 trees of diabetes with its features as given and in units 1e9 times larger."""
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    models = {}
    for unit in (1.0, 1e-9):
        models[unit] = QUELM(max_depth=2)
        models[unit].fit(X * unit, y, CV="none", verboseCV=0)
    return X, models


def test_explain_and_compare_give_the_same_values_in_other_units(diabetes_in_units, capsys):
    X, models = diabetes_in_units
    rows = [3, 40, 200]
    values = {}
    for unit, model in models.items():
        x = X.iloc[rows] * unit
        explained = [_shap_context(model, x.iloc[i]) for i in range(len(rows))]
        compared = types.SimpleNamespace(X_encoded=(X * unit).to_numpy(), colnamesX=X.columns,
                                         x1_encoded=x.iloc[0].to_numpy(),
                                         x2_encoded=x.iloc[1].to_numpy())
        explain_profiles(model, compared)
        for ctx in explained:
            base = float(np.ravel(ctx.shap_values.base_values)[0])
            assert ctx.shap_vals.sum() == pytest.approx(ctx.pred - base, abs=1e-9 * abs(ctx.pred))
        values[unit] = np.array([ctx.shap_vals for ctx in explained]
                                + [compared.shap_vals_x1, compared.shap_vals_x2])
    capsys.readouterr()
    reference = values[1.0]
    assert np.abs(reference).max(axis=1).min() > 1
    np.testing.assert_allclose(values[1e-9], reference,
                               atol=1e-9 * np.abs(reference).max(), rtol=1e-9)
