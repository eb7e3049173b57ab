"""Recursive growth: stopping rules, pre-order numbering, split nodes and leaves."""
import numpy as np
import pytest
from scipy import stats

from by_hand import in_training
from quelm_free import QUELM
from quelm_free.leaf import LeafFit, pipeline
from quelm_free.leaf.relaxed_lasso_fit import RelassoOutcome
from quelm_free.tree import growth
from quelm_free.tree.growth import CONSTANT_LEAF_NOTE
from quelm_free.records import FitSettings, TrainingData


def grower(X, y, max_depth=2, min_samples_split=6, stoppingR2=0.95, scaling="robs",
           trunc_list="auto", truncGlobal=False):
    """Estimator holding what training sets before it grows a tree."""
    X = np.asarray(X, float)
    y = np.asarray(y, float)
    m = in_training(QUELM(scaling=scaling))
    # Set directly: the rules are also tried at limits construction refuses (stoppingR2 0).
    m.min_samples_split, m.max_depth, m.stoppingR2 = min_samples_split, max_depth, stoppingR2
    m.catvar = None
    m.colnamesX = [f"x{j}" for j in range(X.shape[1])]
    m.stat_vals = np.array([np.nanmedian(X[:, j]) if np.isfinite(X[:, j]).any() else 0.0
                            for j in range(X.shape[1])])
    m.TS, m.notStationary = False, False
    m.trunc_list, m.truncGlobal = trunc_list, truncGlobal
    m.y_LB, m.y_UB = -np.inf, np.inf
    m.Ymin_root, m.Ymax_root = y.min(), y.max()
    m.YLB_root0, m.YUB_root0 = y.min(), y.max()
    m.n_root = len(y)
    m.sigma_YL_root = m.sigma_YH_root = float(np.std(y))
    m.Lasso = False
    ds = np.column_stack([X, y])
    m.sorted_ix_dict = {j: np.argsort(ds[:, j]) for j in range(X.shape[1])}
    return m, ds


def grow(m, ds, **kw):
    return m._build_tree(ds, np.arange(len(ds)), ds, **kw)


def _preorder(node, out):
    out.append(node)
    if node.left is not None:
        _preorder(node.left, out)
        _preorder(node.right, out)
    return out


def _quadrant_data(n=160, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.uniform(-1, 1, size=(n, 2))
    y = (np.where(X[:, 0] > 0, 10, 0) + np.where(X[:, 1] > 0, 4, -4) * np.sign(X[:, 0] + 1e-9)
         + 0.3 * rng.normal(size=n))
    return X, y


def test_full_depth_two_tree_is_numbered_in_preorder():
    m, ds = grower(*_quadrant_data())
    root, next_id = grow(m, ds, inCV=False)
    nodes = _preorder(root, [])
    assert [nd.node_id for nd in nodes] == [1, 2, 3, 4, 5, 6, 7] and next_id == 8
    splits = [nd for nd in nodes if nd.left is not None]
    assert [nd.node_id for nd in splits] == [1, 2, 5]
    assert [nd.d for nd in splits] == [0, 1, 1]
    assert root.ds is ds and root.ybar is None and root.visited is False
    # leaves partition the rows, and each keeps the rows it was grown on
    leaves = [nd for nd in nodes if nd.left is None]
    np.testing.assert_array_equal(np.sort(np.concatenate([lf.row_indices for lf in leaves])),
                                  np.arange(len(ds)))
    for lf in leaves:
        np.testing.assert_array_equal(lf.X_node, ds[lf.row_indices, :-1])
        assert lf.n == len(lf.row_indices) and lf.ds is None and lf.d is None


def test_split_node_carries_the_search_record():
    m, ds = grower(*_quadrant_data(), max_depth=1)
    record = m._get_best_split(ds, 2, np.arange(len(ds)), ds, False, 0)
    root, next_id = grow(m, ds, inCV=False)
    assert next_id == 4
    assert (root.split_type, root.feature_index, root.threshold, root.SSE_red) == (
        record["split_type"], record["feature_index"], record["threshold"], record["SSE_red"])
    np.testing.assert_array_equal(root.betas, record["betas"])
    np.testing.assert_array_equal(root.left.row_indices, record["indices_left"])


def test_missingness_split_node_has_placeholder_threshold():
    rng = np.random.default_rng(4)
    X = rng.normal(size=(80, 2))
    X[:, 1] = np.repeat([np.nan, 1.0, 2.0, 3.0], 20)
    y = np.where(np.isnan(X[:, 1]), 8 + 3 * X[:, 0], X[:, 0]) + 0.01 * rng.normal(size=80)
    m, ds = grower(X, y, max_depth=1)
    root, _ = grow(m, ds)
    assert (root.split_type, root.threshold) == (1, 12321)
    assert np.isnan(root.left.X_node[:, 1]).all()


@pytest.mark.parametrize("setting, expected_leaf", [
    ({"min_samples_split": 160}, True),     # exactly min_samples_split rows
    ({"min_samples_split": 159}, False),
    ({"max_depth": 0}, True),
    ({"stoppingR2": 0.0}, True),            # curr_R2 equal to stoppingR2
])
def test_stopping_rules(setting, expected_leaf):
    m, ds = grower(*_quadrant_data(), **{"max_depth": 1, **setting})
    root, next_id = grow(m, ds)
    assert (root.left is None) == expected_leaf
    assert next_id == (2 if expected_leaf else 4)


@pytest.mark.parametrize("record", [{}, {"SSE_red": 0.0}, {"SSE_red": -1.5}])
def test_no_positive_reduction_makes_a_leaf(monkeypatch, record):
    m, ds = grower(*_quadrant_data(), max_depth=3)
    monkeypatch.setattr(growth, "search_best_split", lambda *args, **kw: dict(record))
    root, next_id = grow(m, ds)
    assert root.left is None and root.ybar is not None and next_id == 2


def test_child_reaching_stopping_r2_is_not_searched_again(monkeypatch):
    m, ds = grower(*_quadrant_data(), max_depth=3, stoppingR2=0.5)
    calls = []
    search = growth.search_best_split

    def spy(settings, data, order, dataset, *args, **kw):
        calls.append(len(dataset))
        return search(settings, data, order, dataset, *args, **kw)

    monkeypatch.setattr(growth, "search_best_split", spy)
    root, _ = grow(m, ds)
    record = m._get_best_split(ds, 2, np.arange(len(ds)), ds, True, 0)
    assert min(record["R2_left"], record["R2_right"]) >= 0.5
    assert calls == [len(ds)] and root.left.left is None and root.right.left is None


def test_constant_column_leaf(capsys):
    X = np.full((5, 2), 3.0)
    X[1, 1] = np.nan  # filled with the column's value: still constant
    m, ds = grower(X, [1.0, 2.0, 3.0, 4.0, 5.0], max_depth=0)
    m.stat_vals = np.array([3.0, 3.0])
    leaf, next_id = grow(m, ds, inCV=False)
    assert capsys.readouterr().out == CONSTANT_LEAF_NOTE + "\n"
    assert next_id == 2
    assert (leaf.sigma_yL, leaf.sigma_yH) == pytest.approx((np.sqrt(0.5), 1.0))
    assert (leaf.yLB, leaf.yUB) == pytest.approx((1 - 0.1 * np.sqrt(0.5), 5.1))
    assert round(leaf.yLB, 5) == 0.92929
    np.testing.assert_array_equal(leaf.betas, [3.0])
    np.testing.assert_array_equal(leaf.Y_hat, np.full(5, 3.0))
    assert (leaf.SSE, leaf.R2, leaf.Fpval, leaf.p_true, leaf.trunc_star) == (10.0, 0, 1, 0, 0.1)
    assert leaf.keepRelasso is False and len(leaf.nc_ix) == 0
    assert leaf.betas_orig is None and leaf.X_node_scaled is None and leaf.scaler is None
    assert np.isnan(leaf.X_node[1, 1])


@pytest.mark.parametrize("truncGlobal, y_bounds, expected", [
    (True, (-np.inf, np.inf), (1.0, 5.0)),     # clipped to the training range
    (False, (1.5, 4.5), (1.5, 4.5)),           # then to the caller's bounds
])
def test_constant_column_leaf_bounds_are_clipped(truncGlobal, y_bounds, expected):
    m, ds = grower(np.ones((5, 1)), [1.0, 2.0, 3.0, 4.0, 5.0], max_depth=0,
                   truncGlobal=truncGlobal)
    m.y_LB, m.y_UB = y_bounds
    leaf, _ = grow(m, ds)
    assert (leaf.yLB, leaf.yUB) == pytest.approx(expected)


def test_constant_leaf_is_silent_in_cross_validation(capsys):
    m, ds = grower(np.ones((5, 1)), [1.0, 2.0, 3.0, 4.0, 5.0], max_depth=0)
    grow(m, ds)
    assert capsys.readouterr().out == ""


def test_constant_target_has_no_r2():
    rng = np.random.default_rng(0)
    m, ds = grower(np.ones((7, 1)), np.full(7, 0.1), max_depth=0)
    leaf, _ = grow(m, ds)
    assert leaf.R2 == "-"
    m, ds = grower(rng.normal(size=(7, 1)), np.full(7, 0.1), max_depth=0)
    leaf, _ = grow(m, ds)
    assert leaf.R2 == "-"


def test_fitted_leaf_statistics():
    rng = np.random.default_rng(2)
    X = rng.normal(size=(60, 3))
    X[rng.random(X.shape) < 0.1] = np.nan
    Xf = np.where(np.isnan(X), np.nanmedian(X, axis=0), X)
    y = 2 * Xf[:, 0] - Xf[:, 2] + rng.normal(size=60)
    m, ds = grower(X, y, max_depth=0)
    leaf, _ = grow(m, ds)
    SST = np.var(y) * 60
    assert leaf.R2 == pytest.approx(max((SST - leaf.SSE) / SST, 0))
    dof = 60 - leaf.p_true - 1
    F = ((SST - leaf.SSE) / leaf.p_true) / (leaf.SSE / dof)
    assert leaf.Fpval == pytest.approx(1 - stats.f.cdf(F, leaf.p_true, dof))
    assert leaf.p_true == np.count_nonzero(leaf.betas[1:])
    assert (leaf.topfeat, np.sign(leaf.topcor)) == ("x0", 1.0)
    assert leaf.ybar == pytest.approx(y.mean()) and (leaf.ymin, leaf.ymax) == (y.min(), y.max())
    np.testing.assert_array_equal(leaf.y_leaf, y)
    if leaf.keepRelasso:
        assert leaf.scaler is not None and leaf.X_node_scaled.shape == (60, 3)
        np.testing.assert_allclose(leaf.X_node_scaled, leaf.scaler.transform(Xf))


@pytest.mark.parametrize("p_true, n, SSR, SSE, expected", [
    (0, 10, 5.0, 1.0, 1),
    (2, 3, 5.0, 1.0, 0),          # slopes but no residual freedom
    (2, 10, 5.0, 0.0, 0.0),       # exact fit: infinite F
    (1, 10, -1.0, 3.0, 1.0),      # fit worse than the mean
])
def test_f_test_edges(p_true, n, SSR, SSE, expected):
    from quelm_free.leaf.statistics import f_test_pvalue
    assert f_test_pvalue(SSR, SSE, n, p_true, without_freedom=0) == expected


def test_f_test_pvalue_is_the_survival_function_and_keeps_one_less_cdf_where_that_is_exact():
    from quelm_free.leaf.statistics import f_test_pvalue
    rng = np.random.default_rng(5)
    cases = [(SSR, SSE) for SSR in (0.0, -0.0, -2.0, 1e-300, 3.0, 1e300, np.inf, np.nan)
             for SSE in (0.0, 1e-12, 2.5, 1e300, np.inf, np.nan)]
    cases += [tuple(rng.gamma(2.0, size=2) * 10.0 ** rng.integers(-8, 8, size=2))
              for _ in range(300)]
    tails = []
    for k, (SSR, SSE) in enumerate(cases):
        p_true, n = 1 + k % 7, 9 + 13 * (k % 11)
        with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
            F = (np.float64(SSR) / p_true) / (np.float64(SSE) / (n - p_true - 1))
        complement = 1 - stats.f.cdf(F, p_true, n - p_true - 1)
        survival = stats.f.sf(F, p_true, n - p_true - 1)
        got = f_test_pvalue(SSR, SSE, n, p_true, without_freedom=0)
        assert type(got) is np.float64, (SSR, SSE)
        if complement >= 1e-15:
            # Prediction blends by this value: it stays what it was, to the bit.
            assert np.array_equal(got, complement, equal_nan=True), (SSR, SSE)
            assert got == pytest.approx(survival, rel=1e-9, abs=1e-15)
        else:
            assert np.array_equal(got, survival, equal_nan=True), (SSR, SSE)
            tails.append(got)
    # The cases reach the far tail, where 1 - cdf reads 0 or 1.11e-16.
    assert np.nanmin(np.where(np.asarray(tails) > 0, tails, np.nan)) < 1e-100
    assert any(0 < p < 1e-16 for p in tails)


def test_leaf_without_residual_freedom_counts_as_significant(monkeypatch):
    # Two slopes on three rows: the grown leaf's p-value is 0, not the 1 of a pruned node.
    X = np.array([[0.0, 1.0], [1.0, 0.0], [2.0, 3.0]])
    m, ds = grower(X, [1.0, 4.0, 2.0], max_depth=0)
    monkeypatch.setattr(pipeline, "fit_relasso", lambda *args: RelassoOutcome(LeafFit(
        np.array([0.5, 1.0, 2.0]), None, 1.0, [0.0] * 3, None, None, 0.0, 5.0, 3, False), False))
    leaf, _ = grow(m, ds)
    assert (leaf.n, leaf.p_true, leaf.Fpval) == (3, 2, 0)


def test_unscaled_leaves_keep_no_scaled_fields():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(50, 2))
    y = X[:, 0] + rng.normal(size=50)
    m, ds = grower(X, y, max_depth=0, scaling="none")
    leaf, _ = grow(m, ds)
    assert leaf.betas_orig is None and leaf.X_node_scaled is None and leaf.scaler is None


@pytest.mark.parametrize("trunc_list, expected_list, vector", [
    (0.5, [0.5], False),
    ([0.5], [0.5], False),
    ("auto", [3, -0.01, -0.02, -0.04, -0.07, -0.11, -0.16, -0.22, -0.29, -0.37, -0.5, -1, -2],
     True),
    (np.float32(0.5), np.float32(0.5), None),   # not a built-in number: handed on unchanged
])
def test_leaf_truncation_candidates(monkeypatch, trunc_list, expected_list, vector):
    rng = np.random.default_rng(5)
    X = rng.normal(size=(40, 2))
    m, ds = grower(X, X[:, 0] + rng.normal(size=40), max_depth=0, trunc_list=trunc_list)
    seen = {}

    def fake_fit(settings, data, n, p, trunc, *args):
        seen["trunc"], seen["SSE_vec"] = trunc, args[8]
        raise RuntimeError("stop")

    monkeypatch.setattr(pipeline, "fit_relasso", fake_fit)
    if vector is None:
        with pytest.raises(TypeError):
            grow(m, ds)
        return
    with pytest.raises(RuntimeError):
        grow(m, ds)
    assert seen["trunc"] == expected_list
    assert (seen["SSE_vec"] is not None) == vector


def test_growth_follows_its_settings_and_leaves_the_estimator_alone():
    m, ds = grower(*_quadrant_data(), max_depth=3)
    before = dict(vars(m))
    settings = FitSettings.of(m).but(max_depth=1)
    root, next_id, _ = growth.grow_tree(settings, TrainingData.of(m), m.sorted_ix_dict, ds,
                                        np.arange(len(ds)), ds)
    assert next_id == 4 and root.left.left is None and root.right.left is None
    assert vars(m).keys() == before.keys()
    assert all(vars(m)[k] is v for k, v in before.items())
