"""Ghost-variable importance on a fitted 10,000 x 20 tree with 10,000 held-out rows.

Side by side in one run:
1. `varImp(..., plot=False)` with its 20 effect panels, against the same call
   with `_predict2` replaced on the instance by a loop over one-row arrays
   (the plotting adapter follows it), and against the same call drawing the
   continuous panels with PyALE's own drawing (its rug loop recomputes the
   smallest gap for every row);
2. the ghost stage (`ALE_plot=False, plot=False, corAnalysis=True`) against
   the plainly written path: one encoder call per held-out row written back
   into a copy of the table, and full correlation matrices for the training
   correlations and again for the marginal shares.
The first run of (1) is split into batch prediction, ghost fits, PyALE's
computation, drawing, layout and saving. The default run (`make bench`)
times our path and its split only; the plainly written and row-by-row
references take minutes at 10,000 rows and run with ``--compare``
(`PYTHONPATH=src python benchmarks/ghost_importance.py --compare [--rows N]`).
"""
import argparse
import contextlib
import io
import os
import tempfile
import time
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import PyALE._ALE_generic as ale_generic  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from PyALE._src.ALE_1D import plot_1D_continuous_eff  # noqa: E402

from quelm_free import QUELM  # noqa: E402
from quelm_free.importance import ale_grid, ghost, ghost_report, stages  # noqa: E402
from quelm_free.importance.correlations import _correlation_method, _training_data  # noqa: E402

P = 20


def _data(rng, n):
    X = pd.DataFrame(rng.normal(size=(n, P - 2)), columns=[f"f{i}" for i in range(P - 2)])
    for j in range(4):
        X.loc[rng.random(n) < 0.05, f"f{j}"] = np.nan
    X["flag"] = rng.integers(0, 2, n).astype(float)
    X["cat"] = rng.choice(["a", "b", "c"], n)
    y = (2 * X["f1"] + X["f2"] * X["f3"] + X["flag"] + (X["cat"] == "a")
         + rng.normal(size=n))
    return X, y


class Patches:
    """Attribute replacements undone on exit."""

    def __init__(self):
        self.undo = []

    def set(self, owner, name, value):
        self.undo.append((owner, name, owner.__dict__.get(name, None), name in owner.__dict__))
        setattr(owner, name, value)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for owner, name, value, existed in reversed(self.undo):
            if existed:
                setattr(owner, name, value)
            else:
                delattr(owner, name)


def _timed(totals, label, fn):
    def wrapper(*args, **kwargs):
        start = time.perf_counter()
        try:
            return fn(*args, **kwargs)
        finally:
            totals[label] += time.perf_counter() - start
    return wrapper


def _run(fn):
    """(seconds, result) of one silenced call of `fn`."""
    start = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        result = fn()
    return time.perf_counter() - start, result


def _row_by_row(model):
    batch = model._predict2

    def predict(X, truncation=True):
        rows = np.asarray(X.values if hasattr(X, "values") else X)
        return np.array([batch(rows[i:i + 1], truncation)[0] for i in range(rows.shape[0])])
    return predict


def _literal_encoding(model):
    def encode(self, X_test):
        copy = X_test.copy()
        for i in range(X_test.shape[0]):
            x_original = X_test.iloc[i].copy()
            if self.catvar is not None:
                x_original = self.fitted_encoder.transform(x_original.to_numpy())
            copy.iloc[i] = x_original
        return np.hstack((copy, np.zeros((copy.shape[0], 1))))[:, :-1].astype(np.float64)
    return encode


def _full_matrix_row(data_train, method):
    return data_train.corr(method).iloc[-1, :-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--compare", action="store_true")
    parser.add_argument("--quick", action="store_true", help="500 rows, one run")
    args = parser.parse_args()
    n = 500 if args.quick else args.rows
    rng = np.random.default_rng(0)
    X, y = _data(rng, n)
    X_test, y_test = _data(rng, n)
    # varImp refuses rows without a target, which is missing wherever a feature it uses is.
    known = y_test.notna()
    X_test, y_test = X_test[known], y_test[known]
    model = QUELM(max_depth=3)
    with contextlib.redirect_stdout(io.StringIO()):
        model.fit(X, y, catvar=[P - 1], CV="none", verboseCV=0)
    workdir = tempfile.mkdtemp()
    os.chdir(workdir)

    def full_call():
        return model.varImp(X_test.copy(), y_test.copy(), plot=False)

    totals = defaultdict(float)
    with Patches() as p:
        p.set(model, "_predict2", _timed(totals, "_predict2 (batch prediction)", model._predict2))
        p.set(ghost, "_ghost_column", _timed(totals, "ghost fits", ghost._ghost_column))
        for name in ("aleplot_1D_continuous", "aleplot_1D_discrete"):
            p.set(ale_generic, name, _timed(totals, "PyALE computation (with its predictions)",
                                            getattr(ale_generic, name)))
        p.set(ale_generic, "plot_1D_discrete_eff",
              _timed(totals, "drawing", ale_generic.plot_1D_discrete_eff))
        p.set(ale_grid, "_draw_continuous_effects",
              _timed(totals, "drawing", ale_grid._draw_continuous_effects))
        p.set(Figure, "tight_layout", _timed(totals, "layout", Figure.tight_layout))
        p.set(Figure, "savefig", _timed(totals, "saving", Figure.savefig))
        t_first, _ = _run(full_call)
    print(f"rows {n}, {P} features, 20 effect panels")
    print(f"first varImp(plot=False) run: {t_first:.2f} s")
    for label, seconds in totals.items():
        print(f"  {label:<42} {seconds:7.2f} s")

    t_fast, _ = _run(full_call)
    print(f"{'varImp(plot=False), 20 panels':<44} {t_fast:7.2f} s")

    def ghost_stage():
        return model.varImp(X_test.copy(), y_test.copy(), ALE_plot=False, plot=False,
                            corAnalysis=True)
    t_ghost, fast_result = _run(ghost_stage)
    print(f"{'ghost stage (corAnalysis, no charts)':<44} {t_ghost:7.2f} s")
    if not args.compare:
        return
    with Patches() as p:
        p.set(model, "_predict2", _row_by_row(model))
        t_rows, _ = _run(full_call)
    with Patches() as p:
        p.set(ale_grid, "_draw_continuous_effects", plot_1D_continuous_eff)
        t_pyale, _ = _run(full_call)
    with Patches() as p:
        p.set(ghost_report, "_encoded_heldout", _literal_encoding(model))
        p.set(ghost_report, "_target_correlations", _full_matrix_row)
        marginal = stages._marginal_table

        def marginal_from_full_matrix(corsvsY, names):
            method, _ = _correlation_method(model)
            return marginal(_full_matrix_row(_training_data(model), method), names)
        p.set(stages, "_marginal_table", marginal_from_full_matrix)
        t_literal, literal_result = _run(ghost_stage)
    pd.testing.assert_frame_equal(fast_result, literal_result)
    print("references (time, and how many times our path is faster):")
    print(f"{'  varImp with one-row predictions':<44} {t_rows:7.2f} s  ({t_rows / t_fast:.1f}x)")
    print(f"{'  varImp with PyALE continuous drawing':<44} {t_pyale:7.2f} s  "
          f"({t_pyale / t_fast:.1f}x)")
    print(f"{'  ghost stage, plainly written':<44} {t_literal:7.2f} s  "
          f"({t_literal / t_ghost:.1f}x)")


if __name__ == "__main__":
    main()
