"""Split search: partition, scoring and the best split, checked against a plain
numpy reference; the incremental (default) search against the direct-fit search."""
import numpy as np
import pytest

from quelm_free import _engine, runtime
from quelm_free.tree import split_search
from quelm_free.records import FitSettings, TrainingData
from quelm_free.tree.split_search import _node_order, column_orders, search_best_split

NAN = np.nan


# --- a plain reference of the search ------------------------------------------

def _ref_fit_sse(X, y, fill, lb, ub):
    Xf = np.where(np.isnan(X), fill, X)
    nc = [j for j in range(Xf.shape[1]) if len(y) == 1 or (Xf[1:, j] != Xf[0, j]).any()]
    if nc:
        # the columns in unit scale, so that the rank does not depend on their units
        A = np.column_stack([np.ones(len(y)), Xf[:, nc] / np.abs(Xf[:, nc]).max(axis=0)])
        yhat = A @ np.linalg.lstsq(A, y, rcond=None)[0]
    else:
        yhat = np.full(len(y), y.mean())
    yhat = np.maximum(np.minimum(yhat, ub), lb)
    return float(np.sum((y - yhat) ** 2))


def _ref_r2(sse, y):
    sst = np.var(y) * len(y)
    return 1 - sse / (1e-9 if sst == 0 else sst)


def reference_search(model, dataset, thin=lambda j, count: False):
    """The search written directly from its rules: every candidate fitted on its rows."""
    X, y = dataset[:, :-1], dataset[:, -1]
    p = X.shape[1]
    fill = np.asarray(model._fill_NAs(np.full((1, p), NAN)))[0]
    lb, ub = model.YLB_root0, model.YUB_root0
    sse_parent = _ref_fit_sse(X, y, fill, lb, ub)
    best, best_red, trace = None, -np.inf, []
    for j in range(p):
        col = X[:, j]
        present = np.unique(col[~np.isnan(col)])
        has_missing = bool(np.isnan(col).any())
        count = len(present) + has_missing
        if count < 2:
            continue
        if thin(j, count):
            present = present[::2]
        thresholds = (present[:-1] + present[1:]) / 2
        cands = [(1, None)] if has_missing else []
        for t in ((2, 3) if has_missing else (2,)):
            cands += [(t, thr) for thr in thresholds]
        for t, thr in cands:
            if t == 1:
                left = np.isnan(col)
            elif t == 2:
                left = ~np.isnan(col) & (col <= thr)
            else:
                left = np.isnan(col) | (col <= thr)
            if left.sum() < p + 2 or (~left).sum() < p + 2:
                continue
            sl = _ref_fit_sse(X[left], y[left], fill, lb, ub)
            sr = _ref_fit_sse(X[~left], y[~left], fill, lb, ub)
            red = sse_parent - (sl + sr)
            r2l, r2r = _ref_r2(sl, y[left]), _ref_r2(sr, y[~left])
            trace.append((j, t, thr))
            if red > best_red:
                best_red = red
                best = dict(feature_index=j, split_type=t, threshold=12321 if t == 1 else thr,
                            SSE_red=red, R2_left=r2l, R2_right=r2r)
            if min(r2l, r2r) > model.stoppingR2:
                return best, trace, True
    return best, trace, False


def _search_node(model, node, p, rows, ref_ds, inCV, curr_depth, **kw):
    """`search_best_split` with the records and the sorted order of the prepared estimator."""
    return search_best_split(FitSettings.of(model), TrainingData.of(model), model.sorted_ix_dict,
                             node, p, rows, ref_ds, inCV, curr_depth, **kw)


def _search(model, dataset, exact, **kw):
    n, p = dataset.shape[0], dataset.shape[1] - 1
    return _search_node(model, dataset, p, np.arange(n), dataset, kw.pop("inCV", False),
                        kw.pop("curr_depth", 0), exact=exact, **kw)


def _engine_search(model, dataset, exact, n_threads=0):
    """The engine's record of the root search, as `search_best_split` asks for it."""
    n, p = dataset.shape[0], dataset.shape[1] - 1
    catvar = [] if model.catvar is None else [int(c) for c in model.catvar]
    order = _node_order(model.sorted_ix_dict, np.arange(n), n, p)
    return _engine.find_best_split(
        dataset[:, :-1], dataset[:, -1], order, np.asarray(model.stat_vals, dtype=np.float64),
        catvar, p, float(model.YLB_root0), float(model.YUB_root0), float(model.stoppingR2),
        False, 0, model.max_depth, [j not in catvar for j in range(p)], exact, n_threads)


def _same_split(a, b):
    return all(a[k] == b[k] for k in ("feature_index", "split_type", "threshold"))


# --- data sets ----------------------------------------------------------------

def _data(kind, seed, n=None):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(40, 90)) if n is None else n
    X = rng.normal(size=(n, 4))
    catvar, bounds = None, None
    if kind == "missing":
        X[rng.random(X.shape) < 0.15] = NAN
        y = 2 * np.nan_to_num(X[:, 0]) + 3 * np.isnan(X[:, 1]) + rng.normal(size=n)
    elif kind == "categorical":
        # target-encoded categories: few distinct values, never thinned
        X[:, 2] = rng.choice([-1.3, 0.2, 0.9, 2.4], size=n)
        catvar = [2]
        y = X[:, 0] + 4 * (X[:, 2] > 0.5) + rng.normal(size=n) * 0.5
    elif kind == "collinear":
        X[:, 2] = 2 * X[:, 0] - X[:, 1]
        X[:, 3] = X[:, 1]
        X[rng.random(n) < 0.1, 1] = NAN
        y = X[:, 0] - X[:, 2] + np.where(X[:, 0] > 0.3, 2, 0) + rng.normal(size=n) * 0.3
    elif kind == "constant_in_child":
        X[:, 1] = np.where(X[:, 0] > 0, np.round(X[:, 1]), 1.0)  # constant where x0 <= 0
        X[:, 3] = (X[:, 3] > 0).astype(float)                      # binary
        y = np.where(X[:, 0] > 0, X[:, 1], 0.0) + 0.1 * rng.normal(size=n)
    elif kind == "clipped":
        # a step target: straight-line fits overshoot the observed range
        y = np.where(X[:, 0] > 0.2, 5.0, 0.0) + 0.05 * rng.normal(size=n)
        X[rng.random(X.shape) < 0.05] = NAN
        bounds = (float(np.quantile(y, 0.1)), float(np.quantile(y, 0.9)))
    elif kind == "extreme_scales":
        # columns far from unit scale: the fits' sums of squares stay finite
        y = np.where(X[:, 0] > 0, 2 * X[:, 1], -X[:, 3]) + 0.1 * rng.normal(size=n)
        X[:, 0] *= 1e100
        X[:, 3] *= 1e-100
    return X, y, catvar, bounds


KINDS = ["missing", "categorical", "collinear", "constant_in_child", "clipped", "extreme_scales"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("seed", range(6))
def test_exact_search_matches_reference(prepared, kind, seed):
    X, y, catvar, bounds = _data(kind, seed)
    model, ds = prepared(X, y, catvar=catvar, bounds=bounds)
    ref, _, _ = reference_search(model, ds)
    got = _search(model, ds, exact=True)
    assert _same_split(got, ref)
    assert got["SSE_red"] == pytest.approx(ref["SSE_red"], rel=1e-9)
    assert got["R2_left"] == pytest.approx(ref["R2_left"], rel=1e-9, abs=1e-9)
    assert got["R2_right"] == pytest.approx(ref["R2_right"], rel=1e-9, abs=1e-9)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("seed", range(12))
def test_fast_search_matches_exact(prepared, kind, seed):
    X, y, catvar, bounds = _data(kind, seed)
    model, ds = prepared(X, y, catvar=catvar, bounds=bounds)
    exact = _search(model, ds, exact=True)
    fast = _search(model, ds, exact=False)
    # Reductions agree to 1e-9 of the node's scale; a different winner is only
    # allowed for a near-tie: the fast winner, scored directly, must then be
    # within that same tolerance of the exact best.
    tol = 1e-9 * max(abs(exact["SSE_red"]), 1.0)
    if not _same_split(fast, exact):
        _, red, _, _ = model._SSE_reduction_wrapper(ds, fast["dataset_left"], fast["dataset_right"])
        assert red == pytest.approx(exact["SSE_red"], abs=tol)
        return
    assert fast["SSE_red"] == pytest.approx(exact["SSE_red"], abs=tol)
    assert fast["R2_left"] == pytest.approx(exact["R2_left"], rel=1e-9, abs=1e-9)
    assert fast["R2_right"] == pytest.approx(exact["R2_right"], rel=1e-9, abs=1e-9)
    np.testing.assert_array_equal(fast["indices_left"], exact["indices_left"])
    np.testing.assert_array_equal(fast["indices_right"], exact["indices_right"])
    np.testing.assert_allclose(fast["betas"], exact["betas"], rtol=0, atol=0)


@pytest.mark.parametrize("kind", ["clipped", "missing"])
def test_fast_search_matches_exact_on_a_larger_node(prepared, kind):
    # long passes: the slopes drift across many thresholds, so the clip proof
    # re-anchors and rows near a bound are listed and re-checked
    X, y, catvar, bounds = _data(kind, 11, n=600)
    model, ds = prepared(X, y, catvar=catvar, bounds=bounds)
    exact = _search(model, ds, exact=True)
    fast = _search(model, ds, exact=False)
    assert _same_split(fast, exact)
    assert fast["SSE_red"] == pytest.approx(exact["SSE_red"], rel=1e-9)
    assert fast["R2_left"] == pytest.approx(exact["R2_left"], rel=1e-9, abs=1e-9)
    assert fast["R2_right"] == pytest.approx(exact["R2_right"], rel=1e-9, abs=1e-9)


def _node_fit(model, ds, betas):
    """The node's fitted values from its least-squares coefficients (every column varies)."""
    filled = np.asarray(model._fill_NAs(ds[:, :-1].copy()), dtype=float)
    return betas[0] + filled @ betas[1:]


@pytest.mark.parametrize("unit", [1e-12, 1e-30, 1e-100, 1e13, 1e20, 1e100])
@pytest.mark.parametrize("columns", ["all", "first", "second"])
@pytest.mark.parametrize("kind", ["missing", "collinear", "clipped"])
def test_units_of_the_features_leave_the_best_split_as_it_is(prepared, kind, columns, unit):
    # Read beside the intercept column and each other, slopes of features in
    # small units fall below numpy's rank cut-off, and features in large
    # units push the intercept's direction below it; both modes must find the
    # split of the features as they come, its threshold in the new units.
    X, y, catvar, bounds = _data(kind, 3)
    units = {"all": np.full(4, unit), "first": np.r_[unit, np.ones(3)],
             "second": np.r_[1.0, unit, np.ones(2)]}[columns]
    model, ds = prepared(X, y, catvar=catvar, bounds=bounds)
    scaled_model, scaled_ds = prepared(X * units, y, catvar=catvar, bounds=bounds)
    for exact in (True, False):
        want = _search(model, ds, exact=exact)
        got = _search(scaled_model, scaled_ds, exact=exact)
        assert (got["feature_index"], got["split_type"]) == (want["feature_index"],
                                                             want["split_type"])
        if got["split_type"] != 1:
            assert got["threshold"] == pytest.approx(
                want["threshold"] * units[want["feature_index"]], rel=1e-9)
        assert got["SSE_red"] == pytest.approx(want["SSE_red"], rel=1e-9)
        np.testing.assert_array_equal(got["indices_left"], want["indices_left"])
        # slopes of collinear columns are not unique: the fits are compared
        np.testing.assert_allclose(_node_fit(scaled_model, scaled_ds, got["betas"]),
                                   _node_fit(model, ds, want["betas"]), rtol=0,
                                   atol=1e-9 * np.abs(y).max())


@pytest.mark.parametrize("seed", range(8))
def test_early_stop_returns_best_so_far(prepared, seed):
    # A low stopping R² makes the search end part-way; both modes and the
    # reference must end at the same candidate and return the best before it.
    X, y, catvar, bounds = _data("missing", seed)
    model, ds = prepared(X, y, stoppingR2=0.4)
    ref, trace, stopped = reference_search(model, ds)
    for exact in (True, False):
        got = _search(model, ds, exact=exact)
        assert _same_split(got, ref)
        assert got["SSE_red"] == pytest.approx(ref["SSE_red"], rel=1e-9)
        # the candidates counted are those the reference scored, up to the stop
        assert _engine_search(model, ds, exact)["scored"] == len(trace)


def test_results_do_not_depend_on_thread_count(prepared):
    rng = np.random.default_rng(7)
    X = rng.normal(size=(3000, 12))
    X[rng.random(X.shape) < 0.05] = NAN
    y = np.nan_to_num(X[:, 3]) * np.nan_to_num(X[:, 5]) + rng.normal(size=3000)
    model, ds = prepared(X, y, stoppingR2=2.0)
    one = _search(model, ds, exact=False, n_threads=1)
    many = _search(model, ds, exact=False, n_threads=6)
    assert {k: one[k] for k in ("feature_index", "split_type", "threshold", "SSE_red", "R2_left",
                                "R2_right")} == {k: many[k] for k in ("feature_index", "split_type",
                                                                        "threshold", "SSE_red",
                                                                        "R2_left", "R2_right")}


@pytest.mark.parametrize("stopping_r2", [2.0, 0.9])
@pytest.mark.parametrize("n", [4000, 45000])
def test_engine_results_do_not_depend_on_thread_count(stopping_r2, n):
    # Every output of the engine, to the bit, whatever the number of threads;
    # with 0.9 a column in the middle holds a candidate that ends the search,
    # so the columns after it may be skipped by some threads and not others.
    # The larger node's filled rows and parent design (over 4 MiB each) live
    # in memory mapped from the system instead of malloc's.
    rng = np.random.default_rng(11)
    p = 12
    X = rng.normal(size=(n, p))
    y = (np.where(X[:, 5] <= 0.3, 1.0 + 2.0 * X[:, 1], -3.0 + 0.5 * X[:, 2])
         + 0.01 * rng.normal(size=n))
    gaps = rng.random(X.shape) < 0.05
    gaps[:, [1, 2, 5]] = False
    X[gaps] = NAN
    fill = np.nanmedian(X, axis=0)
    order = np.stack([np.argsort(X[:, j]) for j in range(p)])
    results = [_engine.find_best_split(X, y, order, fill, [], p, float(y.min()), float(y.max()),
                                       stopping_r2, False, 0, None, [True] * p, False, threads)
               for threads in (1, 2, 3, 8)]
    assert results[0]["stopped_early"] == (stopping_r2 < 1)
    assert results[0]["feature_index"] == (5 if stopping_r2 < 1 else results[0]["feature_index"])
    for other in results[1:]:
        assert other.keys() == results[0].keys()
        for key, value in results[0].items():
            assert np.array_equal(other[key], value), key



@pytest.mark.parametrize("threads", [1, 3, 8])
def test_a_failing_parent_fit_fails_the_search_on_any_thread_count(threads):
    # The parent's fit runs beside the columns' scoring; its failure must
    # reach the caller, not leave the columns waiting or score them on NaN.
    rng = np.random.default_rng(3)
    n, p = 3000, 6
    X = rng.normal(size=(n, p))
    y = X[:, 0] + rng.normal(size=n)
    y[7] = np.inf
    order = np.stack([np.argsort(X[:, j]) for j in range(p)])
    with pytest.raises(ValueError, match="finite values only"):
        _engine.find_best_split(X, y, order, np.zeros(p), [], p, -10.0, 10.0, 2.0, False, 0, None,
                                [True] * p, False, threads)

# --- rules of the search ------------------------------------------------------

def _steps(n_per=10, values=(1, 2, 3, 4, 5, 6), p=3, seed=0):
    rng = np.random.default_rng(seed)
    x0 = np.repeat(np.asarray(values, float), n_per)
    X = np.column_stack([x0] + [np.ones_like(x0)] * (p - 1))
    y = np.where(x0 <= 3, 0.0, 10.0) + 0.01 * rng.normal(size=len(x0))
    return X, y


@pytest.mark.parametrize("catvar, expected_thresholds", [
    (None, [2.0, 4.0]),                      # thinned to 1, 3, 5: the largest value dropped
    ([0], [1.5, 2.5, 3.5, 4.5, 5.5]),        # categorical columns are never thinned
])
def test_thinning_of_one_to_six(prepared, catvar, expected_thresholds):
    X, y = _steps()
    # depth 3 of 6 is an inner level: thinned above 25/8 values and 100/8 for the product
    model, ds = prepared(X, y, catvar=catvar, max_depth=6)
    got = _search(model, ds, exact=False, curr_depth=3)
    ref, trace, _ = reference_search(model, ds, thin=lambda j, c: catvar is None and c > 25 / 8)
    assert [thr for _, _, thr in trace] == expected_thresholds
    assert got["threshold"] == ref["threshold"]
    assert got["threshold"] in expected_thresholds


def test_missingness_split_carries_placeholder_threshold(prepared):
    # missing rows follow their own line in x0; the present values of x1 take
    # two values, so no threshold can carve the missing rows out as well
    rng = np.random.default_rng(3)
    X = rng.normal(size=(60, 2))
    X[:, 1] = np.repeat([NAN, 1.0, 2.0], 20)
    y = np.where(np.isnan(X[:, 1]), 8 + 3 * X[:, 0], X[:, 0]) + 0.01 * rng.normal(size=60)
    model, ds = prepared(X, y)
    for exact in (True, False):
        got = _search(model, ds, exact=exact)
        assert (got["split_type"], got["feature_index"], got["threshold"]) == (1, 1, 12321)
        assert np.isnan(got["dataset_left"][:, 1]).all()
        np.testing.assert_array_equal(got["indices_left"], np.arange(20))
        assert list(got) == ["split_type", "feature_index", "threshold", "dataset_left",
                             "dataset_right", "indices_left", "indices_right", "SSE_red", "betas",
                             "R2_left", "R2_right"]


@pytest.mark.parametrize("n, expect_split", [(13, False), (14, True)])
def test_children_need_num_features_plus_two_rows(prepared, n, expect_split):
    rng = np.random.default_rng(1)
    X = rng.normal(size=(n, 5))
    y = X[:, 0] + rng.normal(size=n)
    model, ds = prepared(X, y)
    for exact in (True, False):
        got = _search(model, ds, exact=exact)
        assert bool(got) == expect_split
        if got:
            assert len(got["indices_left"]) >= 7 and len(got["indices_right"]) >= 7


def test_columns_without_candidates(prepared):
    # constant column, a column with one value plus missing ones (type 1 only),
    # and an all-missing column: only the type-1 split of column 1 is offered
    n = 30
    X = np.column_stack([np.full(n, 2.0), np.where(np.arange(n) < 10, NAN, 1.0), np.full(n, NAN)])
    y = np.arange(n, dtype=float)
    model, ds = prepared(X[:, :2], y)
    model.stat_vals = np.r_[model.stat_vals, 0.0]  # fill value of x2 from the training rows
    ds = np.column_stack([X, y])
    model.sorted_ix_dict[2] = np.argsort(X[:, 2])
    ref, trace, _ = reference_search(model, ds)
    assert trace == [(1, 1, None)]
    for exact in (True, False):
        got = _search(model, ds, exact=exact)
        assert (got["feature_index"], got["split_type"], got["threshold"]) == (1, 1, 12321)


def test_equal_reductions_keep_the_first_candidate(prepared):
    rng = np.random.default_rng(5)
    x = rng.normal(size=50)
    X = np.column_stack([x, x, 2 * x])  # three columns offering the same partitions
    y = np.where(x > 0.1, 3.0, 0.0) + rng.normal(size=50) * 0.1
    model, ds = prepared(X, y)
    for exact in (True, False):
        assert _search(model, ds, exact=exact)["feature_index"] == 0


def test_record_betas_are_the_node_fit(prepared):
    X, y, _, _ = _data("missing", 2)
    model, ds = prepared(X, y)
    got = _search(model, ds, exact=False)
    filled = np.column_stack([model._fill_NAs(ds[:, :-1]), ds[:, -1]])
    np.testing.assert_allclose(got["betas"], model._calculate_betas(filled)[0], rtol=1e-12,
                               atol=1e-12)


@pytest.mark.parametrize("rows", [40, 50_000])
def test_sorted_order_is_numpys_argsort_of_every_column(rows):
    # Ties, missing values and a strided column: the order of tied rows is
    # NumPy's, whether the columns are sorted one after the other or side by side.
    rng = np.random.default_rng(rows)
    ds = np.column_stack([rng.integers(0, 4, size=(rows, 6)).astype(float), rng.normal(size=rows)])
    ds[rng.random(rows) < 0.1, 2] = np.nan
    assert (rows * 6 >= split_search._THREADED_SORT_CELLS) == (rows > 40)
    order = column_orders(ds, 6)
    assert list(order) == list(range(6))
    for j in range(6):
        assert np.array_equal(order[j], np.argsort(ds[:, j]))


def test_sorted_order_of_another_matrix_is_refused(prepared):
    X, y, _, _ = _data("missing", 0)
    model, ds = prepared(X, y)
    model.sorted_ix_dict = {j: v[::-1].copy() for j, v in model.sorted_ix_dict.items()}
    with pytest.raises(ValueError):
        _search(model, ds, exact=False)


def test_node_rows_are_read_through_the_tree_order(prepared):
    # a node made of some rows of the reference matrix gives the same split as
    # the same rows searched as a matrix of their own
    X, y, _, _ = _data("missing", 4)
    model, ref_ds = prepared(X, y)
    rows = np.flatnonzero(np.random.default_rng(0).random(len(y)) < 0.7)
    node = ref_ds[rows]
    got = _search_node(model, node, X.shape[1], rows, ref_ds, False, 1)
    model2, _ = prepared(node[:, :-1], node[:, -1], bounds=(model.YLB_root0, model.YUB_root0))
    model2.stat_vals = model.stat_vals
    alone = _search_node(model2, node, X.shape[1], np.arange(len(rows)), node, False, 1)
    assert _same_split(got, alone)
    np.testing.assert_array_equal(got["indices_left"], rows[alone["indices_left"]])


# A search over at least `RELEASE_CELLS` feature cells gives its freed scratch
# back to the system; a smaller one leaves it to malloc for the next node.
@pytest.mark.parametrize("rows, released", [(runtime.RELEASE_CELLS // 4, 1),
                                            (runtime.RELEASE_CELLS // 4 - 1, 0)])
def test_only_a_large_search_gives_its_scratch_back(prepared, monkeypatch, rows, released):
    rng = np.random.default_rng(0)
    X = rng.integers(0, 8, size=(rows, 4)).astype(float)
    model, ds = prepared(X, np.where(X[:, 0] > 3, X[:, 1], -X[:, 2]) + rng.normal(size=rows))
    calls = []
    monkeypatch.setattr(_engine, "release_free_heap", lambda: calls.append(rows))
    _search(model, ds, exact=False)
    assert len(calls) == released



def _node_order_reference(sorted_ix, rows):
    pos = {r: i for i, r in enumerate(rows)}
    return np.array([[pos[r] for r in s if r in pos] for s in sorted_ix], dtype=np.int64)


@pytest.mark.parametrize("rows", [[4, 0, 7, 2], list(range(10)), [9], []])
def test_node_order_filters_the_tree_order(rows):
    rng = np.random.default_rng(3)
    X = rng.normal(size=(10, 3))
    X[[1, 6], 0] = NAN
    sorted_ix = {j: np.argsort(X[:, j]) for j in range(3)}
    got = _node_order(sorted_ix, np.array(rows, dtype=np.int64), 10, 3)
    assert got.shape == (3, len(rows))
    want = _node_order_reference([sorted_ix[j] for j in range(3)], rows)
    np.testing.assert_array_equal(got, want.reshape(3, len(rows)))


@pytest.mark.parametrize("sorted_ix, rows, error", [
    ([[0, 1, 2, 3]], [0, 2], None),
    ([[0, 1, 3]], [0, 2], "does not cover"),          # a node row missing from the order
    ([[0, 2, 1, 2, 3]], [0, 2], "does not cover"),    # a node row listed twice
    ([[0, 1, 0, 3]], [0, 2], "does not cover"),       # ... in place of another node row
    ([[0, 1, 5, 3]], [0, 2], "does not cover"),       # a row outside the reference rows
    ([[0, 1, 2, 3]], [0, 0], "twice"),                # the node lists a row twice
    ([[0, 1, 2, 3]], [0, 4], "outside"),
])
def test_node_order_refuses_orders_that_do_not_match(sorted_ix, rows, error):
    sorted_ix = {j: np.array(v) for j, v in enumerate(sorted_ix)}

    def call():
        return _node_order(sorted_ix, np.array(rows, dtype=np.int64), 4, len(sorted_ix))

    if error is None:
        np.testing.assert_array_equal(call(), [[0, 1]])
    else:
        with pytest.raises(ValueError, match=error):
            call()



@pytest.mark.parametrize("fault", [None, "missing row", "outside", "listed twice",
                                   "twice in place of another"])
def test_node_order_of_a_large_tree_order(fault):
    # long enough for the columns to be shared among threads; a fault in a
    # middle column refuses the whole order, as on one thread
    rng = np.random.default_rng(5)
    n_ref, p = 100_000, 12
    sorted_ix = {j: rng.permutation(n_ref) for j in range(p)}
    rows = rng.choice(n_ref, size=30_000, replace=False)
    if fault == "missing row":
        sorted_ix[6] = sorted_ix[6][sorted_ix[6] != rows[17]]
    elif fault == "outside":
        sorted_ix[6] = sorted_ix[6].copy()
        sorted_ix[6][np.flatnonzero(~np.isin(sorted_ix[6], rows))[0]] = n_ref + 3
    elif fault == "listed twice":
        sorted_ix[6] = np.r_[sorted_ix[6], rows[17]]
    elif fault == "twice in place of another":
        sorted_ix[6] = np.where(sorted_ix[6] == rows[17], rows[18], sorted_ix[6])
    if fault is not None:
        with pytest.raises(ValueError, match="does not cover"):
            _node_order(sorted_ix, rows, n_ref, p)
        return
    pos = np.full(n_ref, -1)
    pos[rows] = np.arange(len(rows))
    want = np.stack([pos[sorted_ix[j]][pos[sorted_ix[j]] >= 0] for j in range(p)])
    np.testing.assert_array_equal(_node_order(sorted_ix, rows, n_ref, p), want)

# --- partition ----------------------------------------------------------------

COLUMN = np.array([3.0, NAN, 1.0, 2.0, NAN, 5.0])


@pytest.mark.parametrize("split_type, threshold, left_rows", [
    (1, 0.0, [1, 4]),
    (1, 99.0, [1, 4]),             # type 1 ignores the threshold
    (2, 2.0, [2, 3]),              # equal to the threshold goes left; missing right
    (3, 2.0, [1, 2, 3, 4]),        # missing left
    (2, 5.0, [0, 2, 3, 5]),        # at the largest value: every present row left
    (3, 5.0, [0, 1, 2, 3, 4, 5]),
])
def test_split_routes_rows(prepared, split_type, threshold, left_rows):
    model, _ = prepared(np.zeros((3, 1)), np.zeros(3))
    ds = np.column_stack([COLUMN, np.arange(6.0) * 10])
    idx = np.arange(100, 106)
    dl, dr, il, ir = model._split(split_type, ds, idx, 0, threshold)
    right_rows = [i for i in range(6) if i not in left_rows]
    np.testing.assert_array_equal(il, idx[left_rows])
    np.testing.assert_array_equal(ir, idx[right_rows])
    np.testing.assert_array_equal(dl, ds[left_rows])
    np.testing.assert_array_equal(dr, ds[right_rows])


@pytest.mark.parametrize("split_type", [0, 4])
def test_split_refuses_unknown_type(prepared, split_type):
    model, _ = prepared(np.zeros((3, 1)), np.zeros(3))
    with pytest.raises(ValueError, match="^Split type must be one of 1,2,3$"):
        model._split(split_type, np.zeros((2, 2)), np.arange(2), 0, 0.0)


# --- scoring ------------------------------------------------------------------

def _ref_wrapper(model, ds, dl, dr):
    p = ds.shape[1] - 1
    fill = np.asarray(model._fill_NAs(np.full((1, p), NAN)))[0]
    lb, ub = model.YLB_root0, model.YUB_root0
    sp, sl, sr = (_ref_fit_sse(d[:, :-1], d[:, -1], fill, lb, ub) for d in (ds, dl, dr))
    return sp - (sl + sr), _ref_r2(sl, dl[:, -1]), _ref_r2(sr, dr[:, -1])


def test_scoring_matches_reference_with_clipping_and_missing(prepared):
    X, y, _, bounds = _data("clipped", 1)
    model, ds = prepared(X, y, bounds=bounds)
    dl, dr, _, _ = model._split(3, ds, np.arange(len(y)), 0, 0.0)
    betas, red, r2l, r2r = model._SSE_reduction_wrapper(ds, dl, dr)
    ref = _ref_wrapper(model, ds, dl, dr)
    np.testing.assert_allclose([red, r2l, r2r], ref, rtol=1e-9)
    filled = np.column_stack([model._fill_NAs(ds[:, :-1]), ds[:, -1]])
    np.testing.assert_allclose(betas, model._calculate_betas(filled)[0], rtol=1e-12)


@pytest.mark.parametrize("case",
                         ["constant_target_fit", "constant_target_clipped", "constant_columns"])
def test_scoring_of_degenerate_children(prepared, case):
    rng = np.random.default_rng(2)
    n = 20
    X = rng.normal(size=(n, 2))
    y = X[:, 0] + rng.normal(size=n)
    bounds = None
    left = np.arange(n) < 10
    if case.startswith("constant_target"):
        y[left] = 1.5
        if case == "constant_target_clipped":
            bounds = (2.0, 10.0)  # the clip moves the left child's fitted values off 1.5
    else:
        X[left] = [0.3, -0.7]
    model, ds = prepared(X, y, bounds=bounds)
    _, red, r2l, r2r = model._SSE_reduction_wrapper(ds, ds[left], ds[~left])
    ref = _ref_wrapper(model, ds, ds[left], ds[~left])
    np.testing.assert_allclose([red, r2r], [ref[0], ref[2]], rtol=1e-9)
    if case == "constant_target_fit":
        assert r2l == pytest.approx(1.0, abs=1e-9)
    elif case == "constant_target_clipped":
        assert r2l == pytest.approx(1 - 10 * 0.5 ** 2 / 1e-9)
    else:
        assert r2l == pytest.approx(0.0, abs=1e-12)


def test_sse_reduction_from_fitted_values(prepared):
    model, _ = prepared(np.zeros((3, 1)), np.zeros(3))
    import pandas as pd
    y = np.array([1.0, 2.0, 4.0, 4.0, 4.0])
    yhat = np.array([1.5, 2.5, 3.0, 4.0, 4.0])
    red, r2l, r2r = model._SSE_reduction(pd.Series(y), yhat.reshape(-1, 1), y[:2], y[:2] + 0.5,
                                         y[2:], np.array([4.0, 4.0, 4.1]))
    assert red == pytest.approx(1.5 - (0.5 + 0.01))
    assert r2l == pytest.approx(1 - 0.5 / 0.5)
    assert r2r == pytest.approx(1 - 0.01 / 1e-9)  # a constant child's total is taken as 1e-9
    assert np.isnan(model._SSE_reduction(y, np.r_[NAN, yhat[1:]], y[:2], y[:2], y[2:], y[2:])[0])


# --- distinct values and thinning rule ------------------------------------------

@pytest.mark.parametrize("values, expected", [
    ([1, 1, 2, 3, 3], [1, 2, 3]),
    ([1, 2, 2, NAN, NAN], [1, 2, NAN]),
    ([4.0], [4.0]),
    ([NAN, NAN, NAN], [NAN, NAN]),   # a list starting with NaN keeps it and one more
])
def test_unique_values(prepared, values, expected):
    model, _ = prepared(np.zeros((3, 1)), np.zeros(3))
    np.testing.assert_array_equal(model._get_unique_values(np.array(values, float)), expected)


@pytest.mark.parametrize("count, p, inCV, depth, max_depth, expected", [
    (11, 1, True, 2, 4, True),
    (10, 50, True, 0, 4, False),
    (300, 4, False, 0, 4, True),       # 300 > 250 and 1200 > 1000
    (300, 3, False, 0, 4, False),      # 900 is not above 1000
    (250, 9, False, 0, 4, False),
    (13, 4, False, 1, 3, True),        # inner level: 12.5 and 50
    (12, 9, False, 1, 3, False),
    (100, 9, False, 2, 3, True),       # last level able to split: 62.5 and 250
    (60, 9, False, 2, 3, False),
    (60, 9, False, 2, None, True),     # depth unset: the inner-level rule
])
def test_should_skip(prepared, count, p, inCV, depth, max_depth, expected):
    model, _ = prepared(np.zeros((3, 1)), np.zeros(3), max_depth=max_depth)
    assert model._should_skip(count, p, inCV, depth) is expected


def test_update_best_split_writes_in_place(prepared):
    model, _ = prepared(np.zeros((3, 1)), np.zeros(3))
    record = {}
    out, red = model._update_best_split(record, 1, 0, "dl", "dr", "il", "ir", 2.5, "b", 0.1, 0.2)
    assert out is record and red == 2.5 and record["threshold"] == 12321
    model._update_best_split(record, 2, 3, "dl", "dr", "il", "ir", 3.0, "b", 0.1, 0.2,
                             threshold=0.5)
    assert (record["split_type"], record["feature_index"], record["threshold"]) == (2, 3, 0.5)


def test_missingness_split_scores_alike_whether_or_not_a_pass_carries_it():
    # Column 0 has one threshold, three present rows below it. With one
    # searched column (children of 3 rows) that threshold's left child is
    # scored by a forward pass, whose fit then serves the missingness split's
    # present child; with three (children of 5 rows) there is no such pass
    # and that child is fitted afresh. Either way its rows are added in the
    # same order, so the split must score the same to the bit. A stopping R²
    # of -inf ends the search at its first candidate, that split. The
    # present rows are near-exactly linear and the clip bounds cut into them,
    # so the pass's scoring leaves a clip reference behind that still holds.
    for seed in range(60):
        rng = np.random.default_rng(seed)
        n = int(rng.integers(60, 400))
        gone = rng.random(n) < rng.uniform(0.1, 0.5)
        gone[:5] = True  # a missing child of 5 rows at least
        step = np.where(gone, NAN, 1.0)
        step[np.flatnonzero(~gone)[:3]] = 0.0
        z, other = rng.normal(size=n), rng.normal(size=n)
        y = np.where(gone, 5.0 + other, rng.normal() * z + rng.normal() * other)
        y = y + 1e-6 * rng.normal(size=n)
        X = np.column_stack([step, z, other])
        order = np.stack([np.argsort(X[:, j], kind="stable") for j in range(3)])
        q = rng.uniform(0, 0.25)
        lo, hi = float(np.quantile(y, q)), float(np.quantile(y, 1 - q))
        found = [_engine.find_best_split(X, y, order[:nf], np.nanmedian(X, axis=0), [], nf, lo, hi,
                                         -np.inf, False, 0, None, [True] * nf, False, 1)
                 for nf in (1, 3)]
        for f in found:
            assert (f["feature_index"], f["split_type"], f["stopped_early"]) == (0, 1, True), seed
        for key in ("SSE_red", "R2_left", "R2_right"):
            assert found[0][key] == found[1][key], (seed, key)
