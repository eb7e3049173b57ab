"""Held-out features and target in the form the importance reports work on."""
import numpy as np
import pandas as pd


def _heldout_frames(X_test, y_test):
    """Return ``(X_test, y_test)`` as a table and a Series paired by position.

    Two NumPy arrays become one table whose feature columns are named "x0",
    "x1", ... and whose target is a Series named "y" (a one-dimensional
    target is taken as one column); the caller's arrays are not changed.
    Anything else is taken as pandas objects whose row labels are reset in
    place, the features first, so the caller's own table and Series carry the
    labels 0 to n - 1 afterwards.
    """
    if isinstance(X_test, np.ndarray) and isinstance(y_test, np.ndarray):
        y = y_test.reshape(-1, 1) if y_test.ndim == 1 else y_test
        if X_test.shape[0] != y.shape[0]:
            raise ValueError(f"X_test has {X_test.shape[0]} rows but y_test has {y.shape[0]}")
        df_tmp = pd.DataFrame(np.hstack((X_test, y)))
        newcols = ["x" + str(i) for i in range(df_tmp.shape[1])]
        newcols[-1] = "y"
        df_tmp.columns = newcols
        return df_tmp.iloc[:, :-1], df_tmp.iloc[:, -1]
    # What reset_index(drop=True) gives, set on the caller's objects.
    X_test.index = pd.RangeIndex(len(X_test))
    y_test.index = pd.RangeIndex(len(y_test))
    return X_test, y_test
