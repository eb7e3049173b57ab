"""Small regression problems shared by the relaxed-lasso tests."""
import numpy as np


def make_problem(kind, n=40, p=6, seed=0):
    """Small regression problems that stress the coordinate descent differently."""
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, p))
    beta = np.zeros(p)
    beta[:3] = [3.0, -2.0, 1.5]
    if kind == "collinear":
        X[:, 1] = X[:, 0] + 0.05 * rng.normal(size=n)
        X[:, 3] = -X[:, 2] + 0.1 * rng.normal(size=n)
    elif kind == "wide":
        X = rng.normal(size=(n // 2, 4 * p))
        beta = np.zeros(4 * p)
        beta[:4] = [2.0, -1.0, 1.0, 0.5]
    elif kind == "zero_column":
        X[:, 4] = 0.0
    y = X @ beta + 0.5 * rng.normal(size=X.shape[0])
    if kind == "constant_target":
        y = np.full(X.shape[0], 2.5)
    return X, y
