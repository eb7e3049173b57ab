"""Small fitted models and held-out data shared by the permutation importance tests."""
import contextlib
import io

import numpy as np
import pandas as pd

from quelm_free import QUELM


def _fit(est, X, y, **kw):
    with contextlib.redirect_stdout(io.StringIO()):
        est.fit(X, y, CV="none", verboseCV=0, **kw)
    return est


def numeric_data(n, seed, p=5):
    """Columns 0-2 drive the target, the rest are noise."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, p))
    y = 2 * X[:, 0] + 3 * (X[:, 1] > 0) + 0.5 * X[:, 2] + 0.3 * rng.normal(size=n)
    return X, y


def numeric_model(depth=2, scaling="robs", truncGlobal=None):
    est = _fit(QUELM(max_depth=depth, scaling=scaling), *numeric_data(400, 0))
    if truncGlobal is not None:
        est.truncGlobal = truncGlobal
    return est


def categorical_data(n, seed):
    """Float column "a", text categories "c", float "b" with missing values."""
    rng = np.random.default_rng(seed)
    X = pd.DataFrame({"a": rng.normal(size=n), "c": rng.choice(["u", "v", "w"], n),
                      "b": rng.normal(size=n)})
    X.loc[rng.random(n) < 0.15, "b"] = np.nan
    y = pd.Series(2 * X["a"] + X["c"].map({"u": 0.0, "v": 3.0, "w": -2.0})
                  + np.nan_to_num(X["b"]) + 0.3 * rng.normal(size=n))
    return X, y


def categorical_model():
    X, y = categorical_data(400, 0)
    return _fit(QUELM(max_depth=2), X, y, catvar=[1])
