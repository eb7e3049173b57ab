"""Progressive cross-validation: candidate depths eliminated fold by fold.

The run has as many folds as candidate depths. Every fold scores each depth
still in the race in four variants (plain, global truncation, leaf-mean
averaging at a threshold of 0.1, both); from the second fold on the run either
stops on high accuracy or drops one depth, so a full run ends with a single
survivor. The driver then applies its parsimony rule and, outside time-series
mode, picks the prediction option.

Error ratios (SSE / SST of held-out rows) fill the four fold-by-depth result
matrices; columns follow ``depth_list``, which must be ascending without
repeats so that the last alive position always holds the deepest alive depth.
"""
import time
import warnings
from functools import partial
from types import SimpleNamespace
from typing import NamedTuple, Optional

import numpy as np
from sklearn.model_selection import KFold, TimeSeriesSplit

from quelm_free import runtime
from quelm_free.cross_validation.standard import (_list_text, require_ascending_depths,
                                                  _skip_unscorable_fold, _training_rows,
                                                  _unscorable_fold_reason, _unscored_fallback,
                                                  cv_score, nan_matrix)
from quelm_free.console import say, show_progress
from quelm_free.cross_validation.fold_core import FoldTree, depth_ladder, fold_tree_predictions
from quelm_free.helpers import smart_time
from quelm_free.leaf.pipeline import fit_leaf_model
from quelm_free.leaf.statistics import f_test_pvalue
from quelm_free.records import FitSettings, TrainingData
from quelm_free.tree.split_search import column_orders


class Variants(NamedTuple):
    """One value per score variant, in the one order every part of a run uses:
    plain, global truncation, leaf-mean averaging, both."""

    plain: object
    globalTrunc: object
    gamma01: object
    both: object


# Mean error ratio below which a run stops early (an R² above 0.99).
_HIGH_ACCURACY = 0.01
# Early-stop divisors, in the order plain, global truncation, averaging,
# combined: the variants that alter predictions must clear a stricter bar.
_EARLY_STOP_DIVISORS = Variants(1.0, 0.99, 0.96, 0.95)
# Weights of the option choice, in the order basic, global truncation,
# leaf-mean averaging, both: the mean R² of each option is divided by its weight.
_OPTION_WEIGHTS = Variants(1.0, 1.01, 1.04, 1.05)
# Threshold of leaf-mean averaging in the averaging and combined variants.
_GAMMA_AVG = 0.1
_BAR_LENGTH = 40


# The prediction options each variant is scored with, as (gamma, truncGlobal);
# None leaves global truncation as training set it. A run leaves those of the
# variant it chooses on the estimator.
_VARIANT_OPTIONS = Variants(plain=(1, None), globalTrunc=(1, True), gamma01=(_GAMMA_AVG, None),
                            both=(_GAMMA_AVG, True))


def _variant_options(variant, truncGlobal):
    """The prediction options (gamma, truncGlobal) of `variant`, an index into
    `Variants`, from training's `truncGlobal`."""
    gamma, variant_truncGlobal = _VARIANT_OPTIONS[variant]
    return gamma, truncGlobal if variant_truncGlobal is None else variant_truncGlobal


# Notices of the options that alter predictions, by variant index (global
# truncation, leaf-mean averaging, both); index 0 is the plain variant.
_OPTION_NOTICES = (
    None,
    "Global truncation enabled based on CV results",
    "Leaf mean averaging enabled based on CV results",
    "Global truncation and leaf mean averaging enabled based on CV results",
)


# ----------------------------------------------------------------------------
# Small pure helpers
# ----------------------------------------------------------------------------

def _col_means(mat):
    """Mean of the non-NaN cells of each column; NaN for a column without any."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmean(mat, axis=0)


def _col_spreads(mat):
    """Population standard deviation of the non-NaN cells of each column."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanstd(mat, axis=0)


def _round2(x):
    return round(float(x), 2)


def _progress_line(i, n_folds):
    """The progress bar text after fold index ``i`` of ``n_folds``."""
    progress_percentage = (i + 1) / n_folds * 100
    num_chars = int(progress_percentage / 100 * _BAR_LENGTH)
    bar = "█" * num_chars
    spaces = " " * (_BAR_LENGTH - num_chars)
    return f"    Progress: [{bar}{spaces}] {progress_percentage:.0f}%"


def _high_accuracy_pick(means_by_variant):
    """First variant, then its shallowest position, whose mean clears the bar.

    ``means_by_variant`` holds the column means of the plain, global-truncation,
    averaging and combined variants, in this order. Returns the pair
    (variant index, position), or None when no variant qualifies. A NaN mean
    never qualifies.
    """
    for variant, (means, divisor) in enumerate(zip(means_by_variant, _EARLY_STOP_DIVISORS)):
        scaled = means if divisor == 1.0 else means / divisor
        hits = np.flatnonzero(scaled < _HIGH_ACCURACY)
        if hits.size:
            return variant, int(hits[0])
    return None


def _best_option(avg_R2s):
    """Index of the prediction option with the largest weighted mean R².

    ``avg_R2s`` holds the mean R² of basic, global truncation, leaf-mean
    averaging and both. Ties go to the earlier option; a NaN mean never wins.
    """
    quotients = np.asarray(avg_R2s, dtype=float) / np.asarray(_OPTION_WEIGHTS)
    quotients = np.where(np.isnan(quotients), -np.inf, quotients)
    return int(np.argmax(quotients))


def _eliminate(result, CV_scores, alive_ix, depth_list, depth_list_copy, i, seCV, verbose):
    """Drop one alive depth and return its position.

    The worst alive mean error ratio is the reference; the deepest alive depth
    whose mean lies within ``seCV`` standard errors of it is removed. Changes
    ``alive_ix`` and ``depth_list_copy`` in place and prints the
    worse-than-constant warning and, above verbosity 2, the standings.
    """
    neg_res_ix = np.flatnonzero(CV_scores > 1)
    if neg_res_ix.size:
        depths = np.asarray(depth_list)[neg_res_ix]
        word = "depth" if neg_res_ix.size == 1 else "depths"
        say(f"🚨 Warning: {word} {depths} showed worse fit than a constant model.")

    CV_scores_SE = _col_spreads(result)
    alive = np.asarray(alive_ix)
    means = CV_scores[alive]
    finite = np.isfinite(means)

    if finite.any():
        minMSE = means[finite].min()
        leader = depth_list_copy[int(alive[finite][np.flatnonzero(means[finite] == minMSE)[0]])]
    else:
        minMSE, leader = np.nan, None

    if not finite.all():
        # A depth without a usable score (failed predictions, a one-row
        # held-out set) cannot be ranked: it is removed first, deepest first.
        max_loc = int(alive[~finite].max())
        maxMSE = CV_scores[max_loc]
        loser_ix = max_loc
    else:
        maxMSE = means.max()
        max_loc = int(alive[np.flatnonzero(means == maxMSE)[-1]])
        lower_bound = CV_scores[max_loc] - seCV * CV_scores_SE[max_loc] / np.sqrt(i + 1)
        candidates = alive[means >= lower_bound]
        # The reference always qualifies unless seCV is negative.
        loser_ix = int(candidates.max()) if candidates.size else max_loc
    loser = depth_list_copy[loser_ix]

    if verbose > 2:
        say(f"    Standings after {i + 1} folds:")
        say(f"    Leader: {leader} (mean error = {_round2(minMSE)}). "
            f"Loser: {loser} (mean error = {_round2(CV_scores[loser_ix])}).")
    alive_ix.remove(loser_ix)
    if verbose > 2:
        say(f"    Candidate depth {loser} has been removed.")
        band = seCV * CV_scores_SE[max_loc]
        if band > 0:
            say(f"    Removed depth was the largest remaining within {seCV} SE "
                f"(thus {round(float(band), 3)}) of max error of {_round2(maxMSE)} "
                f"attained by depth {depth_list_copy[max_loc]}.")
    depth_list_copy[loser_ix] = np.nan
    return loser_ix


# ----------------------------------------------------------------------------
# Prediction variants of one depth
# ----------------------------------------------------------------------------

def _depth0_variants(Y_hat, root, y_test, n2, y_LB, y_UB):
    """Plain, global-truncation, combined and averaging predictions of a fold's root model.

    ``root`` carries the fold's root bounds ``YLB_root``/``YUB_root``, its
    observed range ``Ymin_root``/``Ymax_root``, its training mean
    ``Ybar_root`` and its number of non-zero slopes ``p_true``. The combined
    and averaging variants blend with the training mean when the fold's F test
    on the held-out rows gives a p-value above 0.1.
    """
    yhat = np.maximum(np.minimum(np.maximum(np.minimum(Y_hat, root.YUB_root), root.YLB_root), y_UB),
                      y_LB)
    yhat_gt = _global_trunc_chain(Y_hat, root, y_LB, y_UB)

    def averaged(base, SST):
        if root.p_true == 0:
            return np.full(len(base), max(min(root.Ybar_root, y_UB), y_LB)), SST
        df_resid = n2 - root.p_true - 1
        if df_resid <= 0:
            return base.copy(), SST
        if SST is None:
            SST = np.float64(np.var(y_test)) * n2
        SSE = np.float64(np.sum((y_test - base) ** 2))
        Fpval = f_test_pvalue(SST - SSE, SSE, n2, root.p_true, without_freedom=0)
        if Fpval > _GAMMA_AVG:
            blended = Fpval * root.Ybar_root + (1 - Fpval) * base
            return np.minimum(np.maximum(blended, y_LB), y_UB), SST
        return base.copy(), SST

    yhat_both, SST = averaged(yhat_gt, None)
    yhat_gamma01, _ = averaged(yhat, SST)
    return yhat, yhat_gt, yhat_both, yhat_gamma01


def _clip_caller(v, y_LB, y_UB):
    """Clip to the caller's bounds, the lower bound first."""
    return np.minimum(np.maximum(v, y_LB), y_UB)


def _band_clamp(v, bounds):
    """Clamp to the fold's root bounds, then to its observed range."""
    v = np.maximum(np.minimum(v, bounds.YUB_root), bounds.YLB_root)
    return np.maximum(np.minimum(v, bounds.Ymax_root), bounds.Ymin_root)


def _global_trunc_chain(v, bounds, y_LB, y_UB):
    """The global-truncation clamp: fold bounds, observed range, then the caller's bounds."""
    return np.maximum(np.minimum(_band_clamp(v, bounds), y_UB), y_LB)


# ----------------------------------------------------------------------------
# Steps of one fold
# ----------------------------------------------------------------------------

def _cut_fold(X, y, train, test):
    """The arrays of one fold; ``X_train`` is a view of the features of
    ``datasetCV``, so the tree and the fold's root model share one copy of
    the training rows."""
    datasetCV = _training_rows(X, y, train)
    return SimpleNamespace(
        X_train=datasetCV[:, :-1],
        X_test=X[test],
        y_train=datasetCV[:, -1:].copy(),
        y_test=y[test],
        datasetCV=datasetCV,
        n2=datasetCV.shape[0],
    )


def _fit_fold_root(settings, data, fold, trunc_list):
    """Fit the fold's root linear model and predict its held-out rows.

    Runs in every fold, so that the global-truncation and combined variants of
    the tree depths always clamp with this fold's own root bounds, also once
    depth 0 has left the race or when it was never a candidate. A fold whose
    features are all constant gets the leaf fit's mean-only model. ``lasso``
    tells whether the fit fell back to the cross-validated lasso.
    """
    model = fit_leaf_model(settings, data, fold.X_train, fold.y_train.ravel(), trunc_list,
                           X_test=fold.X_test)
    return SimpleNamespace(
        Y_hat=model.Y_hat_test,
        Ybar_root=float(model.ybar),
        YLB_root=float(model.yLB),
        YUB_root=float(model.yUB),
        Ymin_root=float(model.ymin),
        Ymax_root=float(model.ymax),
        p_true=model.p_true,
        lasso=model.lasso,
    )


def _depth0_cells(settings, root, fold):
    """The depth-0 cells of a fold, in the order of the result matrices, from
    the fold's root model."""
    yhat, yhat_gt, yhat_both, yhat_gamma01 = _depth0_variants(
        root.Y_hat, root, fold.y_test, fold.n2, settings.y_LB, settings.y_UB)
    return [cv_score(fold.y_test, v) for v in (yhat, yhat_gt, yhat_gamma01, yhat_both)]


def _tree_cells(settings, data, fold, bounds, tree):
    """The four cells of a fold's tree as it stands, in the order of the result matrices.

    The plain predictions use ``gamma`` 1, whatever the caller trained with;
    the averaging predictions use 0.1.
    """
    y_test = fold.y_test
    yhat = _clip_caller(fold_tree_predictions(settings, data, tree, fold.X_test, gamma=1),
                        settings.y_LB, settings.y_UB)
    plain = cv_score(y_test, yhat)
    yhat_gt = _global_trunc_chain(yhat, bounds, settings.y_LB, settings.y_UB)
    global_trunc = cv_score(y_test, yhat_gt)
    yhat_gamma01 = _clip_caller(
        fold_tree_predictions(settings, data, tree, fold.X_test, gamma=_GAMMA_AVG),
        settings.y_LB, settings.y_UB)
    both = cv_score(y_test, _band_clamp(yhat_gamma01, bounds))
    averaged = cv_score(y_test, yhat_gamma01)
    return [plain, global_trunc, averaged, both]


class FoldScores(NamedTuple):
    """A scored fold: its rows of the four result matrices (plain, global
    truncation, averaging, combined), the `FoldTree` it leaves (None when
    it grew no tree) and whether a leaf fit fell back to the cross-validated
    lasso."""

    rows: np.ndarray
    tree: Optional[FoldTree]
    lasso: bool = False


def score_fold(settings, data, fold, i, trunc_list, depth_list, alive_ix, verbose):
    """Score every alive depth of fold ``i`` in the four variants.

    Depth 0 is scored by the fold's root model; the other alive depths by one
    tree grown at the deepest of them and pruned, deepest first, for the
    others.
    """
    rows = np.full((4, len(depth_list)), np.nan)
    alive = [depth_list[j] for j in alive_ix]
    depth0_alive = min(alive) == 0
    if depth0_alive and verbose > 2:
        say(f"\n    Fold {i + 1}, testing depth 0")
    root = _fit_fold_root(settings, data, fold, trunc_list)
    # Ordered after the root fit, so the order and the root fit's work do not
    # occupy memory together.
    order = column_orders(fold.datasetCV, fold.datasetCV.shape[1] - 1)
    if depth0_alive:
        rows[:, 0] = _depth0_cells(settings, root, fold)
    if max(alive) <= 0:
        return FoldScores(rows, FoldTree(None, 0, order), root.lasso)

    def announce(depth, first=""):
        say(f"{first}    Fold {i + 1}, testing depth {int(depth)}")

    deepest_ix = alive_ix[-1]
    if verbose > 2:
        announce(depth_list[deepest_ix], "" if depth0_alive else "\n")
    shallower_ix = [j for j in reversed(alive_ix[:-1]) if depth_list[j] != 0]
    tree, top, rest, lasso = depth_ladder(
        settings, data, fold.datasetCV, order, depth_list[deepest_ix],
        [depth_list[j] for j in shallower_ix],
        lambda t: _tree_cells(settings, data, fold, root, t), announce if verbose > 2 else None)
    rows[:, deepest_ix] = top
    for j, cells in zip(shallower_ix, rest):
        rows[:, j] = cells
    return FoldScores(rows, tree, root.lasso or lasso)


class _SecondFold:
    """The second fold, scored on another thread beside the first.

    Nothing is eliminated before the second fold ends, so the first two folds
    score the same depths and neither reads what the other computes; both
    read the same frozen records and write nothing shared.
    """

    def __init__(self, fold, i, score):
        self.i, self.fold = i, fold
        self._done, self._outcome = runtime.run_beside(score)

    def wait(self):
        """Wait until the fold has been scored (or has failed)."""
        self._done.wait()

    def scores(self):
        """Wait for the fold, raise its failure, or return its `FoldScores`."""
        self.wait()
        if "error" in self._outcome:
            raise self._outcome["error"]
        return self._outcome["value"]


# Training cells (rows x columns) of the larger of the first two folds up to
# which the second fold is scored beside the first. Scoring it ahead holds a
# second fold's trees and sorted orders at once: on a default fit of
# 100,000 x 20 (folds of 1.6 million cells) it saved 13 % of the wall time
# for 90 MiB more, while on 1,000,000 x 20 (16 million) the folds keep every
# processor busy in the engine on their own, and it saved no time for 2.7 GiB
# above the table against 1.9 GiB.
_AHEAD_CELLS = 1 << 22


def _second_fold_ahead(y, p, splits, verbose):
    """Whether the second fold may be scored beside the first.

    Not when the folds print what they do (their lines would interleave),
    when the second fold cannot be scored, when a fold holds more than
    `_AHEAD_CELLS` training cells, or in a process that may use a single
    processor.
    """
    if verbose > 2 or len(splits) < 2:
        return False
    train, test = splits[1]
    return (_unscorable_fold_reason(y[test]) is None
            and max(len(train), len(splits[0][0])) * p <= _AHEAD_CELLS
            and runtime.side_by_side_allowed())


def _r2_tables(errors):
    """The four R² tables of a run: one minus each error-ratio matrix."""
    return Variants(*(1 - mat for mat in errors))


class EarlyStop(NamedTuple):
    """A run stopped on high accuracy: the chosen depth, the variant that
    cleared the bar (an index into `Variants`), the per-fold R² of that
    variant at that depth and their mean."""

    winner: object
    variant: int
    final_R2: np.ndarray
    R2_CV_Avg: float


def _high_accuracy_stop(pick, errors, means_by_variant, depth_list, n_in_folds, n_folds,
                        start_time0, verbose):
    """Stop the run on the (variant, position) `pick` whose mean error ratio cleared the bar.

    Prints the stop's lines and returns the `EarlyStop`.
    """
    variant, pos = pick
    if variant == 1 and verbose > 0 or variant in (2, 3):
        say(_OPTION_NOTICES[variant])
    stop = EarlyStop(depth_list[pos], variant, _r2_tables(errors)[variant][:, pos].copy(),
                     float(1 - means_by_variant[variant][pos]))
    if verbose > 0:
        show_progress(f"    Progress: [{'█' * _BAR_LENGTH}] {100:.0f}%")
        auto_time = smart_time(time.time() - start_time0)
        say(f"\n  > Progressive CV completed. Time elapsed: {auto_time}\n")
    n_folds_effective = len(n_in_folds)
    if n_folds_effective < n_folds:
        say(f"✨ High-accuracy threshold (99%+) met. CV stopped after {n_folds_effective} "
            f"folds (out of {n_folds}).")
    else:
        say("✨ High-accuracy threshold (99%+) met.")
    return stop


class ProgressiveRun(NamedTuple):
    """What the folds of a progressive cross-validation computed.

    ``errors`` holds the four folds x depth positions matrices of error
    ratios; ``depth_list_copy`` and ``alive_ix`` the candidates as the
    eliminations left them; ``last`` the `FoldTree` of the last scored fold
    (None when none was scored); ``lasso`` whether a leaf fit fell back to
    the cross-validated lasso; ``n_in_folds`` the training-fold sizes of the
    folds run; ``stop`` the `EarlyStop` of a run that stopped on high
    accuracy, None for a run that went to its end.
    """

    errors: Variants
    depth_list_copy: list
    alive_ix: list
    last: Optional[FoldTree]
    lasso: bool
    n_in_folds: list
    stop: Optional[EarlyStop]


def progressive_folds(settings, data, n_folds, fold_set, trunc_list, X, y, p, depth_list,
                      depth_list_copy, seCV, start_time0, verbose):
    """Run the folds of a progressive cross-validation; see `_ProCV_result`.

    Returns
    -------
    ProgressiveRun
    """
    errors = Variants(*(nan_matrix(n_folds, n_folds) for _ in range(4)))
    result = errors.plain
    n_in_folds = []
    lasso = False
    i = 0
    alive_ix = list(range(n_folds))
    start_time1 = time.time()

    splits = list(fold_set.split(X))
    second = last = None
    for train, test in splits:
        # The fold scored ahead beside an earlier one, if this is it.
        ahead = second if second is not None and second.i == i else None
        fold = ahead.fold if ahead is not None else _cut_fold(X, y, train, test)
        n_in_folds.append(fold.n2)
        if fold.n2 <= p + 1:
            say(f"⚠️ Careful: n ({fold.n2}) ≤ p + 1 ({p + 1}), so proCV results in this fold "
                f"may be unreliable.")
        # A held-out part whose R² is undefined leaves the fold's cells NaN;
        # the early stop and the elimination then rank on the other folds.
        if not _skip_unscorable_fold(i, fold.y_test):
            # The previous fold's tree and order are of no use to this one.
            last = None
            if ahead is not None:
                scores = ahead.scores()
                second = None
            else:
                if i == 0 and _second_fold_ahead(y, p, splits, verbose):
                    second_fold = _cut_fold(X, y, *splits[1])
                    second = _SecondFold(second_fold, 1, partial(
                        score_fold, settings, data, second_fold, 1, trunc_list, depth_list,
                        list(alive_ix), verbose))
                try:
                    scores = score_fold(settings, data, fold, i, trunc_list, depth_list, alive_ix,
                                        verbose)
                except BaseException:
                    if second is not None:
                        second.wait()
                    raise
            for mat, row in zip(errors, scores.rows):
                mat[i, :] = row
            last = scores.tree
            lasso = lasso or scores.lasso
            # The fold's tree holds its training rows: only `last` keeps it,
            # and the next fold lets it go before it copies its own rows.
            scores = ahead = None

        if i + 1 > 1:
            means_by_variant = Variants(*(_col_means(m) for m in errors))
            pick = _high_accuracy_pick(means_by_variant)
            if pick is not None:
                stop = _high_accuracy_stop(pick, errors, means_by_variant, depth_list,
                                           n_in_folds, n_folds, start_time0, verbose)
                return ProgressiveRun(errors, depth_list_copy, alive_ix, last, lasso,
                                      n_in_folds, stop)
            _eliminate(result, means_by_variant[0], alive_ix, depth_list, depth_list_copy, i, seCV,
                       verbose)

        if verbose > 1:
            auto_time = smart_time(time.time() - start_time1)
            say(f"    Fold {i + 1} finished in {auto_time}")
        if verbose > 0:
            show_progress(_progress_line(i, n_folds))
        i += 1
        start_time1 = time.time()

    return ProgressiveRun(errors, depth_list_copy, alive_ix, last, lasso, n_in_folds, None)


# ----------------------------------------------------------------------------
# Estimator methods
# ----------------------------------------------------------------------------

def _ProCV_res_out(self, result, result_with_globalTrunc, result_with_both, result_with_gamma01,
                   start_time0):
    """Store the four R² tables (one minus each error ratio) and the run's minutes."""
    tables = _r2_tables(Variants(plain=result, globalTrunc=result_with_globalTrunc,
                                 gamma01=result_with_gamma01, both=result_with_both))
    self.ProCV_R2_results = tables.plain
    self.ProCV_R2_results_GT = tables.globalTrunc
    self.ProCV_R2_results_both = tables.both
    self.ProCV_R2_results_gamma01 = tables.gamma01
    self.CV_tot_minutes = (time.time() - start_time0) / 60


def _ProCV_result(self, n_folds, fold_set, trunc_list, X, y, p, depth_list, depth_list_copy, seCV,
                  start_time0, verbose):
    """Run the folds of a progressive cross-validation.

    Returns ``(winner,)``, the depth chosen, when the run stopped early on
    high accuracy, otherwise ``(result, result_with_globalTrunc,
    result_with_gamma01, result_with_both, depth_list_copy, alive_ix)``: the
    four error-ratio matrices, the candidates as the eliminations left them
    and the positions still in play.

    The folds only read the fit's records; the run then leaves the last
    scored fold's tree, depth and order in ``root``, ``max_depth`` and
    ``sorted_ix_dict``, ``gamma`` at 1 once a fold was scored, the fold
    sizes, and sets ``Lasso`` when a leaf fit fell back to the
    cross-validated lasso. A run that stopped early on high accuracy also
    leaves the results and the prediction options it chose.
    """
    run = progressive_folds(FitSettings.of(self), TrainingData.of(self), n_folds, fold_set,
                            trunc_list, X, y, p, depth_list, depth_list_copy, seCV, start_time0,
                            verbose)
    if run.lasso:
        self.Lasso = True
    if run.last is not None:
        self.root, self.max_depth, self.sorted_ix_dict = run.last
        self.gamma, self.truncGlobal = _variant_options(0, self.truncGlobal)
    stop = run.stop
    if stop is not None:
        self.gamma, self.truncGlobal = _variant_options(stop.variant, self.truncGlobal)
        errors = run.errors
        self._ProCV_res_out(errors.plain, errors.globalTrunc, errors.both, errors.gamma01,
                            start_time0)
        self.ProCV_R2_Final_results = stop.final_R2
    self.n_root_cv_avg = int(np.round(np.mean(run.n_in_folds)))
    if self.TS:
        self.n_in_folds = list(run.n_in_folds)
    if stop is not None:
        self.R2_CV_Avg = stop.R2_CV_Avg
    if stop is not None:
        return (stop.winner,)
    errors = run.errors
    return (errors.plain, errors.globalTrunc, errors.gamma01, errors.both, run.depth_list_copy,
            run.alive_ix)


def require_runnable_depth_count(depth_list, n, time_series):
    """Refuse more candidate depths than progressive cross-validation can give
    folds on `n` rows: each depth takes one fold. K-fold holds out at least one
    row per fold, so n folds at most; k forward-chaining splits cut the rows
    into k + 1 blocks of at least one row, so n - 1 splits at most."""
    k = len(depth_list)
    if time_series and k > n - 1:
        raise ValueError(f"depth_list is too long for progressive cross-validation in "
                         f"time-series mode on {n} rows: each depth takes a forward split, and "
                         f"{k} forward splits need {k + 1} rows; the longest list that works "
                         f"holds {n - 1} depths. Got {k} depths.")
    if k > n:
        raise ValueError("   Length of depth_list (=n_fold) must be ≤ n. "
                         "May choose standard CV instead.")


def _ProCV(self, dataset, trunc_list, depth_list=[0, 1, 2, 3, 4], seCV=0.01, TS=False, verbose=1):
    """Choose the tree depth by progressive cross-validation.

    Outside time-series mode it also decides whether global truncation and
    leaf-mean averaging are switched on. Returns the chosen depth, an entry of
    ``depth_list``.
    """
    start_time0 = time.time()
    self.depth_list_tested = depth_list
    if len(depth_list) == 1:
        print(f"    Only 1 depth considered ({depth_list[0]}).")
        return depth_list[0]
    require_ascending_depths(depth_list)

    # Only read: folds copy the rows they use.
    data = np.asarray(dataset, dtype=float)
    X, y = data[:, :-1], data[:, -1]
    n, p = X.shape
    depth_list_copy = list(depth_list)
    k = len(depth_list_copy)
    ts_mode = bool(self.TS)
    require_runnable_depth_count(depth_list, n, ts_mode)

    if ts_mode:
        train_set_size_1st_fold = n // (k + 1) + n % (k + 1)
    else:
        train_set_size_1st_fold = n * (k - 1) // k
    if train_set_size_1st_fold <= p + 1:
        print(f"   train_set_size_1st_fold ({train_set_size_1st_fold}) ≤ p + 1 ({p + 1}).")
        print("   Running standard CV.")
        return self._CV(dataset, trunc_list=trunc_list, n_folds=k, depth_list=depth_list,
                        seCV=seCV, TS=ts_mode, verbose=verbose)

    total_iters = int(k * (k + 3) / 2 - 1)
    if verbose > 0:
        print("\n  > Progressive CV started. "
              "Less promising depths will be progressively discarded.")
        print(f"   - Number of folds: {k}")
        print(f"   - Depths to test: {_list_text(depth_list_copy)}")
        if total_iters < k ** 2:
            print(f"   - Total models to fit: {total_iters} (instead of {k ** 2} with standard CV)")
        else:
            print(f"   - Total models to fit: {total_iters}")

    if ts_mode:
        if self.notStationary:
            old_seCV = seCV
            seCV = 0.5
            if 0.5 > old_seCV:
                print(f"  seCV increased from {old_seCV} to {0.5} for a more parsimonious "
                      f"non-stationary time series CV.")
        fold_set = TimeSeriesSplit(n_splits=k)
    else:
        fold_set = KFold(k, shuffle=True, random_state=self.seed)

    out = self._ProCV_result(k, fold_set, trunc_list, X, y, p, depth_list, depth_list_copy, seCV,
                             start_time0, verbose)
    if len(out) == 1:
        return out[0]
    *matrices, depth_list_copy, alive_ix = out
    errors = Variants(*matrices)
    result = errors.plain
    tables = _r2_tables(errors)

    self.ProCV_R2_results = tables.plain
    if np.isnan(result).all():
        self.CV_tot_minutes = _finish_run(start_time0, verbose)
        return _unscored_fallback(depth_list)
    R2_means = _col_means(self.ProCV_R2_results)
    best_R2 = np.nanmax(R2_means)
    survivor = depth_list_copy[alive_ix[0]]

    if ts_mode:
        winner = survivor
        winner_ix = list(depth_list).index(winner)
        self.ProCV_R2_Final_results = self.ProCV_R2_results[:, winner_ix].copy()
        scored = ~np.isnan(self.ProCV_R2_Final_results)
        weights = np.asarray(self.n_in_folds, dtype=float)[scored]
        self.R2_CV_Avg = float(np.average(self.ProCV_R2_Final_results[scored], weights=weights))
    else:
        self.ProCV_R2_results_GT = tables.globalTrunc
        self.ProCV_R2_results_both = tables.both
        self.ProCV_R2_results_gamma01 = tables.gamma01
        firstDepth_R2 = R2_means[0]
        if best_R2 - firstDepth_R2 < 0.01:
            winner = depth_list[0]
            if survivor != winner:
                say(f"   \nR² of 1st depth in list ({_round2(firstDepth_R2)}) -- preferred -- is "
                    f"less than 1 ppt worse than best R² ({_round2(best_R2)}). "
                    "Switching to 1st depth.")
        else:
            winner = survivor
        winner_ix = list(depth_list).index(winner)

        avg_R2s = [1 - _col_means(m)[winner_ix] for m in errors]
        winnerOption_ix = _best_option(avg_R2s)
        self.ProCV_R2_Final_results = tables[winnerOption_ix][:, winner_ix].copy()
        R2_winner = avg_R2s[winnerOption_ix]
        if winnerOption_ix > 0:
            self.gamma, self.truncGlobal = _variant_options(winnerOption_ix, self.truncGlobal)
            if verbose > 0:
                with np.errstate(divide="ignore", invalid="ignore"):
                    improvement = round(float((np.float64(R2_winner) / avg_R2s[0] - 1) * 100), 2)
                say(f"   \n{_OPTION_NOTICES[winnerOption_ix]}: R² = {_round2(R2_winner)} vs base "
                    f"R² = {_round2(avg_R2s[0])} (+{improvement}%)")
        self.R2_CV_Avg = float(R2_winner)

    self.CV_tot_minutes = _finish_run(start_time0, verbose)
    return winner


def _finish_run(start_time0, verbose):
    """Print the run's closing line; returns the run's minutes."""
    minutes = (time.time() - start_time0) / 60
    if verbose > 0:
        elapsed = smart_time(time.time() - start_time0)
        say(f"\n > Progressive CV completed. Time elapsed: {elapsed}\n")
    return minutes
