"""The working values of one comparison, handed from section to section.

`compare` builds one `CompareContext` and passes it to every section in report
order; each section reads what earlier sections left on it and adds its own
values under the names below. A value a section did not set is absent
(reading it raises AttributeError).

Arguments (`compare`)
    mode            "summary", "report" or "detailed"

Intake (`intake`)
    colnamesX, colnamesX_array   the feature names, as a list and as an array
    p               number of features (`p_root`)
    cat_cols        names of the categorical columns (array), or [] without any
    x1_array, x2_array           the profiles' raw values, training column order
    X_train_copy    copy of the raw training feature table
    X_encoded, X_encoded_noNAs   the encoded training table, and filled
    x1_encoded, x2_encoded       the profiles encoded, NaN kept
    x1_encoded_noNAs, x2_encoded_noNAs   the encoded profiles filled
    x1_encoded_scaled, x2_encoded_scaled the filled profiles scaled by the root
                    scaler (unscaled when the model has none)

Similarity (`similarity_section`)
    mins, maxs      the reference range of each feature
    sim_qualitative the similarity label ("Very high", ..., "Very low")

Leaves (`leaves_section`)
    node_x1, node_x2, leaf_x1, leaf_x2   each profile's leaf and its id
    pred_x1, pred_x2, pred_delta          the predictions and their difference
    pred_x1_truncated, pred_x2_truncated, pred_x1_UNtruncated,
    pred_x2_UNtruncated, pred_delta_UNtruncated_float, pred_delta_UNtruncated
                    the predictions before truncation, when either is truncated
    betas_x1        the first profile's leaf model over all features

Attribution (`attribution_section`, and `explain_profiles` for SHAP values)
    same_leaf, trunc_explainer, delta_feat_contributions, k, prop_left_out,
    top7_abs_feat_contrib_ix, top7_abs_feat_contrib, top7_names,
    top7_names_array, top7_orig_vals_x1, top7_orig_vals_x2
    shap_mode       the profiles were explained by SHAP values
    explainer, X_encoded_df      the explainer and its background table
    xShap_x1, xShap_x2, shap_values_x1, shap_values_x2, shap_vals_x1, shap_vals_x2
                    each profile's one-row table, explanation and SHAP values

The narrative, drivers and detailed sections read these names and add none.
"""
import types


class CompareContext(types.SimpleNamespace):
    """Attribute record of the working values of one `compare` call (see the module)."""
