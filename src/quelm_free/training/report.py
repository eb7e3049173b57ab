"""In-sample R², training table, node counts and the closing report of training."""
import time

import numpy as np
import pandas as pd

from quelm_free import runtime
from quelm_free.training.estimate import _recorded

# R² marks, best first: the first threshold a value reaches gives its mark.
_R2_MARKS = (
    (0.95, "🏆"),
    (0.8, "⭐"),
    (0.67, "👍"),
    (0.5, "ℹ️"),
    (0.1, "⚠️"),
    (0, "🚨"),
)
_R2_MARK_BELOW_ZERO = "🚨❗"


def _get_r2_emoji(self, r2_value):
    """Mark of an R² value; negative values and NaN get the alarm mark."""
    for threshold, mark in _R2_MARKS:
        if r2_value >= threshold:
            return mark
    return _R2_MARK_BELOW_ZERO


def _in_sample_r2(self, X, Y, n):
    """The in-sample R²; NaN for a target whose values are all equal, where
    it is undefined."""
    y_hat = np.atleast_1d(np.asarray(self.predict(X, OOD_info=False), dtype=float))
    y = np.asarray(Y, dtype=float).ravel()
    if np.all(y == y[0]):
        return float("nan")
    SSE = self._SSE(y, y_hat)
    SST = np.var(y) * n
    with np.errstate(divide="ignore", invalid="ignore"):
        return float(1 - np.float64(SSE) / np.float64(SST))


def _store_training_table(self, X, Y):
    """Rebuild ``summary`` and the counts, and store the training table: every
    training row with the id of its leaf and that leaf's in-sample fitted value."""
    self.summary = {}
    self._node_info()
    leaf_of_row = np.zeros(self.n_root, dtype=np.int64)
    y_hat = np.zeros(self.n_root)
    num_coefs_total = 0
    node_ids = []
    for node_id, record in self.summary.items():
        node_ids.append(node_id)
        if "col" not in record:
            num_coefs_total += int(np.count_nonzero(record["betas"]))
            rows = np.asarray(record["row_indices"], dtype=np.int64)
            leaf_of_row[rows] = node_id
            y_hat[rows] = np.asarray(record["Y_hat"], dtype=float).ravel()
    self.num_nodes = len(node_ids)
    self.leafIDs = self._get_leaf_ids()
    self.num_leaves = len(self.leafIDs)
    self.num_coefs_total = num_coefs_total
    self.tree_depth = self._get_tree_depth()
    name = self.nameY
    # One concatenation copies the training rows once.
    self.df_Leaf_X_train_original_Y_Yhat = pd.concat(
        [pd.DataFrame({"Node_ID": leaf_of_row}, index=X.index), X, Y.rename(name),
         pd.DataFrame({f"{name}_hat": y_hat}, index=X.index)], axis=1)


def _selected_fold_r2(self, CV, depth_list):
    """Per-fold R² of the selected model, from this training's cross-validation."""
    if CV == "pro" and _recorded(self, "ProCV_R2_Final_results"):
        values = np.asarray(self.ProCV_R2_Final_results, dtype=float).ravel()
    elif _recorded(self, "regCV_R2_results"):
        column = list(depth_list).index(self.max_depth)
        values = np.asarray(self.regCV_R2_results, dtype=float)[:, column]
    else:
        values = np.array([])
    return values[~np.isnan(values)]


def _print_unscored_folds(self, scored):
    """After standard cross-validation that left folds unscored, say over how
    many folds the cross-validated R² was averaged."""
    if not _recorded(self, "regCV_R2_results"):
        return
    folds = np.asarray(self.regCV_R2_results).shape[0]
    if scored < folds:
        print(f"    (averaged over {scored} of {folds} folds: the others were not scored)")


def _print_overfitting_check(self, modelR2, fold_r2, verboseCV):
    """Warn when the in-sample R² exceeds the cross-validated one by more than
    max(3 SE, 0.05), or by more than 0.5; the detail lines name the rule that
    flagged the model."""
    count = fold_r2.size
    SE = float(np.std(fold_r2, ddof=1) / np.sqrt(count)) if count >= 2 else float("nan")
    margin_bound = self.R2_CV_Avg + max(3 * SE, 0.05) if not np.isnan(SE) else float("nan")
    flagged_by_margin = margin_bound < modelR2
    gap = modelR2 - self.R2_CV_Avg
    flagged_by_gap = gap > 0.5
    if not (flagged_by_margin or flagged_by_gap):
        return
    print("  ⚠️ Potential overfitting detected.")
    if verboseCV > 1:
        print(f"Standard Error of the Mean CV R² selected: {float(SE)}")
        if flagged_by_margin:
            print(f"Selected CV R² + max(3 * SE, 0.05) = {float(margin_bound)} < "
                  f"{float(modelR2)} = In-sample R²")
        if flagged_by_gap:
            print(f"In-sample R² - Selected CV R² = {float(gap)} > 0.5")


def _close_training(self, X, Y, n, start_time_Total, verboseCV, CV, depth_list):
    """Store the in-sample R², the display records, counts and training table,
    then print the closing report when ``verboseCV`` is above 0."""
    time_taken_Total = time.time() - start_time_Total
    auto_time = self._get_smart_time(time_taken_Total)
    runtime.release_freed_rows(n, X.shape[1])
    modelR2 = _in_sample_r2(self, X, Y, n)
    self.modelR2 = modelR2
    _store_training_table(self, X, Y)
    if not verboseCV > 0:
        return
    print("✅ Training complete.")
    emoji_is = self._get_r2_emoji(modelR2)
    if self.Ymin_root == self.Ymax_root:
        print("Proportion of variance (R²) explained by the model: undefined, as the target "
              "does not vary.")
    elif self.R2_CV_Avg is None:
        print("Proportion of variance (R²) explained by the model: "
              f"{emoji_is} {round(modelR2, 2)} (in-sample).")
    else:
        emoji_oos = self._get_r2_emoji(self.R2_CV_Avg)
        print("Proportion of variance (R²) explained by the model:")
        print(f"  - Final Model Fit (in-sample): {emoji_is} {modelR2:.2f} (n = {self.n_root})")
        if self.TS:
            sizes = "[" + ", ".join(str(size) for size in self.n_in_folds) + "]"
            print(f"  - CV Weighted Average (out-of-sample): {emoji_oos} {self.R2_CV_Avg:.2f} "
                  f"(n = {sizes})")
        else:
            print(f"  - CV Average (out-of-sample): {emoji_oos} {self.R2_CV_Avg:.2f} "
                  f"(n = {self.n_root_cv_avg})")
        fold_r2 = _selected_fold_r2(self, CV, depth_list)
        _print_unscored_folds(self, fold_r2.size)
        _print_overfitting_check(self, modelR2, fold_r2, verboseCV)
    print(f"Total time elapsed: {auto_time}\n")
