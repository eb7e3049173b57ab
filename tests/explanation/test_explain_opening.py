import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM
from quelm_free.explanation.context import ExplainContext
from quelm_free.explanation.opening import discrepancy_line, report_opening, sentence_openers
from quelm_free.explanation.query import level_words


def _model_on_targets(targets, fitted=None):
    """An estimator that holds only the training table the opening reads."""
    model = QUELM()
    targets = np.asarray(targets, dtype=float)
    model.df_Leaf_X_train_original_Y_Yhat = pd.DataFrame(
        {"Node_ID": 1, "x": targets, "y": targets,
         "y_hat": targets if fitted is None else fitted})
    model.nameY = "y"
    return model


def _open(model, pred, mode="report", aim="auto", actual=None, p=3):
    ctx = ExplainContext(pred=pred, mode=mode, aim_asked=aim, actual=actual, p=p)
    report_opening(model, ctx)
    return ctx


@pytest.mark.parametrize("value, word", [
    (10.0, "very high "), (9.0, "high "), (6.0, "high "), (5.0, "medium "), (2.0, "low "),
    (1.0, "very low "), (0.5, "very low "), (None, "missing "), (np.nan, "missing "),
])
def test_level_word_of_a_numeric_value(value, word):
    model = QUELM()
    model.catvar, model.p_root = None, 1
    X = np.arange(1.0, 11.0).reshape(-1, 1)
    assert level_words(model, np.array([value], dtype=object), X) == [word]


def test_level_word_of_a_categorical_value_is_the_category():
    model = QUELM()
    model.catvar, model.p_root = [0, 1], 2
    X = np.zeros((4, 2))
    assert level_words(model, np.array([3, None], dtype=object), X) == [3, "missing"]


@pytest.mark.parametrize("pred, actual, line", [
    (-90.0, -100.0, "ℹ️ Discrepancy: 10.00%"),
    (109.99, 100.0, "✨ Discrepancy: 9.99%"),
    (150.0, 100.0, "⚠️ Discrepancy: 50.00%"),
    (0.0, 100.0, "🚨 Discrepancy: -100%"),
    (4.0, 0, "ℹ️ Discrepancy: 4.00"),
])
def test_discrepancy_line(pred, actual, line):
    assert discrepancy_line(QUELM(), pred, actual) == line


@pytest.mark.parametrize("pred, word", [
    (10.0, "very high"), (9.0, "high"), (5.5, "moderate"), (4.5, "low"), (1.0, "very low"),
    (0.0, "very low"),
])
def test_report_states_the_prediction_and_its_level(capsys, pred, word):
    model = _model_on_targets(np.arange(1.0, 11.0))
    _open(model, pred)
    out = capsys.readouterr().out.splitlines()
    assert out[:5] == ["", "🗂 QUELM™ Prediction Report", "=" * 26, "",
                       f"📈 Predicted y: {model._smart_round_str(pred)} ({word})"]


def test_actual_value_adds_its_level_and_the_discrepancy(capsys):
    model = _model_on_targets(np.arange(1.0, 11.0))
    _open(model, 5.0, actual=0)
    out = capsys.readouterr().out.splitlines()
    assert out[5:7] == ["✅ Actual y: 0 (very low)", "ℹ️ Discrepancy: 5.00"]


@pytest.mark.parametrize("actual", [5.0, 7.0])
def test_constant_target_gives_no_level(capsys, actual):
    # Among equal training values every value would read "very high" or "very low".
    model = _model_on_targets(np.full(10, 5.0))
    _open(model, 5.0, actual=actual)
    out = capsys.readouterr().out.splitlines()
    assert out[4:6] == ["📈 Predicted y: 5.00", f"✅ Actual y: {actual:.2f}"]


def test_summary_prints_only_its_title_and_the_aim(capsys):
    model = _model_on_targets(np.arange(1.0, 11.0))
    ctx = _open(model, 9.0, mode="summary", actual=3.0)
    assert capsys.readouterr().out.splitlines() == [
        "", "📋 QUELM™ Prediction Executive Summary", "=" * 37, "",
        "ℹ️ Aim: auto (set to 'decrease', as the requested prediction (9.00) is above the "
        "median prediction (5.50)).",
        "(This parameter only affects text phrasing; all analyses remain neutral.)"]
    assert ctx.aim == "decrease"


@pytest.mark.parametrize("aim, pred, resolved, line", [
    ("auto", 5.5, "increase", "ℹ️ Aim: auto (set to 'increase', as the requested prediction "
                              "(5.50) is not above the median prediction (5.50))."),
    ("decrease", 1.0, "decrease", "ℹ️ Aim: decrease"),
])
def test_aim_resolution(capsys, aim, pred, resolved, line):
    model = _model_on_targets(np.arange(1.0, 11.0))
    ctx = _open(model, pred, aim=aim)
    out = capsys.readouterr().out.splitlines()
    assert out[-2] == line
    assert ctx.aim == resolved


@pytest.mark.parametrize("mode, p, openers", [
    ("report", 249, ("Summary: This prediction", "Summary: Your prediction", "Summary:",
                     "Summary:")),
    ("summary", 249, ("🔹 This prediction", "🔹 It", "🔹", "🔹")),
    ("summary", 250, ("🔹 This prediction", "🔹 Your prediction", "🔹", "🔹")),
])
def test_sentence_openers(mode, p, openers):
    assert sentence_openers(mode, p) == openers
