"""Standard and progressive cross-validation of the tree depth, and pruning."""
from quelm_free.cross_validation.standard import (_cv_score, _make_smaller_tree, _CV_result, _CV,
                                                  _nanMatrix)
from quelm_free.cross_validation.progressive import _ProCV_res_out, _ProCV_result, _ProCV

__all__ = ["_cv_score", "_make_smaller_tree", "_CV_result", "_CV", "_nanMatrix",
           "_ProCV_res_out", "_ProCV_result", "_ProCV"]
