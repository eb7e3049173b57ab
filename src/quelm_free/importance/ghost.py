"""Ghost variables: each held-out feature replaced by its estimate from the others.

A feature's ghost is fitted on the held-out rows themselves: a least-squares
fit on the other columns, shrunk toward the column mean by 1/sqrt(n), or, for
a two-valued or categorical column, the class a logistic classifier predicts.
The feature scores how far the predictions move when it is replaced by its
ghost, relative to the baseline prediction error.
"""
import numpy as np
from sklearn.linear_model import LogisticRegression

from quelm_free import runtime


def _shortest_texts(values):
    """Each float as its shortest text that reads back as the same float."""
    return np.array([repr(v) for v in np.asarray(values, dtype=np.float64).tolist()])


def _get_categ_predic(self, X, y, binary=True):
    """Classifier ghost of a two-valued or categorical column.

    Two logistic regressions (lbfgs, 1000 iterations, L2 with C 1), one plain
    and one with balanced class weights, learn the values of `y` as text
    labels from the columns of `X` and predict the same rows; the one with
    fewer in-sample misclassifications gives the ghost, the balanced one on a
    tie. Two classes give one logistic model, three or more one multinomial
    model, so `binary` only documents which form the caller expects.

    Parameters
    ----------
    X : array of shape (n, k)
        The other features.
    y : array of shape (n,)
        The column's own values.
    binary : bool, default True

    Returns
    -------
    ndarray of float64, shape (n,)
        Each row's predicted value, one of the values of `y`. On equal
        probabilities the class whose text sorts first wins (10 before 2).
    """
    X = np.asarray(X, dtype=np.float64)
    y = np.asarray(y, dtype=np.float64).ravel()
    labels = _shortest_texts(y)
    best = None
    for weights in (None, "balanced"):
        clf = LogisticRegression(class_weight=weights, solver="lbfgs", max_iter=1000)
        clf.fit(X, labels)
        probs = clf.predict_proba(X)
        Z_hat = clf.classes_[np.argmax(probs, axis=1)].astype(np.float64)
        errors = int(np.count_nonzero(Z_hat != y))
        if best is None or errors <= best[0]:
            best = (errors, Z_hat)
    return best[1]


def _least_squares_ghost(others, column):
    betas = np.linalg.lstsq(others, column, rcond=None)[0]
    s = np.sqrt(column.shape[0])
    return ((s - 1) / s) * (others @ betas) + (1 / s) * np.mean(column)


def _ghost_column(self, others, column, v, binvars):
    if v in binvars:
        return self._get_categ_predic(others, column)
    if self.catvar is not None and v in self.catvar:
        if np.unique(column).size < 2:
            # A category constant on the held-out rows has nothing to learn:
            # it is its own ghost.
            return column.copy()
        return self._get_categ_predic(others, column, binary=False)
    return _least_squares_ghost(others, column)


def _ghost_scores(self, X_test, y_hat, MSPE):
    """Ghost score of every column of the encoded held-out matrix.

    Parameters
    ----------
    X_test : ndarray of float64, shape (n, p)
        Encoded held-out features, missing entries NaN.
    y_hat : ndarray of shape (n,)
        Baseline predictions of `X_test`.
    MSPE : float
        Baseline mean squared prediction error. When it is exactly 0 the
        scores are the mean squared differences themselves (a common divisor
        does not change the shares).

    Returns
    -------
    IMP : ndarray of shape (p,)
        Mean squared difference of the ghost and baseline predictions over
        `MSPE`, never negative.
    unpredicted : ndarray of bool, shape (n,)
        Rows whose baseline or some ghost prediction failed (NaN).
    """
    n, p = X_test.shape
    mask_NA = np.isnan(X_test)
    na_rows, na_cols = np.nonzero(mask_NA)
    X_test_noNAs = self._fill_NAs(X_test) if na_rows.size else X_test
    binvars = [j for j in range(p) if np.unique(X_test_noNAs[:, j]).size == 2]
    X_working = np.array(X_test_noNAs, dtype=np.float64)
    X_original_noNAs = X_working.copy()
    IMP = np.zeros(p)
    unpredicted = np.isnan(y_hat)
    divisor = MSPE if MSPE != 0 else 1.0
    # One BLAS thread: the fits are long and narrow (n rows, p - 1 columns),
    # where handing work between threads costs more than the factorisation.
    with runtime.single_blas_thread():
        for v in range(p):
            column = X_working[:, v].copy()
            X_working[:, v] = _ghost_column(self, np.delete(X_working, v, axis=1), column, v,
                                            binvars)
            # The ghost predictions see the missing entries of the baseline.
            X_working[na_rows, na_cols] = np.nan
            y_hat_v = self._predict2(X_working)
            unpredicted |= np.isnan(y_hat_v)
            IMP[v] = (self._SSE(y_hat, y_hat_v) / n) / divisor
            X_working[:, v] = column
            X_working[na_rows, na_cols] = X_original_noNAs[na_rows, na_cols]
    return IMP, unpredicted
