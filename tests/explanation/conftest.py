import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM


@pytest.fixture(autouse=True)
def in_tmp_dir(tmp_path, monkeypatch):
    """Charts are written to the working directory: keep them in the test's folder."""
    monkeypatch.chdir(tmp_path)


def _fit(X, y, **options):
    model = QUELM(max_depth=options.pop("max_depth", 2))
    model.fit(X, y, CV="none", verboseCV=0, **options)
    return model


@pytest.fixture(scope="session")
def mixed():
    """A depth-2 tree on a table with missing values and a categorical column.

    One fitted model for the whole run: the first SHAP evaluation of a
    process compiles shap's kernels.
    """
    rng = np.random.default_rng(0)
    n = 300
    X = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n),
                      "c": rng.choice(["r", "g", "b"], size=n), "d": rng.normal(size=n)})
    X.loc[rng.choice(n, 20, replace=False), "a"] = np.nan
    y = 2 * X["a"].fillna(0) + (X["c"] == "r") * 3 + X["b"] ** 2 + rng.normal(size=n) * 0.1
    model = _fit(X, y.rename("y"), catvar=[2])
    assert model.tree_depth == 2
    return model, X


@pytest.fixture(scope="session")
def wide():
    """A tree on twelve numeric columns (more than the exact explainer takes), no missing values."""
    rng = np.random.default_rng(1)
    n, p = 200, 12
    X = pd.DataFrame(rng.normal(size=(n, p)), columns=[f"x{i}" for i in range(p)])
    y = X @ np.linspace(1, 0.1, p) + np.where(X["x0"] > 0, 2.0, 0.0) + rng.normal(size=n) * 0.1
    return _fit(X, y.rename("y"), max_depth=1), X


@pytest.fixture(scope="session")
def linear():
    """A depth-0 model on 80 rows (all of them the SHAP background)."""
    rng = np.random.default_rng(2)
    n = 80
    X = pd.DataFrame(rng.normal(size=(n, 3)), columns=["u", "v", "w"])
    y = 3 * X["u"] - 2 * X["v"] + 0.5 * X["w"] + rng.normal(size=n) * 0.05
    return _fit(X, y.rename("y"), max_depth=0), X
