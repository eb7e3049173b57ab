import numpy as np
import pytest

from by_hand import in_training
from quelm_free import QUELM


def prepare(X, y, catvar=None, bounds=None, stoppingR2=0.95, max_depth=3):
    """Estimator with the attributes the split search reads, set as training sets them."""
    model = QUELM(max_depth=max_depth)
    # Set directly: a stoppingR2 above 1, which construction refuses, turns the early stop off.
    model.stoppingR2 = stoppingR2
    X = np.asarray(X, dtype=float)
    y = np.asarray(y, dtype=float)
    model.catvar = catvar
    filled = [j for j in range(X.shape[1]) if catvar is None or j not in catvar]
    model.stat_vals = np.array([np.nanmedian(X[:, j]) for j in filled])
    lo, hi = bounds if bounds is not None else (y.min(), y.max())
    model.YLB_root0, model.YUB_root0 = lo, hi
    dataset = np.column_stack([X, y])
    model.sorted_ix_dict = {j: np.argsort(dataset[:, j]) for j in range(X.shape[1])}
    return in_training(model), dataset


@pytest.fixture
def prepared():
    return prepare
