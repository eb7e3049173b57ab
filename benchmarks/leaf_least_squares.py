"""Least squares with an intercept: engine kernel against numpy's lstsq, per call."""
import time

import numpy as np

from quelm_free import _engine
from timing import quick


def _per_call(fn, reps):
    start = time.perf_counter()
    for _ in range(reps):
        fn()
    return (time.perf_counter() - start) / reps


def _numpy_solve(X, y):
    A = np.empty((X.shape[0], X.shape[1] + 1))
    A[:, 0] = 1.0
    A[:, 1:] = X
    return np.linalg.lstsq(A, y, rcond=None)


def main():
    rng = np.random.default_rng(0)
    print(f"{'rows':>7} {'cols':>5} {'engine us':>10} {'numpy us':>10}")
    for n, p in quick([(10, 3), (50, 5), (200, 5), (2000, 10), (20000, 20)], [(50, 5)]):
        X = rng.normal(size=(n, p))
        y = rng.normal(size=n)
        reps = quick(max(5, 50000 // n), 1)
        t_engine = _per_call(lambda: _engine.lstsq_intercept(X, y), reps)
        t_numpy = _per_call(lambda: _numpy_solve(X, y), reps)
        print(f"{n:>7} {p:>5} {t_engine * 1e6:>10.1f} {t_numpy * 1e6:>10.1f}")


if __name__ == "__main__":
    main()
