"""One copy of a fold's training rows, shared by its tree and its root model."""
import numpy as np
import pytest
from sklearn.model_selection import KFold

from quelm_free.cross_validation import progressive as pcv
from quelm_free.cross_validation.standard import _training_rows


@pytest.mark.parametrize("layout", ["row-major", "feature view", "column-major"])
def test_fold_arrays_are_the_fold_rows_and_share_one_copy(layout):
    rng = np.random.default_rng(0)
    data = rng.normal(size=(23, 5))
    data[rng.random(data.shape) < 0.1] = np.nan
    X, y = data[:, :-1], data[:, -1]
    if layout == "row-major":
        X = np.ascontiguousarray(X)
    elif layout == "column-major":
        X = np.asfortranarray(X)
    original = data.copy()
    for train, test in KFold(4, shuffle=True, random_state=1).split(X):
        fold = pcv._cut_fold(X, y, train, test)
        np.testing.assert_array_equal(fold.datasetCV, np.column_stack([X[train], y[train]]))
        np.testing.assert_array_equal(fold.X_train, X[train])
        np.testing.assert_array_equal(fold.y_train, y[train].reshape(-1, 1))
        np.testing.assert_array_equal(fold.X_test, X[test])
        np.testing.assert_array_equal(fold.y_test, y[test])
        assert fold.n2 == len(train)
        assert np.shares_memory(fold.X_train, fold.datasetCV)
        assert not np.shares_memory(fold.datasetCV, data)
    np.testing.assert_array_equal(data, original)


@pytest.mark.parametrize("dtype", [np.float64, np.int64])
def test_training_rows_keep_the_given_order(dtype):
    X = np.arange(12).reshape(6, 2).astype(dtype)
    y = np.arange(6.0) * 10
    np.testing.assert_array_equal(_training_rows(X, y, np.array([4, 0, 5])),
                                  [[8, 9, 40], [0, 1, 0], [10, 11, 50]])
