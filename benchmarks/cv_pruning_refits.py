"""Pruning refits: one after another versus on a pool of threads.

Grows a depth-4 tree on 3000 rows and 8 columns, then refits the nodes of
each level as leaves, once in order and once on 4 threads, and reports the
median of 5 runs of each. Also reports the share of a standard
cross-validation spent pruning. Run with `make bench` (or
`PYTHONPATH=src python benchmarks/cv_pruning_refits.py`).
"""
import contextlib
import copy
import io
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd

from quelm_free import QUELM
from quelm_free.cross_validation import fold_core
from quelm_free.cross_validation.fold_core import refit_as_leaf
from quelm_free.records import FitSettings, TrainingData
from timing import quick

N, P, REPEATS, THREADS = quick((3000, 8, 5, 4), (600, 8, 1, 4))


def _data():
    rng = np.random.default_rng(0)
    X = pd.DataFrame(rng.normal(size=(N, P)), columns=[f"x{i}" for i in range(P)])
    y = (np.where(X.x0 > 0, 3 * X.x1, -2 * X.x2) + np.where(X.x3 > 0.5, 2.0, 0.0)
         + X.x4 * X.x5 + rng.normal(scale=0.3, size=N))
    return X, pd.Series(y)


def _nodes_at(node, depth, out):
    if node is None or node.d is None:
        return out
    if node.d == depth:
        out.append(node)
        return out
    _nodes_at(node.left, depth, out)
    _nodes_at(node.right, depth, out)
    return out


def _median_seconds(run):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return float(np.median(times))


def main():
    X, y = _data()
    est = QUELM(max_depth=4)
    with contextlib.redirect_stdout(io.StringIO()):
        est.fit(X, y, CV="none", verboseCV=0)
    print(f"{N} rows, {P} columns, depth-4 tree; median of {REPEATS} runs")
    settings, data = FitSettings.of(est), TrainingData.of(est)
    for depth in (3, 2, 1, 0):
        nodes = _nodes_at(est.root, depth, [])
        seq = _median_seconds(lambda: [refit_as_leaf(settings, data, nd)
                                       for nd in copy.deepcopy(nodes)])

        def threaded():
            with ThreadPoolExecutor(THREADS) as pool:
                list(pool.map(lambda nd: refit_as_leaf(settings, data, nd),
                              copy.deepcopy(nodes)))

        par = _median_seconds(threaded)
        print(f"  depth {depth}: {len(nodes):2d} nodes  in order {seq:.3f} s  "
              f"{THREADS} threads {par:.3f} s  speed-up {seq / par:.2f}x")

    calls = {"prune": 0.0, "inside": False}
    prune = fold_core.prune_to_depth

    def timed_prune(settings, data, tree, depth):
        # the walk recurses through the same function: time the outer call only
        if calls["inside"]:
            return prune(settings, data, tree, depth)
        calls["inside"] = True
        start = time.perf_counter()
        try:
            return prune(settings, data, tree, depth)
        finally:
            calls["inside"] = False
            calls["prune"] += time.perf_counter() - start

    cv_est = QUELM()
    fold_core.prune_to_depth = timed_prune
    start = time.perf_counter()
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            cv_est.fit(X, y, CV="standard", depth_list=[0, 1, 2, 3, 4], verboseCV=0)
    finally:
        fold_core.prune_to_depth = prune
    total = time.perf_counter() - start
    print(f"  standard CV fit {total:.2f} s, of which pruning {calls['prune']:.2f} s")


if __name__ == "__main__":
    main()
