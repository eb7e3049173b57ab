"""Tree growing: split search, split scoring and the recursive build."""
from quelm_free.tree.split_search import (_get_best_split, _get_unique_values, _should_skip, _split,
                                          _SSE_reduction, _SSE_reduction_wrapper, _update_best_split)


def _not_built(name):
    def method(self, *args, **kwargs):
        raise NotImplementedError(f"QUELM.{name} is not available in this build")

    method.__name__ = name
    return method


_build_tree = _not_built("_build_tree")

__all__ = ["_build_tree", "_get_unique_values", "_should_skip", "_SSE_reduction_wrapper",
           "_update_best_split", "_get_best_split", "_split", "_SSE_reduction"]
