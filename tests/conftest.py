import multiprocessing
import os
import warnings

import numpy as np
import pandas as pd
import pytest

# Charts are drawn off screen in tests.
os.environ.setdefault("MPLBACKEND", "Agg")

# Importing the package silences three warning categories for the whole
# process, as its users get it. The tests import it with those filters undone,
# so that the run sees every warning, and the filters in pyproject.toml turn
# a deprecation that the package's own code meets into an error.
with warnings.catch_warnings():
    import quelm_free  # noqa: F401


@pytest.fixture
def centred_folds():
    """``centred_folds(n, p, k, seed)``: the k folds of a seeded linear problem
    of n rows and p columns, each ``(X_train, y_train, X_test, y_test)``
    centred on its training rows' means, as the fold scoring receives them."""
    def make(n, p, k, seed):
        rng = np.random.default_rng(seed)
        X = rng.normal(size=(n, p))
        y = X @ rng.normal(size=p) + rng.normal(size=n)
        folds = []
        for test in np.array_split(np.arange(n), k):
            train = np.setdiff1d(np.arange(n), test)
            mean_x, mean_y = X[train].mean(axis=0), y[train].mean()
            folds.append((X[train] - mean_x, y[train] - mean_y, X[test] - mean_x,
                          y[test] - mean_y))
        return folds
    return make


@pytest.fixture
def two_regime_table():
    """``two_regime_table(n, seed, noise)``: four uniform columns "a" to "d" and
    a target with two linear regimes split on "a" and a bend on "b", the kind
    of table a default fit grows a tree of depth two or more on."""
    def make(n, seed, noise):
        rng = np.random.default_rng(seed)
        X = pd.DataFrame(rng.uniform(0, 1, size=(n, 4)), columns=["a", "b", "c", "d"])
        y = (np.where(X["a"] <= 0.5, 1 + 2 * X["b"], 3 - X["c"])
             + np.where(X["b"] > 0.6, X["d"], 0.0) + rng.normal(0, noise, size=n))
        return X, pd.Series(y, name="y")
    return make


@pytest.fixture
def forked_child():
    """``forked_child(target, *args)``: runs ``target(queue, *args)`` in a child
    forked from this (threaded) process and returns ``(exitcode, what the
    child put on the queue)``; a child that hangs is killed and fails the test
    instead of holding up the run."""
    def run(target, *args, timeout=120):
        ctx = multiprocessing.get_context("fork")
        queue = ctx.Queue()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # fork of a threaded process
            child = ctx.Process(target=target, args=(queue, *args))
            child.start()
        try:
            result = queue.get(timeout=timeout)
            child.join(timeout=60)
        finally:
            if child.is_alive():
                child.kill()
                child.join()
        return child.exitcode, result
    return run
