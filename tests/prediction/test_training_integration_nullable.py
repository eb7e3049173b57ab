"""Prediction of tables held in pandas nullable types, with pandas NA as the missing value."""
import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM


def _tables(n=200, seed=0):
    """The same features twice: float64 and text objects with NaN/None, and
    nullable Float64 and string columns with pandas NA."""
    rng = np.random.default_rng(seed)
    X = pd.DataFrame(rng.normal(size=(n, 3)), columns=["a", "b", "c"])
    y = pd.Series(np.where(X["a"] > 0, 2 + X["b"], -1 - X["c"]) + 0.1 * rng.normal(size=n))
    X = X.mask(rng.random(X.shape) < 0.1)
    X["g"] = np.where(X["b"] > 0.3, "hi", "lo").astype(object)
    X.loc[[3, 7], "g"] = None
    y = y + np.where(X["g"] == "hi", 1.0, 0.0)
    nullable = X[["a", "b", "c"]].astype("Float64")
    nullable["g"] = X["g"].astype("string")
    return X, nullable, y


@pytest.mark.parametrize("max_depth", [0, 2])
@pytest.mark.parametrize("with_category", [False, True])
def test_nullable_table_predicts_as_its_float_equivalent(capsys, max_depth, with_category):
    X, nullable, y = _tables()
    if not with_category:
        X, nullable = X.drop(columns="g"), nullable.drop(columns="g")
    catvar = 3 if with_category else None
    est = QUELM(max_depth=max_depth)
    est.fit(X, y, catvar=catvar)
    rows = [0, 3, 5, 7, 11]
    assert nullable.iloc[rows].isna().to_numpy().any()

    expected = np.asarray(est.predict(X.iloc[rows]), dtype=float)
    got = np.asarray(est.predict(nullable.iloc[rows], OOD_info=True), dtype=float)
    assert np.isfinite(expected).all()
    np.testing.assert_array_equal(got, expected)
    if max_depth > 0:
        assert "✅ Predictions successfully completed." in capsys.readouterr().out
    for k in rows:
        assert est.predict(nullable.iloc[k]) == est.predict(X.iloc[k])
