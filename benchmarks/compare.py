"""`compare` next to the bare SHAP explanations it needs.

10,000-row models with 10 and 30 features (depth 2, so the two profiles fall
in different leaves and SHAP attributes the difference). After a warm-up
call, one run times `compare(mode="summary")` and the two bare explainer calls
on the same encoded rows; "detailed" is timed in a scratch folder. Run with
`PYTHONPATH=src python benchmarks/compare.py`.
"""
import contextlib
import io
import os
import tempfile
import time

import matplotlib
import numpy as np
import pandas as pd
import shap

from quelm_free import QUELM
from timing import quick

matplotlib.use("Agg")


def model_and_profiles(p, rng):
    X = pd.DataFrame(rng.uniform(0, 10, (quick(10_000, 500), p)),
                     columns=[f"x{j}" for j in range(p)])
    y = np.where(X.x0 > 5, 3 * X.x1, -2 * X.x2) + X.iloc[:, 3:].sum(axis=1) * 0.1 \
        + rng.normal(0, 0.5, len(X))
    model = QUELM(max_depth=2)
    with contextlib.redirect_stdout(io.StringIO()):
        model.fit(X, pd.Series(y, name="y"), CV="none", verboseCV=0)
    x1, x2 = np.full(p, 8.0), np.full(p, 2.0)
    return model, x1, x2


def timed(fn):
    start = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        fn()
    return time.perf_counter() - start


def main():
    rng = np.random.default_rng(0)
    for p in quick((10, 30), (10,)):
        model, x1, x2 = model_and_profiles(p, rng)
        X_encoded, e1, e2, _ = model._get_X_encoded(x1, x2)
        background = pd.DataFrame(np.asarray(X_encoded, dtype=float), columns=model.colnamesX)

        def bare():
            explainer = shap.Explainer(model._predict2, background)
            for row in (e1, e2):
                explainer(pd.DataFrame(row.reshape(1, -1), columns=model.colnamesX))

        bare()
        timed(lambda: model.compare(x1, x2, mode="summary"))
        shap_time = timed(bare)
        summary_time = timed(lambda: model.compare(x1, x2, mode="summary"))
        cwd = os.getcwd()
        with tempfile.TemporaryDirectory() as scratch:
            os.chdir(scratch)
            try:
                detailed_time = timed(lambda: model.compare(x1, x2, mode="detailed"))
            finally:
                os.chdir(cwd)
        print(f"p={p}: bare SHAP {shap_time:.3f} s  compare(summary) {summary_time:.3f} s "
              f"(ratio {summary_time / shap_time:.2f})  compare(detailed) {detailed_time:.3f} s")


if __name__ == "__main__":
    main()
