"""The one answer every public method of the estimator gives before a model exists."""

NOT_FITTED = "This QUELM estimator has no model yet: call fit first."


class NotFittedError(ValueError, AttributeError):
    """Raised by the public methods of a QUELM estimator that has no model yet.

    It is both a ValueError and an AttributeError, as scikit-learn's
    `NotFittedError` is, so callers that catch either one keep working.
    """


def check_fitted(self):
    """Refuse an estimator that has no model yet with `NotFittedError`.

    Only a fit that completes puts a tree on the estimator (`root` is None
    from construction until then), so the tree alone decides.
    """
    if getattr(self, "root", None) is None:
        raise NotFittedError(NOT_FITTED)
