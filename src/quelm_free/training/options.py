"""Training options: working values, training state, feasibility checks,
stationarity tests, truncation candidates and root statistics."""
import inspect
import math
import warnings
from dataclasses import dataclass

import numpy as np
from statsmodels.tools.sm_exceptions import InterpolationWarning
from statsmodels.tsa.stattools import adfuller, kpss

from quelm_free.cross_validation.standard import _require_ascending_depths
from quelm_free.leaf.truncation import AUTO_TRUNC_LIST

# First truncation candidate in time-series mode: predictions may extrapolate.
TS_FIRST_TRUNC = 100


@dataclass
class _Options:
    """Working values of one training call."""

    CV: str
    X_copy: object
    Y_copy: object
    NAs_by_feat: np.ndarray
    NAs: float
    effective_n: int
    n_by_p: float
    n_folds: int
    depth_list: list
    trunc_list: list
    T: int
    SSE_vec: object
    single_trunc: bool = False


def _is_single_number(value):
    return isinstance(value, (int, float, np.integer, np.floating)) and not isinstance(
        value, (bool, np.bool_))


def _store_training_state(self, n, p, NA_method, TS, trunc_list, y_LB, y_UB):
    self.p_root = p
    self.n_root = n
    self.NA_method = NA_method
    self.TS = TS
    if isinstance(trunc_list, str):
        self.trunc_list = trunc_list
    elif _is_single_number(trunc_list):
        # A NumPy scalar is kept as the plain number it holds: the leaf fits
        # read a single built-in number as the one truncation candidate.
        self.trunc_list = trunc_list.item() if isinstance(trunc_list, np.generic) else trunc_list
    else:
        self.trunc_list = list(trunc_list)
    self.row_indices = list(range(n))
    self.ElasticNet = False
    self.Lasso = False
    self.df_NAs = None
    self.y_LB = y_LB
    self.y_UB = y_UB


def _refuse_constant_columns(self, X_copy, p, caller_columns=None):
    dtypes = list(X_copy.dtypes)
    if len(X_copy) > 1 and len(set(dtypes)) > 1 and all(
            isinstance(d, np.dtype) and (d == object or d.kind in "biuf")  # noqa: E721 (dtype, not type)
            for d in dtypes):
        # Mixed columns would make one matrix of boxed objects; each column on
        # its own compares the same values with the same inequality.
        non_const_ix = np.asarray([j for j in range(p) if len(self._non_constant_cols(
            X_copy.iloc[:, j].to_numpy().reshape(-1, 1)))])
    else:
        non_const_ix = np.asarray(self._non_constant_cols(X_copy.to_numpy()))
    if len(non_const_ix) < p:
        constant_cols = np.setdiff1d(np.arange(p), non_const_ix)
        names = [X_copy.columns[j] for j in constant_cols]
        # Positions in the caller's table, whose columns may include duplicates
        # that training dropped (their names are unique there).
        if caller_columns is not None:
            constant_cols = np.asarray([list(caller_columns).index(name) for name in names])
        raise ValueError(f"Constant columns detected at index(es) {constant_cols}. "
                         "Please remove any constant column, as won't be predictive. "
                         f"Constant columns by name: {names}.")


def _count_missing(X, n, p):
    NAs_by_feat = np.zeros(p)
    NAs = 0.0
    for j in range(p):
        NAs_by_feat[j] = X.iloc[:, j].isna().sum()
        NAs += NAs_by_feat[j]
    effective_n = round((n * p - NAs) / p)
    return NAs_by_feat, NAs, effective_n, effective_n / p


def _settle_fold_count(self, CV, n_folds, n, n_by_p):
    if not isinstance(n_folds, str):
        # A whole number checked on entry, perhaps written as a float.
        n_folds = int(n_folds)
    if CV in ("pro", "standard"):
        if isinstance(n_folds, str) and n_folds == "auto":
            if self.max_depth is not None:
                n_folds = 0
            else:
                n_folds = 10 if n_by_p < 25 else 5
    elif CV == "none":
        n_folds = 0
    else:
        raise ValueError("CV must be one of {Pro, standard, none}")
    return min(n, n_folds)


def _auto_depth_list(n, p):
    maxD = math.ceil(math.log2(n / (p + 2)))
    maxD = max(min(maxD, 4), 0)
    if maxD >= 1 and n // 2 ** maxD <= p + 1:
        maxD -= 1
    return list(range(maxD + 1))


def _depth_numbers(n, p, depth, name):
    depth = int(depth)
    return (f" Here n = {n}, p = {p} and {name} is {depth}: np.floor({n} / 2**{depth}) = "
            f"{n // 2 ** depth}, not above {p + 1}.")


def _check_depths(self, depth_list, n_folds, n, p):
    """Settle a depth list that allows no split, and refuse depths the data
    cannot support. Returns the fold count."""
    if max(depth_list) < 1:
        self.max_depth = 0
        return 1
    if n_folds > 1:
        deepest = np.max(depth_list)
        if np.floor(n / (2 ** deepest)) <= p + 1:
            raise ValueError("At least one depth value will not be used. Make sure "
                             "np.floor(n / (2**np.max(depth_list))) > (p + 1)."
                             + _depth_numbers(n, p, deepest, "the largest depth"))
    elif self.max_depth is not None and self.max_depth > 0:
        if np.floor(n / (2 ** self.max_depth)) <= p + 1:
            raise ValueError("Desired max depth is too high relative to sample size. Make sure "
                             "np.floor(n / (2**max_depth)) > (p + 1)."
                             + _depth_numbers(n, p, self.max_depth, "max_depth"))
    return n_folds


def _test_pvalue(result):
    """p-value of a statsmodels stationarity test.

    Older statsmodels releases return a tuple whose second entry is the
    p-value; newer ones return a result object with a `pvalue` attribute.
    """
    if isinstance(result, tuple):
        return result[1]
    return result.pvalue


def _run_test(test, Y):
    """A statsmodels stationarity test on `Y`, as a result object on the
    releases that offer one (their plain tuple is deprecated there)."""
    if "result_object" in inspect.signature(test).parameters:
        return test(Y, result_object=True)
    return test(Y)


def _test_stationarity(self, Y):
    """Time-series mode: a target that the ADF test cannot call stationary while
    the KPSS test rejects stationarity is extrapolated, not truncated."""
    print("~ Time Series mode engaged (beta)")
    if np.all(Y == Y.iloc[0]):
        # A constant series is stationary, and the tests refuse it.
        self.notStationary = False
        return
    warnings.simplefilter("ignore", InterpolationWarning)
    ADF_pval = _test_pvalue(_run_test(adfuller, Y))
    KPSS_pval = _test_pvalue(_run_test(kpss, Y))
    self.notStationary = bool(ADF_pval > 0.05 and KPSS_pval <= 0.05)
    if self.notStationary:
        print("Series is NOT stationary. Extrapolation enabled.")
        self.trunc = 100
        self.scaling = "none"


def _truncation_candidates(self):
    """The truncation candidates, and whether they are the caller's single number."""
    trunc_list = self.trunc_list
    if isinstance(trunc_list, str):
        if trunc_list != "auto":
            raise ValueError('trunc_list must be "auto", a number or a list of numbers.')
        candidates = list(AUTO_TRUNC_LIST)
        if self.TS:
            candidates[0] = TS_FIRST_TRUNC
        return candidates, False
    if _is_single_number(trunc_list):
        return [trunc_list], True
    return list(trunc_list), False


def _refuse_unrunnable_cv(self, CV, n, p, n_folds, depth_list):
    """Refuse, before training starts, candidate depths that the cross-validation
    about to run would refuse half-way: a list out of order, or (progressive)
    more candidates than rows. The conditions are those under which the
    model choice runs a cross-validation."""
    runs_cv = not n <= p + 1 and self.max_depth != 0 and n > self.min_samples_split and (
        n_folds > 1)
    if not runs_cv or len(depth_list) < 2:
        return
    _require_ascending_depths(depth_list)
    if CV == "pro" and len(depth_list) > n:
        raise ValueError("   Length of depth_list (=n_fold) must be ≤ n. "
                         "May choose standard CV instead.")


def _settle_options_silently(self, X, Y, n, p, CV, n_folds, depth_list, trunc_list,
                             truncGlobal, y_LB, y_UB, gamma, TS, NA_method, caller_columns=None):
    """Turn the options into working values and write the training state,
    printing nothing.

    Refuses constant feature columns, an unknown mode and depths the data
    cannot support, and stores the root statistics of the target. Raises
    before any model is fitted.
    """
    CV = CV.lower() if isinstance(CV, str) else CV
    X_copy = X.copy()
    Y_copy = Y.copy()
    _store_training_state(self, n, p, NA_method, TS, trunc_list, y_LB, y_UB)
    self.gamma = 1 if isinstance(gamma, str) and gamma == "auto" else gamma
    self.truncGlobal = (False if isinstance(truncGlobal, str) and truncGlobal == "auto"
                        else truncGlobal)
    _refuse_constant_columns(self, X_copy, p, caller_columns)
    NAs_by_feat, NAs, effective_n, n_by_p = _count_missing(X, n, p)
    n_folds = _settle_fold_count(self, CV, n_folds, n, n_by_p)
    if isinstance(depth_list, str) and depth_list == "auto":
        depth_list = _auto_depth_list(n, p)
    elif isinstance(depth_list, str) or len(depth_list) == 0:
        raise ValueError('depth_list must be "auto" or a list of at least one depth.')
    n_folds = _check_depths(self, depth_list, n_folds, n, p)
    trunc_candidates, single = _truncation_candidates(self)
    T = len(trunc_candidates)
    if T == 0:
        raise ValueError("trunc_list must hold at least one truncation constant.")
    SSE_vec = np.zeros(T) if T > 1 else None
    (self.sigma_YL_root, self.sigma_YH_root, self.Ymin_root,
     self.Ymax_root) = self._get_leaf_sigmas(Y.to_numpy(dtype=np.float64))
    self.YLB_root0 = self.Ymin_root
    self.YUB_root0 = self.Ymax_root
    if CV == "standard":
        self.n_folds = n_folds
    elif CV == "pro":
        self.n_folds = len(depth_list)
    self.YLB_root = self.Ymin_root
    self.YUB_root = self.Ymax_root
    self.colnamesX = X.columns
    # A nameless target is called "y", as the target of array input is.
    self.nameY = "y" if Y.name is None else Y.name
    if self.min_samples_split < 2 * p + 3:
        self.min_samples_split = 2 * p + 3
    _refuse_unrunnable_cv(self, CV, n, p, n_folds, depth_list)
    return _Options(CV=CV, X_copy=X_copy, Y_copy=Y_copy, NAs_by_feat=NAs_by_feat, NAs=NAs,
                    effective_n=effective_n, n_by_p=n_by_p, n_folds=n_folds,
                    depth_list=depth_list, trunc_list=trunc_candidates, T=T, SSE_vec=SSE_vec,
                    single_trunc=single)


def _announce_options(self, options, Y):
    """Print the training header, run the stationarity tests in time-series
    mode and name a single truncation constant the caller gave."""
    print("⚙️ Training model...")
    print(f"  - Number of samples: {self.n_root}")
    print(f"  - Number of features: {self.p_root}")
    if self.TS:
        _test_stationarity(self, Y)
    if options.single_trunc:
        print(f"Supplied trunc_list value of {options.trunc_list[0]} to be used both during "
              "tree building and final prediction.")

