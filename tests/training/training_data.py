"""Small synthetic training tables shared by the training tests."""
import numpy as np
import pandas as pd


def random_table(n, p, seed=0, names=None):
    rng = np.random.default_rng(seed)
    names = names or [f"f{j}" for j in range(p)]
    X = pd.DataFrame(rng.normal(size=(n, p)), columns=names)
    Y = pd.Series(X.iloc[:, 0] * 2 + rng.normal(size=n), name="target")
    return X, Y
