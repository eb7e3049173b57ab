"""Training as one transaction: a refit equals a fresh fit, and a fit that is
refused or interrupted leaves the estimator exactly as it was."""
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_diabetes

import quelm_free
from quelm_free import QUELM

TIMES = re.compile(r"\d+(\.\d+)? (seconds|minutes|hours)|~\d+")


def _diabetes():
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    return X.iloc[:300], y.iloc[:300]


def _regimes(n=600, seed=2):
    rng = np.random.default_rng(seed)
    X = pd.DataFrame(rng.normal(size=(n, 3)), columns=["a", "b", "c"])
    y = np.where(X["a"] > 0, 3 + 2 * X["b"], -1 - X["c"]) + rng.normal(0, 0.2, n)
    return X, pd.Series(y, name="y")


def _series(n=300, seed=4):
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    X = pd.DataFrame({"t": t, "u": rng.normal(size=n)})
    return X, pd.Series(0.05 * t + 0.3 * X["u"] + rng.normal(0, 0.1, n), name="y")


def _noise(n=150, seed=3):
    # Heavy-tailed features and a target they barely move: cross-validation
    # switches leaf-mean averaging (gamma 0.1) and global truncation on.
    rng = np.random.default_rng(seed)
    X = pd.DataFrame(rng.standard_t(2, size=(n, 2)), columns=["a", "b"])
    return X, pd.Series(rng.normal(0, 1, n) + 0.1 * X["b"], name="y")


def _comparable(value):
    """A value as the comparison reads it: exact bytes for arrays and tables,
    the type's name for objects without value semantics (trees, scalers)."""
    if isinstance(value, np.ndarray):
        return ("array", value.dtype.str, value.shape, value.tobytes())
    if isinstance(value, (pd.DataFrame, pd.Series)):
        return ("pandas", repr(value.axes), value.to_numpy().tobytes()
                if value.to_numpy().dtype != object else repr(value.to_numpy().tolist()))
    if isinstance(value, pd.Index):
        return ("index", list(value))
    if isinstance(value, float) and np.isnan(value):
        return ("nan",)
    if isinstance(value, (int, float, str, bool, np.generic, type(None))):
        return value
    if isinstance(value, (list, tuple)):
        return [_comparable(v) for v in value]
    if isinstance(value, dict):
        return {k: _comparable(v) for k, v in value.items()}
    return type(value).__name__


def public_state(model):
    """Every public attribute of the estimator, compared by value."""
    names = {name for name in vars(model) if not name.startswith("_")}
    names |= {"max_depth", "min_samples_split", "scaling"}
    names -= {"ale_wrapper", "CV_tot_minutes"}  # a wrapper object; a wall-clock time
    return {name: _comparable(getattr(model, name)) for name in sorted(names)}


def reports(model, capsys, rows):
    capsys.readouterr()
    model.print_model()
    model.show_leaf_coefficients()
    printed = capsys.readouterr().out
    return printed, np.asarray(model.predict(rows)).tobytes()


def fitted_output(model, X, y, capsys, **fit_kwargs):
    capsys.readouterr()
    model.fit(X, y, **fit_kwargs)
    return TIMES.sub("<time>", capsys.readouterr().out)


@pytest.mark.parametrize("make_b, init, fit_kwargs", [
    (_regimes, {}, {}),
    (_regimes, {}, {"CV": "standard"}),
    (_regimes, {"max_depth": 2}, {"CV": "none"}),
    (_series, {}, {"TS": True}),
    (_noise, {}, {}),
], ids=["progressive", "standard", "depth 2 without CV", "time series", "gamma and truncGlobal"])
def test_a_refit_equals_a_fresh_fit(make_b, init, fit_kwargs, capsys):
    X_a, y_a = _diabetes()
    X_b, y_b = make_b()
    fresh = QUELM(**init)
    fresh_out = fitted_output(fresh, X_b, y_b, capsys, **fit_kwargs)
    refitted = QUELM(**init)
    fitted_output(refitted, X_a, y_a, capsys, **fit_kwargs)
    refit_out = fitted_output(refitted, X_b, y_b, capsys, **fit_kwargs)

    # Line by line: a fold scored on a second thread may print its leaf
    # notices before or after the first fold's progress line.
    assert sorted(refit_out.splitlines()) == sorted(fresh_out.splitlines())
    assert public_state(refitted) == public_state(fresh)
    assert reports(refitted, capsys, X_b) == reports(fresh, capsys, X_b)
    if make_b is _noise:
        assert fresh.gamma == 0.1 and fresh.truncGlobal


def test_settled_settings_read_as_trained_and_the_caller_keeps_its_own(capsys):
    X, y = _regimes(240)
    est = QUELM(min_samples_split=2)
    est.fit(X, y, CV="none")
    assert est.max_depth == 2 and est.min_samples_split == 2 * 3 + 3
    # A setting assigned between fits is what the next fit starts from.
    est.max_depth = 1
    assert est.max_depth == 1
    est.scaling = "StdS"  # the constructor takes any letter case, and so does a fit
    est.fit(X, y, CV="none")
    assert est.max_depth == 1 and est.tree_depth == 1 and est.scaling == "stds"
    fresh = QUELM(min_samples_split=2, max_depth=1, scaling="StdS")
    fresh.fit(X, y, CV="none")
    assert public_state(est) == public_state(fresh)


class _Interrupt(KeyboardInterrupt):
    pass


def _interrupt_in_a_fold(monkeypatch, after=2):
    """Make the split search raise on its `after`-th call, inside a fold's tree."""
    real = quelm_free._engine.find_best_split
    calls = []

    def interrupted(*args, **kwargs):
        calls.append(1)
        if len(calls) == after:
            raise _Interrupt()
        return real(*args, **kwargs)

    monkeypatch.setattr(quelm_free._engine, "find_best_split", interrupted)
    return calls


def _refused_argument(model, X, y):
    with pytest.raises(ValueError, match="n_folds"):
        model.fit(X, y, n_folds="10")


def _refused_table(model, X, y):
    with pytest.raises(ValueError, match="Constant columns"):
        model.fit(X.assign(k=1.0), y, CV="none", y_LB=0, y_UB=100)


def _refused_categories(model, X, y):
    with pytest.raises(ValueError, match="catvar"):
        model.fit(X, y, catvar=[7])


def _interrupted(model, X, y, monkeypatch):
    calls = _interrupt_in_a_fold(monkeypatch)
    with pytest.raises(_Interrupt):
        model.fit(X, y)
    assert len(calls) >= 2
    monkeypatch.undo()


@pytest.mark.parametrize("fitted", [True, False], ids=["fitted", "unfitted"])
@pytest.mark.parametrize("failing_fit", ["argument", "table", "catvar", "interrupt"])
def test_a_fit_that_does_not_finish_changes_nothing(fitted, failing_fit, capsys, monkeypatch):
    X, y = _regimes(400)
    model = QUELM()
    if fitted:
        model.fit(X, y)
        before_reports = reports(model, capsys, X.head(20))
    before = public_state(model)
    if failing_fit == "interrupt":
        _interrupted(model, X, y, monkeypatch)
    else:
        {"argument": _refused_argument, "table": _refused_table,
         "catvar": _refused_categories}[failing_fit](model, X, y)
        assert capsys.readouterr().out == ""
    assert public_state(model) == before
    if fitted:
        assert reports(model, capsys, X.head(20)) == before_reports
        # The model still explains its own rows (a half-written refit once
        # left it with the refused table's width).
        model.explain(X.iloc[0], mode="summary")
    else:
        assert model.root is None and model.colnamesX is None
        assert not hasattr(model, "modelR2")
