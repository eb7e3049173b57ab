"""`QUELM.fit`: from the caller's tables or arrays to a trained model."""
import numpy as np

from quelm_free import runtime
from quelm_free.records import FittedModel
from quelm_free.training.estimate import _print_time_estimate
from quelm_free.training.inputs import _print_banner, _print_notices, _read_inputs
from quelm_free.training.options import _announce_options, _settle_options_silently
from quelm_free.training.preparation import _prepare_data
from quelm_free.training.report import _close_training
from quelm_free.training.root_model import _fit_root_elastic_net, _fit_root_leaf_model
from quelm_free.training.settings import (caller_settings, check_fill_statistic,
                                          check_fit_arguments)
from quelm_free.tree.split_search import column_orders


def _grow_final_tree(self, p, dataset):
    """Grow the final tree to ``max_depth`` on every training row."""
    # Cross-validation leaves its last fold's tree and sorted order here; the
    # final tree reads neither, and the fold's tree holds copies of the fold's
    # rows: they are let go before the final tree needs its memory.
    self.root = self.sorted_ix_dict = None
    self.sorted_ix_dict = column_orders(dataset, p)
    row_indices = np.arange(self.n_root)
    self.root = self._build_tree(dataset, row_indices, ref_ds=dataset, inCV=False)[0]


def _choose_depth_by_cv(self, n, p, Y, options, data, seCV, TS, verboseCV):
    """Cross-validate the depth, announce it and the expected time, then fit
    the final model with the chosen depth."""
    # The folds read only the training matrix: the scaled root matrix is made
    # again if the depth chosen is 0.
    data.release_root_matrices()
    if options.CV == "pro":
        self.max_depth = self._ProCV(data.dataset, trunc_list=options.trunc_list,
                                     depth_list=options.depth_list, seCV=seCV, TS=TS,
                                     verbose=verboseCV)
        if verboseCV > 0:
            print(f"Max depth chosen by progressive cross-validation: {self.max_depth}.")
    else:
        self.max_depth = self._CV(data.dataset, trunc_list=options.trunc_list,
                                  n_folds=options.n_folds, depth_list=options.depth_list,
                                  seCV=seCV, TS=TS, verbose=verboseCV)
        if verboseCV > 0:
            print(f"Max depth chosen by cross-validation: {self.max_depth}.")
    _print_time_estimate(self, options.CV, options.depth_list, verboseCV)
    if self.max_depth == 0:
        if verboseCV > 0:
            print("(Fitting just a Relaxed Lasso model).")
        _fit_root_leaf_model(self, n, p, Y, options, data, verboseCV)
    else:
        _grow_final_tree(self, p, data.dataset)


def _fit_constant_model(self, n, p, Y, options, data):
    """A target whose values are all equal: its value is the model, of depth 0,
    with nothing to cross-validate; one notice says so."""
    self.max_depth = 0
    _fit_root_leaf_model(self, n, p, Y, options, data, verboseCV=0)
    value = float(self._predict2(data.dataset[:1, :-1])[0])
    print(f"ℹ️ The target is constant ({float(Y[0])!r}): every prediction is {value!r} "
          "(a depth-0 model, without cross-validation).")


def _fit_model(self, n, p, Y, options, data, seCV, seEN, TS, verboseCV):
    """Build the model by the first case that holds: the constant of a
    constant target, the root elastic net, a depth-0 relaxed-lasso model,
    cross-validation of the depth, or a tree of the requested (or default)
    depth."""
    self.R2_CV_Avg = None
    if self.Ymin_root == self.Ymax_root:
        _fit_constant_model(self, n, p, Y, options, data)
    elif n <= p + 1:
        _fit_root_elastic_net(self, n, p, Y, options, data, seEN, verboseCV)
    elif self.max_depth == 0:
        print("Desired (or determined) max depth of 0: fitting just a Relaxed Lasso model.")
        _fit_root_leaf_model(self, n, p, Y, options, data, verboseCV)
    elif n <= self.min_samples_split:
        if verboseCV > 0:
            print(f"Sample size of {n} does not exceed {self.min_samples_split} required to split.")
            print("   Fitting just a Relaxed Lasso model.")
        self.max_depth = 0
        _fit_root_leaf_model(self, n, p, Y, options, data, verboseCV)
    elif options.n_folds == 1:
        if verboseCV > 0:
            print("n_folds = 1: no cross-validation runs; fitting a depth-0 model (just a "
                  "Relaxed Lasso model).")
        self.max_depth = 0
        _fit_root_leaf_model(self, n, p, Y, options, data, verboseCV)
    elif options.n_folds > 1:
        _choose_depth_by_cv(self, n, p, Y, options, data, seCV, TS, verboseCV)
    else:
        if options.zero_folds_given and verboseCV > 0:
            print("n_folds = 0: no cross-validation runs.")
        if self.max_depth is None:
            self.max_depth = 2
            if verboseCV > 0:
                print("Proceeding to train a Relaxed Lasso Tree with default max depth of 2.")
        elif verboseCV > 0:
            print("Proceeding to train a Relaxed Lasso Tree with requested max depth of "
                  f"{self.max_depth}.")
        data.release_root_matrices()
        _grow_final_tree(self, p, data.dataset)


def fit(self, X, Y, catvar=None, CV="Pro", n_folds="auto", depth_list="auto", seCV=0.1,
        seEN=0.5, trunc_list="auto", truncGlobal="auto", y_LB=-np.inf, y_UB=np.inf,
        gamma="auto", TS=False, NA_method="median", verboseCV=1):
    """Train the estimator; returns nothing.

    Every argument and the constructor's settings, as they stand, are checked
    before anything prints. The model is built apart and put in place when
    training succeeds: a refused or interrupted fit leaves the estimator as
    it was, and each fit starts from the caller's settings, not from what an
    earlier fit chose.

    Parameters
    ----------
    X : DataFrame, or 2-D array when ``Y`` is an array
        Features; array columns are named "x0", "x1", ...
    Y : Series, or array (1-D or one column) when ``X`` is an array
        Target; rows where it is missing are dropped. The caller's objects
        are left as they are.
    catvar : int or list of int, optional
        Positions of the categorical columns, counted after duplicate columns
        are removed.
    CV : {"Pro", "standard", "none"}, any letter case
        Progressive or standard cross-validation of the depth, or none.
    n_folds : "auto" or int
        Folds of standard cross-validation; each held-out fold must hold at
        least two rows (at most n // 2 folds on n rows, which "auto" never
        exceeds). 1 fits a depth-0 model without cross-validation; 0 grows
        the constructor's ``max_depth`` (2 when it is None) without
        cross-validation.
    depth_list : "auto" or list of int
        Candidate depths.
    seCV, seEN : float
        Standard-error multipliers of the depth choice and of the root
        elastic net's penalty choice.
    trunc_list : "auto", float or list of float
        Truncation candidates of the leaf models.
    truncGlobal : "auto" or bool
        Also clip predictions to the observed target range.
    y_LB, y_UB : float
        Bounds of every prediction; y_LB must lie below y_UB.
    gamma : "auto" or float
        Leaf-mean averaging threshold.
    TS : bool
        Time-series mode.
    NA_method : str
        Fill statistic of missing values in the linear models.
    verboseCV : int
        Verbosity of the model choice, cross-validation and closing report.
    """
    settings = caller_settings(self)
    (n_folds, depth_list, seCV, seEN, trunc_list, y_LB, y_UB, gamma,
     verboseCV) = check_fit_arguments(CV, n_folds, depth_list, seCV, seEN, trunc_list,
                                      truncGlobal, y_LB, y_UB, gamma, TS, NA_method, verboseCV)
    runtime.bound_free_heap()
    # The model is built on an estimator of its own, fresh from the caller's
    # settings: a refit starts where a first fit starts, and a fit that is
    # refused or interrupted leaves this one as it was. The engine and the
    # library's workers are the fit's parallelism: BLAS runs on one thread
    # beside them, the stationarity tests included, until the fit returns.
    work = type(self)(**settings)
    with runtime.single_blas_thread():
        _train(work, X, Y, catvar, CV, n_folds, depth_list, seCV, seEN, trunc_list,
               truncGlobal, y_LB, y_UB, gamma, TS, NA_method, verboseCV)
    _take_model(self, work, settings)


def _train(self, X, Y, catvar, CV, n_folds, depth_list, seCV, seEN, trunc_list, truncGlobal,
           y_LB, y_UB, gamma, TS, NA_method, verboseCV):
    """Train the fresh estimator `self` on checked arguments: every refusal of
    the data comes before the banner, then the reports and the model."""
    (X, Y, catvar, n, p, start_time_Total, caller_columns,
     notices) = _read_inputs(self, X, Y, catvar)
    check_fill_statistic(NA_method, catvar)
    options = _settle_options_silently(self, X, Y, n, p, CV, n_folds, depth_list, trunc_list,
                                       truncGlobal, y_LB, y_UB, gamma, TS, NA_method,
                                       caller_columns)
    _print_banner(self)
    _print_notices(*notices)
    _announce_options(self, options, Y)
    data = _prepare_data(self, X, n, p, catvar, options)
    # The encoded matrix replaces the working copy of the table from here on.
    options.X_copy = None
    Y_values = Y.to_numpy(dtype=np.float64)
    _fit_model(self, n, p, Y_values, options, data, seCV, seEN, TS, verboseCV)
    # The scaled root matrix is part of the model whatever its depth; a tree
    # model makes it again here, after the memory of its growth is given back.
    self.X_root_scaled = data.X_noNAs_LM_scaled
    # The model is complete: the closing report predicts with it.
    self._model = FittedModel.of(self)
    _close_training(self, X, Y, n, start_time_Total, verboseCV, options.CV, options.depth_list)


def _take_model(self, work, settings):
    """Put the model trained on `work` in place on `self`, in one step.

    The model is the record ``_model``, which everything that uses it reads.
    The attributes show it too (the chosen depth, the raised split size, the
    scaling used, the results), until the caller assigns a setting for the
    next fit; the caller's `settings` are kept apart, as the ones the next
    fit starts from.
    """
    state = dict(work.__dict__)
    state["ale_wrapper"] = type(self)._QuelmRegressorWrapper(self)
    state["_settings"] = settings
    self.__dict__ = state
