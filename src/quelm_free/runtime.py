"""The processors this process may use, counted once for every thread pool.

The engine sizes its own worker threads by the processors the process may run
on (its affinity set, capped by a control-group quota); the Python-side
workers are sized by the same count, so that a process allowed a single
processor runs all its Python work on the calling thread.
"""
from concurrent.futures import Future, ThreadPoolExecutor

from quelm_free import _engine


def cpu_budget():
    """Processors this process may run on, as the engine counts them (at least 1)."""
    return _engine.hardware_threads()


def side_by_side_allowed():
    """Whether work may run on another thread beside the calling one."""
    return cpu_budget() > 1


class _CallingThread:
    """An executor without threads: `submit` runs the call at once and returns
    its finished future, `map` calls lazily in order, as a pool would."""

    def submit(self, fn, /, *args, **kwargs):
        future = Future()
        try:
            future.set_result(fn(*args, **kwargs))
        except BaseException as exc:  # raised by `result`, as a worker's would be
            future.set_exception(exc)
        return future

    def map(self, fn, *iterables):
        return map(fn, *iterables)

    def shutdown(self, wait=True, *, cancel_futures=False):
        pass


def thread_pool(max_workers, thread_name_prefix=""):
    """A pool of `max_workers` threads, or an executor that runs every call on
    the calling thread when the process may use a single processor."""
    if not side_by_side_allowed():
        return _CallingThread()
    return ThreadPoolExecutor(max_workers=max_workers, thread_name_prefix=thread_name_prefix)
