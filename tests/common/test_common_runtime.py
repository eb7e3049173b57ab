"""The process's worker threads: calls run side by side, reused, renewed in a forked child."""
import multiprocessing
import threading

import pytest

from quelm_free import runtime


@pytest.mark.parametrize("fail_first", [True, False])
def test_side_by_side_raises_either_failure_after_both_ran(fail_first):
    ran = []

    def first():
        ran.append("first")
        if fail_first:
            raise KeyError("first")
        return 1

    def second():
        ran.append("second")
        if not fail_first:
            raise LookupError("second")
        return 2

    with pytest.raises(KeyError if fail_first else LookupError):
        runtime.side_by_side(first, second)
    assert sorted(ran) == ["first", "second"]
    assert runtime.side_by_side(lambda: 1, lambda: 2) == (1, 2)


def _subtree_threads():
    return {t.ident for t in threading.enumerate() if t.name == "quelm-subtree"}


def _nest(level):
    """2 ** level through calls nested `level` deep on both sides."""
    if level == 0:
        return 1
    left, right = runtime.side_by_side(lambda: _nest(level - 1), lambda: _nest(level - 1))
    return left + right


def test_side_by_side_reuses_its_threads_and_nests_without_waiting_for_a_free_one():
    assert _nest(5) == 32  # up to 31 calls at once, none waiting for a worker to come free
    assert runtime.side_by_side(lambda: 1, lambda: 2) == (1, 2)
    workers = _subtree_threads()
    for k in range(20):
        assert runtime.side_by_side(lambda: k, lambda: -k) == (k, -k)
    assert _subtree_threads() == workers


def _forked_child(queue):
    done, outcome = runtime.run_beside(lambda: 5)
    done.wait()
    queue.put((_nest(3), runtime.fold_threads().submit(lambda: 7).result(), outcome["value"]))


@pytest.mark.skipif("fork" not in multiprocessing.get_all_start_methods(), reason="needs fork")
def test_a_forked_child_runs_every_pool_on_its_own_threads(forked_child):
    # the parent's workers and fold threads exist and are idle before the fork
    assert _nest(3) == 8
    assert list(runtime.fold_threads().map(abs, range(-8, 0))) == list(range(8, 0, -1))
    assert forked_child(_forked_child, timeout=60) == (0, (8, 7, 5))
