"""Standard K-fold cross-validation of the depth, pruning and the fold-error helpers."""
import time
import warnings
from typing import NamedTuple, Optional

import numpy as np
from sklearn.model_selection import KFold, TimeSeriesSplit

from quelm_free.cross_validation.fold_core import (FoldTree, depth_ladder, fold_tree_predictions,
                                                    prune_to_depth)
from quelm_free.helpers import smart_time
from quelm_free.leaf.pipeline import fit_leaf_model
from quelm_free.records import FitSettings, TrainingData
from quelm_free.tree.split_search import column_orders

# Parsimony rule: the first candidate depth is kept when its mean error ratio
# is below this value ...
_PARSIMONY_ERROR_RATIO = 0.01
# ... unless some depth divides that error ratio by at least this factor.
_PARSIMONY_IMPROVEMENT = 1000


# ----------------------------------------------------------------------------
# Fold-error helpers
# ----------------------------------------------------------------------------

def _flat_values(values):
    """Flatten an array or table of more than one dimension in row order."""
    if len(np.shape(values)) > 1:
        try:
            values = values.flatten()
        except (AttributeError, TypeError, ValueError):
            values = values.values.flatten()
    return np.asarray(values, dtype=np.float64)


def _cv_score(self, truey, estimatedy):
    """Error ratio SSE / SST of held-out rows: one minus their R²; see `cv_score`."""
    return cv_score(truey, estimatedy)


def cv_score(truey, estimatedy):
    """Error ratio SSE / SST of held-out rows: one minus their R².

    Parameters
    ----------
    truey : array, DataFrame or Series
        True targets of the held-out rows (a column of shape n x 1 is fine).
    estimatedy : array, DataFrame or Series
        Predictions for the same rows in the same order; a single value is
        broadcast against every true value.

    Returns
    -------
    numpy.float64
        0 for a perfect fit, 1 for the held-out mean, above 1 when worse than
        that constant. A single true value gives SSE / 0 (inf, or NaN for an
        exact prediction).

    Raises
    ------
    ValueError
        "Constant y vector" when more than one true value is given and their
        total sum of squares is 0.
    """
    truey = _flat_values(truey)
    estimatedy = _flat_values(estimatedy)
    if truey.size == 0:
        raise ValueError("No held-out values to score")
    # Running sums add the squares one after the other from the first row, so
    # the ratio does not depend on the library's blocking of long sums.
    SSE = np.cumsum((truey - estimatedy) ** 2)[-1]
    SST = np.cumsum((truey - truey.mean()) ** 2)[-1]
    if SST == 0 and truey.size > 1:
        raise ValueError("Constant y vector")
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.float64(SSE) / np.float64(SST)


def _nanMatrix(self, n, p):
    """New n x p float64 matrix with every cell NaN (a fold's empty result)."""
    return nan_matrix(n, p)


def nan_matrix(n, p):
    """New n x p float64 matrix with every cell NaN (a fold's empty result)."""
    return np.full((n, p), np.nan, dtype=np.float64)


# ----------------------------------------------------------------------------
# Pruning
# ----------------------------------------------------------------------------

def _make_smaller_tree(self, tree, target_depth):
    """Prune ``tree`` in place to ``target_depth`` with the estimator's settings.

    Every split node whose depth ``d`` equals ``target_depth`` (compared by
    value, so 2.0 acts as 2) is refitted as a leaf from its stored rows; its
    children are kept but no longer reached. Leaves of the grower (``d`` None)
    and branches that end above the target depth are left untouched. Callers
    prune one grown tree to successively smaller depths, deepest first. A
    refit that falls back to the cross-validated lasso sets ``Lasso``. A
    non-stationary time series is pruned without scaling.
    """
    if prune_to_depth(FitSettings.of(self), TrainingData.of(self), tree, target_depth):
        self.Lasso = True


# ----------------------------------------------------------------------------
# Fold loop
# ----------------------------------------------------------------------------

def _fold_root_predictions(settings, data, X_train, X_test, y_train, trunc_list):
    """Predictions of a fold's depth-0 model (one relaxed-lasso leaf) for its
    test rows, and whether its fit fell back to the cross-validated lasso.

    The model is fitted on the fold's training rows, scaled by a scaler fitted
    on them; the predictions are clamped to the leaf's band, then to the
    fold's training range under global truncation, then to the caller's bounds.
    """
    model = fit_leaf_model(settings, data, X_train, y_train, trunc_list, X_test=X_test)
    # Each clamp applies its upper bound first, so a lower bound above the
    # upper one wins.
    yhat = np.maximum(np.minimum(model.Y_hat_test, model.yUB), model.yLB)
    if settings.truncGlobal:
        yhat = np.maximum(np.minimum(yhat, model.ymax), model.ymin)
    return np.maximum(np.minimum(yhat, settings.y_UB), settings.y_LB), model.lasso


def _training_rows(X, y, train):
    """A fold's training rows, features then target, in one new matrix.

    ``train`` holds row positions (never negative: the copy clips instead of
    wrapping, which spares numpy a buffer of the whole copy).
    """
    X = np.asarray(X, dtype=np.float64)
    datasetCV = np.empty((len(train), X.shape[1] + 1))
    np.take(X, train, axis=0, out=datasetCV[:, :-1], mode="clip")
    datasetCV[:, -1] = y[train]
    return datasetCV


def _unscorable_fold_reason(y_test):
    """Why a held-out fold cannot be scored by its R², or None when it can."""
    if y_test.size < 2:
        return "one held-out row"
    if np.all(y_test == y_test[0]):
        return "held-out targets all equal"
    return None


def _skip_unscorable_fold(i, y_test):
    """Print why fold ``i`` cannot be scored and return True, or return False when it can."""
    reason = _unscorable_fold_reason(y_test)
    if reason is None:
        return False
    print(f"    ⚠️ Fold {i + 1} not scored: {reason}, so its R² is undefined.")
    return True


def require_ascending_depths(depth_list):
    """Refuse a candidate list that is not ascending without repeats.

    Each fold grows one tree for its deepest depth and prunes it for the
    others, writing scores by position; the position of a score must be the
    position of its depth in the list.
    """
    if any(b <= a for a, b in zip(depth_list, depth_list[1:])):
        raise ValueError("depth_list must be in ascending order without repeated depths.")


def _depth_columns(depth_list, num_depths):
    """(depth, column) pairs of the candidates below the deepest, deepest first.

    The deepest candidate owns the last column and depth 0, when it is a
    candidate, the first; the others fill the columns in between in
    ascending order of depth.
    """
    shallower = list(depth_list)
    if min(depth_list) == 0:
        shallower.remove(min(shallower))
    shallower.remove(max(shallower))
    shallower.sort(reverse=True)
    return [(depth_j, num_depths - 2 - k) for k, depth_j in enumerate(shallower)]


def _tree_score(settings, data, tree, X_test, y_test):
    """Error ratio of a fold's tree on the test rows, clipped to the caller's bounds."""
    yhat = np.clip(fold_tree_predictions(settings, data, tree, X_test), settings.y_LB,
                   settings.y_UB)
    return cv_score(y_test, yhat)


class StandardFolds(NamedTuple):
    """What the folds of a standard cross-validation computed.

    ``result`` is the n_folds x num_depths matrix of error ratios (see
    `_CV_result`), ``n_in_folds`` the number of training rows of each fold,
    ``last`` the `FoldTree` of the last scored fold (None when no fold was
    scored) and ``lasso`` whether a leaf fit fell back to the
    cross-validated lasso.
    """

    result: np.ndarray
    n_in_folds: list
    last: Optional[FoldTree]
    lasso: bool


def standard_fold_errors(settings, data, n_folds, num_depths, fold_set, trunc_list, X, y, p,
                         depth_list, verbose):
    """Error ratios of every candidate depth on every fold, and the training-fold sizes.

    Returns
    -------
    StandardFolds
    """
    fold_clock = time.time()
    n_in_folds = []
    last = None
    lasso = False
    result = nan_matrix(n_folds, num_depths)
    mindepth, maxdepth = min(depth_list), max(depth_list)
    shallower = _depth_columns(depth_list, num_depths)

    for i, (train_ix, test_ix) in enumerate(fold_set.split(X)):
        # The tree and the fold's root model share one copy of the training rows.
        datasetCV = _training_rows(X, y, train_ix)
        X_train, X_test = datasetCV[:, :-1], X[test_ix]
        y_train, y_test = datasetCV[:, -1:].copy(), y[test_ix]
        n2 = X_train.shape[0]
        n_in_folds.append(n2)
        if n2 <= p + 1:
            print(f"    n ({n2}) ≤ p + 1 ({p + 1}) in this fold: skip")
            continue
        if _skip_unscorable_fold(i, y_test):
            continue

        # The previous fold's tree and order hold that fold's rows.
        last = None
        line_break = "\n"
        if mindepth == 0:
            line_break = ""
            if verbose > 2:
                print(f"\n    Fold {i + 1}, testing depth 0")
            yhat, root_lasso = _fold_root_predictions(settings, data, X_train, X_test,
                                                      y_train.ravel(), trunc_list)
            lasso = lasso or root_lasso
            result[i, 0] = cv_score(y_test, yhat)

        if verbose > 2:
            print(f"{line_break}    Fold {i + 1}, testing depth {int(maxdepth)}")
        # The fold's sorted order is made once the root model no longer needs memory.
        order = column_orders(datasetCV, p)
        last, top, rest, ladder_lasso = depth_ladder(
            settings, data, datasetCV, order, maxdepth, [depth for depth, _ in shallower],
            lambda tree: _tree_score(settings, data, tree, X_test, y_test))
        lasso = lasso or ladder_lasso
        result[i, num_depths - 1] = top
        for (_, column), score in zip(shallower, rest):
            result[i, column] = score

        if verbose > 1:
            print(f"    Fold {i + 1} finished in {smart_time(time.time() - fold_clock)}")
        fold_clock = time.time()
    return StandardFolds(result, n_in_folds, last, lasso)


def _CV_result(self, n_folds, num_depths, fold_set, trunc_list, X, y, p, depth_list, verbose):
    """Error ratios of every candidate depth on every fold: n_folds x num_depths.

    Each fold scores depth 0 (when it is a candidate) with a leaf model of the
    fold's training rows, grows one tree at the deepest candidate and prunes
    it in place, deepest first, to reach the shallower ones. A fold whose
    training part has no more than p + 1 rows, or whose held-out part cannot
    be scored (a single row, or all targets equal), keeps a NaN row. Records
    ``n_root_cv_avg`` and, in time-series mode, ``n_in_folds``, leaves the
    last scored fold's tree, depth and order in ``root``, ``max_depth`` and
    ``sorted_ix_dict``, and sets ``Lasso`` when a leaf fit fell back to the
    cross-validated lasso.
    """
    folds = standard_fold_errors(FitSettings.of(self), TrainingData.of(self), n_folds, num_depths,
                                 fold_set, trunc_list, X, y, p, depth_list, verbose)
    if folds.lasso:
        self.Lasso = True
    if folds.last is not None:
        self.root, self.max_depth, self.sorted_ix_dict = folds.last
    self.n_root_cv_avg = int(round(np.mean(folds.n_in_folds)))
    if self.TS:
        self.n_in_folds = folds.n_in_folds
    return folds.result


# ----------------------------------------------------------------------------
# Depth choice
# ----------------------------------------------------------------------------

def _column_means(result):
    """Mean of each column over its non-NaN cells (NaN for an empty column)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", category=RuntimeWarning)
        return np.nanmean(result, axis=0)


def _column_standard_errors(result, n_folds_effective):
    """Population standard deviation of each column's scores over sqrt(scored folds)."""
    if n_folds_effective <= 0:
        return np.zeros(result.shape[1])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", category=RuntimeWarning)
        return np.nanstd(result, axis=0) / np.sqrt(n_folds_effective)


def _parsimony_applies(mean_scores):
    """True when the first depth is near perfect and no depth beats it a thousandfold."""
    first = mean_scores[0]
    return bool(first < _PARSIMONY_ERROR_RATIO
                and np.nanmin(mean_scores) > first / _PARSIMONY_IMPROVEMENT)


def _one_se_position(mean_scores, se_scores, seCV):
    """Shallowest position whose mean lies within seCV standard errors of the smallest.

    The reference is the first position holding the smallest mean; NaN means
    never qualify.
    """
    min_loc = int(np.nanargmin(mean_scores))
    upper_bound = mean_scores[min_loc] + seCV * se_scores[min_loc]
    with np.errstate(invalid="ignore"):
        candidates = np.flatnonzero(mean_scores <= upper_bound)
    return int(candidates[0]) if candidates.size else min_loc


def _weighted_r2(r2_column, n_in_folds):
    """Mean of the scored folds' R², each weighted by its training-fold size."""
    r2_column = np.asarray(r2_column, dtype=np.float64)
    weights = np.asarray(n_in_folds, dtype=np.float64)
    weights = weights / weights.sum()
    scored = ~np.isnan(r2_column)
    return np.sum(weights[scored] * r2_column[scored]) / np.sum(weights[scored])


def _cv_r2_of_position(regCV_R2_results, j, n_in_folds=None):
    """Cross-validated R² of depth position j: the mean of its column, or in
    time-series mode (`n_in_folds` given) the mean weighted by the
    training-fold sizes."""
    column = regCV_R2_results[:, j]
    if n_in_folds is not None:
        return _weighted_r2(column, n_in_folds)
    return np.nanmean(column)


def _unscored_fallback(depth_list):
    """Depth chosen when not a single fold could be scored: the shallowest
    candidate, the simplest model asked for, announced by a notice."""
    fallback = min(depth_list)
    print("⚠️ No candidate depth could be scored in any fold; falling back to the "
          f"shallowest candidate depth, {fallback}.")
    return fallback


def _list_text(values):
    """A list as Python prints it, with NumPy numbers shown as plain numbers."""
    return "[" + ", ".join(str(v) for v in values) + "]"


def _CV(self, dataset, trunc_list, n_folds=5, depth_list=[0, 1, 2, 3], seCV=0.05, TS=False,
        verbose=1):
    """Choose the tree depth by standard K-fold cross-validation.

    Scores every candidate depth on every fold (shuffled K-fold seeded by
    ``seed``, or at most 4 forward-chaining folds in time-series mode), then
    keeps the first candidate when it is already near perfect (mean R² above
    0.99 and no depth cutting its error ratio a thousandfold), and otherwise
    takes the shallowest depth whose mean error ratio lies within ``seCV``
    standard errors of the smallest. Records ``CV_tot_minutes``,
    ``regCV_R2_results``, ``CV_mean_scores``, ``CV_SE_mean_scores`` and
    ``R2_CV_Avg``. ``TS`` is accepted for the callers' convenience; the
    estimator's own ``TS`` decides the mode.

    Returns
    -------
    The chosen element of ``depth_list``.
    """
    data = np.array(dataset, dtype=np.float64, copy=True)
    X, y = data[:, :-1], data[:, -1]
    n, p = X.shape
    num_depths = len(depth_list)
    if num_depths == 1:
        return depth_list[0]
    require_ascending_depths(depth_list)

    start_time0 = time.time()
    old_n_folds, old_seCV = n_folds, seCV
    if self.TS:
        n_folds = min(n_folds, 4, n)
        if self.notStationary:
            seCV = 0.25
        fold_set = TimeSeriesSplit(n_splits=n_folds)
    else:
        fold_set = KFold(n_folds, shuffle=True, random_state=self.seed)
    if verbose > 0:
        print("  > Standard CV started.")
        if n_folds < old_n_folds:
            print(f"   - Number of folds: reduced from {old_n_folds} to {n_folds} "
                  "for a more robust time series split CV")
        else:
            print(f"   - Number of folds: {n_folds}")
        print(f"   - Depths to test: {_list_text(depth_list)}")
        print(f"   - Total models to fit: {num_depths * n_folds}")
        if seCV > old_seCV:
            print(f"  seCV increased from {old_seCV} to {seCV} for a more parsimonious "
                  "non-stationary time series CV.")

    result = self._CV_result(n_folds, num_depths, fold_set, trunc_list, X, y, p, depth_list,
                             verbose)
    self.CV_tot_minutes = (time.time() - start_time0) / 60
    if verbose > 0:
        auto_time = self._get_smart_time(time.time() - start_time0)
        print(f"  > Standard CV completed. Time elapsed: {auto_time}")

    self.regCV_R2_results = 1 - result
    self.CV_mean_scores = _column_means(result)

    if np.all(np.isnan(self.CV_mean_scores)):
        return _unscored_fallback(depth_list)

    n_in_folds = self.n_in_folds if self.TS else None
    if _parsimony_applies(self.CV_mean_scores):
        self.R2_CV_Avg = _cv_r2_of_position(self.regCV_R2_results, 0, n_in_folds)
        return depth_list[0]

    n_folds_effective = n_folds - int(np.sum(np.isnan(result[:, 0])))
    self.CV_SE_mean_scores = _column_standard_errors(result, n_folds_effective)
    ix_star = _one_se_position(self.CV_mean_scores, self.CV_SE_mean_scores, seCV)
    self.R2_CV_Avg = _cv_r2_of_position(self.regCV_R2_results, ix_star, n_in_folds)
    return depth_list[ix_star]
