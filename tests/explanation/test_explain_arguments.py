import numpy as np
import pytest

from quelm_free import QUELM


@pytest.mark.parametrize("kwargs, message", [
    # The aim is checked before the mode, the mode before the supplied prediction.
    (dict(aim="up", mode="wrong"),
     "aim must be one of {'auto', 'increase', 'decrease'}; got 'up'."),
    (dict(mode="full", pred=-1.0), "mode must be one of {'summary', 'report', 'detailed'}."),
    (dict(filename="../run1"), "filename must be a plain file name without a folder, since "
     "charts are written in the working directory; got '../run1'"),
])
def test_bad_arguments_raise_before_any_output(mixed, capsys, kwargs, message):
    model, X = mixed
    with pytest.raises(ValueError) as err:
        model.explain(X.iloc[0], **kwargs)
    assert str(err.value) == message
    assert capsys.readouterr().out == ""


def test_supplied_prediction_one_ulp_off_names_both_values(mixed, capsys):
    model, X = mixed
    pred = model.predict(X.iloc[0])
    off = float(np.nextafter(pred, np.inf))
    with pytest.raises(ValueError) as err:
        model.explain(X.iloc[0], pred=off)
    assert str(err.value) == f"Prediction supplied is {off!r} but should be {float(pred)!r}."
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("make_profile, message", [
    (lambda X: X.iloc[:2], r"^x_original must hold one profile \(one row\), got 2 rows\.$"),
    # The shared query check names both counts.
    (lambda X: X.iloc[0].to_numpy()[:3], r"\b3 values\b.*\b4\b"),
    (lambda X: np.append(X.iloc[0].to_numpy(), 1.0), r"\b5 values\b.*\b4\b"),
])
def test_profile_of_another_shape_is_refused(mixed, capsys, make_profile, message):
    model, X = mixed
    with pytest.raises(ValueError, match=message):
        model.explain(make_profile(X))
    assert capsys.readouterr().out == ""


def test_untrained_estimator_gives_the_prediction_message(capsys):
    with pytest.raises(ValueError, match="no model yet"):
        QUELM().explain(np.zeros(3))
    assert capsys.readouterr().out == ""


def test_profile_that_cannot_be_predicted_is_refused(mixed, capsys):
    model, X = mixed
    x = X.iloc[0].copy()
    x["b"] = "not a number"
    with pytest.raises(ValueError, match="cannot be predicted"):
        model.explain(x)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("kwargs, error, name", [
    (dict(aim=None), TypeError, "aim"),
    (dict(mode=3), TypeError, "mode"),
    (dict(prop_explained="0.5"), TypeError, "prop_explained"),
    (dict(prop_explained=True), TypeError, "prop_explained"),
    (dict(prop_explained=float("nan")), ValueError, "prop_explained"),
    (dict(rnd="2"), TypeError, "rnd"),
    (dict(rnd=2.5), TypeError, "rnd"),
    (dict(rnd=True), TypeError, "rnd"),
    (dict(rnd=-1), ValueError, "rnd"),
    (dict(pred="abc"), TypeError, "pred"),
    (dict(pred=[1.0, 2.0]), TypeError, "pred"),
    (dict(actual="abc"), TypeError, "actual"),
    (dict(actual=False), TypeError, "actual"),
    (dict(actual=float("nan")), ValueError, "actual"),
    (dict(actual=-np.inf), ValueError, "actual"),
    (dict(filename=7), TypeError, "filename"),
])
def test_argument_of_a_wrong_kind_or_value_is_refused_before_any_output(
        mixed, capsys, tmp_path, kwargs, error, name):
    model, X = mixed
    kwargs = {"mode": "detailed", **kwargs}
    with pytest.raises(error, match=rf"^{name}\b"):
        model.explain(X.iloc[0], **kwargs)
    assert capsys.readouterr().out == ""
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("fixture, column", [("mixed", "b"), ("linear", "v")])
def test_number_given_as_text_is_refused_with_and_without_categorical_columns(
        request, capsys, tmp_path, fixture, column):
    model, X = request.getfixturevalue(fixture)
    capsys.readouterr()
    x = X.iloc[0].astype(object)
    x[column] = "1.5"
    with pytest.raises(ValueError, match=rf"cannot be predicted: feature '{column}' holds the "
                                         r"text '1\.5', not a number\.$"):
        model.explain(x, mode="report")
    assert capsys.readouterr().out == ""
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("fixture, column", [("mixed", "b"), ("linear", "v")])
@pytest.mark.parametrize("value", [np.inf, -np.inf])
def test_infinite_value_is_refused_naming_its_feature(request, capsys, tmp_path, fixture, column,
                                                      value):
    model, X = request.getfixturevalue(fixture)
    capsys.readouterr()
    x = X.iloc[0].copy()
    x[column] = value
    with pytest.raises(ValueError, match=rf"cannot be predicted: feature '{column}' holds an "
                                         rf"infinite value \({value}\), not a finite number\.$"):
        model.explain(x, mode="report")
    assert capsys.readouterr().out == ""
    assert list(tmp_path.iterdir()) == []


def test_observed_value_in_a_one_element_array_reads_as_its_number(linear, capsys):
    model, X = linear
    outputs = []
    for actual in (2.5, np.array([2.5]), [2.5]):
        model.explain(X.iloc[0], mode="summary", actual=actual)
        model.explain(X.iloc[0], mode="report", actual=actual)
        outputs.append(capsys.readouterr().out)
    assert outputs[0] == outputs[1] == outputs[2]
    assert "✅ Actual y: 2.50 (" in outputs[0]


def test_every_form_of_one_profile_gives_the_same_report(mixed, capsys):
    model, X = mixed
    forms = [X.iloc[3], X.iloc[[3]], X.iloc[[3]].to_numpy(), X.iloc[3].to_numpy()]
    outputs = []
    for form in forms:
        assert model.explain(form, mode="Summary", aim="INCREASE") is None
        outputs.append(capsys.readouterr().out)
    assert all(out == outputs[0] for out in outputs)
    assert "[" not in outputs[0]
    assert "ℹ️ Aim: increase" in outputs[0]


def test_supplied_prediction_from_a_one_row_table_is_taken_as_its_number(mixed, capsys):
    model, X = mixed
    row = X.iloc[[3]]
    model.explain(row, pred=model.predict(row), mode="report")
    out = capsys.readouterr().out
    assert f"📈 Predicted y: {model._smart_round_str(model.predict(X.iloc[3]))} (" in out
    assert "[" not in out


def test_supplied_prediction_of_another_type_is_kept_as_given(linear, capsys, monkeypatch):
    model, X = linear
    monkeypatch.setattr(QUELM, "predict", lambda self, x, **kw: 12.0)
    model.explain(X.iloc[0], pred=12, mode="report")
    assert "📈 Predicted y: 12 (" in capsys.readouterr().out
