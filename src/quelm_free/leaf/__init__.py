"""Leaf models: scaling, least squares, spreads, truncation and the relaxed-lasso leaf fit."""
from quelm_free.leaf.least_squares import _calculate_A, _calculate_betas
from quelm_free.leaf.relaxed_lasso_fit import LeafFit, _fit_relasso
from quelm_free.leaf.scaling import _scale_X, _unscale_betas
from quelm_free.leaf.statistics import _get_leaf_sigmas, _get_topcorfeat
from quelm_free.leaf.truncation import _get_trunc

__all__ = ["LeafFit", "_scale_X", "_unscale_betas", "_get_trunc", "_fit_relasso",
           "_get_leaf_sigmas", "_get_topcorfeat", "_calculate_betas", "_calculate_A"]
