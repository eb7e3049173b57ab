"""Time-series training on fewer rows than columns plus one."""
import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM


@pytest.mark.parametrize("n", [4, 5, 6])
def test_root_elastic_net_on_a_short_series(capsys, n):
    rng = np.random.default_rng(4)
    X = pd.DataFrame(rng.normal(size=(n, 6)), columns=[f"x{j}" for j in range(6)])
    y = pd.Series(np.linspace(1.0, 3.0, n) + rng.normal(scale=0.1, size=n), name="y")
    est = QUELM()
    est.fit(X, y, TS=True)
    out = capsys.readouterr().out
    folds = min(n - 1, 5)
    assert f"   ℹ️ L1 ratio chosen by {folds}-fold cv: " in out
    assert est.max_depth == 0 and est.ElasticNet
    pred = np.asarray(est.predict(X), dtype=float)
    assert pred.shape == (n,) and np.isfinite(pred).all()
