"""Seconds of `varImpPerm` through the engine, next to the plain reference and scikit-learn.

A depth-4 tree fitted on 20 columns (leaf models use some columns, as a
relaxed lasso leaves them); held-out tables of 1,000, 10,000 and 100,000
rows with the defaults (R=10), and 10,000 rows with R=10, B=2, U=5. Columns:
the engine path with its default threads and with one thread, the plain
reference of the tests (one `predict` per score), and scikit-learn's
`permutation_importance` (n_repeats=R, negative MSE) over the same model's
`predict`. Run with `make bench` (or `PYTHONPATH=src python benchmarks/varimp_perm.py`).
"""
import contextlib
import io
import os
import sys
import time

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.inspection import permutation_importance

from quelm_free import QUELM
from quelm_free.importance import permutation_engine
from timing import best_time, quick

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "importance"))
from permutation_reference import reference_importance  # noqa: E402

P = 20


def _data(rng, n):
    X = rng.normal(size=(n, P))
    X[rng.random(X.shape) < 0.05] = np.nan
    Z = np.nan_to_num(X)
    y = (2 * Z[:, 0] + 3 * (Z[:, 1] > 0) - 1.5 * Z[:, 2] * (Z[:, 3] > 0) + Z[:, 4:8].sum(axis=1)
         + 0.5 * rng.normal(size=n))
    return X, y


class _Plain(RegressorMixin, BaseEstimator):
    """The fitted estimator seen by scikit-learn as a fitted regressor."""

    def __init__(self, est=None):
        self.est = est

    def fit(self, X, y):
        return self

    def predict(self, X):
        return np.asarray(self.est.predict(X), dtype=float)


def _quiet(fn):
    def run():
        with contextlib.redirect_stdout(io.StringIO()):
            return fn()
    return run


def _engine_time(est, X, y, threads, repeats, **kw):
    permutation_engine.ENGINE_THREADS = threads
    try:
        return best_time(_quiet(lambda: est.varImpPerm(X, y, plot=False, **kw)), repeats)
    finally:
        permutation_engine.ENGINE_THREADS = 0


def main():
    rng = np.random.default_rng(0)
    est = QUELM(max_depth=4)
    with contextlib.redirect_stdout(io.StringIO()):
        est.fit(*_data(rng, quick(4000, 600)), CV="none", verboseCV=0)
    print(f"model depth {est.max_depth}, {P} columns, {os.cpu_count()} hardware threads, "
          f"load average {os.getloadavg()[0]:.1f}")
    print(f"{'rows':>8} {'R B U':>7} {'engine s':>9} {'1 thread s':>11} {'reference s':>12} "
          f"{'sklearn s':>10} {'ref/engine':>11}")
    for n, kw in quick(((1_000, {}), (10_000, {}), (100_000, {}), (10_000, dict(B=2, U=5))),
                       ((300, {}), (300, dict(B=2, U=5)))):
        X, y = _data(rng, n)
        repeats = 5 if n <= 10_000 and not kw else 1
        t_engine = _engine_time(est, X, y, 0, repeats, **kw)
        t_one = _engine_time(est, X, y, 1, repeats, **kw)
        t_ref = best_time(_quiet(lambda: reference_importance(est, X, y, **kw)),
                          2 if n <= 10_000 and not kw else 1)
        if kw:
            t_skl = float("nan")
        else:
            t_skl = best_time(lambda: permutation_importance(
                _Plain(est), X, y, n_repeats=10, scoring="neg_mean_squared_error",
                random_state=0), 1)
        label = f"{10} {kw.get('B', 0)} {kw.get('U', 0)}"
        print(f"{n:>8} {label:>7} {t_engine:>9.3f} {t_one:>11.3f} {t_ref:>12.3f} {t_skl:>10.3f} "
              f"{t_ref / t_engine:>11.1f}")
    # Where the time goes at 10,000 rows: the draws alone.
    n = 10_000
    shuffles = best_time(lambda: [np.random.shuffle(np.arange(n)) for _ in range(10 * P)], 5)
    print(f"{10 * P} shuffles of {n:,} row indices alone: {shuffles:.3f} s")


if __name__ == "__main__":
    start = time.perf_counter()
    main()
    print(f"total {time.perf_counter() - start:.0f} s")
