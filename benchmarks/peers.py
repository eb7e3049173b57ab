"""Default `QUELM().fit` against the models an analyst would otherwise pick.

Each (table, model) pair runs in its own process, several times; the table
shows the median wall time of the fit alone, the median peak resident memory
of the whole process, the median resident memory of QUELM's process just
before its fit (the libraries the package imports and the table), and the
ratios of QUELM's median time to its peers':
scikit-learn's `LassoCV(cv=10)` (missing values filled with the median,
categories one-hot encoded, inside the timed pipeline) and
`HistGradientBoostingRegressor()` (categories as a native categorical column).
The processes inherit the environment as it is: every model runs in its
default configuration (on a busy shared machine OpenMP's spinning threads can
slow the boosting fit; setting OMP_WAIT_POLICY=PASSIVE there slows it on a
quiet one, so the table says which was used). Likewise OpenBLAS's idle threads
spin for a while after each threaded NumPy product; OPENBLAS_THREAD_TIMEOUT,
read when NumPy loads OpenBLAS, sets how long (results do not depend on it),
and the table says which was used.

Tables: diabetes (442 x 10, shipped with scikit-learn), a Hitters-like
263 x 19 table with a categorical column, the 10,000 x 9 piecewise table with
missing values and a category, and, with --large, 100,000 x 20.

    PYTHONPATH=src .venv/bin/python benchmarks/peers.py            # three small tables
    PYTHONPATH=src .venv/bin/python benchmarks/peers.py --large    # and 100,000 x 20
    PYTHONPATH=src .venv/bin/python benchmarks/peers.py --repeats 1 --only diabetes
    PYTHONPATH=src .venv/bin/python benchmarks/peers.py --quick    # the same
"""
import argparse
import contextlib
import io
import json
import os
import resource
import subprocess
import sys
import time
import warnings

import numpy as np
import pandas as pd

from fit import make_data

MODELS = ("QUELM", "LassoCV", "HGB")
SMALL = ("diabetes", "hitters", "piecewise")
LARGE = ("large",)


def hitters_like(seed=1):
    """263 rows: 16 skewed count columns, two two-level and one three-level
    categorical column (one of them held as the table's categorical column),
    a salary-like target that grows with experience and output."""
    rng = np.random.default_rng(seed)
    n = 263
    years = rng.integers(1, 24, size=n)
    rate = rng.gamma(2.0, 1.0, size=n)
    cols = {}
    for name, base in (("AtBat", 380), ("Hits", 100), ("HmRun", 11), ("Runs", 50),
                       ("RBI", 48), ("Walks", 38), ("PutOuts", 290), ("Assists", 110),
                       ("Errors", 8)):
        cols[name] = np.round(base * rate * rng.uniform(0.6, 1.4, size=n))
    for name, base in (("CAtBat", 380), ("CHits", 100), ("CHmRun", 11), ("CRuns", 50),
                       ("CRBI", 48), ("CWalks", 38)):
        cols[name] = np.round(base * years * rate * rng.uniform(0.8, 1.2, size=n))
    cols["Years"] = years.astype(float)
    league = rng.integers(0, 2, size=n)
    cols["NewLeague"] = np.where(rng.random(n) < 0.9, league, 1 - league).astype(float)
    cols["League"] = league.astype(float)
    X = pd.DataFrame(cols)
    X["Division"] = np.array(["E", "W", "C"])[rng.integers(0, 3, size=n)]
    salary = (50 + 30 * np.minimum(years, 8) + 0.004 * cols["CRBI"] * (years > 4)
              + 2 * cols["Hits"] / 10 + 40 * (X["Division"] == "E"))
    y = salary * rng.lognormal(0, 0.35, size=n)
    return X, pd.Series(y.to_numpy(), name="Salary")


def load(case):
    """Table `case` as (X, y, positions of its categorical columns)."""
    if case == "diabetes":
        from sklearn.datasets import load_diabetes
        X, y = load_diabetes(return_X_y=True, as_frame=True)
        return X, y, []
    if case == "hitters":
        X, y = hitters_like()
        return X, y, [X.shape[1] - 1]
    if case == "piecewise":
        X, y = make_data(10_000, 9)
        return X, y, [8]
    if case == "large":
        X, y = make_data(100_000, 20)
        return X, y, [19]
    raise ValueError(f"unknown table {case!r}")


def peer(model, X, cat):
    """A peer model and the table it is fitted on."""
    from sklearn.compose import ColumnTransformer
    from sklearn.ensemble import HistGradientBoostingRegressor
    from sklearn.impute import SimpleImputer
    from sklearn.linear_model import LassoCV
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import OneHotEncoder

    names = [X.columns[j] for j in cat]
    numeric = [c for c in X.columns if c not in names]
    if model == "LassoCV":
        prep = ColumnTransformer([("num", SimpleImputer(strategy="median"), numeric),
                                  ("cat", OneHotEncoder(handle_unknown="ignore"), names)])
        return make_pipeline(prep, LassoCV(cv=10)), X
    X = X.copy()
    for c in names:
        X[c] = X[c].astype("category")
    return HistGradientBoostingRegressor(categorical_features="from_dtype"), X


def resident_MB():
    """Resident memory of this process now, in MB (None where /proc is missing)."""
    try:
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20
    except OSError:
        return None


def run_case(case, model):
    """Fit once in this process: wall seconds of the fit, peak resident MB and
    resident MB just before the fit."""
    X, y, cat = load(case)
    if model == "QUELM":
        from quelm_free import QUELM
        est, fit_args = QUELM(), {"catvar": cat} if cat else {}
        before = resident_MB()
        start = time.perf_counter()
        with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            est.fit(X, y, **fit_args)
    else:
        est, X = peer(model, X, cat)
        before = resident_MB()
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            est.fit(X, y)
    wall = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    return {"wall_s": wall, "peak_MB": peak, "before_MB": before}


def measure(case, model, repeats):
    """Median wall time, peak memory and memory before the fit over `repeats`
    processes."""
    runs = []
    for _ in range(repeats):
        out = subprocess.run([sys.executable, __file__, "--one", case, model],
                             capture_output=True, text=True, check=True)
        runs.append(json.loads(out.stdout.strip().splitlines()[-1]))
    before = [r["before_MB"] for r in runs if r["before_MB"] is not None]
    return (float(np.median([r["wall_s"] for r in runs])),
            float(np.median([r["peak_MB"] for r in runs])),
            float(np.median(before)) if before else float("nan"))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--large", action="store_true", help="add the 100,000 x 20 table")
    parser.add_argument("--repeats", type=int, default=3, help="processes per pair (median)")
    parser.add_argument("--only", nargs="+",
                        help="tables to run (diabetes hitters piecewise large)")
    parser.add_argument("--one", nargs=2, metavar=("TABLE", "MODEL"), help=argparse.SUPPRESS)
    parser.add_argument("--quick", action="store_true", help="one process, diabetes only")
    args = parser.parse_args(argv)
    if args.quick:
        args.repeats, args.only = 1, ["diabetes"]
        # Only shows that the script runs: one OpenMP thread keeps the boosting
        # fit from spinning against whatever else the machine runs.
        os.environ["OMP_NUM_THREADS"] = "1"
    if args.one:
        print(json.dumps(run_case(*args.one)))
        return
    cases = args.only or (SMALL + LARGE if args.large else SMALL)
    print(f"median of {args.repeats} processes per pair; wall s of the fit, peak MB of the process,"
          " MB pre: QUELM's process before its fit;"
          f" {len(os.sched_getaffinity(0)) if hasattr(os, 'sched_getaffinity') else os.cpu_count()}"
          f" CPUs; OMP_WAIT_POLICY={os.environ.get('OMP_WAIT_POLICY', 'unset')};"
          f" OPENBLAS_THREAD_TIMEOUT={os.environ.get('OPENBLAS_THREAD_TIMEOUT', 'unset')}")
    print(f"{'table':<10} {'QUELM s':>8} {'MB':>6} {'MB pre':>7} {'LassoCV s':>10} {'HGB s':>8} "
          f"{'/LassoCV':>9} {'/HGB':>6}")
    for case in cases:
        times = {}
        for model in MODELS:
            times[model] = measure(case, model, args.repeats)
        q, q_mb, q_pre = times["QUELM"]
        lasso, hgb = times["LassoCV"][0], times["HGB"][0]
        print(f"{case:<10} {q:>8.2f} {q_mb:>6.0f} {q_pre:>7.0f} {lasso:>10.2f} {hgb:>8.2f} "
              f"{q / lasso:>9.1f} {q / hgb:>6.2f}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
