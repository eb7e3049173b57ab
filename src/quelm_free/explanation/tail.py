"""The sections of the report after the closest profile.

Besides the names the earlier sections leave on the context, they add:

Decision path (`decision_path`; the path only in a tree deeper than 0)
    feat_ix_in_path, direction_list  the tested column and direction tag per split
    relevant_ix      path positions of the printed conditions (paths of 2 or more)
    printout_list    the printed conditions, in printing order
    num_feats_in_path
    curr_node        the node where the profile's walk ends (its leaf)

Leaf model (`leaf_factors`, `leaf_narrative`)
    non_constant_ix, constant_leaf, zero_relevant_factors, group_average (text)
    colnamesX_nz     names of the columns with a nonzero slope
    nonzero_indices, sorted_beta_ix, sorted_beta_val, pos_betas_ix, neg_betas_ix
    catval_names_to_report, decoded_levels_to_report, sec3_df,
    num_catvars_in_sum_table, num_decoded_levels_to_report

Extreme profiles (`extremes`, `extreme_table`)
    y_pred           fitted value of every training row
    lowest, highest  one `ExtremeSide` each (see `extremes`)
    minPred, maxPred, minPred_truncated, maxPred_truncated, min_present,
    max_present, shap_mode, orig_val_list_noPred, extreme_profiles_df
"""
from quelm_free.explanation.conclusion import conclusion
from quelm_free.explanation.decision_path import decision_path
from quelm_free.explanation.extreme_table import extreme_table
from quelm_free.explanation.extremes import extremes
from quelm_free.explanation.leaf_factors import leaf_factors
from quelm_free.explanation.leaf_narrative import leaf_narrative


def run_tail(self, ctx):
    """Decision path, leaf model, extreme profiles and conclusion, in report order."""
    decision_path(self, ctx)
    leaf_factors(self, ctx)
    leaf_narrative(self, ctx)
    extremes(self, ctx)
    extreme_table(self, ctx)
    conclusion(self, ctx)
