"""Scoring of the depths in one progressive fold."""
from types import SimpleNamespace

import numpy as np
import pytest
from sklearn.model_selection import KFold

from by_hand import in_training
from quelm_free import QUELM, Node
from quelm_free.cross_validation import fold_core
from quelm_free.cross_validation import progressive as pcv
from quelm_free.leaf import pipeline
from quelm_free.leaf.relaxed_lasso_fit import RelassoOutcome
from quelm_free.tree import growth
from quelm_free.tree.growth import Grown
from quelm_free.records import FitSettings, TrainingData

nan = np.nan


def _fold(n_train=30, n_test=10, p=2, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n_train + n_test, p))
    y = X @ np.arange(1.0, p + 1) + rng.normal(size=n_train + n_test)
    return pcv._cut_fold(X, y, np.arange(n_train), np.arange(n_train, n_train + n_test))


class _TreeStub:
    """Stands in for growing, pruning and predicting: the prediction encodes the
    tree's current depth and the ``gamma`` it was made with."""

    def __init__(self, est, grown_depth, monkeypatch):
        self.est, self.grown_depth, self.depth = est, grown_depth, None
        self.gammas, self.pruned, self.grown_at = [], [], []
        monkeypatch.setattr(growth, "grow_tree", self.grow)
        monkeypatch.setattr(fold_core, "tree_depth", lambda node: self.grown_depth)
        monkeypatch.setattr(fold_core, "prune_to_depth", self.prune)
        monkeypatch.setattr(pcv, "fold_tree_predictions", self.predict)

    def grow(self, settings, data, *args, **kwargs):
        self.grown_at.append(settings.max_depth)
        self.depth = self.grown_depth
        return Grown(Node(), 2, False)

    def prune(self, settings, data, tree, depth):
        self.pruned.append(depth)
        self.depth = depth
        return False

    def predict(self, settings, data, tree, X, gamma):
        self.gammas.append(gamma)
        return np.full(len(X), 10.0 * self.depth + (0.5 if gamma == 0.1 else 0.0))


def _estimator(gamma=0.5):
    est = in_training(QUELM())
    est.gamma = gamma
    est.y_LB, est.y_UB = -np.inf, np.inf
    est.truncGlobal = False
    return est


WIDE = SimpleNamespace(YLB_root=-1e9, YUB_root=1e9, Ymin_root=-1e9, Ymax_root=1e9)


@pytest.mark.parametrize("grown_depth", [3, 2])
def test_tree_depths_are_scored_with_gamma_1_then_0_1(capsys, monkeypatch, grown_depth):
    est = _estimator(gamma=0.5)  # the caller's gamma must not reach the plain cells
    stub = _TreeStub(est, grown_depth, monkeypatch)
    root = SimpleNamespace(Y_hat=np.full(10, 7.0), Ybar_root=7.0, p_true=0, lasso=False,
                           **vars(WIDE))
    monkeypatch.setattr(pcv, "_fit_fold_root", lambda *args: root)
    fold = _fold()
    depth_list, alive_ix = [0, 1, 2, 3], [0, 1, 2, 3]
    scores = pcv.score_fold(FitSettings.of(est), TrainingData.of(est), fold, 0, [3], depth_list,
                            alive_ix, 3)

    # the fold's tree is grown once, at the deepest depth; the estimator is left as it was
    assert stub.grown_at == [3] and scores.tree.max_depth == 3
    assert est.gamma == 0.5 and est.max_depth is None and est.root is None
    assert stub.gammas == [1, 0.1] * (3 if grown_depth == 3 else 2)
    assert stub.pruned == ([2, 1] if grown_depth == 3 else [1])
    result, _, avg, _ = scores.rows
    for col, depth in ((3, grown_depth), (2, 2), (1, 1)):
        expected = est._cv_score(fold.y_test, np.full(10, 10.0 * depth))
        assert result[col] == pytest.approx(expected)
        assert avg[col] == pytest.approx(
            est._cv_score(fold.y_test, np.full(10, 10.0 * depth + 0.5)))
    assert result[0] == pytest.approx(est._cv_score(fold.y_test, np.full(10, 7.0)))
    assert capsys.readouterr().out.splitlines() == [
        "", "    Fold 1, testing depth 0", "    Fold 1, testing depth 3",
        "    Fold 1, testing depth 2", "    Fold 1, testing depth 1"]


def test_tree_variants_clamp_with_fold_bounds_and_caller_bounds(monkeypatch):
    est = _estimator()
    est.y_LB, est.y_UB = -np.inf, 25.0
    stub = _TreeStub(est, 3, monkeypatch)
    stub.depth = 3
    fold = _fold()
    bounds = SimpleNamespace(YLB_root=-5.0, YUB_root=40.0, Ymin_root=-4.0, Ymax_root=20.0)
    result, gt, avg, both = pcv._tree_cells(FitSettings.of(est), TrainingData.of(est), fold,
                                            bounds, Node())

    def score(v):
        return est._cv_score(fold.y_test, np.full(10, v))

    # Plain 30 and averaged 30.5 are clipped to 25 by the caller; the band clamps go to 20.
    assert (result, avg) == (pytest.approx(score(25.0)), pytest.approx(score(25.0)))
    assert (gt, both) == (pytest.approx(score(20.0)), pytest.approx(score(20.0)))


def test_every_fold_clamps_with_its_own_root_bounds(monkeypatch):
    """Without depth 0 among the candidates, each fold still fits its own root
    model and clamps the global-truncation and combined cells with it."""
    est = _estimator()
    est.TS = False
    _TreeStub(est, 3, monkeypatch)

    def fit_relasso_stub(settings, data, n, p, trunc_list, dat, X_scaled, X, Y, Ymin, Ymax, sYL,
                         sYH, **kw):
        return RelassoOutcome((np.zeros(p + 1), Ymin - 1.0, Ymax + 1.0), False)

    monkeypatch.setattr(pipeline, "fit_relasso", fit_relasso_stub)
    monkeypatch.setattr(pcv, "fold_tree_predictions",
                        lambda settings, data, tree, X, gamma: np.full(len(X), 1e6))
    rng = np.random.default_rng(1)
    X = rng.normal(size=(60, 2))
    y = rng.normal(size=60) * np.repeat([1.0, 5.0, 20.0], 20)  # folds differ in range
    k = 3
    splitter = KFold(k, shuffle=True, random_state=4)
    _, gt, _, both, _, _ = est._ProCV_result(k, splitter, [3, -1], X, y, 2, [1, 2, 3], [1, 2, 3],
                                             0.1, 0.0, 0)
    for i, (train, test) in enumerate(splitter.split(X)):
        # Predictions of 1e6 end at the fold's own largest training target.
        expected = est._cv_score(y[test], np.full(len(test), y[train].max()))
        scored = ~np.isnan(gt[i])
        assert scored.sum() == (3 if i < 2 else 2)
        np.testing.assert_allclose(gt[i, scored], expected, rtol=1e-12)
        np.testing.assert_allclose(both[i, scored], expected, rtol=1e-12)


def test_fold_with_constant_features_gets_the_mean_only_root_model():
    est = _estimator()
    est.scaling = "robs"
    fold = _fold()
    fold.X_train[:] = 1.0
    fold.datasetCV[:, :-1] = 1.0
    root = pcv._fit_fold_root(FitSettings.of(est), TrainingData.of(est), fold, [3, -1])
    ybar = fold.y_train.mean()
    assert root.p_true == 0
    np.testing.assert_allclose(root.Y_hat, ybar)
    assert root.YLB_root < root.Ymin_root <= ybar <= root.Ymax_root < root.YUB_root
