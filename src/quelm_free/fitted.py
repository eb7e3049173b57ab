"""The fitted model of an estimator, and the one answer every public method
gives before a model exists."""

from quelm_free.records import CV_RESULT_NAMES

NOT_FITTED = "This QUELM estimator has no model yet: call fit first."


class NotFittedError(ValueError, AttributeError):
    """Raised by the public methods of a QUELM estimator that has no model yet.

    It is both a ValueError and an AttributeError, as scikit-learn's
    `NotFittedError` is, so callers that catch either one keep working.
    """


def check_fitted(self):
    """Refuse an estimator that has no model yet with `NotFittedError`.

    A fit that completes puts a model record on the estimator; an estimator
    that no fit has trained holds a model only when a tree was put in its
    `root` by hand (`root` is None from construction until then).
    """
    state = vars(self)
    if state.get("_model") is None and state.get("root") is None:
        raise NotFittedError(NOT_FITTED)


class AssembledModel:
    """The model of an estimator that no fit has trained but whose tree or
    root model was put in place by hand: its fields are the estimator's
    attributes as they stand."""

    def __init__(self, est):
        self._est = est

    def __getattr__(self, name):
        return getattr(self._est, name)

    @property
    def is_root_model(self):
        """Whether the model is the root linear model rather than a tree."""
        return self._est.max_depth == 0

    @property
    def cv_results(self):
        state = vars(self._est)
        return {name: state[name] for name in CV_RESULT_NAMES if name in state}


def model_or_attributes(self):
    """The `FittedModel` the last fit put on the estimator; for one that no fit
    has trained, its attributes as they stand, whether a tree or a depth-0
    root model was assembled on it by hand (a step handed its node and
    coefficients, as the coefficient table is, needs no `root`)."""
    model = vars(self).get("_model")
    return AssembledModel(self) if model is None else model


def fitted_model(self):
    """The `FittedModel` the last fit put on the estimator (for one assembled
    by hand, its attributes as they stand); `NotFittedError` before either."""
    check_fitted(self)
    return model_or_attributes(self)
