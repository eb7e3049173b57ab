"""The records of a fit: what it is grown from, and the model it leaves.

`FitSettings` holds the settings (after the "auto" rules) and `TrainingData`
the facts of the encoded training table that the leaf fits, the split search
and the fold scoring read (fill values, categorical positions, root
statistics and bounds, the time-series verdict). Growing, the split search,
the leaf pipeline, pruning and fold scoring take these two records and
return values; they never see the estimator.

`FittedModel` is what a fit leaves: the settings it settled, the bounds and
root statistics, the tree or root model and the cross-validation results.
A fit puts it on the estimator in one step when it ends; prediction, the
reports, explanation, comparison and importance read the model from it
alone, so an assignment made for the next fit never changes the model in hand.

This module imports nothing of the package: the tree, leaf and training
packages all import it.
"""
import dataclasses
from dataclasses import dataclass

# Truncation candidates of a leaf when training was given "auto"; in
# time-series mode the first (widest) candidate is `TS_FIRST_TRUNC` instead
# of 3, so predictions may extrapolate.
AUTO_TRUNC_LIST = [3, -0.01, -0.02, -0.04, -0.07, -0.11, -0.16, -0.22, -0.29, -0.37, -0.5, -1, -2]
TS_FIRST_TRUNC = 100


def leaf_trunc_list(trunc_list, TS):
    """Truncation candidates of a leaf from training's `trunc_list` setting.

    "auto" gives the default list; a built-in int or float gives a list of
    that number alone; anything else is used as it is.
    """
    if isinstance(trunc_list, str) and trunc_list == "auto":
        candidates = list(AUTO_TRUNC_LIST)
        if TS:
            candidates[0] = TS_FIRST_TRUNC
        return candidates
    if type(trunc_list) in (int, float):
        return [trunc_list]
    return trunc_list


# What the records read, for a value that training sets, from an estimator
# that no training has set up: one assembled by hand to run a single step (a
# leaf fit, a split search, a pruning) outside a fit. Training sets every one
# of them before it builds a record, so none stands in for a fit's own value.
UNTRAINED = dict(TS=False, notStationary=False, trunc_list="auto", y_LB=None, y_UB=None, gamma=1,
                 truncGlobal=False, NA_method="median", stat_vals=None, catvar=None,
                 colnamesX=None, YLB_root0=None, YUB_root0=None, Ymin_root=None, Ymax_root=None,
                 sigma_YL_root=None, sigma_YH_root=None, n_root=None)


def _training_state(est, name):
    """The estimator's `name` as training set it, or its `UNTRAINED` value."""
    state = vars(est)
    return state[name] if name in state else UNTRAINED[name]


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
        """The settings of the estimator a fit trains, with `changes` applied.

        Every field is read as training set it; on an estimator that no
        training has set up (one assembled for a single step), a setting
        training would have set reads as `UNTRAINED` gives it.
        """
        TS = _training_state(est, "TS")
        unscaled = TS and _training_state(est, "notStationary")
        settings = cls(
            max_depth=est.max_depth,
            scaling="none" if unscaled else est.scaling,
            trunc_list=leaf_trunc_list(_training_state(est, "trunc_list"), TS),
            y_LB=_training_state(est, "y_LB"),
            y_UB=_training_state(est, "y_UB"),
            gamma=_training_state(est, "gamma"),
            truncGlobal=_training_state(est, "truncGlobal"),
            min_samples_split=est.min_samples_split,
            stoppingR2=est.stoppingR2,
            TS=TS,
            NA_method=_training_state(est, "NA_method"),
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
        """The training facts of the estimator a fit trains, as training set
        them (None for those an estimator that no training set up lacks)."""
        facts = {field.name: _training_state(est, field.name)
                 for field in dataclasses.fields(cls) if field.name != "notStationary"}
        return cls(**facts, notStationary=bool(_training_state(est, "TS")
                                               and _training_state(est, "notStationary")))


# Results a cross-validation of the depth leaves, by the attribute names the
# estimator shows them under; a run sets those of its kind only.
CV_RESULT_NAMES = ("n_folds", "depth_list_tested", "regCV_R2_results", "ProCV_R2_results",
                   "ProCV_R2_results_GT", "ProCV_R2_results_both", "ProCV_R2_results_gamma01",
                   "ProCV_R2_Final_results", "n_root_cv_avg", "n_in_folds", "CV_tot_minutes")


@dataclass(frozen=True, eq=False)
class FittedModel:
    """The model a fit leaves, read by everything that uses it.

    Attributes
    ----------
    max_depth : int
        Depth the model was grown to; 0 is the root linear model.
    scaling : str
        Column scaling the leaf models were fitted with.
    min_samples_split : int
        Split size the tree was grown with, as training raised it.
    gamma : float
        Leaf-mean averaging threshold of predictions.
    truncGlobal : bool
        Whether predictions are also clipped to the observed target range.
    y_LB, y_UB : float
        Bounds of every prediction.
    YLB_root0, YUB_root0 : float
        Observed range of the training target (the clip of global truncation).
    YLB_root, YUB_root : float
        Band of the root model's predictions.
    Ymin_root, Ymax_root : float
        Smallest and largest training target.
    root : Node
        Root of the tree; the single node of a root model.
    betas_LM, betas_LM_orig, SSE_LM : array, array or None, float
        The root linear model at depth 0 (None for a tree): coefficients on
        the scaled columns, on the original columns, and its error sum.
    scaler_root : scaler or None
        Scaler of the root model's columns.
    root_nc_ix : array of int
        Positions of the columns that vary over the training rows.
    R2_CV_Avg : float or None
        Cross-validated R² of the chosen model; None without cross-validation.
    cv_results : dict
        The tables and sizes the cross-validation left, by the names of
        `CV_RESULT_NAMES` that it set.
    """

    max_depth: int
    scaling: str
    min_samples_split: int
    gamma: float
    truncGlobal: bool
    y_LB: float
    y_UB: float
    YLB_root0: float
    YUB_root0: float
    YLB_root: float
    YUB_root: float
    Ymin_root: float
    Ymax_root: float
    root: object
    betas_LM: object
    betas_LM_orig: object
    SSE_LM: object
    scaler_root: object
    root_nc_ix: object
    R2_CV_Avg: object
    cv_results: dict

    @property
    def is_root_model(self):
        """Whether the model is the root linear model rather than a tree."""
        return self.max_depth == 0

    @classmethod
    def of(cls, est):
        """The model that training has just built on the estimator `est`."""
        root_model = est.max_depth == 0
        state = vars(est)
        return cls(
            max_depth=est.max_depth, scaling=est.scaling,
            min_samples_split=est.min_samples_split, gamma=est.gamma,
            truncGlobal=est.truncGlobal, y_LB=est.y_LB, y_UB=est.y_UB,
            YLB_root0=est.YLB_root0, YUB_root0=est.YUB_root0, YLB_root=est.YLB_root,
            YUB_root=est.YUB_root, Ymin_root=est.Ymin_root, Ymax_root=est.Ymax_root,
            root=est.root,
            betas_LM=est.betas_LM if root_model else None,
            betas_LM_orig=est.betas_LM_orig if root_model else None,
            SSE_LM=est.SSE_LM if root_model else None,
            scaler_root=est.scaler_root, root_nc_ix=est.root_nc_ix,
            R2_CV_Avg=est.R2_CV_Avg,
            cv_results={name: state[name] for name in CV_RESULT_NAMES if name in state})
