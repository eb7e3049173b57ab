"""Wall time and peak memory of a default fit, split by phase, and of a depth-0 fit.

Synthetic data with a known piecewise-linear truth, about 5% missing values in
two numeric columns and one categorical column. Each size runs in its own
process so that its peak resident memory is its own.

    PYTHONPATH=src .venv/bin/python benchmarks/fit.py            # full grid
    PYTHONPATH=src .venv/bin/python benchmarks/fit.py 10000 5    # one size
    PYTHONPATH=src .venv/bin/python benchmarks/fit.py 10000 5 depth0   # one size, depth 0
    PYTHONPATH=src .venv/bin/python benchmarks/fit.py --quick    # one tiny size

"peak MB" is the process's peak resident memory; "fit MB" is how far the fit
took it above the resident memory after `import quelm_free`, the table
included (the memory a fit needs).

Phases are exclusive wall times: a phase nested in another (leaf fits inside
tree growing, say) is charged to the inner one only. "cv python" is the
Python of the cross-validation drivers and fold loops; "python" is the rest of
the fit: input checks, encoding, the final tree's Python and the report.
"""
import contextlib
import importlib
import io
import json
import resource
import subprocess
import sys
import time

import numpy as np
import pandas as pd

from timing import quick

SIZES = quick([(1_000, 5), (1_000, 20), (10_000, 5), (10_000, 20), (100_000, 5), (100_000, 20),
               (1_000_000, 20)],
              [(500, 5)])
# Sizes also fitted at depth 0 without cross-validation of the depth
# (`QUELM(max_depth=0)`, `CV="none"`): one relaxed lasso with its folds.
DEPTH0_SIZES = quick([(100_000, 20)], [(500, 5)])
# Estimator methods, or "module:function" for the functions the fit core
# calls directly.
PHASES = {
    "split search": ("_get_best_split", "quelm_free.tree.growth:search_best_split"),
    "leaf fits": ("_fit_relasso", "quelm_free.leaf.pipeline:fit_relasso"),
    "prediction": ("_predict2", "_make_prediction", "_make_prediction2",
                   "quelm_free.cross_validation.fold_core:predict_tree_of"),
    # Python of the cross-validation drivers and fold loops, their inner calls
    # to the three phases above excluded.
    "cv python": ("_ProCV", "_CV"),
}


def make_data(n, p, seed=0):
    """n rows, p columns: p - 1 numeric and one categorical with five levels."""
    rng = np.random.default_rng(seed)
    X = pd.DataFrame(rng.uniform(0, 1, size=(n, p - 1)), columns=[f"x{j}" for j in range(p - 1)])
    levels = np.array(["a", "b", "c", "d", "e"])
    cat = rng.integers(0, 5, size=n)
    X["group"] = levels[cat]
    x0, x1, x2 = X["x0"].to_numpy(), X["x1"].to_numpy(), X["x2"].to_numpy()
    left = x0 <= 0.5
    y = np.where(left, 2 + 3 * x1 - 2 * x2, -1 + x1 + 4 * x2)
    y = y + np.where(x1 > 0.6, 1.5 * x2, 0.0) + 0.4 * cat + rng.normal(0, 0.3, size=n)
    for col in ("x1", "x3"):
        X.loc[rng.random(n) < 0.05, col] = np.nan
    return X, pd.Series(y, name="y")


class PhaseClock:
    """Exclusive wall time of estimator methods and fit-core functions.

    The methods are wrapped on the class (the functions on their module) for
    the duration of a `with` block and put back after it, so every estimator
    the fit works with is timed.
    """

    def __init__(self):
        self.totals = {name: 0.0 for name in PHASES}
        self.stack = []

    @contextlib.contextmanager
    def timing(self, cls):
        saved = []
        try:
            for phase, methods in PHASES.items():
                for method in methods:
                    owner = cls
                    if ":" in method:
                        module, method = method.split(":")
                        owner = importlib.import_module(module)
                    if hasattr(owner, method):
                        saved.append((owner, method, vars(owner).get(method)))
                        setattr(owner, method, self._timed(phase, getattr(owner, method)))
            yield self
        finally:
            for owner, method, original in reversed(saved):
                if original is None:
                    delattr(owner, method)
                else:
                    setattr(owner, method, original)

    def _timed(self, phase, func):
        def timed(*args, **kwargs):
            now = time.perf_counter()
            if self.stack:
                outer, started = self.stack[-1]
                self.totals[outer] += now - started
            self.stack.append([phase, now])
            try:
                return func(*args, **kwargs)
            finally:
                end = time.perf_counter()
                _, started = self.stack.pop()
                self.totals[phase] += end - started
                if self.stack:
                    self.stack[-1][1] = end

        return timed


def _resident_MB():
    """Resident memory of this process now, in MB (Linux; None elsewhere)."""
    try:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * resource.getpagesize() / 2**20
    except OSError:
        return None


def run_one(n, p, depth0=False):
    from quelm_free import QUELM

    imported = _resident_MB()
    X, y = make_data(n, p)
    est = QUELM(max_depth=0) if depth0 else QUELM()
    how = {"CV": "none"} if depth0 else {}
    clock = PhaseClock()
    report = io.StringIO()
    with clock.timing(QUELM), contextlib.redirect_stdout(report):
        start = time.perf_counter()
        est.fit(X, y, catvar=[p - 1], **how)
        wall = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    phases = {name: round(secs, 2) for name, secs in clock.totals.items()}
    phases["python"] = round(wall - sum(clock.totals.values()), 2)
    return {
        "n": n,
        "p": p,
        "wall_s": round(wall, 2),
        "phases_s": phases,
        "peak_MB": round(peak, 1),
        "fit_MB": None if imported is None else round(peak - imported, 1),
        "depth": est.max_depth,
        "R2_CV": None if est.R2_CV_Avg is None else round(float(est.R2_CV_Avg), 4),
        "truncGlobal": bool(est.truncGlobal),
        "gamma": est.gamma,
    }


def main(argv):
    if len(argv) in (2, 3):
        print(json.dumps(run_one(int(argv[0]), int(argv[1]), argv[2:] == ["depth0"])))
        return
    print(f"{'n':>7} {'p':>3} {'wall s':>8} {'split':>8} {'leaf':>8} {'predict':>8} {'cv py':>8} "
          f"{'python':>8} {'peak MB':>8} {'fit MB':>8}  depth  R2_CV")
    runs = [(n, p, []) for n, p in SIZES] + [(n, p, ["depth0"]) for n, p in DEPTH0_SIZES]
    for n, p, how in runs:
        out = subprocess.run([sys.executable, __file__, str(n), str(p), *how],
                             capture_output=True, text=True, check=True)
        r = json.loads(out.stdout.strip().splitlines()[-1])
        ph = r["phases_s"]
        print(f"{n:>7} {p:>3} {r['wall_s']:>8} {ph['split search']:>8} {ph['leaf fits']:>8} "
              f"{ph['prediction']:>8} {ph['cv python']:>8} {ph['python']:>8} {r['peak_MB']:>8} "
              f"{r['fit_MB']!s:>8}  "
              f"{r['depth']:>5}  {r['R2_CV']}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
