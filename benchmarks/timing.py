"""Timing shared by the benchmark scripts."""
import time

import numpy as np


def best_time(fn, repeats):
    """Fastest wall time of `repeats` calls of `fn`, in seconds."""
    best = np.inf
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best
