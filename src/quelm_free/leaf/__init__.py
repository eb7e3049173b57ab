"""Leaf models: scaling, least squares, spreads, truncation and the relaxed-lasso leaf fit."""


def _not_built(name):
    def method(self, *args, **kwargs):
        raise NotImplementedError(f"QUELM.{name} is not available in this build")

    method.__name__ = name
    return method


_scale_X = _not_built("_scale_X")
_unscale_betas = _not_built("_unscale_betas")
_get_trunc = _not_built("_get_trunc")
_fit_relasso = _not_built("_fit_relasso")
_get_leaf_sigmas = _not_built("_get_leaf_sigmas")
_get_topcorfeat = _not_built("_get_topcorfeat")
_calculate_betas = _not_built("_calculate_betas")
_calculate_A = _not_built("_calculate_A")
