import os

import numpy as np
import pytest

# Charts are drawn off screen in tests.
os.environ.setdefault("MPLBACKEND", "Agg")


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
