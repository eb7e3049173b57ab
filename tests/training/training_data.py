"""Small synthetic training tables shared by the training tests, and the first
training stages run as fit runs them, with their printed lines."""
import numpy as np
import pandas as pd

from quelm_free.training.inputs import _print_notices, _read_inputs
from quelm_free.training.options import _announce_options, _settle_options_silently


def random_table(n, p, seed=0, names=None):
    rng = np.random.default_rng(seed)
    names = names or [f"f{j}" for j in range(p)]
    X = pd.DataFrame(rng.normal(size=(n, p)), columns=names)
    Y = pd.Series(X.iloc[:, 0] * 2 + rng.normal(size=n), name="target")
    return X, Y


def normalise_inputs(model, X, Y, catvar):
    """The table fit reads, its notices printed; returns ``X, Y, catvar, n, p,
    start_time_Total``."""
    X, Y, catvar, n, p, start, _, notices = _read_inputs(model, X, Y, catvar)
    _print_notices(*notices)
    return X, Y, catvar, n, p, start


def settle_options(model, X, Y, n, p, **options):
    """The working options, the training header printed."""
    settled = _settle_options_silently(model, X, Y, n, p, **options)
    _announce_options(model, settled, Y)
    return settled
