"""Marginal importance: each feature's share of the absolute training correlations."""
import numpy as np
import pandas as pd

from quelm_free.arguments import check_rnd, check_switch
from quelm_free.figures import show_and_close
from quelm_free.fitted import check_fitted
from quelm_free.importance.charts import _ramp_bar_chart
from quelm_free.importance.correlations import (
    _correlation_method,
    _target_correlations,
    _training_data,
)
from quelm_free.importance.heldout import print_nan_shares, zero_shares

_TITLES = {
    "pearson": "QUELM™ Variable Individual Importance Scores (by Pearson's rho)",
    "kendall": "QUELM™ Variable Individual Importance Scores (by Kendall's tau)",
}


def _marginal_table(corsvsY, names):
    """Shares |c| / sum |c| in a table sorted largest first, unrounded.

    The total is a plain sum: one NaN correlation, or a total of 0, makes every
    share NaN. Rows are labelled by `names`; NaN rows come last in feature
    order, and equal shares keep feature order.
    """
    magnitudes = np.abs(np.asarray(corsvsY, dtype=np.float64))
    with np.errstate(invalid="ignore", divide="ignore"):
        imp = magnitudes / np.sum(magnitudes)
    table = pd.DataFrame({"Importance": imp})
    table.index = names
    return table.sort_values(by=["Importance"], ascending=False, kind="stable")


def _nan_share_causes(corsvsY, cor_type):
    """Why the marginal shares are not numbers, in words."""
    missing = [str(name) for name, value in corsvsY.items() if np.isnan(value)]
    if missing:
        return [f"no {cor_type} correlation with the target for {missing} (constant or too "
                "few values on the training rows)"]
    return [f"every {cor_type} correlation with the target is 0"]


def varImpMarg(self, plot=True, rnd=2):
    """Marginal importance of the training features.

    Each feature scores the absolute correlation of its encoded training
    values with the training target (Pearson's rho for a depth-0 model,
    Kendall's tau-b for a tree) as a share of the total over all features.
    Nothing is saved, and the estimator is left unchanged; shares that are not
    numbers (a constant training target, say) get a warning with the cause
    instead of a chart.

    Parameters
    ----------
    plot : bool, default True
        Show a bar chart of the ten largest shares (never saved).
    rnd : int, default 2
        Decimals of the returned shares.

    Returns
    -------
    DataFrame
        The column "Importance", rows labelled by ``colnamesX``, largest share
        first (ordered before rounding).
    """
    check_fitted(self)
    check_switch(plot, "plot", none_allowed=True)
    check_rnd(rnd)
    method, cor_type = _correlation_method(self)
    data_train = _training_data(self)
    target = data_train.iloc[:, -1].to_numpy(dtype=np.float64)
    if np.all(target == target[0]):
        return zero_shares(self.colnamesX, "The training target is constant: no feature is "
                                           "correlated with it")
    corsvsY = _target_correlations(data_train, method)
    df_cors_sorted = _marginal_table(corsvsY, self.colnamesX)
    if df_cors_sorted["Importance"].isna().any():
        print_nan_shares(_nan_share_causes(corsvsY, cor_type))
    elif plot:
        fig = _ramp_bar_chart(df_cors_sorted["Importance"], _TITLES[method],
                              "Relative Individual Importance")
        show_and_close(fig)
    return df_cors_sorted.round(rnd)
