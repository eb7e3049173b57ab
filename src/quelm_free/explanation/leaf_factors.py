"""The factors of the leaf's linear model: ranking, their meaning for the aim, and the tables."""
import numpy as np
import pandas as pd

from quelm_free.fitted import fitted_model
from quelm_free.helpers import _shown_value
from quelm_free.reports import categorical_columns, coefficients_at, print_encoding_tables

RANKED_FACTORS = 5


def group_average_text(ybar, rnd):
    """The leaf mean rounded to `rnd` decimals (halves to even), as plain text;
    a non-zero mean that rounds to zero keeps `rnd` significant digits."""
    ybar = float(ybar)
    return str(float(_shown_value(ybar, np.round(ybar, rnd), rnd)))


def rank_slopes(ranking):
    """At most five positions of `ranking`, by decreasing magnitude (earlier first on ties)."""
    ranking = np.asarray(ranking, dtype=np.float64)
    return np.argsort(-np.abs(ranking), kind="stable")[:RANKED_FACTORS]


def leaf_coefficients(self, leaf):
    """(`betas_orig_withInt`, `betas_scaled`) of a leaf, aligned with its `nc_ix`.

    The model in original units is the leaf's `betas_orig` when it was fitted
    on scaled columns (scaling on and the relaxed lasso kept), with `betas`
    then holding the scaled slopes; otherwise `betas` is already in original
    units and there are no scaled slopes.
    """
    non_constant_ix = np.asarray(leaf.nc_ix, dtype=np.int64).ravel()
    if fitted_model(self).scaling != "none" and leaf.keepRelasso:
        return (coefficients_at(leaf.betas_orig, non_constant_ix),
                coefficients_at(leaf.betas, non_constant_ix)[1:])
    return coefficients_at(leaf.betas, non_constant_ix), None


def _reported_category(self, name, aim, positive):
    """The category whose encoding moves the target the aimed way for a slope of this sign."""
    mapping_df_sorted = self.fitted_encoder.encoding_tables[name].sort_values("Encoded Value")
    largest = (aim == "increase") == positive
    row = mapping_df_sorted.iloc[-1] if largest else mapping_df_sorted.iloc[0]
    return row["Original Value"]


def _numeric_meaning(name, nameY, aim, positive):
    if aim == "increase":
        direction = "Higher " if positive else "Lower "
        return f"{direction}{name} is associated with higher values of {nameY} ✅"
    direction = "Lower " if positive else "Higher "
    return f"{direction}{name} is associated with lower values of {nameY} ✅"


def _no_relevant_factor(ctx, ybar):
    ctx.zero_relevant_factors = True
    ctx.colnamesX_nz = []
    ctx.sorted_beta_ix = np.array([], dtype=int)
    ctx.sorted_beta_val = np.array([])
    ctx.group_average = group_average_text(ybar, ctx.rnd)


def leaf_factors(self, ctx):
    """Rank the leaf model's factors and print them, with the coefficient and encoding tables."""
    node = ctx.curr_node
    report = ctx.mode != "summary"
    X_leaf = self._fill_NAs(node.X_node)
    nc_ix = node.nc_ix if node.nc_ix is not None else []
    ctx.non_constant_ix = np.asarray(nc_ix, dtype=np.int64).ravel()
    ctx.constant_leaf = ctx.non_constant_ix.size == 0
    if ctx.constant_leaf:
        _no_relevant_factor(ctx, node.ybar)
        if report:
            # No line break first: this continues the line the path sentence left open.
            print("ℹ️ All columns have constant values in this group. Only a constant was fitted "
                  "(average response in group).")
            print("Predicted constant: " + ctx.group_average)
        return

    X_leaf_nc_ix = np.asarray(X_leaf)[:, ctx.non_constant_ix]
    betas_orig_withInt, betas_scaled = leaf_coefficients(self, node)
    betas_orig = betas_orig_withInt[1:]
    nonzero_beta_mask = betas_orig != 0
    colnamesX_nc_ix = [ctx.colnamesX[j] for j in ctx.non_constant_ix]
    ctx.colnamesX_nz = [name for name, nz in zip(colnamesX_nc_ix, nonzero_beta_mask) if nz]
    if not ctx.colnamesX_nz:
        _no_relevant_factor(ctx, node.ybar)
        print("\nNo additional relevant factors found for profiles in this group. Predicted "
              "constant: " + ctx.group_average + " (group average).")
        return

    ctx.nonzero_indices = np.flatnonzero(nonzero_beta_mask)
    ranking = (betas_scaled if betas_scaled is not None else betas_orig)[nonzero_beta_mask]
    ctx.sorted_beta_ix = rank_slopes(ranking)
    ctx.sorted_beta_val = ranking[ctx.sorted_beta_ix]
    ctx.pos_betas_ix = [int(j) for j, v in zip(ctx.sorted_beta_ix, ctx.sorted_beta_val) if v > 0]
    ctx.neg_betas_ix = [int(j) for j, v in zip(ctx.sorted_beta_ix, ctx.sorted_beta_val) if v < 0]
    colnamesX_nz_sorted = [ctx.colnamesX_nz[j] for j in ctx.sorted_beta_ix]

    cat_cols = set(ctx.cat_cols)
    assoc, explanation = [], []
    ctx.catval_names_to_report, ctx.decoded_levels_to_report = [], []
    for j, value in zip(ctx.sorted_beta_ix, ctx.sorted_beta_val):
        positive = value > 0
        assoc.append("Direct" if positive else "Inverse")
        name = colnamesX_nc_ix[ctx.nonzero_indices[j]]
        if name in cat_cols:
            level = _reported_category(self, name, ctx.aim, positive)
            ctx.catval_names_to_report.append(name)
            ctx.decoded_levels_to_report.append(level)
            word = "higher" if ctx.aim == "increase" else "lower"
            explanation.append(f"Category '{level}' is associated with {word} values of "
                               f"{self.nameY} ✅")
        else:
            explanation.append(_numeric_meaning(name, self.nameY, ctx.aim, positive))
    ctx.sec3_df = pd.DataFrame({"Association": assoc, "What this means for you": explanation},
                               index=colnamesX_nz_sorted)
    if report:
        if self.tree_depth > 0:
            print(" Key factors in this group, ranked by importance:")
        else:
            print("Key factors, ranked by importance:")
        print()
        print(ctx.sec3_df.to_string())

    print_table = ctx.mode == "detailed"
    if print_table:
        print("\nShowing destandardized regression coefficients")
    # The table builder inserts "[Intercept]" into the list it gets: hand it a copy.
    results = self._make_coef_summary_table(ctx.non_constant_ix, X_leaf_nc_ix,
                                            list(ctx.colnamesX), betas_orig_withInt, node,
                                            ctx.rnd, print_table)
    if results is not None:
        ctx.num_catvars_in_sum_table = results[2]
    else:
        # A leaf without more rows than nonzero slopes gets estimates only and no
        # results; the count is that of the categorical columns among those slopes.
        ctx.num_catvars_in_sum_table = len(
            categorical_columns(self, ctx.non_constant_ix, betas_orig_withInt))
    if print_table:
        print_encoding_tables(self, ctx.num_catvars_in_sum_table,
                              [str(name) for name in ctx.colnamesX_nz])
    ctx.zero_relevant_factors = False
