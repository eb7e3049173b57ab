"""The engine's reused worker threads: concurrent and forked callers."""
import multiprocessing
import os
import threading

import numpy as np
import pytest

from quelm_free import _engine


GRID = list(np.geomspace(1.0, 1e-3, 40))


def _arrays(folds):
    """The folds' arrays by kind, as the engine takes them."""
    return [list(column) for column in zip(*folds)]


def _score(arrays, n_threads=0):
    use_gram = [X.shape[0] > X.shape[1] for X in arrays[0]]
    errors, unconverged = _engine.relaxed_folds_errors(*arrays, GRID, use_gram, n_threads)
    return [e.tobytes() for e in errors], unconverged


# Long folds with few refit chains, and folds of as many columns as rows whose
# paths, finished, queue many chains: workers that found no task left have
# gone to other callers and are called back for them.
@pytest.mark.parametrize("n, p, k", [(300, 6, 6), (24, 20, 12)])
def test_callers_on_several_threads_share_the_pool_and_get_their_own_results(centred_folds, n,
                                                                             p, k):
    problems = [_arrays(centred_folds(n, p, k, seed)) for seed in range(6)]
    expected = [_score(arrays, n_threads=1) for arrays in problems]
    got = [None] * len(problems)

    def call(k):
        for _ in range(3):
            got[k] = _score(problems[k])

    threads = [threading.Thread(target=call, args=(k,)) for k in range(len(problems))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
    assert not any(t.is_alive() for t in threads)
    assert got == expected


def _child(queue, arrays):
    queue.put(_score(arrays))


# AddressSanitizer's allocator (as GCC 12 ships it) is not locked across
# fork(): a child forked while another thread allocates can block on its first
# allocation, whatever the engine does.
_UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.skipif("fork" not in multiprocessing.get_all_start_methods(), reason="needs fork")
@pytest.mark.skipif(_UNDER_ASAN,
                    reason="fork of a threaded process is unsafe under the sanitizer's allocator")
def test_a_forked_child_starts_its_own_workers(centred_folds, forked_child):
    arrays = _arrays(centred_folds(300, 6, 6, 1))
    expected = _score(arrays)  # the parent's pool exists before the fork
    assert forked_child(_child, arrays) == (0, expected)
