import numpy as np
import pandas as pd
import pytest

from quelm_free.importance.heldout import _heldout_frames


def test_arrays_become_named_table_and_target_without_touching_caller():
    X = np.arange(6.0).reshape(2, 3)
    y = np.array([1.0, 2.0])
    X_df, y_s = _heldout_frames(X, y)
    assert list(X_df.columns) == ["x0", "x1", "x2"]
    assert y_s.name == "y" and y_s.tolist() == [1.0, 2.0]
    assert X.shape == (2, 3) and y.shape == (2,)
    X_df2, y_s2 = _heldout_frames(X, y.reshape(-1, 1))
    assert y_s2.tolist() == [1.0, 2.0]


def test_pandas_inputs_come_back_as_relabelled_copies():
    X = pd.DataFrame({"a": [1.0, 2.0]}, index=[5, 9])
    y = pd.Series([3.0, 4.0], index=[5, 9])
    X_out, y_out = _heldout_frames(X, y)
    assert X_out.index.tolist() == [0, 1] and y_out.index.tolist() == [0, 1]
    assert X_out["a"].tolist() == [1.0, 2.0] and y_out.tolist() == [3.0, 4.0]
    assert X.index.tolist() == [5, 9] and y.index.tolist() == [5, 9]


def test_arrays_of_different_lengths_refused():
    with pytest.raises(ValueError, match="rows"):
        _heldout_frames(np.zeros((3, 2)), np.zeros(2))
