"""Timing shared by the benchmark scripts, and their quick mode."""
import sys
import time

import numpy as np

# `--quick`: one pass on tiny sizes, which only shows that a script still runs
# (CI runs every script so); its numbers mean nothing.
QUICK = "--quick" in sys.argv[1:]


def quick(full, tiny):
    """`tiny` in the quick mode, `full` otherwise."""
    return tiny if QUICK else full


def best_time(fn, repeats):
    """Fastest wall time of `repeats` calls of `fn`, in seconds."""
    best = np.inf
    for _ in range(quick(repeats, 1)):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best
