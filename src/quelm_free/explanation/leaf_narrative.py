"""The closing sentence of the leaf-model section, printed piece by piece, and the split of
the leaf model's coefficients into numeric and categorical features it reads."""
import numpy as np

from quelm_free.explanation.wording import join_and

def leaf_narrative(self, ctx):
    """Say in one sentence what the leaf's model associates with the aimed direction.

    The path clause and the factor lists leave the line open for the next
    piece; the no-factor line and the categorical clause end it. Sets
    `num_decoded_levels_to_report`, which the extremes' sentence reads.
    """
    ctx.num_decoded_levels_to_report = 0
    if not ctx.constant_leaf:
        _sentence(self, ctx)
    if ctx.mode != "summary":
        print()
        if not ctx.zero_relevant_factors and ctx.num_decoded_levels_to_report == 0:
            print()


def _sentence(self, ctx):
    adjective = "higher" if ctx.aim == "increase" else "lower"
    deep = self.tree_depth > 0
    print()
    if deep:
        print(ctx.intro_sec3 + " For cases like the one at hand with " + join_and(ctx.printout_list)
              + ", ", end="")
    if ctx.zero_relevant_factors:
        print("no additional statistically relevant factors were found and so the prediction is "
              "in this case set at the group average (" + ctx.group_average + ").")
        return

    catvar_set = set() if self.catvar is None else {int(c) for c in np.atleast_1d(self.catvar)}
    nonzero_full_indices = [int(ctx.non_constant_ix[i]) for i in ctx.nonzero_indices]

    pos_betas_ix_num = filter_numeric(ctx.pos_betas_ix, nonzero_full_indices, catvar_set)[0]
    neg_betas_ix_num = filter_numeric(ctx.neg_betas_ix, nonzero_full_indices, catvar_set)[0]
    num_feats_to_report_num = len(pos_betas_ix_num) + len(neg_betas_ix_num)
    if num_feats_to_report_num == 0:
        return

    if deep and ctx.num_feats_in_path > 0:
        clause = "a " + adjective + " value of " + str(self.nameY)
    else:
        clause = ctx.intro_sec3 + " A " + adjective + " value of " + str(self.nameY)
    primarily = len(ctx.colnamesX_nz) > num_feats_to_report_num
    clause += " is primarily associated with" if primarily else " is associated with"
    print(clause + " ", end="")

    if ctx.aim == "increase":
        larger, smaller = pos_betas_ix_num, neg_betas_ix_num
    else:
        larger, smaller = neg_betas_ix_num, pos_betas_ix_num
    if larger:
        print("larger values of " + join_and([ctx.colnamesX_nz[j] for j in larger])
              + (", as well as " if smaller else "."), end="")
    if smaller:
        print("smaller values of " + join_and([ctx.colnamesX_nz[j] for j in smaller]) + ".",
              end="")

    ctx.num_decoded_levels_to_report = len(ctx.decoded_levels_to_report)
    items = [f"'{level}' for {name}" for level, name in
             zip(ctx.decoded_levels_to_report, ctx.catval_names_to_report)]
    ending = " most with " + adjective + " " + str(self.nameY) + "."
    if len(items) == 1:
        print(" Category " + items[0] + " correlates" + ending)
    elif items:
        print(" Likewise, the categories " + join_and(items) + " correlate" + ending)


def filter_numeric(beta_ix_list, nonzero_full_indices, catvar_set):
    """Positions of `beta_ix_list` with a numeric feature, then those with a categorical one.

    Parameters
    ----------
    beta_ix_list : sequence of int
        Coefficient positions (the numbering of the leaf's non-zero coefficients).
    nonzero_full_indices : sequence of int
        Feature-table position of each non-zero coefficient's column.
    catvar_set : set of int
        Feature-table positions of the categorical columns.

    Returns
    -------
    (list, list)
        The input positions in input order, repeats kept: numeric first.

    Raises
    ------
    IndexError
        For a position outside the coefficients, negative ones included.
    """
    numeric_filtered, categoric_filtered = [], []
    for ix in beta_ix_list:
        if ix < 0:
            raise IndexError(f"coefficient position {ix} is negative")
        if nonzero_full_indices[ix] not in catvar_set:
            numeric_filtered.append(ix)
        else:
            categoric_filtered.append(ix)
    return numeric_filtered, categoric_filtered
