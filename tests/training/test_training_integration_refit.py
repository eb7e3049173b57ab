"""Training one estimator twice: the second fit sees the settings the first settled on."""
import numpy as np
import pandas as pd

from quelm_free import QUELM


def _piecewise(n, p=3, seed=0):
    rng = np.random.default_rng(seed)
    X = pd.DataFrame(rng.normal(size=(n, p)), columns=[f"f{j}" for j in range(p)])
    y = np.where(X["f0"] > 0, 3 + 2 * X["f1"], -1 - X["f2"]) + 0.2 * rng.normal(size=n)
    return X, pd.Series(y, name="y")


def test_depth_stored_by_a_fit_counts_as_requested_by_the_next(capsys):
    X, y = _piecewise(240)
    est = QUELM()
    est.fit(X, y, CV="none")
    assert est.max_depth == 2
    capsys.readouterr()

    # The stored depth now acts as a requested depth: no cross-validation runs.
    est.fit(X, y)
    out = capsys.readouterr().out
    assert est.max_depth == 2 and est.R2_CV_Avg is None
    assert "Progressive CV started" not in out
    assert "requested max depth of 2" in out


def test_raised_split_size_carries_over(capsys):
    X, y = _piecewise(240, p=6)
    est = QUELM(min_samples_split=2)
    est.fit(X, y, CV="none")
    raised = est.min_samples_split
    assert raised >= 2 * 6 + 3
    est.fit(X[["f0", "f1"]], y, CV="none")
    assert est.min_samples_split == raised
