"""Permutation importance: `varImpPerm` and the scoring routine `_get_Perm_raw_imp`.

Each feature is scored by how much the mean squared prediction error on
held-out rows grows when its column is shuffled, over `R` repetitions (step
1); the scores can be debiased against responses of pure noise (step 2,
`B` > 0) and compared with a threshold from null replicates (step 3, `U` >
0). Every draw comes from one private generator per call,
``np.random.RandomState(random_state)``, in the loop order repetitions
outer, features inner: the same draws in the same order as NumPy's global
generator seeded with `random_state` would give, while the global generator
is left alone and calls on several threads do not share draws. The shuffled
predictions and their error sums are computed in blocks by the engine
(`permutation_engine`).
"""
import numbers

import numpy as np
import pandas as pd

from quelm_free.encoding import notice_unseen_categories
from quelm_free.figures import check_filename
from quelm_free.fitted import check_fitted
from quelm_free.arguments import (as_float, check_rnd, check_seed, check_switch, is_real,
                                  plain_number)
from quelm_free.importance.arguments import check_count
from quelm_free.importance.heldout import (
    _heldout_frames,
    _numeric_heldout,
    _refuse_repeated_columns,
    constant_model_value,
    print_nan_shares,
    target_cells,
    zero_shares,
)
from quelm_free.importance.permutation_engine import ShuffleScores, engine_scorer
from quelm_free.importance.permutation_report import (
    CITATION,
    TITLE,
    Progress,
    confidence_threshold,
    draw_chart,
    importance_tables,
    plain_sum,
    top_shares,
)


class NoTableError(TypeError, AttributeError):
    """An `X_test` that is no table at all (None, a list): a TypeError, and an
    AttributeError for callers that catch the failure to read its shape."""


def _check_arguments(R, B, U, plot, filename, alpha, rnd, random_state):
    """Refuse, before any work, arguments the steps would trip over late.

    `filename` is only checked when a chart is drawn and `alpha` only when
    null replicates run; `B` and `U` not above 0 skip their steps. Returns
    `alpha`, a fraction or a decimal as the nearest float.
    """
    for name, value in (("R", R), ("B", B), ("U", U)):
        check_count(value, name)
    if R < 1:
        raise ValueError(f"R must be at least 1: every feature needs a shuffle, got {int(R)}")
    check_switch(plot, "plot", none_allowed=True)
    check_rnd(rnd)
    check_seed(random_state)
    if plot:
        check_filename(filename, prefix="varImpPermScores_plot_")
    if U > 0:
        if not is_real(alpha):
            raise TypeError(f"alpha must be a number from 0 to 1, got {type(alpha).__name__}")
        if not 0 <= as_float(alpha) <= 1:
            raise ValueError(f"alpha must be a number from 0 to 1, got {alpha!s}")
    return plain_number(alpha)


def _target_values(y_test, n):
    """The held-out target as a float64 vector of `n` finite values."""
    values = y_test if isinstance(y_test, np.ndarray) else y_test.to_numpy()
    if values.ndim == 2 and values.shape[1] == 1:
        values = values[:, 0]
    if values.ndim != 1:
        raise ValueError("y_test must be a single column of values, "
                         f"got shape {tuple(int(s) for s in values.shape)}")
    if len(values) != n:
        raise ValueError(f"y_test has {len(values)} values but X_test has {n} rows")
    values = target_cells(values)
    if values.dtype.kind == "O":
        if np.asarray(pd.isna(values), dtype=bool).any():
            raise ValueError("y_test holds missing values")
        if not all(isinstance(value, numbers.Real) for value in values):
            raise ValueError("y_test must hold numbers")
    elif values.dtype.kind not in "biuf":
        raise ValueError("y_test must hold numbers")
    values = values.astype(np.float64)
    if not np.isfinite(values).all():
        raise ValueError("y_test holds missing or infinite values")
    return values


def _prepared_heldout(self, X_test, y_test):
    """Checked held-out inputs: ``(X_test, y_test)`` as a table and a float64 vector.

    Everything is checked before anything is printed; pandas inputs are
    copied with row labels 0 to n - 1, two arrays become a table with columns
    "x0", "x1", ..., and the table's columns are matched to the training
    columns. Fewer than two rows, repeated column names, and text or infinite
    cells outside the categorical columns are refused.
    """
    # A table without a shape fails where its row count is read, a
    # one-dimensional one where its column count is read.
    shape = getattr(X_test, "shape", None)
    if shape is None:
        raise NoTableError("X_test must be a 2-D NumPy array or a pandas DataFrame with a "
                           f"shape, got {type(X_test).__name__}")
    if len(shape) != 2:
        error = IndexError if len(shape) < 2 else ValueError
        raise error(f"X_test must be two-dimensional (rows by features), got {len(shape)} "
                    "dimension(s)")
    if isinstance(X_test, np.ndarray):
        if not isinstance(y_test, np.ndarray):
            raise TypeError("with a NumPy array X_test, y_test must be a NumPy array, "
                            f"got {type(y_test).__name__}")
    elif isinstance(X_test, pd.DataFrame):
        if not isinstance(y_test, (pd.Series, pd.DataFrame)):
            raise TypeError("with a DataFrame X_test, y_test must be a pandas Series or a "
                            f"one-column DataFrame, got {type(y_test).__name__}")
    else:
        raise TypeError("X_test must be a 2-D NumPy array or a pandas DataFrame, "
                        f"got {type(X_test).__name__}")
    n, p = shape
    if n == 0 or p == 0:
        raise ValueError(f"X_test has no {'rows' if n == 0 else 'columns'}")
    _refuse_repeated_columns(X_test)
    # The shared query check refuses other widths; a table holding the
    # columns training removed as duplicates passes it.
    self._align_query(X_test)
    y = _target_values(y_test, n)
    if n < 2:
        # One row has nothing to shuffle: every score would be 0 and every share NaN.
        raise ValueError("X_test needs at least two rows to shuffle, got 1")
    X_test, _ = _heldout_frames(X_test, y_test)
    return _numeric_heldout(self, self._align_query(X_test)), y


def _get_Perm_raw_imp(self, v, n, X_data, X_v_original, y_data, MSPE):
    """Raw permutation score of column `v`: relative growth of the error, cut at 0.

    Shuffles a copy of `X_v_original` with NumPy's global generator, writes it
    into column `v` of the working matrix `X_data`, predicts, writes the
    original values back and returns ``max(MSPE_v / MSPE - 1, 0)`` with
    ``MSPE_v`` the error sum against `y_data` divided by `n` (NaN and +inf
    are kept).
    """
    perm = np.arange(len(X_v_original))
    np.random.shuffle(perm)
    X_v_perm = X_v_original[perm]
    X_data[:, v] = X_v_perm
    y_hat_v = self.predict(X_data, OOD_info=False)
    MSPE_v = self._SSE(y_data, y_hat_v) / n
    X_data[:, v] = X_v_original
    d = MSPE_v / MSPE - 1
    return 0 if d < 0 else d


def _mean_scores(shuffles, p, R, y, MSPE):
    """Mean over `R` repetitions of every column's score against `y` (repetitions outer)."""
    mat = np.zeros((R, p))
    for r in range(R):
        for v in range(p):
            shuffles.add(v, y, MSPE, mat, r)
    shuffles.finish()
    return np.mean(mat, axis=0)


def _noise_divisor(self, shuffles, raw_imp, y_hat, n, R, B, progress, rng):
    """Per column, the mean score against `B` Cauchy noise responses (1 where not re-scored).

    Columns whose score in `raw_imp` is not above 0 keep the entry 1; means
    are taken over the repetitions, then over the noise responses, and exact
    zeros become 1e-09. Each visit advances `progress` and prints its line
    once every earlier shuffle has been scored.
    """
    p = len(raw_imp)
    mats = []
    for _ in range(B):
        y_test_perm = np.tan(rng.uniform(-np.pi / 2, np.pi / 2, n))
        MSPE_perm = self._SSE(y_test_perm, y_hat) / n
        mat = np.ones((R, p))
        for r in range(R):
            for v in range(p):
                line = progress.visit()
                if line is not None:
                    shuffles.finish()
                    print(line)
                if raw_imp[v] > 0:
                    shuffles.add(v, y_test_perm, MSPE_perm, mat, r)
        mats.append(mat)
    shuffles.finish()
    mat2 = np.zeros((B, p))
    for b, mat in enumerate(mats):
        mat2[b] = np.mean(mat, axis=0)
    divisor = np.mean(mat2, axis=0)
    divisor[divisor == 0] = 1e-09
    return divisor


def _permutation_scores(self, X_test, y_test, R, B, U, alpha, n_threads=None, rng=None):
    """Steps 1 to 3 on prepared held-out data: returns ``(IMP, qalpha)``.

    Every draw comes from `rng`, a `RandomState` (NumPy's global generator
    when None). `qalpha` is None when `U` is not above 0. Prints the step
    lines.
    """
    if rng is None:
        rng = np.random
    n, p = X_test.shape
    y_hat = self.predict(X_test, OOD_info=False)
    MSPE = self._SSE(y_test, y_hat) / n
    X_data_temp = X_test.values.copy()
    scorer = engine_scorer(self, X_data_temp)
    with ShuffleScores(scorer, n, n_threads, rng) as shuffles:
        raw_imp = _mean_scores(shuffles, p, R, y_test, MSPE)
        if B > 0 or U > 0:
            print("Step 1: Permutation-based variable importance scoring [completed]")
        IMP = raw_imp
        if B > 0:
            progress = Progress("Step 2: Debiasing [", B * R * p)
            IMP = raw_imp / _noise_divisor(self, shuffles, raw_imp, y_hat, n, R, B, progress,
                                           rng)
            print("Step 2: Debiasing (" + CITATION + ") [completed]")
        qalpha = None
        if U > 0:
            progress = Progress("Step 3: Uncertainty quantification [", U * B * R * p)
            IMP_mat = np.zeros((U, p))
            for u in range(U):
                y_test_perm = np.tan(rng.uniform(-np.pi / 2, np.pi / 2, n))
                MSPE_perm = self._SSE(y_test_perm, y_hat) / n
                raw = _mean_scores(shuffles, p, R, y_test_perm, MSPE_perm)
                if B > 0:
                    raw = raw / _noise_divisor(self, shuffles, raw, y_hat, n, R, B, progress,
                                               rng)
                IMP_mat[u] = raw
            qalpha = confidence_threshold(np.max(IMP_mat, axis=1), alpha)
            print("Step 3: Uncertainty quantification (" + CITATION + ") [completed]")
    return IMP, qalpha


def _nan_share_causes(self, X_test, y_test, IMP):
    """Why the shares of the scores `IMP` are not numbers, in words."""
    y_hat = np.asarray(self.predict(X_test, OOD_info=False), dtype=np.float64)
    failed = int(np.count_nonzero(np.isnan(y_hat)))
    if failed:
        return [f"{failed} held-out row(s) could not be predicted"]
    if self._SSE(y_test, y_hat) == 0:
        return ["y_test equals the predictions on every row, so the error without shuffles "
                "is 0"]
    if np.all(IMP == 0):
        return ["no shuffle changed any prediction"]
    return [f"the scores add up to {plain_sum(IMP)}"]


def varImpPerm(self, X_test, y_test, R=10, B=0, U=0, plot=True, filename=None, alpha=0.05, rnd=2,
               random_state=123):
    """Permutation importance of every feature on held-out data.

    Parameters
    ----------
    X_test : 2-D ndarray or DataFrame
        Held-out features in training column order, categorical columns with
        their raw categories, missing values allowed.
    y_test : ndarray (with an array `X_test`), Series or one-column DataFrame
        Observed target of the same rows, paired by position; the caller's
        objects are not changed.
    R : int, default 10
        Shuffles of each column per scoring pass, at least 1.
    B : int, default 0
        Cauchy noise responses the scores are debiased against (none when not above 0).
    U : int, default 0
        Null replicates giving the confidence threshold of the chart (none when not above 0).
    plot : bool, default True
        Draw, save ("varImpPermScores_plot_<filename or date>.png") and show the bar chart;
        shares that are not numbers get a warning instead of a chart.
    filename : str or None, default None
        Middle part of the chart's file name; None for today's date.
    alpha : float, default 0.05
        Level of the confidence threshold, from 0 to 1.
    rnd : int, default 2
        Decimals of the returned shares.
    random_state : int or None, default 123
        Seed of the call's own generator (None: fresh randomness); NumPy's
        global generator is left as it was.

    Returns
    -------
    DataFrame
        Column "Importance": each feature's share of the summed scores,
        rounded to `rnd`, indexed by feature name, most important first.
    """
    check_fitted(self)
    alpha = _check_arguments(R, B, U, plot, filename, alpha, rnd, random_state)
    X_test, y_test = _prepared_heldout(self, X_test, y_test)
    notice_unseen_categories(self, X_test)
    print("")
    print(TITLE)
    print("=" * 86)
    constant = constant_model_value(self)
    if constant is not None:
        return zero_shares(X_test.columns, f"The model predicts {constant!r} for every row: "
                                          "shuffling a feature changes no prediction")
    # A private generator seeded as the global one would be: the same draws
    # in the same order, without touching the caller's random sequence.
    rng = np.random.RandomState(random_state)
    IMP, qalpha = _permutation_scores(self, X_test, y_test, R, B, U, alpha, rng=rng)
    df_raw, df_out, result = importance_tables(IMP, X_test.columns, rnd)
    if df_out["Importance"].isna().any():
        print_nan_shares(_nan_share_causes(self, X_test, y_test, IMP))
    elif plot:
        draw_chart(top_shares(df_out), df_raw, X_test.shape[1], U, alpha, qalpha, filename)
    return result
