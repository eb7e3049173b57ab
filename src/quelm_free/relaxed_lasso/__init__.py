"""Relaxed-lasso estimators: the alpha grid, the two-penalty path, per-fold
residues and the estimators `RelaxedLasso` and `RelaxedLassoCV2`."""
from quelm_free.relaxed_lasso.grid import _alpha_grid, _check_copy_and_writeable
from quelm_free.relaxed_lasso.path import _relasso_path_residues, relasso_path
from quelm_free.relaxed_lasso.estimators import RelaxedLasso, RelaxedLassoCV2

__all__ = [
    "_check_copy_and_writeable",
    "_alpha_grid",
    "_relasso_path_residues",
    "relasso_path",
    "RelaxedLasso",
    "RelaxedLassoCV2",
]
