"""A fit gives the same model whichever number of processors the process may use,
and a process allowed one processor starts no Python threads."""
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

# Fits a piecewise table with missing values and a category (large enough for
# the split search, fold scoring and prediction to run on several threads) and
# writes what the fit chose, its cross-validation tables, every node of the
# tree, the predictions, a permutation importance and the names of the Python
# threads started on the way to stdout as a pickle.
FIT = r"""
import contextlib, io, pickle, sys, threading, warnings
import numpy as np, pandas as pd
from quelm_free import QUELM

started = []
start = threading.Thread.start
def recording_start(thread):
    started.append(thread.name)
    return start(thread)
threading.Thread.start = recording_start

rng = np.random.default_rng(3)
n = 3000
X = pd.DataFrame(rng.uniform(0, 1, size=(n, 5)), columns=[f"x{j}" for j in range(5)])
X["group"] = np.array(["a", "b", "c"])[rng.integers(0, 3, size=n)]
y = (np.where(X["x0"] <= 0.5, 2 + 3 * X["x1"] - 2 * X["x2"], -1 + X["x1"] + 4 * X["x2"])
     + 0.5 * (X["group"] == "b") + rng.normal(0, 0.3, size=n))
X.loc[rng.random(n) < 0.05, "x1"] = np.nan
est = QUELM()
with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings():
    warnings.simplefilter("ignore")
    est.fit(X, pd.Series(y, name="y"), catvar=[5])
    predictions = np.asarray(est.predict(X))
    importance = est.varImpPerm(X.iloc[:400], pd.Series(y[:400]), R=4, plot=False)

def nodes(node, path="root"):
    if node is None:
        return []
    fields = ("split_type", "feature_index", "threshold", "betas", "yLB", "yUB",
              "trunc_star", "n", "SSE")
    here = [(path, {f: getattr(node, f, None) for f in fields})]
    return here + nodes(node.left, path + "L") + nodes(node.right, path + "R")

out = {name: getattr(est, name) for name in (
    "max_depth", "R2_CV_Avg", "ProCV_R2_results", "ProCV_R2_Final_results",
    "trunc", "gamma", "truncGlobal")}
out["tree"] = nodes(est.root)
out["predictions"] = predictions
out["importance"] = importance
out["threads"] = started
sys.stdout.buffer.write(pickle.dumps(out))
"""


def fit_on(cpus):
    """The pickled fit of a child process allowed only the processors `cpus`."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", FIT], capture_output=True, env=env, check=True,
                          preexec_fn=lambda: os.sched_setaffinity(0, cpus), timeout=600)
    return pickle.loads(done.stdout)


def assert_identical(a, b, where="fit"):
    if isinstance(a, dict):
        assert a.keys() == b.keys(), where
        for key in a:
            assert_identical(a[key], b[key], f"{where}.{key}")
    elif isinstance(a, (list, tuple)):
        assert len(a) == len(b), where
        for k, (u, v) in enumerate(zip(a, b)):
            assert_identical(u, v, f"{where}[{k}]")
    elif hasattr(a, "equals"):  # pandas tables
        assert a.equals(b), where
    elif isinstance(a, (np.ndarray, float, np.floating)):
        assert np.array_equal(a, b, equal_nan=True), where
    else:
        assert a == b, where


needs_affinity = pytest.mark.skipif(not hasattr(os, "sched_setaffinity"),
                                    reason="needs processor affinity")


@pytest.fixture(scope="module")
def one_processor_fit():
    return fit_on({min(os.sched_getaffinity(0))})


@needs_affinity
def test_one_processor_and_all_processors_fit_the_same_model(one_processor_fit):
    everything = os.sched_getaffinity(0)
    if len(everything) < 2:
        pytest.skip("a single processor is available")
    one = dict(one_processor_fit)
    all_ = fit_on(everything)
    assert all_["max_depth"] > 0  # a tree, so the split search and leaf folds ran
    # Sibling subtrees, fold scoring and importance blocks ran beside the caller.
    assert {"quelm-subtree", "quelm-folds_0"} <= set(all_.pop("threads"))
    one.pop("threads")
    assert_identical(one, all_)


@needs_affinity
def test_a_process_allowed_one_processor_starts_no_python_threads(one_processor_fit):
    assert one_processor_fit["max_depth"] > 0
    assert one_processor_fit["threads"] == []
