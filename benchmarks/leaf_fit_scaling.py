"""How the cost of one leaf fit grows with its rows, against n log n.

A depth-0 fit (`QUELM(max_depth=0)`) of the 20-column table of `fit.py` is
one leaf fit on every row: the cross-validated relaxed lasso with its
least-squares baselines. Each size runs in its own process, several times;
the leaf phase's median time at each size is compared with n log n, the
growth a sort-bound fit cannot beat:

    ratio = (t(n_big) / t(n_small)) / (n_big log n_big / (n_small log n_small))

A ratio at or below 1.3 says the leaf fit scales within 1.3 x of n log n.

    PYTHONPATH=src .venv/bin/python benchmarks/leaf_fit_scaling.py [repeats | --quick]
"""
import contextlib
import io
import json
import math
import subprocess
import sys
import time

import numpy as np

from fit import PhaseClock, make_data
from timing import QUICK, quick

SIZES = quick((10_000, 100_000), (500, 2_000))
P = 20


def run_one(n):
    from quelm_free import QUELM

    X, y = make_data(n, P)
    est = QUELM(max_depth=0)
    clock = PhaseClock()
    with clock.timing(QUELM), contextlib.redirect_stdout(io.StringIO()):
        start = time.perf_counter()
        est.fit(X, y, catvar=[P - 1])
        wall = time.perf_counter() - start
    return {"wall_s": wall, "leaf_s": clock.totals["leaf fits"]}


def main(argv):
    if argv and argv[0] == "--one":
        print(json.dumps(run_one(int(argv[1]))))
        return
    repeats = 1 if QUICK else int(argv[0]) if argv else 3
    leaf = {}
    print(f"{'rows':>8} {'leaf fit s':>11} {'fit s':>8}   (median of {repeats} processes)")
    for n in SIZES:
        runs = []
        for _ in range(repeats):
            out = subprocess.run([sys.executable, __file__, "--one", str(n)], capture_output=True,
                                 text=True, check=True)
            runs.append(json.loads(out.stdout.strip().splitlines()[-1]))
        leaf[n] = float(np.median([r["leaf_s"] for r in runs]))
        wall = float(np.median([r["wall_s"] for r in runs]))
        print(f"{n:>8} {leaf[n]:>11.3f} {wall:>8.3f}", flush=True)
    small, big = SIZES
    nlogn = (big * math.log(big)) / (small * math.log(small))
    ratio = (leaf[big] / leaf[small]) / nlogn
    print(f"leaf fit time grew {leaf[big] / leaf[small]:.1f} x, n log n {nlogn:.1f} x: "
          f"ratio {ratio:.2f} (target <= 1.3)")


if __name__ == "__main__":
    main(sys.argv[1:])
