"""Small fitted models and held-out tables shared by the ghost-importance tests."""
import contextlib
import io

import numpy as np
import pandas as pd

from quelm_free import QUELM


def mixed_data(n, seed):
    """Numeric columns (one with gaps), a 0/1 flag and a three-level category."""
    rng = np.random.default_rng(seed)
    X = pd.DataFrame({"u": rng.normal(size=n), "v": rng.normal(size=n),
                      "flag": rng.integers(0, 2, n).astype(float),
                      "cat": rng.choice(["p", "q", "r"], n)})
    X.loc[rng.random(n) < 0.1, "u"] = np.nan
    y = 2 * X["v"] + X["flag"] + (X["cat"] == "q") + 0.5 * X["u"].fillna(0) \
        + rng.normal(scale=0.3, size=n)
    return X, y


def fitted(X, y, depth=2, catvar=None):
    model = QUELM(max_depth=depth)
    with contextlib.redirect_stdout(io.StringIO()):
        model.fit(X.copy(), y.copy(), catvar=catvar, CV="none", verboseCV=0)
    return model


_CACHE = {}


def mixed_model(depth=2):
    """A model of `mixed_data(120, 1)` with "cat" categorical, fitted once per depth."""
    if depth not in _CACHE:
        X, y = mixed_data(120, 1)
        X.loc[[3, 7], "cat"] = np.nan
        _CACHE[depth] = fitted(X, y, depth=depth, catvar=[3])
    return _CACHE[depth]
