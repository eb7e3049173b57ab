"""Cross-validated R² of time-series fits under candidate scales of a
target-encoded column whose fit leaves the columns unscaled.

Time-series mode fits a target it judges non-stationary with its columns
unscaled (scaling "none"). A target-encoded column holds values in the
target's units: left as it is, its weight in the lasso penalty moves with
them. Each candidate below is the divisor of such a column in every leaf fit
(`quelm_free.leaf.scaling._unscaled_encoded_scale`), and the table prints the
cross-validated R² (``R2_CV_Avg``) of the default fit,
`QUELM().fit(X, y, catvar=..., TS=True)`:

- unit: no division, which does not move with the target's units;
- robust: the spread the robust scaler gives an encoded column (interquartile
  range; where the quartiles agree, the 10th-90th percentile range; where
  that is zero too, the range) in the leaf's rows;
- idr: the 10th-90th percentile range, or the range where that is zero;
- range: max - min in the leaf's rows;
- sd: the column's standard deviation in the leaf's rows;
- y_sd: the standard deviation of the leaf's target (the library's rule);
- y_root: the standard deviation of the whole table's target.

Tables: the hourly bike-share-like series of encoded_scale.py with a growing
network (500 riders an hour added over the year, judged non-stationary;
seeds 7, 8 and 9), and a 600-row trending series with a three-level weather
column (seed 5, and 6 and 7 as "weather6" and "weather7"). Each (table,
candidate) pair runs in its own process; a last column gives the R² of the
library's rule with the target x 1e-3 (it must equal the y_sd column: the
rule does not depend on the target's units).

    PYTHONPATH=src .venv/bin/python benchmarks/unscaled_encoded.py
    PYTHONPATH=src .venv/bin/python benchmarks/unscaled_encoded.py --quick   # one tiny table
"""
import argparse
import contextlib
import io
import json
import subprocess
import sys
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd

from encoded_scale import bikeshare_like
from timing import QUICK

CANDIDATES = ("unit", "robust", "idr", "range", "sd", "y_sd", "y_root")
TABLES = ("bikeshare7", "bikeshare8", "bikeshare9", "weather", "weather6", "weather7")


def weather_trend(n=600, seed=5):
    """A trend, a temperature whose effect bends at 0 and a weather column
    (clear in three rows of four) that lowers the target."""
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    X = pd.DataFrame({"t": t, "temp": rng.normal(size=n),
                      "weather": rng.choice(["clear", "mist", "rain"], n, p=[.75, .17, .08])})
    y = (0.02 * t + np.where(X.temp > 0, 2 * X.temp, -0.5 * X.temp)
         + X.weather.map({"clear": 0, "mist": -1, "rain": -4}) + rng.normal(0, .5, n))
    return X, pd.Series(y, name="y"), [2]


def load(table):
    """Table `table` as (X, y, categorical positions)."""
    if table.startswith("bikeshare"):
        return bikeshare_like(seed=int(table[len("bikeshare"):]), growth=500)
    if table == "tiny":
        return weather_trend(n=150)
    return weather_trend(seed=int(table[len("weather"):] or 5))


def run(table, candidate, unit=1.0):
    """Cross-validated R² of a default time-series fit of `table` with the
    `candidate` divisor, the target in `unit`s."""
    from quelm_free import QUELM
    from quelm_free.leaf import scaling

    X, y, cat = load(table)
    y = y * unit
    library = scaling._unscaled_encoded_scale
    rules = {
        "unit": lambda columns, Y: np.ones(columns.shape[1]),
        "robust": lambda columns, Y: scaling._robust_scale(
            *np.percentile(columns, [25, 75], axis=0), columns, np.arange(columns.shape[1])),
        "idr": lambda columns, Y: scaling._encoded_scale(columns),
        "range": lambda columns, Y: np.ptp(columns, axis=0),
        "sd": lambda columns, Y: np.std(columns, axis=0),
        "y_sd": library,
        "y_root": lambda columns, Y: np.full(columns.shape[1], np.std(y)),
    }

    def rule(columns, Y):
        scale = rules[candidate](columns, Y)
        # a column constant in these rows: the library's divisor (the fit drops it)
        return np.where(scale > 0, scale, library(columns, Y))

    scaling._unscaled_encoded_scale = rule
    model = QUELM()
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model.fit(X, y, catvar=cat, TS=True)
    return {"R2": float(model.R2_CV_Avg), "depth": int(model.max_depth),
            "scaling": model.scaling}


def _in_process(table, candidate, unit=1.0):
    out = subprocess.run([sys.executable, __file__, "--one", table, candidate, str(unit)],
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", nargs="+", help=f"tables to run ({' '.join(TABLES)})")
    parser.add_argument("--jobs", type=int, default=2, help="processes at once")
    parser.add_argument("--one", nargs=3, metavar=("TABLE", "CANDIDATE", "UNIT"),
                        help=argparse.SUPPRESS)
    parser.add_argument("--quick", action="store_true", help="one tiny table")
    args = parser.parse_args(argv)
    if args.one:
        table, candidate, unit = args.one
        print(json.dumps(run(table, candidate, float(unit))))
        return
    tables = ["tiny"] if QUICK else args.only or list(TABLES)
    jobs = [(t, c, 1.0) for t in tables for c in CANDIDATES] + [(t, "y_sd", 1e-3)
                                                                 for t in tables]
    with ThreadPoolExecutor(args.jobs) as pool:
        results = dict(zip(jobs, pool.map(lambda job: _in_process(*job), jobs)))
    print("cross-validated R² of the default time-series fit (depth chosen, scaling used)")
    print(f"{'table':<11}" + "".join(f"{c:>18}" for c in CANDIDATES) + f"{'y_sd, y/1e3':>18}")
    for t in tables:
        cells = [results[t, c, 1.0] for c in CANDIDATES] + [results[t, "y_sd", 1e-3]]
        print(f"{t:<11}" + "".join(f"{r['R2']:>9.4f} d{r['depth']} {r['scaling']:<5}"
                                   for r in cells), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
