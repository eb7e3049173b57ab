"""The settings a tree is grown, pruned and scored with, fixed for one fit or fold."""
import dataclasses
from dataclasses import dataclass

from quelm_free.leaf.truncation import leaf_trunc_list


@dataclass(frozen=True, eq=False)
class FitSettings:
    """What growing, pruning and scoring read besides the prepared training state.

    Built once per fit or fold from the estimator and never written back to
    it, so folds that grow their own trees at their own depths can run side
    by side on one estimator.

    Attributes
    ----------
    max_depth : number
        Depth at which nodes stop splitting.
    scaling : str
        Column scaling of the leaf models ("none" in a non-stationary time
        series, whatever the estimator was given).
    trunc_list : list of float
        Truncation candidates of a leaf.
    y_LB, y_UB : float
        Bounds of every prediction.
    gamma : float
        Leaf-mean averaging threshold of predictions.
    truncGlobal : bool
        Whether predictions are also clipped to the observed target range.
    n_threads : int
        Threads of the split search; 0 lets the engine use its own count.
    """

    max_depth: object
    scaling: str
    trunc_list: object
    y_LB: float
    y_UB: float
    gamma: float
    truncGlobal: bool
    n_threads: int = 0

    @classmethod
    def of(cls, est, **changes):
        """The settings the estimator's attributes describe, with `changes` applied."""
        time_series = getattr(est, "TS", False)
        unscaled = time_series and getattr(est, "notStationary", False)
        settings = cls(
            max_depth=est.max_depth,
            scaling="none" if unscaled else est.scaling,
            trunc_list=leaf_trunc_list(getattr(est, "trunc_list", "auto"), time_series),
            y_LB=getattr(est, "y_LB", None),
            y_UB=getattr(est, "y_UB", None),
            gamma=getattr(est, "gamma", 1),
            truncGlobal=getattr(est, "truncGlobal", False),
        )
        return settings.but(**changes) if changes else settings

    def but(self, **changes):
        """These settings with the named fields replaced."""
        return dataclasses.replace(self, **changes)


def door_settings(est):
    """The settings of the estimator's own growing and pruning methods.

    A non-stationary time series is grown and pruned without scaling, and the
    estimator's ``scaling`` says so afterwards (training sets it so already).
    """
    if getattr(est, "TS", False) and getattr(est, "notStationary", False):
        est.scaling = "none"
    return FitSettings.of(est)
