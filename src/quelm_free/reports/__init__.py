"""Model reports and tree diagrams: the coefficient inference table, the
printed model, the leaf coefficient report and the Graphviz tree plot."""
from quelm_free.reports.coef_table import (_make_coef_summary_table, categorical_columns,
                                           coefficients_at, print_encoding_tables)
from quelm_free.reports.dot import _model_to_dot, _model_to_dot2
from quelm_free.reports.leaf_report import show_leaf_coefficients
from quelm_free.reports.plot import plot_tree
from quelm_free.reports.print_model import print_model

__all__ = ["_make_coef_summary_table", "print_model", "show_leaf_coefficients",
           "_model_to_dot", "_model_to_dot2", "plot_tree", "categorical_columns",
           "coefficients_at", "print_encoding_tables"]
