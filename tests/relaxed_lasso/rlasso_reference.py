"""Plain references for the relaxed-lasso tests, built directly on scikit-learn.

Every lasso fit is one `sklearn.linear_model.lasso_path` call, exactly as the
algorithm is stated: one refit path per refit penalty, residues as one full
array, and the error table interpolated with SciPy.  Slow, and only for tests.
"""
import numpy as np
import scipy
import sklearn
from scipy.interpolate import interp1d
from sklearn.linear_model import LinearRegression, lasso_path
from sklearn.model_selection import check_cv


def _series(version):
    return tuple(int(part) for part in version.split(".")[:2])


# The engine repeats scikit-learn 1.8's coordinate descent and the slope form
# of SciPy's linear interp1d operation for operation, so on those releases the
# comparisons hold to the bit. scikit-learn 1.9 stops the descent by other
# rules (the duality gap checked once at most one coefficient is active, a gap
# test of its own at penalty zero) and SciPy 1.18 interpolates with weights on
# both ends: there the tests compare to the tolerance each one states.
SKLEARN_AS_WRITTEN = _series(sklearn.__version__) == (1, 8)
INTERP1D_AS_WRITTEN = _series(scipy.__version__) < (1, 18)


def reference_limits(alphas, coefs, alpha_reg_min):
    """Per segment, the grid penalty from which refits replace the lines (-inf: none)."""
    nb_features, nb_alphas = coefs.shape
    inv_ats = [np.linalg.inv(np.array([[alphas[i], alphas[i + 1]], [1, 1]]).T)
               for i in range(nb_alphas - 1)]
    limits = np.full(nb_alphas - 1, -np.inf)
    for k in range(nb_features):
        for j in range(nb_alphas - 1):
            y_coef = coefs[k, j:j + 2]
            slope, intercept = inv_ats[j].dot(y_coef)
            if np.sign(y_coef[0]) * np.sign(intercept) < 0:
                # zero at the lower end: the crossing is that penalty, not a rounding of it
                crossing = alphas[j + 1] if y_coef[1] == 0 else -intercept / slope
                if crossing > alpha_reg_min:
                    limits[j] = max(limits[j], alphas[alphas >= crossing][-1])
    return limits


def reference_relasso_path(X, y, alphas, alpha_min=0, theta_min=1, precompute="auto"):
    X = np.asfortranarray(X)
    alpha_reg_min = alpha_min * theta_min
    kw = dict(precompute=precompute)
    alphas, coefs, dual_gaps = lasso_path(X, y, alphas=alphas, **kw)
    if alphas[0] < alpha_min:
        alphas = np.insert(alphas, 0, alpha_min)
        coefs = np.insert(coefs, 0, 0.0, axis=-1)
    nb_features, nb_alphas = coefs.shape
    if nb_alphas == 1:
        return alphas, coefs.reshape(nb_features, 1, 1)
    limits = reference_limits(alphas, coefs, alpha_reg_min)
    out = np.full((nb_features, nb_alphas, nb_alphas - 1), np.nan)
    for i in range(nb_alphas - 1):
        line = interp1d(alphas[i:i + 2], coefs.T[i:i + 2], axis=0, fill_value="extrapolate")
        interp_alphas = alphas[i:]
        if limits[i] == -np.inf:
            out[:, i:, i] = line(interp_alphas).T
            continue
        above = interp_alphas[interp_alphas > limits[i]]
        m = i + len(above)
        if len(above):
            out[:, i:m, i] = line(above).T
        coef1 = lasso_path(X.copy(order="F"), y, alphas=alphas[:i + 1], **kw)[1]
        sparse_X = X.copy(order="F")
        last = coef1[:, -2:]
        mask = np.isclose(last.T, np.zeros_like(last.T)).all(axis=0)
        sparse_X[:, mask] = 0
        coef2 = None
        for j in range(m, nb_alphas):
            if coef2 is None or alphas[j] >= alphas[0] * 0.1 or alphas[j] == alpha_reg_min:
                coef2 = lasso_path(sparse_X.copy(order="F"), y, alphas=alphas[:j + 1], **kw)[1]
            out[:, j, i] = coef2[:, -1]
    keep = np.logical_not(alphas[:-1] < np.minimum(alpha_min, np.max(alphas)))
    return alphas[alphas >= alpha_reg_min], out[:, :, keep]


def reference_residues(X_train, y_train, X_test, y_test, alphas):
    X_mean, y_mean = X_train.mean(axis=0), y_train.mean()
    alphas, coefs = reference_relasso_path(X_train - X_mean, y_train - y_mean, alphas)
    pred = np.einsum("kf,fji->jki", X_test - X_mean, coefs)
    return alphas, pred - (y_test - y_mean)[np.newaxis, :, np.newaxis]


def reference_table(fold_alphas, fold_errors, all_alphas):
    """Error table (common penalties x folds x selection columns) from each
    fold's penalties (largest first) and mean squared held-out errors
    (penalties x segments, both largest first), read through interp1d."""
    m, K = len(all_alphas), len(fold_alphas)
    table = np.full((m, K, m - 1), np.nan)
    for f, (a, err) in enumerate(zip(fold_alphas, fold_errors)):
        a, err = np.asarray(a)[::-1], np.asarray(err)[::-1, ::-1]
        alphas_iter = a
        if a[0] != 0:
            a = np.insert(a, 0, 0)
            err = np.concatenate((err[:1], err))
        if a[-1] != all_alphas[-1]:
            a = np.append(a, all_alphas[-1])
            err = np.concatenate((err, err[-1:]))
        err = interp1d(a, err, axis=0)(all_alphas)
        prev = 0
        for j in range(len(alphas_iter) - 1):
            marks = (all_alphas[1:] > prev) & (all_alphas[1:] <= alphas_iter[j + 1])
            start = np.argmax(marks)
            table[:, f, start:start + marks.sum()] = err[:, j, np.newaxis]
            table[:, f, :][np.tril_indices(m, -1, m - 1)] = np.nan
            prev = alphas_iter[j + 1]
    return table


def reference_cv(X, y, alphas, cv, max_n_alphas=1000):
    """Best cell, error table, baseline and R² of the cross-validated relaxed lasso."""
    folds = list(check_cv(cv).split(X, y))
    paths = [reference_residues(X[tr], y[tr], X[te], y[te], alphas) for tr, te in folds]
    all_alphas = np.unique(np.concatenate([a for a, _ in paths]))
    all_alphas = all_alphas[::max(1, int(len(all_alphas) / max_n_alphas))]
    table = reference_table([a for a, _ in paths], [np.mean(res ** 2, axis=1) for _, res in paths],
                            all_alphas)
    means = np.mean(table, axis=1)
    best = np.nanmin(means)
    rows, cols = np.where(means == best)
    mse_lm = np.array([np.mean((y[te] - LinearRegression().fit(X[tr], y[tr]).predict(X[te])) ** 2)
                       for tr, te in folds])
    sst = np.array([np.sum((y[te] - y[te].mean()) ** 2) for _, te in folds])
    r2 = 1 - best * len(folds[-1][1]) / sst.mean()
    return dict(cell=(rows[0], cols[0]), table=table, all_alphas=all_alphas, MSE_lm=mse_lm,
                R2=r2, alpha=all_alphas[cols[0] + 1],
                theta=all_alphas[rows[0]] / all_alphas[cols[0] + 1])


def reference_relaxed_fit(X, y, alpha, theta, precompute="auto"):
    """Coefficients and intercept of the relaxed refit on all rows (one target)."""
    X_mean, y_mean = X.mean(axis=0), y.mean()
    Xc, yc = np.asfortranarray(X - X_mean), y - y_mean
    gram = precompute is True or (precompute == "auto" and X.shape[0] > X.shape[1])
    Xy = Xc.T @ yc if gram else None
    selection = lasso_path(Xc, yc, alphas=[alpha], precompute=precompute, Xy=Xy)[1][:, -1]
    masked = Xc.copy(order="F")
    masked[:, selection == 0] = 0
    coef = lasso_path(masked, yc, alphas=[alpha * theta], precompute=precompute, Xy=Xy)[1][:, -1]
    return coef, y_mean - X_mean @ coef
