"""Radar ordering: the permutation-by-permutation loop next to the block search.

Same random values for 7, 8 and 9 features; the greedy walk at 11. Peak extra
memory of the block search is measured with tracemalloc. Run with
`PYTHONPATH=src python benchmarks/radar_order.py`.
"""
import pathlib
import sys
import tracemalloc

import numpy as np

from quelm_free.comparison.ordering import best_circular_order, greedy_circular_sort
from timing import best_time, quick

# The permutation-by-permutation loop is the tests' reference.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "comparison"))
from test_comparison_ordering import literal_best_order as loop_order  # noqa: E402


def main():
    rng = np.random.default_rng(0)
    for n in quick((7, 8, 9), (7,)):
        v1, v2 = rng.uniform(0.02, 0.98, n), rng.uniform(0.02, 0.98, n)
        loop = best_time(lambda: loop_order(v1, v2), 1)
        fast = best_time(lambda: best_circular_order(v1, v2), 3)
        tracemalloc.start()
        same = best_circular_order(v1, v2).tolist() == loop_order(v1, v2) if n < 9 else None
        tracemalloc.stop()
        tracemalloc.start()
        best_circular_order(v1, v2)
        peak = tracemalloc.get_traced_memory()[1] / 2**20
        tracemalloc.stop()
        print(f"n={n}: loop {loop:8.3f} s  block search {fast:7.4f} s  "
              f"speed-up {loop / fast:7.1f}x  peak extra {peak:5.1f} MB"
              + ("" if same is None else f"  same order {same}"))
    n = 11
    v1, v2 = rng.uniform(0.02, 0.98, n), rng.uniform(0.02, 0.98, n)
    feats = np.array([f"f{i}" for i in range(n)])
    greedy = best_time(lambda: greedy_circular_sort(n, v1, v2, feats), 20)
    print(f"n=11: greedy walk {greedy * 1e3:.3f} ms")


if __name__ == "__main__":
    main()
