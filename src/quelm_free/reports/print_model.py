"""The printed model: a regression summary at depth 0, else a walk of the tree."""
import numpy as np

from quelm_free.fitted import check_fitted, fitted_model
from quelm_free.helpers import _p_value_text, _shown_threshold, _shown_value, _shown_values
from quelm_free.leaf.statistics import f_upper_tail
from quelm_free.arguments import check_rnd, check_switch
from quelm_free.reports.arguments import (check_coeffs, check_indent, check_tree_kind,
                                          check_tree_node)
from quelm_free.reports.categories import _categorical_split_texts, _is_categorical
from quelm_free.reports.coef_table import (_feature_names, _target_is_constant,
                                           coefficients_at, print_encoding_tables)


def _unscaled_choice(self, keepRelasso, betas, betas_orig):
    """Coefficients in unscaled units, announcing the destandardized ones."""
    if fitted_model(self).scaling != "none" and keepRelasso:
        print("Showing destandardized regression coefficients")
        return betas_orig
    return betas


def _fit_statistics(self, n, SST):
    """Adjusted R², F statistic (text) and its p-value of the depth-0 model."""
    model = fitted_model(self)
    p_true = int(np.count_nonzero(np.asarray(model.betas_LM, dtype=np.float64).ravel()[1:]))
    # An exact fit gives an infinite F and a constant target a NaN adjusted
    # R², both printed as they come, without a NumPy warning.
    SSE = np.float64(model.SSE_LM)
    SST = np.float64(SST)
    dof = n - p_true - 1
    if p_true == 0:
        with np.errstate(divide="ignore", invalid="ignore"):
            return p_true, 1 - SSE / SST, "0", 1
    if dof > 0:
        with np.errstate(divide="ignore", invalid="ignore"):
            R2_adj = 1 - (SSE / dof) / (SST / (n - 1))
            F = ((SST - SSE) / p_true) / (SSE / dof)
        # The survival function, not 1 - cdf, which reads 0 or 1.11e-16 for any smaller p-value.
        Fpval = float(self._precision_round(float(f_upper_tail(F, p_true, dof))))
        F_stat = "> 1e+16" if F > 1e16 else str(float(self._precision_round(float(F))))
        return p_true, R2_adj, F_stat, Fpval
    print("Undefined Adj. R² and F-stat (n - true p - 1 ≤ 0)")
    return p_true, None, None, None


def _print_regression_summary(self, enc_table, rnd):
    model = fitted_model(self)
    X_encoded, _ = self._get_X_encoded()
    non_constant_ix = np.array(model.root_nc_ix, dtype=np.int64, copy=True).ravel()
    X_filled = np.asarray(self._fill_NAs(X_encoded), dtype=np.float64)
    target = np.asarray(self.df_Leaf_X_train_original_Y_Yhat.iloc[:, -2], dtype=np.float64)
    n = X_filled.shape[0]
    if non_constant_ix.size == 0:
        print("⚠️ Careful: All columns have constant values. Fitting just a constant.")
        mean = np.mean(target)
        print("Predicted constant: " + str(float(_shown_value(mean, np.round(mean, rnd), rnd))))
    else:
        betas = _unscaled_choice(self, model.root.keepRelasso, model.betas_LM,
                                 model.betas_LM_orig)
        results = self._make_coef_summary_table(
            non_constant_ix, X_filled[:, non_constant_ix], _feature_names(self),
            coefficients_at(betas, non_constant_ix), model.root, rnd)
        if enc_table:
            print_encoding_tables(self, results[2], results[3])
    RMSE = float(np.sqrt(model.SSE_LM / n))
    SST = float(np.var(target)) * n
    p_true, R2_adj, F_stat, Fpval = _fit_statistics(self, n, SST)
    print()
    print("--- Terminal node metrics ---")
    RMSE_text = _shown_value(RMSE, round(RMSE, rnd), rnd)
    if _target_is_constant(self.root):
        print(f"RMSE: {RMSE_text}. Adj. R²: Undefined (the target does not vary). "
              "F-stat: Undefined.")
    elif n - p_true - 1 > 0:
        R2_adj = float(R2_adj)
        print(f"RMSE: {RMSE_text}. Adj. R²: {_shown_value(R2_adj, round(R2_adj, rnd), rnd)}. "
              f"F-stat: {F_stat}, p-value: {_p_value_text(Fpval)}.")
    else:
        print(f"RMSE: {RMSE_text}. Adj. R²: Undefined. F-stat: Undefined.")


def _coefficients_text(betas, rnd):
    """A leaf's coefficients rounded to `rnd` decimals, as NumPy prints them.

    When a non-zero coefficient rounds to zero, it is written with `rnd`
    significant digits and every other one as NumPy writes the rounded
    array, all right-aligned to one width.
    """
    rounded, shown, kept = _shown_values(betas, rnd)
    if not kept.any():
        return rounded
    plain = np.array2string(rounded, separator=",", max_line_width=np.inf,
                            threshold=rounded.size + 1)[1:-1].split(",")
    texts = [repr(float(v)) if k else text.strip() for v, k, text in zip(shown, kept, plain)]
    width = max(len(text) for text in texts)
    return "[" + " ".join(text.rjust(width) for text in texts) + "]"


def _print_node(self, node, indent, coeffs, rnd):
    if node.is_leaf():
        betas = np.asarray(node.betas, dtype=np.float64).flatten()
        show_coeffs = betas.size <= 2 if isinstance(coeffs, str) and coeffs == "auto" \
            else bool(coeffs)
        if show_coeffs:
            # Coefficients of a relaxed-lasso fit on scaled columns do not apply to raw
            # rows (the coefficient tables give them in raw units): the label says so.
            scaled = fitted_model(self).scaling != "none" and node.keepRelasso
            label = ", LM coefficients on scaled columns: " if scaled else ", LM coefficients: "
            print("[Leaf] n =", node.n, label, _coefficients_text(betas, rnd))
        else:
            print("[Leaf] n =", node.n, ", Avg =",
                  _shown_value(node.ybar, np.round(node.ybar, rnd), rnd))
        return
    if _is_categorical(self, node.feature_index):
        print("Is " + _categorical_split_texts(self)[node.node_id] + " ?")
    else:
        name = self.colnamesX if isinstance(self.colnamesX, str) \
            else self.colnamesX[node.feature_index]
        if node.split_type == 1:
            operator, value = "=", "NA"
        else:
            operator = "≤*" if node.split_type == 3 else "≤"
            value = _shown_threshold(node.threshold, np.round(node.threshold, rnd), rnd)
        print("Is", name, operator, value, "?")
    print("%s if True, go left: " % indent, end="")
    _print_node(self, node.left, indent + indent, coeffs, rnd)
    print("%s if False, go right: " % indent, end="")
    _print_node(self, node.right, indent + indent, coeffs, rnd)


def print_model(self, tree=None, indent="    ", coeffs="auto", enc_table=True, rnd=2):
    """Print the fitted model.

    A depth-0 model prints its coefficient table, the encoding tables of the
    categorical columns it uses and its fit metrics; any other model prints
    one question per split and one line per leaf, each level indented twice
    as deep as the level above.

    Parameters
    ----------
    tree : Node, optional
        Node whose subtree is printed (tree walk only); `root` by default.
    indent : str, default four spaces
        Text in front of the branch labels of this node's children.
    coeffs : "auto" or bool, default "auto"
        Whether leaves print their coefficients (True) or their mean (False);
        "auto" prints coefficients for leaves with at most two of them. They
        are the leaf's own, on scaled columns when its model was fitted on
        them (the line says so); `show_leaf_coefficients` gives them in raw
        units.
    enc_table : bool, default True
        Whether the depth-0 summary prints the encoding tables.
    rnd : int, default 2
        Decimals (0 to 100) of thresholds, means, coefficients and metrics; a
        non-zero number that would round to zero shows `rnd` significant
        digits instead, and a p-value that underflowed to 0 reads "< 1e-300".

    Raises
    ------
    TypeError
        When an argument is of another kind: `tree` neither a Node nor None,
        `indent` not text, `coeffs` or `enc_table` not a truth value, `rnd`
        not a whole number.
    ValueError
        When `tree` is a node of another tree, `coeffs` a text other than
        "auto", or `rnd` outside 0 to 100.
    NotFittedError
        When the estimator has no model yet (a ValueError and an AttributeError).
    """
    check_fitted(self)
    check_tree_kind(tree)
    check_indent(indent)
    check_coeffs(coeffs)
    check_switch(enc_table, "enc_table")
    check_rnd(rnd)
    check_tree_node(self, tree)
    model = fitted_model(self)
    if model.is_root_model:
        _print_regression_summary(self, enc_table, rnd)
        return
    _print_node(self, tree if tree else model.root, indent, coeffs, rnd)
