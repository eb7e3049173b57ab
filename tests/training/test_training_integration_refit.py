"""Training one estimator twice: the second fit starts from the caller's settings."""
import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM


def _piecewise(n, p=3, seed=0):
    rng = np.random.default_rng(seed)
    X = pd.DataFrame(rng.normal(size=(n, p)), columns=[f"f{j}" for j in range(p)])
    y = np.where(X["f0"] > 0, 3 + 2 * X["f1"], -1 - X["f2"]) + 0.2 * rng.normal(size=n)
    return X, pd.Series(y, name="y")


def _wide(n=8, p=10):
    rng = np.random.default_rng(1)
    X = pd.DataFrame(rng.normal(size=(n, p)), columns=[f"w{j}" for j in range(p)])
    return X, pd.Series(X["w0"] + rng.normal(size=n), name="y")


def _depth_0_by_cv():
    rng = np.random.default_rng(2)
    X = pd.DataFrame(rng.normal(size=(150, 3)), columns=["a", "b", "c"])
    return X, pd.Series(X["a"] - 2 * X["b"] + 0.5 * rng.normal(size=150), name="y")


def _random_walk():
    rng = np.random.default_rng(3)
    X = pd.DataFrame(rng.normal(size=(200, 2)), columns=["a", "b"])
    return X, pd.Series(np.cumsum(rng.normal(size=200)) + X["a"], name="y")


FIRST_FITS = {
    # non-stationary time series: scaling switched off
    "non-stationary time series": (_random_walk, {"TS": True}),
    # cross-validation chooses depth 0 (stored as max_depth)
    "depth 0 chosen by cross-validation": (_depth_0_by_cv, {"CV": "standard"}),
    # no cross-validation: the default depth 2 is stored
    "default depth without cross-validation": (lambda: _piecewise(200, seed=5), {"CV": "none"}),
    # fewer rows than columns: root elastic net, standard scaling, large split size
    "root elastic net on a wide table": (_wide, {}),
}


def _fit(est, X, y, **options):
    est.fit(X, y, **options)
    return np.asarray(est.predict(X), dtype=float)


@pytest.mark.parametrize("first", FIRST_FITS)
@pytest.mark.parametrize("CV", ["Pro", "standard"])
def test_second_fit_matches_a_fresh_estimator(capsys, first, CV):
    build, options = FIRST_FITS[first]
    X, y = _piecewise(240)
    fresh = QUELM()
    expected = _fit(fresh, X.copy(), y.copy(), CV=CV)

    reused = QUELM()
    reused.fit(*build(), **options)
    capsys.readouterr()
    got = _fit(reused, X.copy(), y.copy(), CV=CV)
    out = capsys.readouterr().out

    assert "Max depth chosen by" in out
    for name in ("max_depth", "min_samples_split", "scaling", "R2_CV_Avg"):
        assert getattr(reused, name) == getattr(fresh, name), name
    np.testing.assert_array_equal(got, expected)


def test_constructor_depth_and_depth_set_by_the_caller_are_kept(capsys):
    X, y = _piecewise(240)
    est = QUELM(max_depth=1)
    est.fit(X, y)
    est.fit(X, y)
    assert est.max_depth == 1 and est.R2_CV_Avg is None

    est = QUELM()
    est.fit(X, y)
    est.max_depth = 3
    est.fit(X, y)
    out = capsys.readouterr().out
    assert est.max_depth == 3 and est.R2_CV_Avg is None
    assert "requested max depth of 3" in out.split("QUELM™")[-1]
