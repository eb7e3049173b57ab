"""The two records a tree is grown, pruned and scored from, fixed for one fit or fold.

`FitSettings` holds the settings (after the "auto" rules) and `TrainingData`
the facts of the encoded training table that the leaf fits, the split search
and the fold scoring read (fill values, categorical positions, root
statistics and bounds, the time-series verdict). Growing, the split search,
the leaf pipeline, pruning and fold scoring take these two records and
return values; they never see the estimator. The ``of`` constructors are the
one place that reads the records from an estimator.
"""
import dataclasses
from dataclasses import dataclass

from quelm_free.leaf.truncation import leaf_trunc_list


@dataclass(frozen=True, eq=False)
class FitSettings:
    """What growing, pruning and scoring read besides the training data.

    Built once per fit or fold and never written back to an estimator, so
    folds that grow their own trees at their own depths can run side by side.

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
    min_samples_split : int
        A node must hold more rows than this to be split.
    stoppingR2 : float
        A branch stops growing once its R² reaches this value.
    TS : bool
        Time-series mode: forward-chaining folds in the leaf fits and the
        time-series truncation rules.
    NA_method : str
        Statistic of the fill values of missing entries.
    """

    max_depth: object
    scaling: str
    trunc_list: object
    y_LB: float
    y_UB: float
    gamma: float
    truncGlobal: bool
    n_threads: int = 0
    min_samples_split: int = 6
    stoppingR2: float = 0.95
    TS: bool = False
    NA_method: str = "median"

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
            min_samples_split=est.min_samples_split,
            stoppingR2=est.stoppingR2,
            TS=time_series,
            NA_method=getattr(est, "NA_method", "median"),
        )
        return settings.but(**changes) if changes else settings

    def but(self, **changes):
        """These settings with the named fields replaced."""
        return dataclasses.replace(self, **changes)


@dataclass(frozen=True, eq=False)
class TrainingData:
    """Facts of the encoded training table that the fits and the searches read.

    Attributes
    ----------
    stat_vals : array of float or None
        Fill value of each non-categorical column, in column order.
    catvar : list of int or None
        Positions of the (encoded) categorical columns.
    colnamesX : sequence
        Names of the feature columns.
    YLB_root0, YUB_root0 : float
        Observed range of the training target: the clip of split scoring and
        of global truncation.
    Ymin_root, Ymax_root : float
        Smallest and largest training target, the range a mean-only model is
        narrowed to under global truncation.
    sigma_YL_root, sigma_YH_root : float
        Lower and upper spreads of the training target.
    n_root : int
        Number of training rows.
    notStationary : bool
        Time-series verdict: the target is extrapolated, not truncated.
    """

    stat_vals: object = None
    catvar: object = None
    colnamesX: object = None
    YLB_root0: float = None
    YUB_root0: float = None
    Ymin_root: float = None
    Ymax_root: float = None
    sigma_YL_root: float = None
    sigma_YH_root: float = None
    n_root: int = None
    notStationary: bool = False

    @classmethod
    def of(cls, est):
        """The training facts the estimator holds (None for those it has not got)."""
        return cls(**{field.name: getattr(est, field.name, field.default)
                      for field in dataclasses.fields(cls)})
