"""Time of `explain` next to one SHAP evaluation of the batch predictor.

A numeric 10,000 x 20 table with 5% missing values, default training (a
tree of depth 2 or more), one profile whose leaf holds neither the row with
the lowest nor the row with the highest fitted value, so that the report
evaluates SHAP values three times (the profile and the two extreme rows).
After a warm-up (the first evaluation of a process compiles shap's kernels)
it measures, in one run:

- one evaluation of `shap.Explainer(model._predict2, background)` on the profile,
- the same with the time spent inside `_predict2` summed, and its call count,
- `explain(x, mode="summary")` and `explain(x, mode="report")`.

Run with `PYTHONPATH=src python benchmarks/explain.py`.
"""
import contextlib
import io
import os
import sys
import tempfile
import time

import matplotlib

matplotlib.use("Agg")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import shap  # noqa: E402

from quelm_free import QUELM  # noqa: E402
from timing import best_time, quick  # noqa: E402

N, P = quick(10_000, 500), 20
REPEATS = 5


def _data(rng):
    X = pd.DataFrame(rng.normal(size=(N, P)), columns=[f"x{j}" for j in range(P)])
    y = (X["x0"] * 2 - X["x1"] + np.where(X["x2"] > 0, 3.0, -1.0) * X["x3"]
         + np.where(X["x4"] > 0.5, 2.0, 0.0) + rng.normal(size=N) * 0.3)
    X = X.mask(rng.uniform(size=X.shape) < 0.05)
    return X, y.rename("y")


def _quiet(fn):
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        return fn()


def _profile_outside_extreme_leaves(model):
    """Position of the first training row in neither extreme row's leaf."""
    table = model.df_Leaf_X_train_original_Y_Yhat
    leaves = table.iloc[:, 0].to_numpy()
    fitted = table.iloc[:, -1].to_numpy()
    extreme_leaves = {leaves[np.nanargmin(fitted)], leaves[np.nanargmax(fitted)]}
    outside = np.flatnonzero(~np.isin(leaves, list(extreme_leaves)))
    if outside.size == 0:
        sys.exit("every row shares a leaf with an extreme row")
    return int(outside[0])


def main():
    rng = np.random.default_rng(0)
    X, y = _data(rng)
    model = QUELM()
    start = time.perf_counter()
    _quiet(lambda: model.fit(X, y))
    print(f"training: {time.perf_counter() - start:.1f} s, depth {model.tree_depth}")
    missing = [name for name in ("_find_leaf_node", "_color_shap", "_plot_pred_contribution_pie",
                                 "_plot_pred_contribution_pie_plotly") if not hasattr(QUELM, name)]
    if missing:
        sys.exit("the explanation-support methods are missing: " + ", ".join(missing))

    x = X.iloc[_profile_outside_extreme_leaves(model)]
    background = pd.DataFrame(np.asarray(model._get_X_encoded()[0], dtype=np.float64),
                              columns=list(model.colnamesX))
    row = pd.DataFrame(x.to_numpy(dtype=np.float64).reshape(1, -1), columns=list(model.colnamesX))

    start = time.perf_counter()
    _quiet(lambda: shap.Explainer(model._predict2, background)(row))
    cold = time.perf_counter() - start

    def evaluation():
        return _quiet(lambda: shap.Explainer(model._predict2, background)(row))

    inside = {"seconds": 0.0, "calls": 0, "rows": 0}
    predict2 = model._predict2

    def timed_predict2(rows):
        t = time.perf_counter()
        out = predict2(rows)
        inside["seconds"] += time.perf_counter() - t
        inside["calls"] += 1
        inside["rows"] += len(rows)
        return out

    def timed_evaluation():
        return _quiet(lambda: shap.Explainer(timed_predict2, background)(row))

    warm = best_time(evaluation, REPEATS)
    start = time.perf_counter()
    timed_evaluation()
    timed_total = time.perf_counter() - start

    workdir = tempfile.mkdtemp()
    here = os.getcwd()
    os.chdir(workdir)
    try:
        summary = best_time(lambda: _quiet(lambda: model.explain(x, mode="summary")), REPEATS)
        report = best_time(lambda: _quiet(lambda: model.explain(x, mode="report")), 2)
    finally:
        os.chdir(here)

    limit = 500 // (2 * P + 1)
    print(f"cold first evaluation:        {cold * 1e3:8.1f} ms")
    print(f"warm evaluation:              {warm * 1e3:8.1f} ms")
    print(f"evaluation, _predict2 timed:  {timed_total * 1e3:8.1f} ms, inside _predict2 "
          f"{inside['seconds'] * 1e3:.1f} ms ({inside['seconds'] / timed_total:.0%}), "
          f"{inside['calls']} calls (at most {limit}), {inside['rows']} rows")
    print(f"explain, mode summary:        {summary * 1e3:8.1f} ms "
          f"({summary / warm:.2f} x one evaluation; target at most 8)")
    print(f"explain, mode report:         {report * 1e3:8.1f} ms "
          f"({report / warm:.2f} x one evaluation; charts and dot included)")


if __name__ == "__main__":
    main()
