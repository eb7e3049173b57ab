"""Wall and processor time of a default fit in time-series mode, alone or beside busy processes.

The table is the hourly bike-share-like series of encoded_scale.py (8,645 x 11)
with a rising number of riders, so that the stationarity tests call it
non-stationary, and three categorical columns: season, hour and weather.
The fit is `QUELM().fit(X, y, catvar=[0, 3, 7], TS=True)`, as a user would
call it; the script prints the fit's wall time, the processor time of this
process over the fit, and the wall time of the stationarity tests.

With `--busy N` the script starts N processes that keep a processor each
busy before the fit and ends them after it, to show what the fit costs on a
loaded machine (their processor time is not counted in the figures).

    PYTHONPATH=src .venv/bin/python benchmarks/ts_fit.py
    PYTHONPATH=src .venv/bin/python benchmarks/ts_fit.py --busy 8
    PYTHONPATH=src .venv/bin/python benchmarks/ts_fit.py --quick
"""
import argparse
import contextlib
import importlib
import io
import multiprocessing
import resource
import time

from encoded_scale import bikeshare_like
from timing import QUICK

from quelm_free import QUELM


def _spin(stop):
    """Keep one processor busy until `stop` is set."""
    while not stop.is_set():
        for _ in range(100_000):
            pass


def table(n):
    X, y, _ = bikeshare_like(n=n, growth=500)
    X["season"] = X["season"].map({1.0: "winter", 2.0: "spring", 3.0: "summer",
                                   4.0: "autumn"})
    return X, y, [0, 3, 7]


def processor_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--busy", type=int, default=0, help="busy processes beside the fit")
    parser.add_argument("--quick", action="store_true", help="a tiny table, once")
    args = parser.parse_args()
    X, y, catvar = table(1500 if QUICK else 8645)

    options = importlib.import_module("quelm_free.training.options")
    tests_wall = []
    stationarity = options._test_stationarity

    def timed_stationarity(*call_args, **kwargs):
        start = time.perf_counter()
        try:
            return stationarity(*call_args, **kwargs)
        finally:
            tests_wall.append(time.perf_counter() - start)

    options._test_stationarity = timed_stationarity

    stop = multiprocessing.Event()
    busy = [multiprocessing.Process(target=_spin, args=(stop,), daemon=True)
            for _ in range(args.busy)]
    for process in busy:
        process.start()
    try:
        model = QUELM()
        cpu0, wall0 = processor_seconds(), time.perf_counter()
        with contextlib.redirect_stdout(io.StringIO()):
            model.fit(X, y, catvar=catvar, TS=True)
        wall, cpu = time.perf_counter() - wall0, processor_seconds() - cpu0
    finally:
        stop.set()
        for process in busy:
            process.join()
    print(f"rows {len(X)}  busy processes {args.busy}  depth {model.max_depth}  "
          f"non-stationary {model.notStationary}  R2_CV_Avg {model.R2_CV_Avg:.4f}")
    print(f"fit wall {wall:.2f} s  fit processor {cpu:.2f} s  "
          f"stationarity tests wall {sum(tests_wall):.2f} s")


if __name__ == "__main__":
    main()
