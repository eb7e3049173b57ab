"""The standard fold loop on controlled folds, with stand-in trees.

The grower returns a chain tree whose leaf at depth d predicts the constant d,
pruning to depth d makes that depth's node predict 10 + d, and the depth-0
leaf fit predicts the training mean, so every cell of the result can be
traced to the depth and fold that produced it.
"""
import numpy as np
import pytest

from quelm_free.cross_validation import fold_core, standard
from by_hand import in_training
from quelm_free.estimator import QUELM
from quelm_free.leaf import pipeline
from quelm_free.leaf.relaxed_lasso_fit import RelassoOutcome
from quelm_free.node import Node
from quelm_free.tree import growth
from quelm_free.tree.growth import Grown

nan = np.nan


class Folds:
    """A splitter yielding fixed (train, test) position arrays."""

    def __init__(self, *folds):
        self.folds = [(np.asarray(tr), np.asarray(te)) for tr, te in folds]

    def split(self, X):
        yield from self.folds


def _chain(depth, d=0):
    """Split nodes down the left edge; the left-most leaf sits at `depth`."""
    if d == depth:
        return Node(ybar=float(depth), betas=np.array([float(depth)]))
    return Node(split_type=2, left=_chain(depth, d + 1), right=Node(ybar=-1.0, betas=[-1.0]),
                ds=np.zeros((1, 1)), d=d)


def _walk(root):
    node = root
    while node.ybar is None or node.betas is None:
        node = node.left
    return node.ybar


class Stand:
    """Installs the stand-ins for growing, pruning, predicting and the leaf fit
    and records what they see."""

    def __init__(self, est, monkeypatch, grown_cap=10, band=(-np.inf, np.inf)):
        self.grows, self.prunes, self.root_fits = [], [], []
        self.grown_cap, self.band = grown_cap, band
        monkeypatch.setattr(growth, "grow_tree", self.grow_tree)
        monkeypatch.setattr(standard, "fold_tree_predictions",
                            lambda settings, data, tree, X: np.full(len(X), _walk(tree)))
        monkeypatch.setattr(fold_core, "prune_to_depth", self.prune)
        monkeypatch.setattr(pipeline, "fit_relasso", self.fit_relasso)
        self.est = est

    def grow_tree(self, settings, data, order, dataset, row_indices, ref_ds, inCV=True):
        assert data.stat_vals is self.est.stat_vals and ref_ds is dataset and inCV
        np.testing.assert_array_equal(row_indices, np.arange(len(dataset)))
        self.grows.append((settings.max_depth, dataset.copy(), dict(order)))
        return Grown(_chain(min(settings.max_depth, self.grown_cap)), 99, False)

    def prune(self, settings, data, tree, depth):
        self.prunes.append(depth)
        node = tree
        for _ in range(int(depth)):
            node = node.left
        node.ybar, node.betas = 10.0 + depth, np.array([10.0 + depth])
        return False

    def fit_relasso(self, settings, data, n, p, trunc_list, dat, X_scaled, X, Y, *rest,
                    SSE_vec=None, scaler=None, leaf_non_constant_ix=None, cv=False):
        assert cv
        self.root_fits.append((n, p, rest, SSE_vec))
        return RelassoOutcome((np.concatenate([[np.mean(Y)], np.zeros(p)]), *self.band), False)


@pytest.fixture
def stand(monkeypatch):
    return lambda est, **kw: Stand(est, monkeypatch, **kw)


def _estimator(**attrs):
    est = in_training(QUELM(scaling="none"))
    est.TS, est.truncGlobal, est.y_LB, est.y_UB = False, False, -np.inf, np.inf
    est.stat_vals = np.zeros(2)
    for k, v in attrs.items():
        setattr(est, k, v)
    return est


def _data(n=40, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 2))
    X[3, 1] = nan
    return X, rng.normal(size=n)


def _score(est, y, c):
    return est._cv_score(y, np.full(len(y), c))


TWO_FOLDS = Folds((np.arange(20, 40), np.arange(20)), (np.arange(20), np.arange(20, 40)))


def test_every_depth_lands_in_its_column(stand):
    est = _estimator()
    seen = stand(est)
    X, y = _data()
    result = est._CV_result(2, 4, TWO_FOLDS, [3, -1], X, y, 2, [0, 1, 2, 3], 0)

    for i, (train, test) in enumerate(TWO_FOLDS.folds):
        yt = y[test]
        expected = [_score(est, yt, y[train].mean()), _score(est, yt, 11.0),
                    _score(est, yt, 12.0), _score(est, yt, 3.0)]
        np.testing.assert_allclose(result[i], expected, rtol=1e-12)
        max_depth, dataset, order = seen.grows[i]
        assert max_depth == 3
        np.testing.assert_array_equal(dataset, np.column_stack([X[train], y[train]]))
        for j in range(2):
            np.testing.assert_array_equal(order[j], np.argsort(dataset[:, j]))
    assert seen.prunes == [2, 1, 2, 1]          # deepest first, in every fold
    n, p, rest, SSE_vec = seen.root_fits[0]
    assert (n, p, len(rest), len(SSE_vec)) == (20, 2, 4, 2)   # range, spreads, error vector
    # the last fold's tree, depth and order are left on the estimator
    assert est.max_depth == 3 and est.n_root_cv_avg == 20
    assert _walk(est.root) == 11.0 and est.sorted_ix_dict.keys() == {0, 1}


@pytest.mark.parametrize("depth_list, deepest, pruned_columns, depth0", [
    ([2, 0, 1], 2, {1: 11.0}, True),
    ([1, 2, 3], 3, {1: 12.0, 0: 11.0}, False),
    ([0, 1], 1, {}, True),
])
def test_column_rule(stand, depth_list, deepest, pruned_columns, depth0):
    est = _estimator()
    seen = stand(est)
    X, y = _data()
    k = len(depth_list)
    result = est._CV_result(2, k, TWO_FOLDS, [3], X, y, 2, depth_list, 0)
    yt = y[TWO_FOLDS.folds[0][1]]
    assert result[0, k - 1] == _score(est, yt, float(deepest))
    for column, c in pruned_columns.items():
        assert result[0, column] == _score(est, yt, c)
    assert bool(seen.root_fits) is depth0
    if depth0:
        assert seen.root_fits[0][3] is None     # a single candidate: no error vector


def test_shallow_grown_tree_shares_its_score(stand):
    est = _estimator()
    seen = stand(est, grown_cap=1)
    X, y = _data()
    result = est._CV_result(2, 4, TWO_FOLDS, [3], X, y, 2, [0, 1, 2, 3], 0)
    assert seen.prunes == []
    for row in result:
        assert row[1] == row[2] == row[3]


def test_skip_rule_and_fold_sizes(stand, capsys):
    est = _estimator(TS=True)
    stand(est)
    X, y = _data()
    # p = 2: three training rows are skipped, four are scored
    folds = Folds((np.arange(3), np.arange(3, 10)), (np.arange(4), np.arange(4, 12)),
                  (np.arange(20), np.arange(20, 40)))
    result = est._CV_result(3, 2, folds, [3], X, y, 2, [0, 1], 2)
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "    n (3) ≤ p + 1 (3) in this fold: skip"
    assert out[1].startswith("    Fold 2 finished in ")
    assert out[2].startswith("    Fold 3 finished in ")
    assert np.isnan(result[0]).all() and not np.isnan(result[1:]).any()
    assert est.n_in_folds == [3, 4, 20]
    assert est.n_root_cv_avg == 9


@pytest.mark.parametrize("y_test, reason", [
    (np.full(5, 2.5), "held-out targets all equal"),
    (np.array([7.0]), "one held-out row"),
])
def test_unscorable_fold_is_left_missing(stand, capsys, y_test, reason):
    est = _estimator()
    seen = stand(est)
    X, y = _data()
    test = np.arange(30, 30 + len(y_test))
    y[test] = y_test
    folds = Folds((np.arange(30), test), (np.arange(10, 40), np.arange(10)))
    result = est._CV_result(2, 3, folds, [3], X, y, 2, [0, 1, 2], 0)
    assert np.isnan(result[0]).all() and not np.isnan(result[1]).any()
    assert (capsys.readouterr().out
            == f"    ⚠️ Fold 1 not scored: {reason}, so its R² is undefined.\n")
    assert len(seen.grows) == 1


@pytest.mark.parametrize("depth_list, lines", [
    ([0, 1, 2], ["", "    Fold 1, testing depth 0", "    Fold 1, testing depth 2"]),
    ([1, 2], ["", "    Fold 1, testing depth 2"]),
])
def test_depth_lines_at_high_verbosity(stand, capsys, depth_list, lines):
    est = _estimator()
    stand(est)
    X, y = _data()
    est._CV_result(1, len(depth_list), Folds(TWO_FOLDS.folds[0]), [3], X, y, 2, depth_list, 3)
    out = capsys.readouterr().out.splitlines()
    assert out[:-1] == lines
    assert out[-1].startswith("    Fold 1 finished in ")


def test_quiet_loop_prints_nothing(stand, capsys):
    est = _estimator()
    stand(est)
    X, y = _data()
    est._CV_result(2, 3, TWO_FOLDS, [3], X, y, 2, [0, 1, 2], 1)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("truncGlobal, band, y_bounds, depth0_value, tree_value", [
    # the band alone; the fold's training range then caps it
    (False, (-5.0, 50.0), (-np.inf, np.inf), "mean", 2.0),
    (True, (-5.0, 50.0), (-np.inf, np.inf), "mean", 2.0),
    (False, (100.0, 200.0), (-np.inf, np.inf), 100.0, 2.0),
    (True, (100.0, 200.0), (-np.inf, np.inf), "max", 2.0),
    # crossing caller bounds: depth 0 ends at the lower, the tree at the upper
    (False, (-5.0, 50.0), (1.5, 0.5), 1.5, 0.5),
])
def test_prediction_clamps(stand, truncGlobal, band, y_bounds, depth0_value, tree_value):
    est = _estimator(truncGlobal=truncGlobal, y_LB=y_bounds[0], y_UB=y_bounds[1])
    stand(est, band=band)
    X, y = _data()
    train, test = TWO_FOLDS.folds[0]
    result = est._CV_result(1, 2, Folds((train, test)), [3], X, y, 2, [0, 2], 0)
    c0 = {"mean": y[train].mean(), "max": y[train].max()}.get(depth0_value, depth0_value)
    assert result[0, 0] == _score(est, y[test], c0)
    assert result[0, 1] == _score(est, y[test], tree_value)


@pytest.mark.parametrize("sizes, avg", [((90, 91), 90), ((91, 92), 92)])
def test_mean_fold_size_rounds_half_to_even(stand, sizes, avg):
    est = _estimator(n_in_folds="untouched")
    stand(est)
    X, y = _data(n=120)
    folds = Folds(*[(np.arange(s), np.arange(s, 120)) for s in sizes])
    est._CV_result(2, 2, folds, [3], X, y, 2, [0, 1], 0)
    assert est.n_root_cv_avg == avg
    assert est.n_in_folds == "untouched"   # only written in time-series mode
