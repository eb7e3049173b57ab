"""Digests of fitted models: one line per configuration, a hash of everything a
fit decides (chosen depth, cross-validation tables, truncation and averaging
choices, predictions to the bit) and a hash of its printed model and
coefficient tables.

Run before and after a change that must not move results, and compare:

    PYTHONPATH=src .venv/bin/python benchmarks/digests.py > before.txt
    ... change ...
    PYTHONPATH=src .venv/bin/python benchmarks/digests.py > after.txt
    diff before.txt after.txt

Each configuration is fitted on a fresh estimator, as a user would.
"""
import contextlib
import hashlib
import io
import sys

import numpy as np
import pandas as pd
from sklearn.datasets import load_diabetes

from timing import quick

from quelm_free import QUELM


def _diabetes():
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    return X.iloc[:330], y.iloc[:330], X.iloc[330:]


def _regimes(n=1200, seed=3, missing=False, categorical=False):
    rng = np.random.default_rng(seed)
    X = pd.DataFrame(rng.normal(size=(n, 4)), columns=["a", "b", "c", "d"])
    y = np.where(X["a"] > 0, 2 * X["b"] - X["c"], -3 * X["b"] + 0.5 * X["d"]) + rng.normal(
        0, 0.3, n)
    if categorical:
        X["g"] = rng.choice(["u", "v", "w"], n)
        y = y + X["g"].map({"u": 0.0, "v": 1.0, "w": -1.0}).to_numpy()
    if missing:
        X.loc[rng.random(n) < 0.05, "b"] = np.nan
    cut = int(n * 0.8)
    return X.iloc[:cut], pd.Series(y[:cut], name="y"), X.iloc[cut:]


def _series(n=400, seed=5):
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    X = pd.DataFrame({"t": t, "u": rng.normal(size=n)})
    y = 0.05 * t + np.sin(t / 9) + 0.2 * X["u"] + rng.normal(0, 0.1, n)
    cut = int(n * 0.8)
    return X.iloc[:cut], pd.Series(y[:cut], name="y"), X.iloc[cut:]


CONFIGS = [
    ("diabetes default", _diabetes, {}, {}),
    ("diabetes standard", _diabetes, {}, {"CV": "standard"}),
    ("diabetes depth 2 none", _diabetes, {"max_depth": 2}, {"CV": "none"}),
    ("regimes default", _regimes, {}, {}),
    ("regimes standard", _regimes, {}, {"CV": "standard"}),
    ("regimes missing+cat depth 2", lambda: _regimes(missing=True, categorical=True),
     {"max_depth": 2}, {"CV": "none", "catvar": [4]}),
    ("regimes missing+cat default", lambda: _regimes(missing=True, categorical=True), {},
     {"catvar": [4]}),
    ("series TS", _series, {}, {"TS": True}),
    ("regimes bounds", _regimes, {"max_depth": 1}, {"CV": "none", "y_LB": -2, "y_UB": 3}),
]


def digest(make, init, fit_kwargs):
    X, y, X_query = make()
    model = QUELM(**init)
    with contextlib.redirect_stdout(io.StringIO()):
        model.fit(X, y, **fit_kwargs)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        model.print_model()
        model.show_leaf_coefficients()
    printed = hashlib.sha256(out.getvalue().encode()).hexdigest()[:16]
    h = hashlib.sha256()
    h.update(np.ascontiguousarray(model.predict(X_query), dtype=np.float64).tobytes())
    for name in ("max_depth", "R2_CV_Avg", "gamma", "truncGlobal", "min_samples_split",
                 "modelR2", "scaling", "trunc", "YLB_root", "YUB_root", "num_leaves"):
        h.update(repr(getattr(model, name, None)).encode())
    for name in ("ProCV_R2_results", "ProCV_R2_results_GT", "ProCV_R2_results_both",
                 "ProCV_R2_results_gamma01", "ProCV_R2_Final_results", "regCV_R2_results",
                 "CV_mean_scores", "CV_SE_mean_scores", "depth_list_tested", "n_in_folds"):
        value = getattr(model, name, None)
        if value is not None:
            h.update(repr(value).encode())
    return model.max_depth, h.hexdigest()[:16], printed


def main():
    configs = quick(CONFIGS, CONFIGS[2:3])
    for name, make, init, fit_kwargs in configs:
        depth, code, printed = digest(make, init, fit_kwargs)
        print(f"{name:32s} depth {depth}  model {code}  printed {printed}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
