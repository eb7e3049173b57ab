"""Default training on targets whose held-out folds can have an undefined R²."""
import numpy as np
import pandas as pd
import pytest
from sklearn.model_selection import KFold, TimeSeriesSplit

from quelm_free import QUELM

N, K = 120, 5


def _zero_inflated(zero_fold, splitter):
    """Piecewise-linear target, zero on every row of one held-out fold and on
    a third of the others, so that fold's targets are all equal."""
    rng = np.random.default_rng(3)
    X = pd.DataFrame(rng.normal(size=(N, 3)), columns=["a", "b", "c"])
    y = np.where(X["a"] > 0, 2 + X["b"], -1 - X["c"]) + 0.1 * rng.normal(size=N)
    y[rng.random(N) < 1 / 3] = 0.0
    test_rows = list(splitter.split(X))[zero_fold][1]
    y[test_rows] = 0.0
    return X, pd.Series(y, name="y")


@pytest.mark.parametrize("TS, splitter, zero_fold", [
    (False, KFold(K, shuffle=True, random_state=123), 0),
    (False, KFold(K, shuffle=True, random_state=123), 3),
    (True, TimeSeriesSplit(n_splits=K), 1),
])
def test_fold_with_equal_held_out_targets_is_left_unscored(capsys, TS, splitter, zero_fold):
    X, y = _zero_inflated(zero_fold, splitter)
    est = QUELM()
    est.fit(X, y, TS=TS)
    out = capsys.readouterr().out
    assert (f"    ⚠️ Fold {zero_fold + 1} not scored: held-out targets all equal, "
            "so its R² is undefined.") in out
    assert "Max depth chosen by progressive cross-validation:" in out
    assert np.isnan(est.ProCV_R2_results[zero_fold]).all()
    # The other folds were scored and the chosen depth has a finite CV R².
    assert np.isfinite(est.R2_CV_Avg)
    assert np.isfinite(est.predict(X.head(10))).all()


def test_no_scored_fold_falls_back_to_the_shallowest_depth(capsys):
    # Forward folds whose held-out targets are each one value, a different one each time.
    rng = np.random.default_rng(0)
    X = pd.DataFrame(rng.normal(size=(60, 2)), columns=["a", "b"])
    est = QUELM()
    est.fit(X, pd.Series(4.0 + np.arange(60) // 15), depth_list=[1, 2, 3], TS=True)
    out = capsys.readouterr().out
    assert out.count("held-out targets all equal") == 3
    assert ("⚠️ No candidate depth could be scored in any fold; falling back to the "
            "shallowest candidate depth, 1.") in out
    assert est.max_depth == 1 and est.R2_CV_Avg is None
    assert "CV Average" not in out
    assert np.isfinite(est.predict(X.head(3))).all()
