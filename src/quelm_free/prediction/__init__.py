"""Prediction: routing rows to leaf models and the truncation cascade."""


def _not_built(name):
    def method(self, *args, **kwargs):
        raise NotImplementedError(f"QUELM.{name} is not available in this build")

    method.__name__ = name
    return method


_make_prediction = _not_built("_make_prediction")
_make_prediction2 = _not_built("_make_prediction2")
predict = _not_built("predict")
_predict2 = _not_built("_predict2")
