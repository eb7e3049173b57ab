"""Time-series training: short series, ordinary series and the notices of a fit."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM
from quelm_free.leaf import relaxed_lasso_fit


@pytest.mark.parametrize("n", [4, 5, 6])
def test_root_elastic_net_on_a_short_series(capsys, n):
    rng = np.random.default_rng(4)
    X = pd.DataFrame(rng.normal(size=(n, 6)), columns=[f"x{j}" for j in range(6)])
    y = pd.Series(np.linspace(1.0, 3.0, n) + rng.normal(scale=0.1, size=n), name="y")
    est = QUELM()
    est.fit(X, y, TS=True)
    out = capsys.readouterr().out
    folds = min(n - 1, 5)
    assert f"   ℹ️ L1 ratio chosen by {folds}-fold cv: " in out
    assert est.max_depth == 0 and est.ElasticNet
    pred = np.asarray(est.predict(X), dtype=float)
    assert pred.shape == (n,) and np.isfinite(pred).all()


def _trend(n=300):
    rng = np.random.default_rng(0)
    X = pd.DataFrame({"t": np.arange(n, dtype=float), "u": rng.normal(size=n)})
    y = pd.Series(0.5 * np.arange(n) + rng.normal(size=n) + 2 * X["u"])
    return X, y, [np.ones(n, dtype=bool)]


def _two_regimes(n=300):
    # Stationary: no trend, two regimes by the sign of `a`.
    rng = np.random.default_rng(1)
    X = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n)})
    y = pd.Series(np.where(X["a"] > 0, 1 + 2 * X["b"], -1 - X["b"]) + rng.normal(0, 0.3, n))
    return X, y, [X["a"].to_numpy() > 0, X["a"].to_numpy() <= 0]


def _generating_model_r2(X, y, parts):
    """In-sample R² of least squares fitted in each part of the generating model."""
    Y = y.to_numpy()
    sse = 0.0
    for rows in parts:
        A = np.column_stack([np.ones(rows.sum()), X.to_numpy()[rows]])
        betas = np.linalg.lstsq(A, Y[rows], rcond=None)[0]
        sse += np.sum((Y[rows] - A @ betas) ** 2)
    return 1 - sse / np.sum((Y - Y.mean()) ** 2)


@pytest.mark.parametrize("table", [_trend, _two_regimes])
@pytest.mark.parametrize("init, fit_kwargs", [({}, {}), ({"max_depth": 4}, {"CV": "none"})])
def test_ordinary_series_fit_without_failure_notice(capsys, table, init, fit_kwargs):
    # Leaves of a few rows are routine in a series: their forward folds fit them.
    X, y, parts = table()
    est = QUELM(**init)
    est.fit(X, y, TS=True, **fit_kwargs)
    assert "Unidentified error" not in capsys.readouterr().out
    # The fit reaches what least squares gets from the generating model's parts.
    assert est.modelR2 >= _generating_model_r2(X, y, parts) - 1e-3


def test_leaf_failure_during_cross_validation_is_named_on_lines_of_its_own(monkeypatch, capsys):
    class Failing:
        def __init__(self, cv):
            pass

        def fit(self, X, y, TS=False):
            raise FloatingPointError("overflow in the path")

    monkeypatch.setattr(relaxed_lasso_fit, "RelaxedLassoCV2", Failing)
    X, y, _ = _two_regimes()
    QUELM().fit(X, y, TS=True)
    out = capsys.readouterr().out
    notice = ("Unidentified error occurred while fitting Relaxed Lasso and related computations, "
              "fitting Lasso instead.\nFloatingPointError: overflow in the path\n")
    # Some notices come while the progress line is shown: they end it and
    # start on a line of their own; nothing but the next progress line
    # overwrites it.
    assert "%\r\n" + notice in out
    assert re.findall(r"\r(?!\n|    Progress: \[)", out) == []
    assert out.count(notice) == out.count("Unidentified error")


def _series_rows(target):
    X = pd.DataFrame({"x": [0.3, -1.2, 0.8, 0.1, 1.5, -0.4, 0.9, -2.0][:len(target)]})
    return X, pd.Series(target, dtype=float)


def _too_few_rows(n):
    return ("At least 4 rows with a target are needed to train in time-series mode (TS=True), "
            f"whose stationarity tests of the target need them; got {n}.")


@pytest.mark.parametrize("target, init, fit_kwargs, message", [
    ([1.0, 2.0], {}, {}, _too_few_rows(2)),
    ([1.0, 2.5, 2.9], {}, {"CV": "none"}, _too_few_rows(3)),
    # The row minimum holds for a constant target too, which the tests skip.
    ([2.0, 2.0, 2.0], {}, {"CV": "standard"}, _too_few_rows(3)),
    # Rows count once their target is known; the row minimum comes before the depth rules.
    ([1.0, np.nan, 2.5, 2.9], {"max_depth": 3}, {"CV": "none"}, _too_few_rows(3)),
    # Eight depths would ask for eight forward splits of eight rows; the depth
    # rule, which refuses far shorter lists on so few rows, speaks first.
    ([1.0, 2.5, 2.9, 4.2, 3.1, 5.0, 6.2, 5.8], {}, {"depth_list": list(range(8))},
     "At least one depth value will not be used. Make sure np.floor(n / (2**np.max("
     "depth_list))) > (p + 1). Here n = 8, p = 1 and the largest depth is 7: "
     "np.floor(8 / 2**7) = 0, not above 2."),
])
def test_short_series_are_refused_before_anything_prints(capsys, target, init, fit_kwargs,
                                                         message):
    X, y = _series_rows(target)
    est = QUELM(**init)
    with pytest.raises(ValueError) as refused:
        est.fit(X, y, TS=True, **fit_kwargs)
    assert str(refused.value) == message
    assert capsys.readouterr().out == ""
    assert not hasattr(est, "_model")


@pytest.mark.parametrize("CV", ["Pro", "standard", "none"])
@pytest.mark.parametrize("target, non_stationary", [
    ([1.0, 2.5, 2.9, 4.2], False),
    ([2.0, 7.0, 4.0, 10.0], True),
    # KPSS's automatic lag count is undefined here (a long-run variance of 0).
    ([0.0, 2.0, 1.0, 1.0], False),
])
def test_the_shortest_series_fits(capsys, CV, target, non_stationary):
    X, y = _series_rows(target)
    est = QUELM()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        est.fit(X, y, TS=True, CV=CV)
        pred = np.asarray(est.predict(X), dtype=float)
    out = capsys.readouterr().out
    assert "~ Time Series mode engaged (beta)\n" in out
    assert est.notStationary is non_stationary
    assert est.scaling == ("none" if non_stationary else "robs")
    assert pred.shape == (4,) and np.isfinite(pred).all()


def _line(n, slope, offset=0.0, unit=1.0):
    return (slope * np.arange(n) + offset) * unit


def _noisy(target, scale, seed):
    return target + np.random.default_rng(seed).normal(0, scale, len(target))


@pytest.mark.parametrize("target, non_stationary", [
    # Straight lines, on which the tests' regressions fit exactly and their
    # p-values are rounding noise: a trend at every length, slope and unit.
    pytest.param(_line(4, 2, 1), True, id="line-4"),
    pytest.param(_line(25, 2, 1), True, id="line-25"),
    pytest.param(_line(200, 2, 1), True, id="line-200"),
    pytest.param(_line(2000, 2, 1), True, id="line-2000"),
    pytest.param(_line(200, -2, 1), True, id="falling-200"),
    pytest.param(_line(50, 1e-9, 1), True, id="tiny-slope-50"),
    pytest.param(_line(2000, 1e9), True, id="huge-slope-2000"),
    pytest.param(_line(200, 1, 1e12), True, id="large-offset-200"),
    pytest.param(_line(25, 2, 1, unit=1e-30), True, id="small-units-25"),
    pytest.param(2 * np.arange(200) + 1, True, id="integers-200"),
    # A running sum drifts from its line by rounding at each step.
    pytest.param(np.cumsum(np.full(2000, 0.1)), True, id="running-sum-2000"),
    # A hair off a line, far above rounding: the tests decide (on 4 rows
    # KPSS never rejects).
    pytest.param(_line(4, 2, 1) + [0.0, 1e-9, -1e-9, 0.0], False, id="near-line-4"),
    pytest.param(_noisy(_line(200, 2, 1), 1.0, 0), True, id="noisy-trend-200"),
    pytest.param(_noisy(_line(200, 0.001), 1.0, 0), False, id="weak-trend-200"),
    # Alternating signs: the ADF regression fits it exactly too.
    pytest.param((-1.0) ** np.arange(50), False, id="alternating-50"),
])
def test_stationarity_verdict_of_linear_and_near_linear_targets(capsys, target, non_stationary):
    n = len(target)
    X = pd.DataFrame({"x": np.random.default_rng(n).normal(size=n)})
    est = QUELM()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        est.fit(X, pd.Series(target), TS=True)
    out = capsys.readouterr().out
    assert est.notStationary is non_stationary
    assert ("Series is NOT stationary. Extrapolation enabled.\n" in out) is non_stationary


def test_progressive_cross_validation_takes_one_depth_fewer_than_rows():
    X, y = _series_rows([1.0, 2.5, 2.9, 4.2, 3.1, 5.0])
    est = QUELM()
    est.fit(X, y, TS=True, verboseCV=0)
    dataset = np.column_stack([X.to_numpy(), y.to_numpy()])
    assert est._ProCV(dataset, [3], depth_list=[0, 1, 2, 3, 4], verbose=0) in range(5)
    with pytest.raises(ValueError, match="the longest list that works holds 5 depths"):
        est._ProCV(dataset, [3], depth_list=[0, 1, 2, 3, 4, 5], verbose=0)
