"""Time-series training: short series, ordinary series and the notices of a fit."""
import re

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
