"""The engine's reused worker threads: concurrent and forked callers."""
import multiprocessing
import os
import threading

import numpy as np
import pytest

from quelm_free import _engine


def _folds(seed, count=6, n=300, p=6):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, p))
    y = X @ rng.normal(size=p) + rng.normal(size=n)
    folds = []
    for test in np.array_split(np.arange(n), count):
        train = np.setdiff1d(np.arange(n), test)
        mx, my = X[train].mean(axis=0), y[train].mean()
        folds.append((X[train] - mx, y[train] - my, X[test] - mx, y[test] - my))
    grid = list(np.geomspace(1.0, 1e-3, 40))
    return [list(column) for column in zip(*folds)], grid


def _score(arrays, grid, n_threads=0):
    errors, unconverged = _engine.relaxed_folds_errors(
        *arrays, grid, [True] * len(arrays[0]), n_threads)
    return [e.tobytes() for e in errors], unconverged


def test_callers_on_several_threads_share_the_pool_and_get_their_own_results():
    problems = [_folds(seed) for seed in range(6)]
    expected = [_score(arrays, grid, n_threads=1) for arrays, grid in problems]
    got = [None] * len(problems)

    def call(k):
        for _ in range(3):
            got[k] = _score(*problems[k])

    threads = [threading.Thread(target=call, args=(k,)) for k in range(len(problems))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
    assert not any(t.is_alive() for t in threads)
    assert got == expected


def _child(queue):
    arrays, grid = _folds(1)
    queue.put(_score(arrays, grid))


# AddressSanitizer's allocator (as GCC 12 ships it) is not locked across
# fork(): a child forked while another thread allocates can block on its first
# allocation, whatever the engine does.
_UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.skipif("fork" not in multiprocessing.get_all_start_methods(), reason="needs fork")
@pytest.mark.skipif(_UNDER_ASAN, reason="fork of a threaded process is unsafe under the sanitizer's allocator")
def test_a_forked_child_starts_its_own_workers():
    arrays, grid = _folds(1)
    expected = _score(arrays, grid)  # the parent's pool exists before the fork
    ctx = multiprocessing.get_context("fork")
    queue = ctx.Queue()
    child = ctx.Process(target=_child, args=(queue,))
    child.start()
    try:
        result = queue.get(timeout=120)
        child.join(timeout=60)
    finally:
        if child.is_alive():  # a hung child fails the test instead of holding up the run
            child.kill()
            child.join()
    assert child.exitcode == 0
    assert result == expected
