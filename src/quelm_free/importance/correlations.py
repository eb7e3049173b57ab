"""Correlations of the encoded training features with the training target.

Only the target's row of the training correlation matrix is ever read, so it
is computed alone: a full pandas matrix runs a Python loop over every pair of
columns. Each coefficient follows the rule of ``DataFrame.corr``: it is taken
over the rows where both of its values are finite, and is NaN when there is no
such row or one side is constant over them.
"""
import numpy as np
import pandas as pd


def _training_data(self):
    """The encoded training features with the training target as last column.

    Returns ``data_train``, a table with the columns ``colnamesX`` followed by
    ``nameY``, one row per training row; missing feature values stay missing.
    """
    colnamesXy = list(self.colnamesX) + [self.nameY]
    y = self.df_Leaf_X_train_original_Y_Yhat.iloc[:, -2].copy().to_numpy().reshape(-1, 1)
    X_encoded = self._get_X_encoded()[0]
    values = np.hstack((np.asarray(X_encoded, dtype=np.float64), np.asarray(y, dtype=np.float64)))
    return pd.DataFrame(values, columns=colnamesXy)


def _correlation_method(self):
    """("pearson" or "kendall", the name printed for it): Pearson for a depth-0 model."""
    return ("pearson", "Pearson") if self.tree_depth == 0 else ("kendall", "Kendall")


def _pearson(x, y):
    if x.size == 0 or x.min() == x.max() or y.min() == y.max():
        return np.nan
    dx = x - x.mean()
    dy = y - y.mean()
    divisor = np.sqrt(np.dot(dx, dx) * np.dot(dy, dy))
    return np.dot(dx, dy) / divisor if divisor != 0 else np.nan


def _kendall(x, y):
    # One pair has no tau; SciPy would also print a small-sample warning.
    if x.size < 2:
        return np.nan
    # pandas' own pairwise Kendall, to the bit: SciPy's before pandas 3, a
    # kernel of its own (rounding the last place otherwise) from pandas 3 on.
    return pd.DataFrame({"x": x, "y": y}).corr("kendall").iloc[0, 1]


def _target_correlations(data_train, method):
    """Correlation of every column but the last with the last column.

    Parameters
    ----------
    data_train : DataFrame
        Numeric columns, the target last.
    method : {"pearson", "kendall"}
        Pearson's coefficient or Kendall's tau-b.

    Returns
    -------
    Series
        One coefficient per feature column, labelled by the column names; the
        same values as the target's row of ``data_train.corr(method)`` (Kendall
        bit for bit, Pearson to rounding).
    """
    values = data_train.to_numpy(dtype=np.float64, na_value=np.nan)
    finite = np.isfinite(values)
    target, target_ok = values[:, -1], finite[:, -1]
    corr = _pearson if method == "pearson" else _kendall
    out = np.empty(values.shape[1] - 1)
    for j in range(values.shape[1] - 1):
        valid = finite[:, j] & target_ok
        if valid.all():
            out[j] = corr(values[:, j], target)
        else:
            out[j] = corr(values[valid, j], target[valid])
    return pd.Series(out, index=data_train.columns[:-1])
