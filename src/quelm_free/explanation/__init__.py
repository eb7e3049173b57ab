"""Explanation of single predictions, section by section, and the walks, marks and charts
that serve it."""
from quelm_free.explanation.explain import explain
from quelm_free.explanation.opening import _select_explained_factors
from quelm_free.explanation.pies import (_plot_pred_contribution_pie,
                                         _plot_pred_contribution_pie_plotly)
from quelm_free.explanation.walks import (_find_leaf_node, _get_root_to_leaf_path,
                                          _reset_visited_status)
from quelm_free.explanation.wording import (_color_shap, _print_truncated_df, _size_reporter,
                                           _truncation_note)

__all__ = ["explain", "_select_explained_factors", "_truncation_note", "_find_leaf_node",
           "_get_root_to_leaf_path", "_reset_visited_status", "_color_shap",
           "_plot_pred_contribution_pie", "_plot_pred_contribution_pie_plotly", "_size_reporter",
           "_print_truncated_df"]
