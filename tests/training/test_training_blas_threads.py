"""A fit runs the BLAS libraries on one thread, its stationarity tests too, and
leaves the process's thread counts as it found them."""
import contextlib
import functools
import importlib
import io
import threading

import numpy as np
import pandas as pd
import pytest
import statsmodels.tsa.stattools as stattools
from threadpoolctl import threadpool_info, threadpool_limits

from quelm_free import QUELM, runtime

fit_module = importlib.import_module("quelm_free.training.fit")


def blas_counts():
    """The thread count of every BLAS library loaded, by file."""
    return {lib["filepath"]: lib["num_threads"] for lib in threadpool_info()
            if lib["user_api"] == "blas"}


def recording(seen, name, call):
    @functools.wraps(call)  # keeps the signature statsmodels' callers inspect
    def wrapper(*args, **kwargs):
        seen[name] = set(blas_counts().values())
        return call(*args, **kwargs)
    return wrapper


def trending_series(n=120):
    rng = np.random.default_rng(1)
    t = np.arange(n, dtype=float)
    X = pd.DataFrame({"t": t, "u": rng.normal(size=n)})
    return X, pd.Series(0.1 * t + 0.3 * X["u"] + rng.normal(0, 0.2, n), name="y")


@pytest.fixture(params=[None, 3], ids=["process default", "caller's own limit"])
def caller_counts(request):
    """The caller's BLAS thread counts: as the process started, or limited to 3."""
    limit = (threadpool_limits(limits=request.param, user_api="blas") if request.param
             else contextlib.nullcontext())
    with limit:
        yield blas_counts()


def test_a_fit_and_its_stationarity_tests_run_on_one_blas_thread(monkeypatch, caller_counts):
    assert len(caller_counts) >= 1
    seen = {}
    monkeypatch.setattr(stattools, "adfuller", recording(seen, "adfuller", stattools.adfuller))
    monkeypatch.setattr(stattools, "kpss", recording(seen, "kpss", stattools.kpss))
    monkeypatch.setattr(fit_module, "_train", recording(seen, "fit", fit_module._train))
    X, y = trending_series()
    with contextlib.redirect_stdout(io.StringIO()):
        QUELM().fit(X, y, TS=True)
    assert seen == {"fit": {1}, "adfuller": {1}, "kpss": {1}}
    assert blas_counts() == caller_counts


def test_a_fit_that_fails_inside_the_limit_puts_the_counts_back(monkeypatch, caller_counts):
    def failing(*args, **kwargs):
        assert set(blas_counts().values()) == {1}
        raise KeyboardInterrupt

    monkeypatch.setattr(fit_module, "_train", failing)
    X, y = trending_series()
    with pytest.raises(KeyboardInterrupt):
        QUELM().fit(X, y)
    assert blas_counts() == caller_counts


def test_nested_and_concurrent_calls_leave_the_callers_counts(caller_counts):
    entered, release, left = threading.Event(), threading.Event(), threading.Event()

    def other_caller():
        with runtime.single_blas_thread():
            entered.set()
            release.wait(30)
        left.set()

    with runtime.single_blas_thread():
        with runtime.single_blas_thread():
            assert set(blas_counts().values()) == {1}
        assert set(blas_counts().values()) == {1}
        worker = threading.Thread(target=other_caller)
        worker.start()
        assert entered.wait(30)
    # the first call has left and put the counts back; the other one, still
    # inside, changed nothing and changes nothing when it leaves
    assert blas_counts() == caller_counts
    release.set()
    assert left.wait(30)
    worker.join(30)
    assert blas_counts() == caller_counts
    # and the next call limits again
    with runtime.single_blas_thread():
        assert set(blas_counts().values()) == {1}
    assert blas_counts() == caller_counts
