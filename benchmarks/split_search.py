"""Time one root split search, incremental (default) and direct-fit modes side by side.

For n in {1,000; 10,000; 100,000} rows and p in {5, 20, 50} columns (5% of
the feature values missing, a linear target with a step and noise), the
script times the whole root search through `_get_best_split`'s path:

- fast, 1 thread and with the automatic thread count (best of up to three runs);
- exact (every candidate's children fitted directly), 1 thread. When the
  exact search would exceed the time budget it is not run; its time is then
  estimated as candidates scored x the measured direct-fit time of sampled
  candidates (marked "~"); the "est." column shows that estimate for every
  cell, so it can be compared with the measured runs.

Then the growth of the fast search from 10,000 to 100,000 rows is set
against n log n: the ratio (time growth) / (n log n growth) is printed for
each p and thread setting, with the target of at most 1.3.

Run: PYTHONPATH=src python benchmarks/split_search.py [--budget SECONDS] [--quick]
     PYTHONPATH=src python benchmarks/split_search.py --scaling   # only the growth, p = 20
"""
import argparse
import math
import time

import numpy as np

from quelm_free import QUELM, _engine
from quelm_free.records import FitSettings, TrainingData
from quelm_free.tree.split_search import search_best_split


def make_node(n, p, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, p))
    y = X @ rng.normal(size=p) + np.where(X[:, 0] > 0.3, 2.0, 0.0) + rng.normal(size=n)
    X[rng.random(X.shape) < 0.05] = np.nan
    model = QUELM(max_depth=3)
    model.catvar = None
    model.stat_vals = np.nanmedian(X, axis=0)
    model.YLB_root0, model.YUB_root0 = y.min(), y.max()
    ds = np.column_stack([X, y])
    model.sorted_ix_dict = {j: np.argsort(ds[:, j]) for j in range(p)}
    return model, ds


def timed_search(model, ds, exact, n_threads):
    n, p = ds.shape[0], ds.shape[1] - 1
    t0 = time.perf_counter()
    rec = search_best_split(FitSettings.of(model), TrainingData.of(model), model.sorted_ix_dict,
                            ds, p, np.arange(n), ds, False, 0, exact=exact, n_threads=n_threads)
    return time.perf_counter() - t0, rec


def best_time(model, ds, n_threads, repeats=3, within=20.0):
    """Fastest of up to `repeats` fast searches (fewer when one run takes long)."""
    best, rec, spent = np.inf, None, 0.0
    for _ in range(repeats):
        t, rec = timed_search(model, ds, False, n_threads)
        best, spent = min(best, t), spent + t
        if spent > within:
            break
    return best, rec


def candidates_scored(model, ds):
    p = ds.shape[1] - 1
    X = ds[:, :-1]
    order = np.stack([np.argsort(X[:, j]) for j in range(p)])
    out = _engine.find_best_split(X, ds[:, -1], order, model.stat_vals, [], p, model.YLB_root0,
                                  model.YUB_root0, model.stoppingR2, False, 0, model.max_depth,
                                  [True] * p, False, 0)
    return out["scored"]


def exact_seconds_per_candidate(model, ds, samples=12, seed=1):
    """Direct-fit time of one candidate's two children, from sampled candidates.

    The node's own fit is done once per search, so each sample passes a
    minimal parent and times only the two child fits.
    """
    rng = np.random.default_rng(seed)
    p = ds.shape[1] - 1
    filled = model._fill_NAs(ds[:, :-1])
    y = ds[:, -1]
    tiny_X, tiny_y = filled[:p + 2], y[:p + 2]
    total = 0.0
    for _ in range(samples):
        j = rng.integers(p)
        thr = np.nanquantile(ds[:, j], rng.uniform(0.1, 0.9))
        left = ~np.isnan(ds[:, j]) & (ds[:, j] <= thr)
        XL, XR, yL, yR = filled[left], filled[~left], y[left], y[~left]
        t0 = time.perf_counter()
        _engine.score_split(tiny_X, tiny_y, XL, yL, XR, yR, model.YLB_root0, model.YUB_root0)
        total += time.perf_counter() - t0
    return total / samples


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--budget", type=float, default=60.0,
                    help="run the exact search only when it should take less (seconds)")
    ap.add_argument("--quick", action="store_true", help="only n = 1,000 at p = 5")
    ap.add_argument("--scaling", action="store_true",
                    help="only the growth from 10,000 to 100,000 rows at p = 20 (median of three)")
    args = ap.parse_args()
    if args.scaling:
        scaling_only()
        return
    sizes = [1_000] if args.quick else [1_000, 10_000, 100_000]
    rows = []
    print(f"{'n':>7} {'p':>3} {'cands':>9} {'exact 1t (s)':>13} {'est. (s)':>10} "
          f"{'fast 1t (s)':>12} {'fast auto (s)':>14} {'exact/fast 1t':>14} {'same split':>10}")
    for n in sizes:
        for p in (5,) if args.quick else (5, 20, 50):
            model, ds = make_node(n, p)
            cands = candidates_scored(model, ds)
            t_fast1, rec_fast = best_time(model, ds, 1)
            t_fast, _ = best_time(model, ds, 0)
            predicted = cands * exact_seconds_per_candidate(model, ds)
            if predicted <= args.budget:
                t_exact, rec_exact = timed_search(model, ds, True, 1)
                same = all(rec_exact[k] == rec_fast[k]
                           for k in ("feature_index", "split_type", "threshold"))
                exact_txt, same_txt = f"{t_exact:13.3f}", "yes" if same else "NO"
            else:
                t_exact, exact_txt, same_txt = predicted, f"~{predicted:12.1f}", "-"
            rows.append((n, p, t_fast1, t_fast))
            print(f"{n:>7} {p:>3} {cands:>9} {exact_txt} {predicted:10.1f} {t_fast1:12.3f} "
                  f"{t_fast:14.3f} {t_exact / t_fast1:14.0f} {same_txt:>10}", flush=True)
    if not args.quick:
        print_scaling({(n, p): (t1, ta) for n, p, t1, ta in rows}, (5, 20, 50))


# Growth of the fast search from 10,000 to 100,000 rows may exceed that of
# n log n by this factor at most.
SCALING_TARGET = 1.3


def nlogn_growth(small=10_000, large=100_000):
    return large * math.log(large) / (small * math.log(small))


def print_scaling(times, widths):
    """Print, per p, the 10k -> 100k time growth and its ratio to n log n.

    `times` maps (n, p) to (one-thread seconds, automatic-threads seconds).
    """
    expected = nlogn_growth()
    print(f"\nGrowth of the fast search from 10,000 to 100,000 rows against n log n "
          f"({expected:.1f}x); target ratio <= {SCALING_TARGET}:")
    for p in widths:
        for k, label in ((0, "1 thread"), (1, "auto threads")):
            growth = times[(100_000, p)][k] / times[(10_000, p)][k]
            ratio = growth / expected
            verdict = "within" if ratio <= SCALING_TARGET else "ABOVE"
            print(f"  p={p:>2}, {label:>12}: {growth:5.1f}x, ratio {ratio:4.2f} ({verdict} target)")


def scaling_only(p=20, repeats=3):
    """Median of `repeats` fast searches at 10,000 and 100,000 rows, p columns."""
    times = {}
    for n in (10_000, 100_000):
        model, ds = make_node(n, p)
        t1 = float(np.median([timed_search(model, ds, False, 1)[0] for _ in range(repeats)]))
        ta = float(np.median([timed_search(model, ds, False, 0)[0] for _ in range(repeats)]))
        times[(n, p)] = (t1, ta)
        print(f"{n:>7} rows, p={p}: {t1:7.3f} s (1 thread), {ta:7.3f} s (auto threads)", flush=True)
    print_scaling(times, (p,))


if __name__ == "__main__":
    main()
