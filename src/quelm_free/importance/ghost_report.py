"""`varImp`: the ghost-variable importance report of held-out data."""
import numbers

import numpy as np
import pandas as pd

from quelm_free.encoding import notice_unseen_categories
from quelm_free.importance.ale_grid import _ale_grid
from quelm_free.arguments import check_rnd, check_seed, check_switch
from quelm_free.figures import chart_file_name, check_filename, save_and_close
from quelm_free.fitted import check_fitted
from quelm_free.importance.charts import _ramp_bar_chart
from quelm_free.importance.correlations import (
    _correlation_method,
    _target_correlations,
    _training_data,
)
from quelm_free.importance.ghost import _ghost_scores
from quelm_free.importance.heldout import (
    _heldout_frames,
    _numeric_heldout,
    _refuse_repeated_columns,
    constant_model_value,
    print_nan_shares,
    target_cells,
    zero_shares,
)
from quelm_free.importance.stages import _correlation_stages

TITLE = "📊 QUELM™ Conditional Variable Importance (Regularized Ghost Variable Method)"
MAX_ALE_PANELS = 24


def _check_heldout(self, X_test, y_test):
    """Refuse malformed held-out inputs before anything is changed or printed.

    Returns the shape ``(n, p)`` of the held-out features once matched to the
    training columns (a column training removed as a duplicate is not counted).
    """
    if isinstance(X_test, np.ndarray):
        if X_test.ndim != 2:
            raise ValueError(f"X_test must be two-dimensional, got {X_test.ndim} dimension(s)")
        if not isinstance(y_test, np.ndarray):
            raise TypeError("With an array X_test, y_test must be an array too")
        if y_test.ndim not in (1, 2) or (y_test.ndim == 2 and y_test.shape[1] != 1):
            raise ValueError("y_test must be one-dimensional or a single column")
    elif isinstance(X_test, pd.DataFrame):
        if not isinstance(y_test, pd.Series):
            raise TypeError("With a DataFrame X_test, y_test must be a pandas Series")
    elif isinstance(X_test, pd.Series) or np.ndim(X_test) == 1:
        raise ValueError("X_test must be two-dimensional: a DataFrame or a 2-D array")
    else:
        raise TypeError("X_test must be a pandas DataFrame or a 2-D NumPy array")
    if X_test.shape[1] < 1:
        raise ValueError("No features detected.")
    if X_test.shape[0] != y_test.shape[0]:
        raise ValueError(f"X_test has {X_test.shape[0]} rows but y_test has {y_test.shape[0]}")
    _refuse_repeated_columns(X_test)
    n, p = self._align_query(X_test).shape
    if n < 1 and p > 1:
        # Without rows there is no baseline error and no ghost to fit.
        raise ValueError("X_test has no rows")
    return n, p


def _check_settings(corAnalysis, plot, rnd, random_state):
    check_switch(corAnalysis, "corAnalysis", none_allowed=True)
    check_switch(plot, "plot", none_allowed=True)
    check_rnd(rnd)
    check_seed(random_state)


def _check_options(ALE_plot, filename, p):
    if type(ALE_plot) is list:
        for entry in ALE_plot[:MAX_ALE_PANELS]:
            if isinstance(entry, (bool, np.bool_)) or not isinstance(entry, numbers.Integral):
                raise TypeError("ALE_plot entries must be whole numbers (feature positions), "
                                f"got {entry!r}")
            if not 0 <= entry < p:
                raise ValueError(f"ALE_plot entries must be feature positions from 0 to {p - 1}, "
                                 f"got {entry!r}")
    # The longer of the bar chart's and the effect grid's prefixes.
    check_filename(filename, prefix="varImpScores_plot_")


def _target_numbers(y_test):
    """The caller's held-out target as float64, missing values NaN; refuses text and infinity."""
    values = target_cells(
        (y_test.to_numpy() if isinstance(y_test, pd.Series) else np.asarray(y_test)).ravel())
    if values.dtype.kind not in "biuf":
        values = values.astype(object)
        missing = np.asarray(pd.isna(values), dtype=bool)
        for value in values[~missing]:
            if not isinstance(value, (numbers.Real, np.bool_)):
                raise ValueError(f"y_test must hold numbers, got {value!r}")
        values[missing] = np.nan
    y = values.astype(np.float64)
    if np.isnan(y).any():
        raise ValueError("y_test holds missing values")
    if np.isinf(y).any():
        raise ValueError("y_test holds an infinite value")
    return y


def _encoded_heldout(self, X_test):
    """The held-out table as an encoded float64 matrix, encoded in one call."""
    if self.catvar is None:
        return X_test.to_numpy(dtype=np.float64, na_value=np.nan)
    return np.asarray(self.fitted_encoder.transform(X_test), dtype=np.float64)


def _nan_share_causes(unpredicted, IMP):
    causes = []
    failed = int(np.count_nonzero(unpredicted))
    if failed:
        causes.append(f"{failed} held-out row(s) could not be predicted")
    if np.all(IMP == 0):
        causes.append("no ghost changed any prediction")
    return causes


def _importance_tables(IMP, colnamesX):
    """(`df_out` in column order, `df_out_sorted_final` largest first) of the shares."""
    with np.errstate(invalid="ignore", divide="ignore"):
        rel_importance = IMP / np.sum(IMP)
    df_out = pd.DataFrame({"Importance": rel_importance})
    df_out.index = colnamesX
    return df_out, df_out.sort_values(by=["Importance"], ascending=False)


def _requested_features(ALE_plot, IMP):
    """Positions of the features that get an effect panel, in panel order."""
    p = len(IMP)
    if isinstance(ALE_plot, str) and ALE_plot == "auto":
        if p < MAX_ALE_PANELS + 1:
            return list(range(p))
        print("25 or more features implicitly requested, selecting the 24 with highest "
              "Ghost importance.")
        return list(np.argsort(IMP)[::-1][:MAX_ALE_PANELS])
    if type(ALE_plot) is list and len(ALE_plot) > MAX_ALE_PANELS:
        print("Only the first 24 requested features will be plotted. Leave default ALE_plot "
              "value for top 24 instead.")
        return list(ALE_plot[:MAX_ALE_PANELS])
    if type(ALE_plot) is list and len(ALE_plot) > 0:
        return ALE_plot
    return []


def _ale_training_features(self, data_train, p):
    """Training features for the effect panels, median-filled with notes when training had gaps."""
    X_train = data_train.iloc[:, :-1]
    if self.df_NAs is None:
        return X_train
    msg_cnt = 0
    print("⚠️ Note: there are missing values in training data:")
    print(self.df_NAs.to_string())
    print("ALE plots cannot handle missing values natively, and so, to allow plotting:")
    if self.catvar is not None:
        for kk in range(p):
            if self.df_NAs.iloc[kk, 0] > 0 and kk in self.catvar:
                print("- Categorical variables are assigned a 'nan' category, then target-encoded")
                msg_cnt += 1
                break
    if self.catvar is None or len(self.catvar) < p:
        print("- Numeric variables are median-imputed")
        msg_cnt += 1
    if msg_cnt > 1:
        print("ℹ️ Note: both steps may introduce distortions.\n")
    elif msg_cnt == 1:
        print("ℹ️ Note: this step may introduce distortions.\n")
    return X_train.fillna(X_train.median())


def _bar_chart(df_out_sorted_final, filename):
    title = ("QUELM™ Top 10 Variable Importance Scores (Ghost Variable Method)"
             if len(df_out_sorted_final) > 10
             else "QUELM™ Variable Importance Scores (Ghost Variable Method)")
    fig = _ramp_bar_chart(df_out_sorted_final["Importance"], title, "Relative Importance")
    save_and_close(fig, chart_file_name("varImpScores_plot_", filename), dpi=500)


def varImp(self, X_test, y_test, corAnalysis=False, plot=True, ALE_plot="auto", filename=None,
           rnd=2, random_state=123):
    """Conditional importance of the features on held-out data (ghost variables).

    Each feature is replaced in turn by its ghost, an estimate from the other
    features fitted on the held-out rows, and scored by the mean squared
    change of the predictions over the baseline mean squared prediction
    error. Prints the report, draws effect panels of the chosen features and
    (with `plot`) a bar chart, and with `corAnalysis` compares the shares
    with the training correlations. The estimator is left unchanged.

    Parameters
    ----------
    X_test : DataFrame or 2-D array
        Held-out features, the training features in training order (arrays
        are named "x0", "x1", ...); non-categorical columns hold numbers or
        missing values. The caller's objects are not changed.
    y_test : Series (with a table) or array (with an array)
        Held-out target values, none missing or infinite.
    corAnalysis : bool, default False
        Print the correlation stages after the charts.
    plot : bool, default True
        Draw and save the bar chart ("varImpScores_plot_" + name, 500 dpi).
    ALE_plot : "auto" or list of int, default "auto"
        Features of the effect grid ("ALE_plot_" + name, 250 dpi): "auto" all
        (the 24 highest scores from 25 features on), a list of positions (its
        first 24), anything else none.
    filename : str or None, default None
        Middle of the image file names; today's date when None.
    rnd : int, default 2
        Decimals of the returned shares and of the correlation stages.
    random_state : int or None, default 123
        Seed of NumPy's global generator, set once the settings are checked.

    Returns
    -------
    DataFrame
        Shares in the column "Importance", largest first, rounded to `rnd`;
        with a single feature its training correlation in "Correlation".
    """
    check_fitted(self)
    _check_settings(corAnalysis, plot, rnd, random_state)
    np.random.seed(random_state)
    n, p = _check_heldout(self, X_test, y_test)
    _check_options(ALE_plot, filename, p)
    y = _target_numbers(y_test)
    X_test, _ = _heldout_frames(X_test, y_test)
    X_test = _numeric_heldout(self, self._align_query(X_test))
    colnamesX = list(X_test.columns)

    method, cor_type = _correlation_method(self)
    data_train = _training_data(self)
    corsvsY = _target_correlations(data_train, method)
    if p == 1:
        print(f"Only 1 feature present. Reporting {cor_type} correlation with response:")
        df_cors = pd.DataFrame({"Correlation": np.round(corsvsY.to_numpy(), rnd)})
        df_cors.index = colnamesX
        return df_cors

    notice_unseen_categories(self, X_test)
    print()
    print(TITLE)
    print("=" * len(TITLE))
    constant = constant_model_value(self)
    if constant is not None:
        return zero_shares(colnamesX, f"The model predicts {constant!r} for every row: no ghost "
                                      "variable changes a prediction")
    X_enc = _encoded_heldout(self, X_test)
    y_hat = self._predict2(X_enc)
    MSPE = self._SSE(y, y_hat) / n

    IMP, unpredicted = _ghost_scores(self, X_enc, y_hat, MSPE)
    df_out, df_out_sorted_final = _importance_tables(IMP, colnamesX)
    if df_out["Importance"].isna().any():
        print_nan_shares(_nan_share_causes(unpredicted, IMP))
    requested_feats = _requested_features(ALE_plot, IMP)
    if requested_feats:
        X_train = _ale_training_features(self, data_train, p)
        _ale_grid(self, X_train, requested_feats, filename)
    if plot:
        _bar_chart(df_out_sorted_final, filename)
    if corAnalysis:
        _correlation_stages(df_out, corsvsY, cor_type, colnamesX, p, rnd)
    return df_out_sorted_final.round(rnd)
