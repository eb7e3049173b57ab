"""Shared helpers: fill values, number and time formatting, data and tree helpers."""


def _not_built(name):
    def method(self, *args, **kwargs):
        raise NotImplementedError(f"QUELM.{name} is not available in this build")

    method.__name__ = name
    return method


_get_col_stat = _not_built("_get_col_stat")
_fill_NAs = _not_built("_fill_NAs")
_precision_round = _not_built("_precision_round")
_get_smart_time = _not_built("_get_smart_time")
_get_leaf_ids = _not_built("_get_leaf_ids")
_get_names = _not_built("_get_names")
_non_constant_cols = _not_built("_non_constant_cols")
_SSE = _not_built("_SSE")
_smart_round_str = _not_built("_smart_round_str")
_get_tree_depth = _not_built("_get_tree_depth")
