"""Threads, BLAS threading and memory release: one policy for the whole process.

The engine sizes its own worker threads by the processors the process may run
on (its affinity set, capped by a control-group quota); the Python-side
workers are sized by the same count, so that a process allowed a single
processor runs all its Python work on the calling thread.

This module owns every Python worker the fit starts (the threads that grow
sibling subtrees and score the second fold, and the threads that score folds
and sort columns), their renewal in a forked child, the limit that keeps the
BLAS libraries on one thread while the library works beside them, and the
rule that gives the memory of a large fit back to the system. Importing it
installs the LAPACK and BLAS kernels of SciPy that the engine calls, and
changes no thread count.
"""
import contextlib
import os
import queue
import threading
from concurrent.futures import Future, ThreadPoolExecutor

from scipy.linalg import cython_blas, cython_lapack
from threadpoolctl import threadpool_limits

from quelm_free import _engine


def _install_engine_kernels():
    """Hand the engine SciPy's LAPACK ``dgelsd`` and the BLAS kernels its
    coordinate descent repeats scikit-learn's solver with."""
    _engine.set_lapack_gelsd(cython_lapack.__pyx_capi__["dgelsd"])
    _engine.set_blas_kernels({name: cython_blas.__pyx_capi__[name]
                              for name in ("ddot", "daxpy", "dasum", "dcopy", "dgemv")})


_install_engine_kernels()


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


# The thread whose call set the limit on the BLAS libraries (None outside one).
_BLAS_LOCK = threading.Lock()
_blas_owner = None


@contextlib.contextmanager
def single_blas_thread():
    """A context in which the BLAS libraries of the process (NumPy's, SciPy's,
    and so statsmodels') run on one thread; their thread counts are put back
    on leaving it, also on an error.

    The library's parallelism is its own: the engine's threads and the Python
    workers above. A BLAS pool of one thread per processor beside them only
    spins, and on a busy machine its threads wait for each other.

    The limit is process-wide, and threadpoolctl lets only the thread that
    set a limit change it again: the first call to enter sets it and puts
    back the counts it found when it leaves. Calls nested in it, and calls
    entered meanwhile on other threads, neither set nor restore anything
    (the latter run with whatever counts stand), so the caller's counts
    always come back.
    """
    global _blas_owner
    with _BLAS_LOCK:
        first = _blas_owner is None
        if first:
            _blas_owner = threading.current_thread()
    if not first:
        yield
        return
    try:
        with threadpool_limits(limits=1, user_api="blas"):
            yield
    finally:
        with _BLAS_LOCK:
            _blas_owner = None


class _Workers:
    """Threads that run calls beside the calling thread, kept for the next
    call instead of started anew: starting a thread waits until the new thread
    holds the interpreter lock, which takes milliseconds while other threads
    run Python. A call takes an idle worker or starts one, so no call waits
    for a worker to come free, however deeply calls nest; a call that may do
    without starts none beyond one per processor besides the calling thread."""

    def __init__(self):
        self._lock = threading.Lock()
        self._idle = []  # the inboxes of the workers waiting for a call
        self._started = 0

    def submit(self, call, spare_only=False):
        """Run `call` on a worker; returns ``(done, outcome)``: `done` is set
        once it has run, and `outcome` then holds its "value" or "error".
        With `spare_only`, returns None instead when no worker is idle and
        the workers started already fill the processors."""
        with self._lock:
            inbox = self._idle.pop() if self._idle else None
            if inbox is None:
                if spare_only and self._started >= cpu_budget() - 1:
                    return None
                self._started += 1
        if inbox is None:
            inbox = queue.SimpleQueue()
            threading.Thread(target=self._serve, args=(inbox,), name="quelm-subtree",
                             daemon=True).start()
        done, outcome = threading.Event(), {}
        inbox.put((call, outcome, done))
        return done, outcome

    def _serve(self, inbox):
        while True:
            call, outcome, done = inbox.get()
            try:
                outcome["value"] = call()
            except BaseException as exc:  # handed to the caller once it has waited
                outcome["error"] = exc
            # An idle worker keeps nothing of its last call alive.
            call = outcome = None
            with self._lock:
                self._idle.append(inbox)
            done.set()
            done = None


_WORKERS = _Workers()

# The fold threads of the process, by the processor count they were sized to.
_FOLD_THREADS = {}


def _fresh_workers():
    """A forked child has none of its parent's threads: it starts its own."""
    global _WORKERS
    _WORKERS = _Workers()
    _FOLD_THREADS.clear()


os.register_at_fork(after_in_child=_fresh_workers)


def run_beside(call):
    """Start `call` on a worker thread (one is started when none is idle).

    Returns ``(done, outcome)``: `done` is set once the call has run, and
    `outcome` then holds its "value" or its "error".
    """
    return _WORKERS.submit(call)


def side_by_side(first, second):
    """``(first(), second())``, `second` running on another thread when a
    worker is spare (otherwise after `first`, on this one).

    Both calls finish before this returns or raises; a failure of either is
    raised (the first call's first).
    """
    submitted = _WORKERS.submit(second, spare_only=True)
    if submitted is None:
        return first(), second()
    done, outcome = submitted
    try:
        first_value = first()
    finally:
        done.wait()
    if "error" in outcome:
        raise outcome["error"]
    return first_value, outcome["value"]


def fold_threads():
    """Reusable threads for fold work, one per processor the process may use:
    the engine calls that score leaves' folds, several at once when leaves
    are fitted side by side, and the column sorts of a large table's sorted
    order. With a single processor the work runs on the calling thread."""
    budget = cpu_budget()
    if budget not in _FOLD_THREADS:
        _FOLD_THREADS.clear()
        _FOLD_THREADS[budget] = thread_pool(max(2, budget), thread_name_prefix="quelm-folds")
    return _FOLD_THREADS[budget]


# Rows x columns of work whose copies are worth giving back (4 MiB of rows):
# smaller copies fit in what malloc keeps for reuse anyway, and giving memory
# back costs page faults when it is taken again.
RELEASE_CELLS = 1 << 19


# Free memory each malloc arena may keep at its top. glibc otherwise lets every
# thread's arena keep up to twice the largest block it has unmapped (up to 64
# MiB each), which a large fit's worker threads hold on to for good.
KEPT_FREE_BYTES = 4 << 20


def bound_free_heap():
    """Fix the free memory each malloc arena keeps at `KEPT_FREE_BYTES`, so
    that a fit's worker threads give back what they free (glibc; elsewhere
    nothing)."""
    _engine.bound_free_heap(KEPT_FREE_BYTES)


def release_freed_rows(rows, columns):
    """Give the memory freed by work on `rows` x `columns` back to the system.

    The copies of a node's rows a leaf fit makes, and the scratch of a split
    search, are freed into malloc's arenas, which would otherwise keep the
    largest of them for the rest of the process.
    """
    if rows * columns >= RELEASE_CELLS:
        _engine.release_free_heap()
