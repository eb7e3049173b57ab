"""Standard K-fold cross-validation of the depth, pruning and the fold-error helpers."""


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
