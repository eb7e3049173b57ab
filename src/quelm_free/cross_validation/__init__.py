"""Standard and progressive cross-validation of the tree depth, and pruning."""


def _not_built(name):
    def method(self, *args, **kwargs):
        raise NotImplementedError(f"QUELM.{name} is not available in this build")

    method.__name__ = name
    return method


_cv_score = _not_built("_cv_score")
_make_smaller_tree = _not_built("_make_smaller_tree")
_CV_result = _not_built("_CV_result")
_CV = _not_built("_CV")
_nanMatrix = _not_built("_nanMatrix")
_ProCV_res_out = _not_built("_ProCV_res_out")
_ProCV_result = _not_built("_ProCV_result")
_ProCV = _not_built("_ProCV")
