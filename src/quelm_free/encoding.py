"""Categorical target encoding and the encoded training and query rows."""


class TargetEncoderWrapper:
    """One continuous-target encoder per categorical column."""

    def __init__(self, cat_cols):
        raise NotImplementedError("not available in this build")

    def fit(self, X_train, y_train):
        raise NotImplementedError("not available in this build")

    def transform(self, X):
        raise NotImplementedError("not available in this build")


def _get_X_encoded(self, x_original=None, x2_original=None):
    raise NotImplementedError("QUELM._get_X_encoded is not available in this build")
