import numpy as np
import pytest

from by_hand import in_training
from quelm_free import QUELM


@pytest.fixture
def make_est():
    """An estimator with the training state the leaf models read."""

    def make(**attrs):
        est = QUELM()
        state = dict(TS=False, notStationary=False, truncGlobal=False, YLB_root0=-np.inf,
                     YUB_root0=np.inf, Ymin_root=-np.inf, Ymax_root=np.inf, y_LB=-np.inf,
                     y_UB=np.inf, n_root=100, sigma_YL_root=1.0, sigma_YH_root=1.0,
                     Lasso=False, colnamesX=None)
        state.update(attrs)
        return in_training(est, **state)

    return make
