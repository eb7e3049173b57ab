import numpy as np
import pandas as pd
import pytest

from ghost_models import mixed_data, mixed_model
from quelm_free import QUELM
from quelm_free.importance import ghost
from quelm_free.importance.ghost import _ghost_scores
from quelm_free.importance.ghost_report import _encoded_heldout, _importance_tables


def reference_scores(model, X_enc, y):
    """Ghost scores as plainly written: a fresh filled copy per feature, one row at a time."""
    n, p = X_enc.shape
    y_hat = np.array([model._predict2(X_enc[i:i + 1])[0] for i in range(n)])
    mspe = np.sum((y - y_hat) ** 2) / n
    filled = model._fill_NAs(X_enc)
    scores = np.zeros(p)
    for v in range(p):
        others = np.delete(filled, v, axis=1)
        column = filled[:, v]
        if len(set(column.tolist())) == 2:
            ghost_v = model._get_categ_predic(others, column)
        elif v in (model.catvar or []):
            ghost_v = model._get_categ_predic(others, column, binary=False)
        else:
            betas = np.linalg.lstsq(others, column, rcond=None)[0]
            s = np.sqrt(n)
            ghost_v = (s - 1) / s * (others @ betas) + column.mean() / s
        swapped = filled.copy()
        swapped[:, v] = ghost_v
        swapped[np.isnan(X_enc)] = np.nan
        y_ghost = np.array([model._predict2(swapped[i:i + 1])[0] for i in range(n)])
        scores[v] = np.sum((y_hat - y_ghost) ** 2) / n / mspe
    return scores


def test_scores_equal_the_plain_row_by_row_reference():
    model = mixed_model()
    X, y = mixed_data(60, 5)
    X.loc[[1, 2], "cat"] = np.nan
    X.loc[4, "cat"] = "unseen"
    X_enc = _encoded_heldout(model, X)
    y = y.to_numpy()
    y_hat = model._predict2(X_enc)
    IMP, unpredicted = _ghost_scores(model, X_enc, y_hat, np.sum((y - y_hat) ** 2) / len(y))
    np.testing.assert_allclose(IMP, reference_scores(model, X_enc, y), rtol=1e-12, atol=0)
    assert (IMP > 0).all() and not unpredicted.any()


def test_table_encoded_once_equals_one_encoder_call_per_row():
    model = mixed_model()
    X, _ = mixed_data(30, 8)
    X.loc[[0, 5], "cat"] = np.nan
    X.loc[2, "cat"] = "never seen"
    X.loc[6, "v"] = np.nan
    per_row = np.vstack([model.fitted_encoder.transform(X.iloc[i].to_numpy())
                         for i in range(len(X))])
    np.testing.assert_array_equal(_encoded_heldout(model, X), per_row)


def test_every_prediction_is_one_batch_call_of_all_rows(monkeypatch):
    model = mixed_model()
    X, y = mixed_data(40, 6)
    calls = []
    original = model._predict2
    monkeypatch.setattr(model, "_predict2", lambda rows: calls.append(len(rows)) or original(rows),
                        raising=False)
    model.varImp(X, y, plot=False, ALE_plot=False)
    assert calls == [40] * (X.shape[1] + 1)


def test_scores_two_one_one_give_half_and_quarters():
    df_out, df_sorted = _importance_tables(np.array([2.0, 1.0, 1.0]), ["a", "b", "c"])
    assert list(df_out.index) == ["a", "b", "c"]
    assert df_out["Importance"].tolist() == [0.5, 0.25, 0.25]
    assert df_sorted.index[0] == "a"


class FakeClassifier:
    """Predicts fixed classes per weighting: the test decides each one's errors."""
    outputs = {}

    def __init__(self, class_weight=None, solver=None, max_iter=None):
        assert solver == "lbfgs" and max_iter == 1000
        self.weighting = class_weight

    def fit(self, X, labels):
        self.classes_ = np.unique(labels)
        return self

    def predict_proba(self, X):
        chosen = self.outputs[self.weighting]
        return np.eye(len(self.classes_))[[list(self.classes_).index(c) for c in chosen]]


@pytest.mark.parametrize("plain, balanced, winner", [
    (["1.0", "0.0", "1.0", "0.0"], ["1.0", "1.0", "1.0", "0.0"], "plain"),
    (["0.0", "1.0", "1.0", "0.0"], ["1.0", "1.0", "1.0", "0.0"], "balanced"),
    (["1.0", "0.0", "0.0", "0.0"], ["1.0", "1.0", "1.0", "0.0"], "balanced"),
])
def test_fewer_in_sample_errors_win_and_ties_go_to_the_balanced_classifier(
        monkeypatch, plain, balanced, winner):
    monkeypatch.setattr(ghost, "LogisticRegression", FakeClassifier)
    FakeClassifier.outputs = {None: plain, "balanced": balanced}
    y = np.array([1.0, 0.0, 1.0, 0.0])
    got = QUELM()._get_categ_predic(np.zeros((4, 1)), y)
    expected = plain if winner == "plain" else balanced
    assert got.dtype == np.float64 and got.tolist() == [float(v) for v in expected]


def test_equal_probabilities_pick_the_class_whose_text_sorts_first():
    got = QUELM()._get_categ_predic(np.zeros((4, 1)), np.array([10.0, 2.0, 2.0, 10.0]),
                                    binary=True)
    assert got.tolist() == [10.0] * 4


def test_classifier_ghosts_return_values_of_the_column():
    rng = np.random.default_rng(2)
    X = rng.normal(size=(90, 2))
    flag = (X[:, 0] + rng.normal(scale=0.5, size=90) > 0).astype(float)
    codes = np.array([0.25, 1.5, 3.0])[np.digitize(X[:, 1], [-0.5, 0.5])]
    assert set(QUELM()._get_categ_predic(X, flag).tolist()) <= {0.0, 1.0}
    assert set(QUELM()._get_categ_predic(X, codes, binary=False).tolist()) <= {0.25, 1.5, 3.0}
    with pytest.raises(ValueError):
        QUELM()._get_categ_predic(X, np.full(90, 1.5), binary=False)


def test_one_held_out_row_gives_no_score_and_says_why(capsys):
    model = mixed_model()
    X, y = mixed_data(1, 9)
    result = model.varImp(X, y, plot=False, ALE_plot=False)
    assert result["Importance"].isna().all()
    assert "⚠️ Importance shares are not numbers: no ghost changed any prediction.\n" \
        in capsys.readouterr().out


def test_category_constant_on_held_out_rows_is_its_own_ghost():
    model = mixed_model()
    X, y = mixed_data(40, 10)
    X["cat"] = "q"
    result = model.varImp(X, y, plot=False, ALE_plot=False, rnd=12)
    assert result.loc["cat", "Importance"] == 0.0
    assert result["Importance"].sum() == pytest.approx(1.0)


def test_exact_baseline_keeps_the_shares_of_the_prediction_changes(capsys):
    model = mixed_model()
    X, _ = mixed_data(50, 12)
    exact = pd.Series(model._predict2(_encoded_heldout(model, X)))
    shares = model.varImp(X, exact, plot=False, ALE_plot=False, rnd=12)
    shifted = model.varImp(X, exact + 1.0, plot=False, ALE_plot=False, rnd=12)
    assert "not numbers" not in capsys.readouterr().out
    pd.testing.assert_frame_equal(shares, shifted)


def test_row_that_cannot_be_predicted_is_named_as_the_cause(capsys, monkeypatch):
    model = mixed_model()
    original = model._predict2

    def failing_row(rows):
        predictions = original(rows)
        predictions[3] = np.nan
        return predictions
    monkeypatch.setattr(model, "_predict2", failing_row, raising=False)
    X, y = mixed_data(30, 13)
    result = model.varImp(X, y, plot=False, ALE_plot=False)
    assert result["Importance"].isna().all()
    assert "⚠️ Importance shares are not numbers: 1 held-out row(s) could not be predicted.\n" \
        in capsys.readouterr().out
