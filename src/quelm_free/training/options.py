"""Training options: working values, training state, feasibility checks,
stationarity tests, truncation candidates and root statistics."""
import inspect
import math
import warnings
from dataclasses import dataclass

import numpy as np

from quelm_free.cross_validation.progressive import require_runnable_depth_count
from quelm_free.cross_validation.standard import require_ascending_depths
from quelm_free.libraries import load
from quelm_free.records import AUTO_TRUNC_LIST, TS_FIRST_TRUNC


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
    # The caller asked for cross-validation with a fold count of 0: none runs.
    zero_folds_given: bool = False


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


# statsmodels' ADF test, with its constant term, tries lags up to n // 2 - 2
# and refuses a series on which that is below 0: time-series mode, which tests
# the target's stationarity, needs 4 rows. At 4 rows every cross-validation
# mode and depth either fits or is refused by the depth rules.
TS_MIN_ROWS = 4


def _refuse_short_series(n, TS):
    """Refuse time-series mode on fewer rows than its stationarity tests take."""
    if TS and n < TS_MIN_ROWS:
        raise ValueError(f"At least {TS_MIN_ROWS} rows with a target are needed to train in "
                         f"time-series mode (TS=True), whose stationarity tests of the target "
                         f"need them; got {n}.")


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


def _largest_fold_count(n, time_series):
    """The most folds of standard cross-validation on `n` rows whose held-out
    folds all hold at least two rows (see `_smallest_heldout_fold`)."""
    return n // 2 - 1 if time_series else n // 2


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
                if CV == "standard" and _smallest_heldout_fold(n, n_folds, self.TS) < 2:
                    # The automatic count asks for no more folds than the rows
                    # allow; at least 2, so that a table too small for any
                    # count is refused as such.
                    n_folds = max(2, _largest_fold_count(n, self.TS))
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


def _rows_per_leaf(n, depth):
    """np.floor(n / 2**depth) for a whole depth of at least 0, by a shift of the
    integer n: exact, and at once however large the depth, since a depth of
    n's bit length or more leaves no row."""
    depth = int(depth)
    n = int(n)
    return n >> depth if depth < n.bit_length() else 0


def _shown_depth(depth):
    """A depth as a message shows it: its digits, or its float form when long."""
    depth = int(depth)
    return str(depth) if depth < 10 ** 15 else f"{float(depth):g}"


def _refuse_depth(n, p, depth, name, rule):
    """Refuse `depth` when the rule np.floor(n / 2**depth) > p + 1 fails, with
    the rule's message `rule` and its numbers."""
    rows = _rows_per_leaf(n, depth)
    if rows <= p + 1:
        shown = _shown_depth(depth)
        raise ValueError(f"{rule} Here n = {n}, p = {p} and {name} is {shown}: "
                         f"np.floor({n} / 2**{shown}) = {rows}, not above {p + 1}.")


def _check_depths(self, depth_list, n_folds, n, p):
    """Settle a depth list that allows no split, and refuse depths the data
    cannot support. Returns the fold count."""
    if max(depth_list) < 1:
        self.max_depth = 0
        return 1
    if n_folds > 1:
        _refuse_depth(n, p, max(depth_list), "the largest depth",
                      "At least one depth value will not be used. Make sure "
                      "np.floor(n / (2**np.max(depth_list))) > (p + 1).")
    elif self.max_depth is not None and self.max_depth > 0:
        _refuse_depth(n, p, self.max_depth, "max_depth",
                      "Desired max depth is too high relative to sample size. Make sure "
                      "np.floor(n / (2**max_depth)) > (p + 1).")
    return n_folds


def _test_pvalue(result):
    """p-value of a statsmodels stationarity test.

    Older statsmodels releases return a tuple whose second entry is the
    p-value; newer ones return a result object with a `pvalue` attribute.
    """
    if isinstance(result, tuple):
        return result[1]
    return result.pvalue


def _run_test(test, Y, **options):
    """A statsmodels stationarity test on `Y`, as a result object on the
    releases that offer one (their plain tuple is deprecated there)."""
    if "result_object" in inspect.signature(test).parameters:
        return test(Y, result_object=True, **options)
    return test(Y, **options)


def _kpss_pvalue(stattools, Y):
    """p-value of the KPSS test of `Y` with statsmodels' automatic lag count.

    That rule divides by an estimate of the series' long-run variance, which
    is exactly 0 on some short series of whole numbers (0, 2, 1, 1): the count
    it asks for is then infinite or undefined, and statsmodels fails turning
    it into an integer. Such a series is tested with n - 1 lags, the cap
    statsmodels puts on the automatic count: series a hair away from it,
    whose estimate is near 0, get that count from the rule itself.
    """
    try:
        with np.errstate(divide="ignore", invalid="ignore"):
            return _test_pvalue(_run_test(stattools.kpss, Y))
    except (OverflowError, ValueError):
        return _test_pvalue(_run_test(stattools.kpss, Y, nlags=len(Y) - 1))


# Largest magnitude a series is tested in as it comes, and its inverse: the
# range in which least squares also solves a column as it is.
_TESTED_AS_GIVEN = 2.0 ** 20


def _near_one(Y):
    """`Y` times the power of two that brings its largest magnitude into
    [0.5, 1) when that lies outside [2**-20, 2**20]; `Y` itself otherwise.

    The stationarity tests regress the series on a constant: in very small or
    large units that design is rank-deficient to the solver's cut-off, and the
    verdict would move with the units (newer statsmodels releases warn). The
    tests do not depend on the series' scale, and a power of two changes no
    digit of it.
    """
    largest = float(np.max(np.abs(Y)))
    if 1 / _TESTED_AS_GIVEN <= largest <= _TESTED_AS_GIVEN or not np.isfinite(largest):
        return Y
    return Y * np.ldexp(1.0, -int(np.frexp(largest)[1]))


def _is_straight_line(Y):
    """Whether `Y` rises or falls along a straight line in its row positions,
    to rounding.

    A least-squares line in the positions is fitted, and fitted again to its
    residuals (which removes the rounding of the first fit). The series is a
    line when no residual exceeds n rounding steps of its largest magnitude
    (a series built step by step, a running sum say, drifts from its line by
    at most half a step per row) while the line's rise over the rows exceeds
    that: a series flat to rounding is no trend. Noise of any ordinary size
    is far above the bound.
    """
    y = np.asarray(Y, dtype=np.float64)
    n = y.size
    # Centred positions: exact halves or whole numbers.
    t = np.arange(n) - (n - 1) / 2
    squares = t @ t
    residuals, slope = y, 0.0
    for _ in range(2):
        level = residuals.mean()
        step = (t @ (residuals - level)) / squares
        residuals = residuals - level - step * t
        slope += step
    tolerance = n * np.finfo(np.float64).eps * np.max(np.abs(y))
    return abs(slope) * (n - 1) > tolerance and np.max(np.abs(residuals)) <= tolerance


def _adf_and_kpss_pvalues(Y):
    """p-values of the ADF and KPSS tests of `Y`, without the tests' warnings.

    On a series their regressions fit exactly (or nearly), the tests take
    logarithms of zero and divide by zero, and newer statsmodels releases
    warn of rank-deficient designs; the p-values are read as they come (NaN
    included), and the caller sees none of the tests' warnings: the verdict
    says what they found.
    """
    stattools = load("statsmodels.tsa.stattools")
    with warnings.catch_warnings(), np.errstate(divide="ignore", invalid="ignore",
                                                over="ignore"):
        warnings.simplefilter("ignore")
        ADF_pval = _test_pvalue(_run_test(stattools.adfuller, Y))
        KPSS_pval = _kpss_pvalue(stattools, Y)
    return ADF_pval, KPSS_pval


def _test_stationarity(self, Y):
    """Time-series mode: judge whether the target is stationary, and extrapolate
    (instead of truncating) a target that is not.

    A constant target is stationary. A target that is a straight line in time
    to rounding (`_is_straight_line`) is a deterministic trend: not
    stationary, without the tests, whose regressions then fit it exactly and
    give p-values made of rounding noise (or NaN). Any other target is not
    stationary when the ADF test does not reject its unit root (p > 0.05)
    while the KPSS test rejects its stationarity (p <= 0.05). A p-value the
    test could not compute (NaN) rejects nothing: an ADF NaN leaves the unit
    root standing, a KPSS NaN leaves stationarity standing.
    """
    print("~ Time Series mode engaged (beta)")
    if np.all(Y == Y.iloc[0]):
        # A constant series is stationary, and the tests refuse it.
        self.notStationary = False
        return
    warnings.simplefilter("ignore", load("statsmodels.tools.sm_exceptions").InterpolationWarning)
    Y = _near_one(Y)
    if _is_straight_line(Y):
        self.notStationary = True
    else:
        ADF_pval, KPSS_pval = _adf_and_kpss_pvalues(Y)
        adf_rejects = ADF_pval <= 0.05
        kpss_rejects = KPSS_pval <= 0.05
        self.notStationary = bool(not adf_rejects and kpss_rejects)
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


def _smallest_heldout_fold(n, n_folds, time_series):
    """Rows of the smallest held-out fold of standard cross-validation: K-fold
    splits n rows into n_folds parts; the time-series split (at most 4 folds)
    holds out n // (folds + 1) rows in each."""
    if time_series:
        return n // (min(n_folds, 4, n) + 1)
    return n // n_folds


def _refuse_small_heldout_folds(n, n_folds, time_series, given_n_folds):
    """Refuse standard cross-validation whose held-out folds would hold fewer
    than two rows: the R² of such a fold is undefined, and a depth chosen on
    the few folds left would rest on a handful of rows."""
    if _smallest_heldout_fold(n, n_folds, time_series) >= 2:
        return
    largest = _largest_fold_count(n, time_series)
    shown = f"{given_n_folds!r} (that is {n_folds})" if given_n_folds != n_folds else n_folds
    works = (f"the largest value that works is {largest}" if largest >= 2 else
             'no fold count works; use CV="none"')
    raise ValueError(f"n_folds is too large for standard cross-validation on {n} rows: some "
                     f"held-out folds would hold fewer than two rows, whose R² is undefined; "
                     f"{works}. Got n_folds = {shown}.")


def _refuse_unrunnable_cv(self, CV, n, p, n_folds, depth_list, given_n_folds=None):
    """Refuse, before training starts, candidate depths that the cross-validation
    about to run would refuse half-way: a list out of order, (progressive)
    more candidates than the rows give folds, or (standard) held-out folds
    too small to score.
    The conditions are those under which the model choice runs a
    cross-validation; `given_n_folds` is the fold count as the caller gave it."""
    runs_cv = not n <= p + 1 and self.max_depth != 0 and n > self.min_samples_split and (
        n_folds > 1)
    if not runs_cv or len(depth_list) < 2:
        return
    require_ascending_depths(depth_list)
    if CV == "pro":
        require_runnable_depth_count(depth_list, n, self.TS)
    if CV == "standard":
        _refuse_small_heldout_folds(n, n_folds, self.TS, given_n_folds)


def _settle_options_silently(self, X, Y, n, p, CV, n_folds, depth_list, trunc_list,
                             truncGlobal, y_LB, y_UB, gamma, TS, NA_method, caller_columns=None):
    """Turn the options into working values and write the training state,
    printing nothing.

    Refuses time-series mode on fewer than `TS_MIN_ROWS` rows, constant
    feature columns, an unknown mode and depths the data cannot support, and
    stores the root statistics of the target. Raises before any model is
    fitted.
    """
    _refuse_short_series(n, TS)
    CV = CV.lower() if isinstance(CV, str) else CV
    given_n_folds = n_folds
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
    _refuse_unrunnable_cv(self, CV, n, p, n_folds, depth_list, given_n_folds)
    return _Options(CV=CV, X_copy=X_copy, Y_copy=Y_copy, NAs_by_feat=NAs_by_feat, NAs=NAs,
                    effective_n=effective_n, n_by_p=n_by_p, n_folds=n_folds,
                    depth_list=depth_list, trunc_list=trunc_candidates, T=T, SSE_vec=SSE_vec,
                    single_trunc=single,
                    zero_folds_given=CV != "none" and not isinstance(given_n_folds, str)
                    and given_n_folds == 0)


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

