"""Time the engine's column rules against the generic NumPy/pandas paths.

Run with `make bench` (or `PYTHONPATH=src python benchmarks/column_rules.py`).
"""
import timeit

import numpy as np
import pandas as pd

from quelm_free import QUELM
from timing import quick

rng = np.random.default_rng(0)
est = QUELM()
est.catvar = [1]
for n, p in quick([(50, 10), (1000, 20), (100000, 30)], [(50, 10)]):
    X = rng.normal(size=(n, p))
    X[:, 3] = 1.0
    X[rng.random(X.shape) < 0.1] = np.nan
    est.stat_vals = np.zeros(p - 1)
    frame = pd.DataFrame(X)
    reps = quick(max(3, 200000 // (n * p)), 1)
    rows = [
        ("non-constant columns, engine", lambda: est._non_constant_cols(X)),
        ("non-constant columns, object path", lambda: est._non_constant_cols(X.astype(object))),
        ("fill, engine", lambda: est._fill_NAs(X)),
        ("fill, DataFrame path", lambda: est._fill_NAs(frame)),
    ]
    print(f"n={n}, p={p}")
    for label, fn in rows:
        secs = min(timeit.repeat(fn, number=reps, repeat=3)) / reps
        print(f"  {label:36s} {secs * 1e6:12.1f} us")
