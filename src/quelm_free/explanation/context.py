"""The working values of one explanation, handed from section to section.

`explain` builds one `ExplainContext` and passes it to every section in
report order; each section reads what earlier sections left on it and adds
its own values under the names below. Every name has one writing section;
a section that selects factors keeps its selection whole in a record of its
own (`key_factors`, `closest`; the extremes keep one `ExtremeSide` per end),
so a later reader names which selection it reads. A value a section did not
set is absent (reading it raises AttributeError), just as the report's
wording says "not set".

Arguments and prediction (set by `check_arguments`)
    x_original      the profile as the caller gave it, columns matched to training
    aim_asked       the caller's aim, lower-cased ("auto", "increase" or "decrease")
    mode            "summary", "report" or "detailed"
    prop_explained, actual, filename, rnd
                    the caller's arguments, unchanged
    pred            the prediction of `x_original` as a number (the caller's value
                    when given and equal to the model's); read up to the closest
                    profile table

Query preparation (`prepare_query`)
    x_array         the profile's raw values, flat, training column order
    colnamesX       list of the feature names
    p               number of features (`p_root`)
    colnamesX_noInt the feature names as an object array
    cat_cols        names of the categorical columns (array), or [] without any
    X_encoded       n x p float array, categorical columns encoded, NaN kept
    x_encoded       the profile encoded the same way, 1-D, NaN kept
    X_train_copy    copy of the raw training feature table
    NAs_present     X_encoded holds a missing value
    X_encoded_noNAs X_encoded filled when NAs_present, else a copy
    x_encoded_noNAs x_encoded filled (1 x p) when it or X_encoded holds a
                    missing value, else a flat copy
    adjectives      one level word per feature ("very high ", ..., "missing ",
                    or the category itself for a categorical feature)

Report opening (`report_opening`)
    median_pred     median of the training fitted values
    intro_sec1 .. intro_sec4
                    openers of the closing sentences of later sections
    aim             "increase" or "decrease": `aim_asked`, with "auto" resolved
                    against the median prediction

SHAP attribution (`shap_attribution`; only when `shap_runs(p)`)
    explainer       the SHAP explainer over `_predict2` and the encoded training
                    table; evaluate further rows with `contributions.evaluate`,
                    which keeps numpy's global generator as the caller left it
    shap_values     the explanation of the profile (values, base_values, data)
    shap_vals       the profile's SHAP values, one per feature
    abs_shapvals    their absolute values
    all_ix_set      set of all feature positions
    xShap           the profile as a one-row float table of encoded values
    X_encoded_df    the background table (feature names as columns)
    base_predic     the base value rounded to `rnd` (significant digits kept when that reads 0)
    df_Shapwaterfall the one-row SHAP table (also in `self.SHAP_table` as text)

Key-factor selection (`select_key_factors`)
    key_factors     `opening.KeyFactors`: k, num_left_out, residual_contrib_perc,
                    others_sum_abs, perc_explained, adverb, top5_abs_shapvals_ix,
                    top5_abs_shapvals_array, top5_abs_shapvals (+ left-out sum),
                    top5_abs_shapvals_conclusion, top5_names_array,
                    top5_names (+ left-out label), top5_names_conclusion,
                    top5_orig_vals, adjectives_top5; read by the key factors,
                    their pie chart and the conclusion

Key factors (`key_factors`)
    adj_name, avg_pred, predic_status, adj_name_relevant, n_relevant

Closest training profile (`closest_profile`)
    Node_ID         leaf id of every training row (array)
    profile_leaf    the profile's leaf (`Node`)
    ref_leaf        its node_id
    pred_truncated, pred_UNtruncated (when truncated)
    X_encoded_scaled, x_encoded_scaled
                    scaled filled training matrix and scaled profile (NaN kept),
                    unscaled when the model has no root scaler
    betas           the leaf model over all features, unscaled units, intercept first
    x_array_closest the closest training profile, raw values
    pred_closest, pred_delta_closest (the gap, a number)
    pred_closest_truncated, pred_closest_UNtruncated (when truncated)
    pred_delta_closest_UNtruncated_float, pred_delta_closest_UNtruncated
                    (when either prediction is truncated)
    x_encoded_closest, x_encoded_closest_noNAs
    delta_feat_contributions
    closest         `closest.ClosestFactors`: k, residual_contrib_perc,
                    adverb ("entirely " / "mainly "), top5_abs_feat_contrib and
                    top5_names (+ left-out entry; the table appends its
                    prediction rows to the names), top5_orig_vals,
                    top5_orig_vals_closest; read by the closest-profile table
                    and its sentence

Closest profile table (`closest_report`)
    value_list, closest_profile_df, trunc_explainer
    pred_model      the model's prediction of `x_original` (truncated), predicted
                    again: a float even when the caller gave `pred` as an int, and
                    read by the extreme profiles

Decision path (`decision_path`; the path only in a tree deeper than 0)
    feat_ix_in_path, direction_list  the tested column and direction tag per split
    relevant_ix      path positions of the printed conditions (paths of 2 or more)
    printout_list    the printed conditions, in printing order
    num_feats_in_path  their number
    curr_node        the leaf the later sections read: where the profile's walk
                     ends, or `profile_leaf` in a tree of depth 0

Leaf model (`leaf_factors`, `leaf_narrative`)
    non_constant_ix, constant_leaf, zero_relevant_factors, group_average (text)
    colnamesX_nz     names of the columns with a nonzero slope
    nonzero_indices, sorted_beta_ix, sorted_beta_val, pos_betas_ix, neg_betas_ix
    catval_names_to_report, decoded_levels_to_report, sec3_df,
    num_catvars_in_sum_table, num_decoded_levels_to_report

Extreme profiles (`extremes`, `extreme_table`)
    y_pred           fitted value of every training row
    lowest, highest  one `ExtremeSide` each (see `extremes`)
    minPred, maxPred, min_present,
    max_present, shap_mode, orig_val_list_noPred, extreme_profiles_df
"""
import types


class ExplainContext(types.SimpleNamespace):
    """Attribute record of the working values of one `explain` call (see the module)."""
