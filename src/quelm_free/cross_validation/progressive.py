"""Progressive cross-validation: candidate depths eliminated fold by fold."""


def _not_built(name):
    def method(self, *args, **kwargs):
        raise NotImplementedError(f"QUELM.{name} is not available in this build")

    method.__name__ = name
    return method


_ProCV_res_out = _not_built("_ProCV_res_out")
_ProCV_result = _not_built("_ProCV_result")
_ProCV = _not_built("_ProCV")
