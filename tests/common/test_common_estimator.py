import inspect

import numpy as np
import pytest

from quelm_free import QUELM, TargetEncoderWrapper


def test_new_estimator_is_untrained_with_its_defaults():
    est = QUELM()
    expected = {
        "root": None, "seed": 123, "scaling": "robs", "min_samples_split": 6, "max_depth": None,
        "stoppingR2": 0.95, "YLB_root": None, "YUB_root": None, "colnamesX": None,
        "nameY": None, "stat_vals": None, "catvar": None, "summary": {}, "trunc": 3,
        "R2_CV_Avg": None, "__version__": "2.1.4",
    }
    assert list(vars(est))[: len(expected)] == list(expected)
    assert {k: getattr(est, k) for k in expected} == expected
    assert type(est.trunc) is int
    assert list(vars(est))[-1] == "ale_wrapper"


def test_constructor_stores_arguments_and_lower_cases_scaling():
    est = QUELM(10, 3, 0.9, "MinMaxS", 7)
    assert (est.min_samples_split, est.max_depth, est.stoppingR2, est.scaling, est.seed) == (
        10, 3, 0.9, "minmaxs", 7)
    assert QUELM(scaling="NONE").scaling == "none"
    assert QUELM(max_depth=2.0, min_samples_split=1, stoppingR2=1, random_state=None).seed is None


@pytest.mark.parametrize("setting, value, error", [
    ("scaling", None, TypeError),
    ("scaling", "Other", ValueError),
    ("max_depth", "3", TypeError),
    ("max_depth", True, TypeError),
    ("max_depth", -1, ValueError),
    ("max_depth", 2.5, ValueError),
    ("max_depth", float("nan"), ValueError),
    ("min_samples_split", [6], TypeError),
    ("min_samples_split", 0, ValueError),
    ("min_samples_split", np.float64(6.5), ValueError),
    ("stoppingR2", "0.9", TypeError),
    ("stoppingR2", 0, ValueError),
    ("stoppingR2", 1.01, ValueError),
    ("stoppingR2", float("nan"), ValueError),
    ("random_state", 7.0, TypeError),
    ("random_state", np.random.RandomState(0), TypeError),
    ("random_state", -1, ValueError),
    ("random_state", 2 ** 32, ValueError),
])
def test_unusable_settings_are_refused_naming_the_setting(setting, value, error, capsys):
    with pytest.raises(error, match=setting):
        QUELM(**{setting: value})
    assert capsys.readouterr().out == ""


def test_estimators_share_nothing():
    a, b = QUELM(), QUELM()
    assert a.summary is not b.summary
    assert a.ale_wrapper is not b.ale_wrapper
    assert a.ale_wrapper.outer_quelm_instance is a and b.ale_wrapper.outer_quelm_instance is b


def test_adapter_forwards_to_the_current_silent_predictor(monkeypatch):
    est = QUELM()
    calls = []

    def fake_predict2(self, X, truncation=True):
        calls.append((X, truncation))
        return np.array([1.5, 2.5])

    monkeypatch.setattr(QUELM, "_predict2", fake_predict2)
    X = np.zeros((2, 3))
    out = est.ale_wrapper.predict(X)
    np.testing.assert_array_equal(out, [1.5, 2.5])
    assert calls == [(X, True)]


def test_adapter_passes_errors_through(monkeypatch):
    def failing(self, X, truncation=True):
        raise RuntimeError("boom")

    monkeypatch.setattr(QUELM, "_predict2", failing)
    with pytest.raises(RuntimeError, match="boom"):
        QUELM().ale_wrapper.predict(np.zeros((1, 1)))


@pytest.mark.parametrize(
    "operation, params",
    [
        (QUELM,
         "min_samples_split=6 max_depth=None stoppingR2=0.95 scaling='robs' random_state=123"),
        (QUELM._get_col_stat, "self X stat='median'"),
        (QUELM._fill_NAs, "self X"),
        (QUELM._get_X_encoded, "self x_original=None x2_original=None"),
        (QUELM._precision_round, "self number digits=3"),
        (QUELM._get_smart_time, "self secs_elapsed rnd=2"),
        (QUELM._get_leaf_ids, "self"),
        (QUELM._get_names, "self names"),
        (QUELM._non_constant_cols, "self X"),
        (QUELM._SSE, "self y y_hat"),
        (QUELM._smart_round_str, "self x decimal_places=2 threshold=100.0 "
         "scientific_threshold=1000000.0 tiny_threshold=0.001 scientific_places=2 "
         "use_compact=True"),
        (QUELM._node_info, "self tree=None parent_id=None rnd=2"),
        (QUELM._get_tree_depth, "self node=None"),
        (QUELM._QuelmRegressorWrapper, "outer_quelm_instance"),
        (QUELM._QuelmRegressorWrapper.predict, "self X_df"),
        (TargetEncoderWrapper, "cat_cols"),
        (TargetEncoderWrapper.fit, "self X_train y_train"),
        (TargetEncoderWrapper.transform, "self X"),
    ],
)
def test_signatures_take_every_parameter_by_position_or_keyword(operation, params):
    signature = inspect.signature(operation)
    shown = " ".join(
        name if p.default is inspect.Parameter.empty else f"{name}={p.default!r}"
        for name, p in signature.parameters.items())
    assert shown == params
    assert {p.kind for p in signature.parameters.values()} == {
        inspect.Parameter.POSITIONAL_OR_KEYWORD}
