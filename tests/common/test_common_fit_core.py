"""The fit core works on records: only the estimator's own methods see the estimator."""
import contextlib
import importlib
import inspect
import io
import pkgutil
import warnings

import numpy as np
import pytest
from sklearn.model_selection import KFold

from quelm_free import QUELM
from quelm_free.cross_validation.progressive import progressive_folds
from quelm_free.cross_validation.standard import standard_fold_errors
from quelm_free.leaf import relaxed_lasso_fit
from quelm_free.tree.growth import grow_tree
from quelm_free.records import FitSettings, TrainingData

# The estimator's methods defined in these packages: thin doors that build the
# records from the estimator, call the core and write what they document.
DOORS = {
    "leaf": {"_scale_X", "_unscale_betas", "_get_trunc", "_fit_relasso", "_get_leaf_sigmas",
             "_get_topcorfeat", "_calculate_betas", "_calculate_A"},
    "tree": {"_build_tree", "_get_unique_values", "_should_skip", "_SSE_reduction_wrapper",
             "_update_best_split", "_get_best_split", "_split", "_SSE_reduction"},
    "cross_validation": {"_cv_score", "_make_smaller_tree", "_CV_result", "_CV", "_nanMatrix",
                         "_ProCV_res_out", "_ProCV_result", "_ProCV"},
}


def _functions(package):
    """(qualified name, function) of every function defined in the package's modules."""
    root = importlib.import_module(f"quelm_free.{package}")
    for info in pkgutil.iter_modules(root.__path__):
        module = importlib.import_module(f"{root.__name__}.{info.name}")
        for name, function in inspect.getmembers(module, inspect.isfunction):
            if function.__module__ == module.__name__:
                yield f"{module.__name__}.{name}", function


@pytest.mark.parametrize("package", sorted(DOORS))
def test_only_the_doors_take_the_estimator(package):
    takers, doors = set(), {}
    for qualified, function in _functions(package):
        if {"self", "est"} & set(inspect.signature(function).parameters):
            takers.add(qualified)
            doors[function.__name__] = function
    assert {q.rsplit(".", 1)[1] for q in takers} == DOORS[package], sorted(takers)
    # Each door is the method the estimator binds, with the estimator first.
    for name, function in doors.items():
        assert getattr(QUELM, name) is function, name
        assert next(iter(inspect.signature(function).parameters)) == "self", name


class _FailingRelasso:
    """A relaxed lasso whose fit fails, so every leaf fit falls back to the lasso."""

    def __init__(self, cv):
        pass

    def fit(self, X, y, TS=False):
        raise RuntimeError("relaxed lasso failed")


@pytest.fixture
def trained(two_regime_table):
    """An estimator trained to depth 1 without cross-validation, and its table."""
    X, y = two_regime_table(240, 5, 0.3)
    est = QUELM(max_depth=1)
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        est.fit(X, y, CV="none", verboseCV=0)
    assert est.Lasso is False
    data = np.column_stack([X.to_numpy(), y.to_numpy()])
    return est, data


def _grow(est, data):
    est._build_tree(data, np.arange(len(data)), data, inCV=False)


def _prune(est, data):
    est._make_smaller_tree(est.root, 0)


def _standard_folds(est, data):
    est._CV_result(2, 2, KFold(2, shuffle=True, random_state=0), [3, -1], data[:, :-1],
                   data[:, -1], data.shape[1] - 1, [0, 1], 0)


def _progressive_folds(est, data):
    est._ProCV_result(2, KFold(2, shuffle=True, random_state=0), [3, -1], data[:, :-1],
                      data[:, -1], data.shape[1] - 1, [0, 1], [0, 1], 0.1, 0.0, 0)


def _root_fit(est, data):
    X, Y = data[:, :-1], data[:, -1]
    sL, sH, ymin, ymax = est._get_leaf_sigmas(Y)
    est._fit_relasso(len(Y), X.shape[1], [3, -1], data, X, X, Y, ymin, ymax, sL, sH, np.zeros(2))


@pytest.mark.parametrize("falls_back", [False, True])
@pytest.mark.parametrize("door", [_grow, _prune, _standard_folds, _progressive_folds, _root_fit])
def test_a_lasso_fall_back_reaches_the_estimator_through_its_door(
        trained, monkeypatch, capsys, door, falls_back):
    est, data = trained
    if falls_back:
        monkeypatch.setattr(relaxed_lasso_fit, "RelaxedLassoCV2", _FailingRelasso)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        door(est, data)
    assert est.Lasso is falls_back
    assert ("fitting Lasso instead" in capsys.readouterr().out) is falls_back


def _core_runs(est, data):
    """The record-taking cores behind the doors, each on the estimator's records."""
    X, y, p = data[:, :-1], data[:, -1], data.shape[1] - 1
    settings, records = FitSettings.of(est), TrainingData.of(est)
    folds = KFold(2, shuffle=True, random_state=0)
    yield "growth", grow_tree(settings, records, est.sorted_ix_dict, data, np.arange(len(data)),
                              data, inCV=False).lasso
    yield "standard folds", standard_fold_errors(settings, records, 2, 2, folds, [3, -1], X, y, p,
                                                 [0, 1], 0).lasso
    # The second fold may be scored on a worker thread beside the first.
    yield "progressive folds", progressive_folds(settings, records, 2, folds, [3, -1], X, y, p,
                                                 [0, 1], [0, 1], 0.1, 0.0, 0).lasso


def test_the_cores_return_the_fall_back_and_leave_the_estimator_alone(trained, monkeypatch,
                                                                      capsys):
    est, data = trained
    monkeypatch.setattr(relaxed_lasso_fit, "RelaxedLassoCV2", _FailingRelasso)
    before = dict(vars(est))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        runs = dict(_core_runs(est, data))
    assert runs == {"growth": True, "standard folds": True, "progressive folds": True}
    assert vars(est).keys() == before.keys()
    assert [k for k, v in vars(est).items() if v is not before[k]] == []


def test_records_are_frozen_and_read_the_time_series_rules(trained):
    est, _ = trained
    est.TS, est.notStationary = True, True
    settings, records = FitSettings.of(est), TrainingData.of(est)
    assert settings.scaling == "none" and settings.trunc_list[0] == 100
    assert records.notStationary is True and records.stat_vals is est.stat_vals
    assert est.scaling == "robs"   # reading the records writes nothing back
    with pytest.raises(AttributeError):
        settings.max_depth = 3
    with pytest.raises(AttributeError):
        records.catvar = [0]
