"""The estimator `QUELM`.

The class body is the table of contents of the estimator: every method is a
plain function defined in the module of its subsystem and bound here in the
estimator's definition order.
"""
from quelm_free import (comparison, cross_validation, encoding, explanation, helpers, importance,
                        leaf, node, prediction, reports, training, tree)


def __init__(self, min_samples_split=6, max_depth=None, stoppingR2=0.95, scaling="robs",
             random_state=123):
    training._check_settings(scaling, max_depth, min_samples_split, stoppingR2, random_state)
    self.root = None
    self.seed = random_state
    self.scaling = scaling.lower()
    self.min_samples_split = min_samples_split
    self.max_depth = max_depth
    self.stoppingR2 = stoppingR2
    self.YLB_root = None
    self.YUB_root = None
    self.colnamesX = None
    self.nameY = None
    self.stat_vals = None
    self.catvar = None
    self.summary = {}
    self.trunc = 3
    self.R2_CV_Avg = None
    self.__version__ = "2.1.4"
    self.ale_wrapper = QUELM._QuelmRegressorWrapper(self)


def __copy__(self):
    """A shallow copy whose plotting adapter wraps the copy, not this estimator."""
    twin = object.__new__(type(self))
    twin.__dict__.update(self.__dict__)
    if "ale_wrapper" in twin.__dict__:
        twin.__dict__["ale_wrapper"] = type(self)._QuelmRegressorWrapper(twin)
    return twin


class QUELM:
    """Regression tree with relaxed-lasso leaf models and cross-validated depth.

    Parameters
    ----------
    min_samples_split : int, default 6
        A node must hold more rows than this to be split (training may raise it).
    max_depth : int or None, default None
        Depth of the tree; None lets cross-validation choose it.
    stoppingR2 : float, default 0.95
        A branch stops growing once its R² reaches this value.
    scaling : {"RobS", "StdS", "MinMaxS", "none"}, any letter case, default "robs"
        Column scaling of the leaf models.
    random_state : int, default 123
        Seed of fold shuffling and of the root elastic net, kept as ``seed``;
        assigning ``random_state`` or ``seed`` sets the next fit's seed.

    A fit puts the model it built on the estimator in one step, as one
    record; prediction, the printed reports, diagrams, explanation,
    comparison and importance read the model from that record alone.
    After a fit, ``max_depth``, ``min_samples_split`` and ``scaling`` read as
    the values the model was trained with (the chosen depth, the raised split
    size, the scaling used) until the caller assigns one. An assignment sets
    up the next fit and never changes the model in hand; the next fit starts
    again from the values given to the constructor, or assigned since.
    Copies (``copy.copy``, ``copy.deepcopy``, pickling) own their model.
    """

    __init__ = __init__
    __setattr__ = training.__setattr__
    __copy__ = __copy__
    random_state = training.random_state
    _scale_X = leaf._scale_X
    _unscale_betas = leaf._unscale_betas
    _get_trunc = leaf._get_trunc
    _fit_relasso = leaf._fit_relasso
    _get_leaf_sigmas = leaf._get_leaf_sigmas
    _get_topcorfeat = leaf._get_topcorfeat
    _build_tree = tree._build_tree
    _get_unique_values = tree._get_unique_values
    _should_skip = tree._should_skip
    _SSE_reduction_wrapper = tree._SSE_reduction_wrapper
    _update_best_split = tree._update_best_split
    _get_best_split = tree._get_best_split
    _get_col_stat = helpers._get_col_stat
    _fill_NAs = helpers._fill_NAs
    _split = tree._split
    _SSE_reduction = tree._SSE_reduction
    _calculate_betas = leaf._calculate_betas
    _calculate_A = leaf._calculate_A
    _get_X_encoded = encoding._get_X_encoded
    _precision_round = helpers._precision_round
    _generate_rootNode = training._generate_rootNode
    fit = training.fit
    _get_smart_time = helpers._get_smart_time
    _get_leaf_ids = helpers._get_leaf_ids
    _make_prediction = prediction._make_prediction
    _make_prediction2 = prediction._make_prediction2
    predict = prediction.predict
    _get_names = helpers._get_names
    _predict2 = prediction._predict2
    _align_query = prediction._align_query
    _non_constant_cols = helpers._non_constant_cols
    _SSE = helpers._SSE
    _smart_round_str = helpers._smart_round_str
    _node_info = node._node_info
    _cv_score = cross_validation._cv_score
    _make_smaller_tree = cross_validation._make_smaller_tree
    _get_tree_depth = helpers._get_tree_depth
    _CV_result = cross_validation._CV_result
    _CV = cross_validation._CV
    _nanMatrix = cross_validation._nanMatrix
    _ProCV_res_out = cross_validation._ProCV_res_out
    _ProCV_result = cross_validation._ProCV_result
    _get_r2_emoji = training._get_r2_emoji
    _ProCV = cross_validation._ProCV
    _make_coef_summary_table = reports._make_coef_summary_table
    print_model = reports.print_model
    show_leaf_coefficients = reports.show_leaf_coefficients
    _model_to_dot = reports._model_to_dot
    _model_to_dot2 = reports._model_to_dot2
    plot_tree = reports.plot_tree
    _find_leaf_node = explanation._find_leaf_node
    _get_root_to_leaf_path = explanation._get_root_to_leaf_path
    _reset_visited_status = explanation._reset_visited_status
    _color_shap = explanation._color_shap
    _plot_pred_contribution_pie = explanation._plot_pred_contribution_pie
    _plot_pred_contribution_pie_plotly = explanation._plot_pred_contribution_pie_plotly
    _size_reporter = explanation._size_reporter
    _print_truncated_df = explanation._print_truncated_df
    explain = explanation.explain
    _select_explained_factors = explanation._select_explained_factors
    _truncation_note = explanation._truncation_note
    varImpPerm = importance.varImpPerm
    _get_Perm_raw_imp = importance._get_Perm_raw_imp
    varImp = importance.varImp
    _get_categ_predic = importance._get_categ_predic
    varImpMarg = importance.varImpMarg
    _plot_profile_comparison = comparison._plot_profile_comparison
    _plot_radar = comparison._plot_radar
    _plot_radar_plotly = comparison._plot_radar_plotly
    _plot_dumbbell = comparison._plot_dumbbell
    _plot_feature_differences_bar = comparison._plot_feature_differences_bar
    _plot_pred_contribution_pies = comparison._plot_pred_contribution_pies
    _plot_pred_contribution_pies_plotly = comparison._plot_pred_contribution_pies_plotly
    compare = comparison.compare

    class _QuelmRegressorWrapper:
        """Adapter that shows the estimator to the ALE package as a plain model."""

        def __init__(self, outer_quelm_instance):
            self.outer_quelm_instance = outer_quelm_instance

        def predict(self, X_df):
            return self.outer_quelm_instance._predict2(X_df)
