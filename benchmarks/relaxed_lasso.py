"""Time RelaxedLassoCV2(cv=10).fit against its scikit-learn-based reference and LassoCV.

For n in {200, 2000, 20000} and p in {5, 20, 50}, on one seeded synthetic
problem per size, prints the best wall-clock time of a few repeats of:
- `RelaxedLassoCV2(cv=10).fit` (the engine);
- the plain reference built on scikit-learn's `lasso_path` (one path call per
  refit penalty, the full residue array), where its memory and time allow;
- scikit-learn's `LassoCV(cv=10).fit`.
Targets: at least 20 times faster than the reference at n=2000, p=20, and at
most 3 times the time of LassoCV at every size.

The engine shares the folds of a fit among the process's processors; the BLAS
of numpy and scikit-learn is held to one thread (unless the environment
already sets it), which keeps a busy machine's oversubscribed BLAS threads
from dominating the small least-squares and Gram products.

Run: PYTHONPATH=src .venv/bin/python benchmarks/relaxed_lasso.py [--quick]
"""
import os
import sys
import warnings

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402
from joblib import parallel_backend  # noqa: E402
from sklearn.linear_model import LassoCV  # noqa: E402

from quelm_free import RelaxedLassoCV2, _alpha_grid  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "relaxed_lasso"))
from rlasso_reference import reference_cv  # noqa: E402
from timing import QUICK, best_time  # noqa: E402

warnings.simplefilter("ignore")


def problem(n, p, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, p))
    X[:, 1:p // 2] += 0.6 * X[:, :p // 2 - 1]  # some correlated neighbours
    beta = np.zeros(p)
    k = max(2, p // 4)
    beta[:k] = rng.uniform(0.5, 2.0, size=k) * rng.choice([-1, 1], size=k)
    y = X @ beta + rng.normal(size=n)
    return X, y


def main():
    # The quick mode leaves out the reference's largest size and the widest tables.
    sizes = [200] if QUICK else [200, 2000, 20000]
    print(f"{'n':>6} {'p':>3} {'engine s':>9} {'LassoCV s':>10} {'ratio':>6} "
          f"{'reference s':>12} {'speed-up':>9}")
    for n in sizes:
        for p in [5] if QUICK else [5, 20, 50]:
            X, y = problem(n, p)
            repeats = 5 if n <= 2000 else 2
            engine = best_time(lambda: RelaxedLassoCV2(cv=10).fit(X, y), repeats)
            lasso = best_time(lambda: LassoCV(cv=10).fit(X, y), repeats)
            # The reference holds the full residue array (n/10 x 100 x 99 floats per
            # fold); beyond n=2000 it needs gigabytes and is not run.
            if n <= 2000:
                grid = _alpha_grid(X, y, n_alphas=100)
                ref = best_time(lambda: reference_cv(X, y, grid, 10), 1)
                ref_txt, speed = f"{ref:12.3f}", f"{ref / engine:8.1f}x"
            else:
                ref_txt, speed = f"{'-':>12}", f"{'-':>9}"
            print(f"{n:6d} {p:3d} {engine:9.4f} {lasso:10.4f} {engine / lasso:6.2f} "
                  f"{ref_txt} {speed}", flush=True)
    # The engine releases the GIL, so joblib's threading backend runs folds at once.
    n, p = sizes[-1], 50
    X, y = problem(n, p)
    with parallel_backend("threading"):
        threaded = best_time(lambda: RelaxedLassoCV2(cv=10, n_jobs=4).fit(X, y), 2)
    serial = best_time(lambda: RelaxedLassoCV2(cv=10).fit(X, y), 2)
    print(f"n={n}, p={p}: one thread {serial:.4f} s, four threads {threaded:.4f} s")


if __name__ == "__main__":
    main()
