"""Estimators assembled by hand, for tests of one method without a fit.

A fit sets up the estimator it trains (the training state that the fit's
records read) and, when it ends, puts the model record on the estimator.
A test that builds a tree or a root model by hand does neither; these
helpers do it for it.
"""
from quelm_free.fitted import AssembledModel

# The training state a fit sets up, at neutral values.
NEUTRAL_TRAINING_STATE = dict(TS=False, notStationary=False, trunc_list="auto", y_LB=None,
                              y_UB=None, gamma=1, truncGlobal=False, NA_method="median",
                              stat_vals=None, YLB_root0=None, YUB_root0=None, Ymin_root=None,
                              Ymax_root=None, sigma_YL_root=None, sigma_YH_root=None,
                              n_root=None)


def in_training(est, **state):
    """`est` with `state`, and the neutral training state where it has none."""
    for name, value in state.items():
        setattr(est, name, value)
    for name, value in NEUTRAL_TRAINING_STATE.items():
        vars(est).setdefault(name, value)
    return est


def with_model(est, **attrs):
    """`est` with `attrs`, holding the model its attributes describe, as a fit leaves it."""
    for name, value in attrs.items():
        setattr(est, name, value)
    est._model = AssembledModel(est)
    return est
