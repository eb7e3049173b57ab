"""Marginal importance on a fitted 10,000 x 20 model: target row only against the full matrix.

`varImpMarg(plot=False)` computes only the target's row of the training
correlations; the reference runs the same steps through
``data_train.corr(method)`` and reads that row. Both are timed side by side
on a depth-2 tree (Kendall's tau) and on a depth-0 model (Pearson's rho).
Run with `make bench` (or `PYTHONPATH=src python benchmarks/marginal_importance.py`).
"""
import contextlib
import io

import numpy as np
import pandas as pd

from quelm_free import QUELM
from quelm_free.importance.correlations import _correlation_method, _training_data
from quelm_free.importance.marginal import _marginal_table
from timing import best_time, quick

N, P = quick(10_000, 500), 20


def _data(rng):
    X = pd.DataFrame(rng.normal(size=(N, P - 2)), columns=[f"f{i}" for i in range(P - 2)])
    X["flag"] = rng.integers(0, 2, N).astype(float)
    X["cat"] = rng.choice(["a", "b", "c"], N)
    X.loc[rng.random(N) < 0.05, "f0"] = np.nan
    y = 2 * X["f1"] + X["flag"] + (X["cat"] == "a") + rng.normal(size=N)
    return X, y


def _full_matrix(model):
    method, _ = _correlation_method(model)
    data_train = _training_data(model)
    corsvsY = data_train.corr(method).iloc[-1, :-1]
    return _marginal_table(corsvsY, model.colnamesX).round(2)


def main():
    rng = np.random.default_rng(0)
    X, y = _data(rng)
    print(f"{'model':>18} {'target row s':>13} {'full matrix s':>14} {'speed-up':>9}")
    for depth, name in ((2, "tree (Kendall)"), (0, "depth 0 (Pearson)")):
        model = QUELM(max_depth=depth)
        with contextlib.redirect_stdout(io.StringIO()):
            model.fit(X.copy(), y.copy(), catvar=[P - 1], CV="none", verboseCV=0)
        fast = model.varImpMarg(plot=False)
        slow = _full_matrix(model)
        assert fast.equals(slow) or np.allclose(fast, slow, equal_nan=True)
        t_fast = best_time(lambda: model.varImpMarg(plot=False), 5)
        t_slow = best_time(lambda: _full_matrix(model), 3)
        print(f"{name:>18} {t_fast:>13.4f} {t_slow:>14.4f} {t_slow / t_fast:>8.1f}x")


if __name__ == "__main__":
    main()
