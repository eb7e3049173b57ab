"""Default training, which chooses the depth by progressive cross-validation."""
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_diabetes

from quelm_free import QUELM


def _mixed_data(n=600, seed=0):
    """Piecewise-linear truth, missing values in two columns and one categorical column."""
    rng = np.random.default_rng(seed)
    X = pd.DataFrame(rng.uniform(0, 1, size=(n, 3)), columns=["x0", "x1", "x2"])
    cat = rng.integers(0, 4, size=n)
    X["group"] = np.array(["a", "b", "c", "d"])[cat]
    y = np.where(X["x0"] <= 0.5, 2 + 3 * X["x1"], -1 + 4 * X["x2"]) + 0.5 * cat
    y = pd.Series(y + rng.normal(0, 0.2, size=n), name="y")
    X.loc[rng.random(n) < 0.05, "x1"] = np.nan
    X.loc[rng.random(n) < 0.05, "x2"] = np.nan
    return X, y


def _check_recorded_results(est):
    k = len(est.depth_list_tested)
    assert est.ProCV_R2_results.shape == (k, k)
    assert est.max_depth in est.depth_list_tested
    final = est.ProCV_R2_Final_results
    assert final.shape == (k,)
    assert est.R2_CV_Avg == pytest.approx(np.nanmean(final))
    assert est.gamma in (1, 0.1)


def test_default_fit_on_the_diabetes_data(capsys):
    data = load_diabetes(as_frame=True)
    est = QUELM()
    est.fit(data.data, data.target)
    _check_recorded_results(est)
    out = capsys.readouterr().out
    for line in ("  > Progressive CV started. "
                 "Less promising depths will be progressively discarded.",
                 f"Max depth chosen by progressive cross-validation: {est.max_depth}.",
                 "Expected time to completion: ~",
                 "  - CV Average (out-of-sample): "):
        assert line in out
    assert f"{est.R2_CV_Avg:.2f} (n = {est.n_root_cv_avg})" in out
    assert np.isfinite(est.predict(data.data.head(3))).all()


def test_default_fit_with_missing_values_and_a_categorical_column(capsys):
    X, y = _mixed_data()
    est = QUELM()
    est.fit(X, y, catvar=[3], gamma=0.5, verboseCV=3)
    _check_recorded_results(est)
    assert est.max_depth >= 1 and est.R2_CV_Avg > 0.8
    out = capsys.readouterr().out
    assert "\n    Fold 1, testing depth 0\n    Fold 1, testing depth " in out
    assert "    Standings after 2 folds:" in out
    assert np.isfinite(est.predict(X.head(20))).all()


def test_candidate_list_without_depth_0():
    # Every fold clamps its global-truncation cells with its own root bounds.
    X, y = _mixed_data(n=400, seed=1)
    est = QUELM()
    est.fit(X, y, catvar=[3], depth_list=[1, 2, 3], verboseCV=0)
    _check_recorded_results(est)
    assert np.isfinite(est.ProCV_R2_results_GT[0]).all()


def test_fold_whose_features_are_all_constant(capsys):
    # The single feature varies in one row only: the fold holding that row
    # out trains on a constant column and gets the mean-only root model.
    rng = np.random.default_rng(3)
    X = pd.DataFrame({"x0": np.zeros(60)})
    X.loc[7, "x0"] = 1.0
    y = pd.Series(rng.normal(size=60), name="y")
    est = QUELM()
    est.fit(X, y, depth_list=[0, 1], verboseCV=0)
    _check_recorded_results(est)


def test_nearly_exact_data_stop_early_and_report(capsys):
    rng = np.random.default_rng(0)
    X = pd.DataFrame(rng.uniform(size=(300, 3)), columns=["a", "b", "c"])
    y = pd.Series(1 + 2 * X["a"] - 3 * X["b"] + 0.001 * rng.normal(size=300), name="y")
    est = QUELM()
    est.fit(X, y)
    out = capsys.readouterr().out
    assert "✨ High-accuracy threshold (99%+) met. CV stopped after 2 folds (out of 5)." in out
    assert est.max_depth == 0 and est.R2_CV_Avg > 0.99
    assert np.isnan(est.ProCV_R2_Final_results[2:]).all()
    _check_recorded_results(est)
    assert "  - CV Average (out-of-sample): " in out
