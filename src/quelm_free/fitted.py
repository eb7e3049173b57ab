"""The fitted model of an estimator, and the one answer every public method
gives before a model exists."""

NOT_FITTED = "This QUELM estimator has no model yet: call fit first."


class NotFittedError(ValueError, AttributeError):
    """Raised by the public methods of a QUELM estimator that has no model yet.

    It is both a ValueError and an AttributeError, as scikit-learn's
    `NotFittedError` is, so callers that catch either one keep working.
    """


def check_fitted(self):
    """Refuse an estimator that has no model yet with `NotFittedError`.

    Only a fit that completes puts a model on the estimator.
    """
    if vars(self).get("_model") is None:
        raise NotFittedError(NOT_FITTED)


def fitted_model(self):
    """The `FittedModel` the last fit put on the estimator; `NotFittedError`
    before any fit."""
    check_fitted(self)
    return vars(self)["_model"]
