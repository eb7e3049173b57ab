"""Comparison of two profiles and its charts."""
from quelm_free.comparison.bar import _plot_feature_differences_bar
from quelm_free.comparison.compare import compare
from quelm_free.comparison.dumbbell import _plot_dumbbell
from quelm_free.comparison.pies import (_plot_pred_contribution_pies,
                                        _plot_pred_contribution_pies_plotly)
from quelm_free.comparison.profile_chart import _plot_profile_comparison
from quelm_free.comparison.radar import _plot_radar, _plot_radar_plotly

__all__ = ["_plot_profile_comparison", "_plot_radar", "_plot_radar_plotly", "_plot_dumbbell",
           "_plot_feature_differences_bar", "_plot_pred_contribution_pies",
           "_plot_pred_contribution_pies_plotly", "compare"]
