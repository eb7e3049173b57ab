"""The fitted model is the fit's own record: a setting assigned for the next
fit leaves the model in hand as it is, and a copy owns its model."""
import copy
import pickle

import numpy as np
import pytest
from sklearn.datasets import load_diabetes

from quelm_free import QUELM
from test_training_integration_refit import TIMES, public_state


@pytest.fixture(scope="module")
def diabetes():
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    return X.iloc[:300], y.iloc[:300]


def _printed_model(model, X, capsys):
    """Predictions of training rows and the printed model."""
    capsys.readouterr()
    predictions = np.asarray(model.predict(X.iloc[:20]), dtype=float).tobytes()
    model.print_model()
    return predictions, capsys.readouterr().out


def _outputs(model, X, capsys):
    """What the model in hand says: predictions, the printed model, an
    explanation and a comparison of training rows."""
    predictions, printed = _printed_model(model, X, capsys)
    model.explain(X.iloc[0])
    explained = capsys.readouterr().out
    model.compare(X.iloc[0], X.iloc[1])
    compared = capsys.readouterr().out
    return predictions, printed, TIMES.sub("<time>", explained), TIMES.sub("<time>", compared)


# (setting, value assigned after the fit, how the next fit shows it)
ASSIGNMENTS = [
    ("scaling", "none", lambda m: m.scaling == "none"),
    ("max_depth", 1, lambda m: m.max_depth == 1 and m.tree_depth == 1),
    ("min_samples_split", 200, lambda m: m.min_samples_split == 200),
    ("random_state", 999, lambda m: m.seed == 999 and m.random_state == 999),
]


@pytest.mark.parametrize("depth", [0, 2])
@pytest.mark.parametrize("name, value, shows", ASSIGNMENTS, ids=[a[0] for a in ASSIGNMENTS])
def test_an_assignment_sets_up_the_next_fit_and_leaves_the_model_in_hand(
        diabetes, capsys, monkeypatch, tmp_path, depth, name, value, shows):
    X, y = diabetes
    monkeypatch.chdir(tmp_path)  # the reports save their charts here
    model = QUELM(max_depth=depth)
    model.fit(X, y, CV="none", verboseCV=0)
    before = _outputs(model, X, capsys)

    setattr(model, name, value)
    assert getattr(model, name) == value
    assert _outputs(model, X, capsys) == before

    model.fit(X, y, CV="none", verboseCV=0)
    assert shows(model)
    settings = {"max_depth": depth, name: value}
    fresh = QUELM(**settings)
    fresh.fit(X, y, CV="none", verboseCV=0)
    assert public_state(model) == public_state(fresh)
    assert _printed_model(model, X, capsys) == _printed_model(fresh, X, capsys)


def test_an_assigned_random_state_seeds_the_next_cross_validation(diabetes):
    X, y = diabetes
    scores = {}
    for seed in (123, 999):
        fresh = QUELM(random_state=seed)
        fresh.fit(X, y, CV="standard", n_folds=3, depth_list=[0, 1], verboseCV=0)
        scores[seed] = fresh.R2_CV_Avg
    assert scores[123] != scores[999]
    model = QUELM()
    model.fit(X, y, CV="standard", n_folds=3, depth_list=[0, 1], verboseCV=0)
    model.random_state = 999
    model.fit(X, y, CV="standard", n_folds=3, depth_list=[0, 1], verboseCV=0)
    assert model.R2_CV_Avg == scores[999]


def _pickled_by(protocol):
    def pickled(model):
        return pickle.loads(pickle.dumps(model, protocol=protocol))
    return pickled


PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


@pytest.mark.parametrize("depth", [0, 2])
@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy]
                         + [_pickled_by(protocol) for protocol in PROTOCOLS],
                         ids=["copy", "deepcopy"] + [f"pickle {p}" for p in PROTOCOLS])
def test_a_copy_keeps_its_model_when_the_original_is_refitted(diabetes, depth, duplicate):
    X, y = diabetes
    model = QUELM(max_depth=depth)
    model.fit(X, y, CV="none", verboseCV=0)
    rows = X.iloc[:20]
    predicted = np.asarray(model.predict(rows), dtype=float)
    through_adapter = model.ale_wrapper.predict(rows)

    twin = duplicate(model)
    assert twin.ale_wrapper.outer_quelm_instance is twin
    # The original learns another target, on other rows, with other settings.
    model.scaling = "none"
    model.max_depth = 1
    model.fit(X.iloc[100:], -3 * y.iloc[100:], CV="none", verboseCV=0)
    assert not np.allclose(np.asarray(model.predict(rows), dtype=float), predicted)

    assert np.array_equal(np.asarray(twin.predict(rows), dtype=float), predicted)
    assert np.array_equal(twin.ale_wrapper.predict(rows), through_adapter)
    assert np.array_equal(through_adapter, predicted)
    assert twin.max_depth == depth and twin.scaling == "robs"


@pytest.mark.parametrize("depth", [0, 2])
def test_a_model_assembled_by_hand_is_read_from_its_attributes(diabetes, depth, capsys):
    # An estimator that no fit trained, given a fitted model's attributes by
    # hand (its record left out), predicts and prints as that model does.
    X, y = diabetes
    fitted = QUELM(max_depth=depth)
    fitted.fit(X, y, CV="none", verboseCV=0)
    by_hand = QUELM()
    for name, value in vars(fitted).items():
        if name not in ("_model", "ale_wrapper"):
            setattr(by_hand, name, value)
    assert _printed_model(by_hand, X, capsys) == _printed_model(fitted, X, capsys)
