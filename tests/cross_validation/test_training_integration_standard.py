"""Standard cross-validation through training with a caller's list of candidate depths."""
import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM


def _piecewise(n=240, seed=0):
    rng = np.random.default_rng(seed)
    X = pd.DataFrame(rng.normal(size=(n, 3)), columns=["a", "b", "c"])
    y = np.where(X["a"] > 0, 3 + 2 * X["b"], -1 - X["c"]) + 0.2 * rng.normal(size=n)
    return X, pd.Series(y, name="y")


@pytest.mark.parametrize("depth_list", [[2, 0, 1], [1, 0], [0, 1, 1]])
def test_depth_list_out_of_order_is_refused(depth_list):
    # Scores are stored by depth position: an unordered list would return a
    # depth other than the one whose score won.
    X, y = _piecewise()
    with pytest.raises(ValueError, match="^depth_list must be in ascending order without "
                                         "repeated depths.$"):
        QUELM().fit(X, y, CV="standard", depth_list=depth_list)

