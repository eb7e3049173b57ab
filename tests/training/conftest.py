import numpy as np
import pytest

from quelm_free import QUELM
from quelm_free.training.preparation import _prepare_data
from training_data import normalise_inputs, settle_options


OPTION_DEFAULTS = dict(CV="Pro", n_folds="auto", depth_list="auto", trunc_list="auto",
                       truncGlobal="auto", y_LB=-np.inf, y_UB=np.inf, gamma="auto", TS=False,
                       NA_method="median")


class Stages:
    """Runs the training stages up to a chosen one on a fresh or given estimator."""

    def __init__(self, model=None, **constructor):
        self.model = model or QUELM(**constructor)

    def settle(self, X, Y, catvar=None, **options):
        X, Y, catvar, n, p, _ = normalise_inputs(self.model, X, Y, catvar)
        merged = dict(OPTION_DEFAULTS, **options)
        self.X, self.Y, self.catvar, self.n, self.p = X, Y, catvar, n, p
        self.options = settle_options(self.model, X, Y, n, p, **merged)
        return self.options

    def prepare(self, X, Y, catvar=None, **options):
        self.settle(X, Y, catvar, **options)
        self.data = _prepare_data(self.model, self.X, self.n, self.p, self.catvar, self.options)
        return self.data


@pytest.fixture
def stages():
    return Stages
