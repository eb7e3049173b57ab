"""Tree growing: split search, split scoring and the recursive build."""
from quelm_free.tree.growth import _build_tree
from quelm_free.tree.split_search import (_get_best_split, _get_unique_values, _should_skip,
                                          _split, _SSE_reduction, _SSE_reduction_wrapper,
                                          _update_best_split)

__all__ = ["_build_tree", "_get_unique_values", "_should_skip", "_SSE_reduction_wrapper",
           "_update_best_split", "_get_best_split", "_split", "_SSE_reduction"]
