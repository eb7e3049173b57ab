"""The two-penalty relaxed-lasso path and the held-out residues of one fold."""
import numpy as np
from sklearn.linear_model import lasso_path
from sklearn.utils import as_float_array

from quelm_free.relaxed_lasso.grid import _check_copy_and_writeable


def _segment_lines(alphas, coefs):
    """Slope and value at 0 of the line through each pair of consecutive path points.

    ``coefs`` is (features, penalties); both results are (features, penalties - 1).
    """
    a0, a1 = alphas[:-1], alphas[1:]
    c0, c1 = coefs[:, :-1], coefs[:, 1:]
    det = a0 - a1
    slope = (c0 - c1) / det
    intercept = (a0 * c1 - a1 * c0) / det
    return slope, intercept


def _refit_limits(alphas, coefs, alpha_reg_min):
    """Per segment, the grid penalty from which downward refits replace the lines.

    A segment is marked when the line of some coefficient crosses zero strictly
    between 0 and the segment's selection penalty, above `alpha_reg_min`.  Its
    limit is the smallest grid penalty at or above the crossing; with several
    crossing coefficients the highest limit is kept, so that no coefficient's
    line is extended past its own zero.  Unmarked segments get NaN.
    """
    slope, intercept = _segment_lines(alphas, coefs)
    crosses = np.sign(coefs[:, :-1]) * np.sign(intercept) < 0
    with np.errstate(divide="ignore", invalid="ignore"):
        crossing = np.where(crosses, -intercept / slope, -np.inf)
    # A coefficient that is exactly zero at the segment's lower end crosses
    # there; computed through the line, the crossing would fall on either side
    # of that grid penalty by rounding.
    lower_end = np.broadcast_to(alphas[1:], crossing.shape)
    crossing = np.where(crosses & (coefs[:, 1:] == 0), lower_end, crossing)
    crossing[crossing <= alpha_reg_min] = -np.inf
    highest = crossing.max(axis=0) if crossing.size else np.full(len(alphas) - 1, -np.inf)
    limits = np.full(len(alphas) - 1, np.nan)
    ascending = alphas[::-1]
    for i in np.flatnonzero(np.isfinite(highest)):
        # smallest grid entry >= the crossing
        limits[i] = ascending[np.searchsorted(ascending, highest[i], side="left")]
    return limits


def _line_values(alphas, coefs, i, at):
    """Values at the penalties `at` of the straight lines of segment `i` (features x len(at)).

    Evaluated as linear interpolation from the segment's lower end, extended
    linearly beyond it, so that the lower end is reproduced exactly.
    """
    slope = (coefs[:, i] - coefs[:, i + 1]) / (alphas[i] - alphas[i + 1])
    return slope[:, np.newaxis] * (at - alphas[i + 1])[np.newaxis, :] + coefs[:, i + 1, np.newaxis]


def relasso_path(X, y, eps=0.001, alpha_min=0, theta_min=1, precompute="auto", Xy=None,
                 copy_X=True, coef_init=None, verbose=False, return_n_iter=False,
                 positive=False, return_path=True, n_alphas=100, alphas=None):
    """Relaxed-lasso coefficients for every pair of selection and refit penalties.

    One lasso path runs on the grid; between consecutive grid penalties each
    coefficient follows the straight line through its two path points.  For
    the selection penalty ``alphas[i]`` the lines of segment ``i`` are extended
    to every smaller grid penalty, unless a line crosses zero above
    ``alpha_min * theta_min``: then, from the crossing's grid penalty downward,
    the coefficients come from lasso refits on the columns the selection kept.

    Returns
    -------
    alphas : ndarray of shape (n_alphas,)
        The grid (``alpha_min`` prepended when every grid penalty is below it),
        without the penalties below ``alpha_min * theta_min``.
    coefs : ndarray of shape (n_features, n_alphas, n_alphas - 1)
        Entry ``[k, j, i]`` is the coefficient of feature ``k`` refitted at
        ``alphas[j]`` on the selection of ``alphas[i]``; NaN where ``j < i``.
    dual_gaps : ndarray
        Dual gaps of the lasso path.
    n_iter : list of int
        Iteration counts of the lasso path, only when `return_n_iter` is true.
    """
    if not X.flags["F_CONTIGUOUS"]:
        X = np.asfortranarray(X)
    alpha_reg_min_ = alpha_min * theta_min

    def path(data, grid, with_n_iter=False):
        return lasso_path(data, y, eps=eps, n_alphas=n_alphas, alphas=grid,
                          precompute=precompute, Xy=Xy, copy_X=copy_X, coef_init=coef_init,
                          verbose=verbose, return_n_iter=with_n_iter, positive=positive)

    first = path(X, alphas, bool(return_n_iter))
    alphas, coefs, dual_gaps = first[:3]
    n_iter = first[3] if return_n_iter else None
    selection_coefs = coefs
    if alphas[0] < alpha_min:
        alphas = np.insert(alphas, 0, alpha_min)
        coefs = np.insert(coefs, 0, 0.0, axis=-1)
        # The selection of a refit is read from a path that starts at alpha_min.
        selection_coefs = path(X, alphas)[1]
    nb_features, nb_alphas = coefs.shape

    if nb_alphas == 1:
        relasso_coefs = coefs.reshape(nb_features, 1, 1)
    else:
        if np.any(alphas[:-1] == alphas[1:]):
            # two equal penalties leave the line of their segment undetermined
            raise np.linalg.LinAlgError("Singular matrix")
        relasso_coefs = _fill_relaxed(X, path, alphas, coefs, selection_coefs, alpha_reg_min_)
        alpha_var_min = np.minimum(alpha_min, np.max(alphas))
        relasso_coefs = relasso_coefs[:, :, np.logical_not(alphas[:-1] < alpha_var_min)]
        alphas = alphas[alphas >= alpha_reg_min_]

    if not return_path:
        relasso_coefs = relasso_coefs[:, -1, -1]
        alphas = np.asarray(alphas[-1:])
    if return_n_iter:
        return alphas, relasso_coefs, dual_gaps, n_iter
    return alphas, relasso_coefs, dual_gaps


def _refit_plan(alphas, m, alpha_reg_min):
    """Indices j >= m whose refit runs, and for every j >= m the refit it reads.

    The first refit of a segment always runs; later ones run while the penalty
    is at least a tenth of the largest one, or when it equals `alpha_reg_min`;
    otherwise the latest refit is reused.
    """
    min_alpha_recompute = alphas[0] * 0.1
    runs, source, latest = [], [], None
    for j in range(m, len(alphas)):
        if latest is None or alphas[j] >= min_alpha_recompute or alphas[j] == alpha_reg_min:
            latest = j
            runs.append(j)
        source.append(latest)
    return runs, source


def _fill_relaxed(X, path, alphas, coefs, selection_coefs, alpha_reg_min):
    """The (features, penalties, penalties - 1) coefficient array, NaN where j < i.

    A refit over ``alphas[0] .. alphas[j]`` on a column-masked matrix is the
    prefix of one warm-started path over the whole grid on that matrix, so
    every mask runs a single path (a chain), as deep as its segments need.
    """
    nb_features, nb_alphas = coefs.shape
    out = np.full((nb_features, nb_alphas, nb_alphas - 1), np.nan)
    limits = _refit_limits(alphas, coefs, alpha_reg_min)
    chains = {}
    plans = []
    for i in range(nb_alphas - 1):
        if np.isnan(limits[i]):
            out[:, i:, i] = _line_values(alphas, coefs, i, alphas[i:])
            continue
        m = i + int(np.count_nonzero(alphas[i:] > limits[i]))
        out[:, i:m, i] = _line_values(alphas, coefs, i, alphas[i:m])
        kept = selection_coefs[:, max(i - 1, 0):i + 1]
        mask = np.isclose(kept.T, np.zeros_like(kept.T)).all(axis=0)
        runs, source = _refit_plan(alphas, m, alpha_reg_min)
        key = mask.tobytes()
        depth = max(chains[key][1], runs[-1]) if key in chains else runs[-1]
        chains[key] = (mask, depth)
        plans.append((i, m, key, source))
    chain_coefs = {}
    for key, (mask, depth) in chains.items():
        masked = X.copy(order="F")
        masked[:, mask] = 0.0
        chain_coefs[key] = path(masked, alphas[:depth + 1])[1]
    for i, m, key, source in plans:
        out[:, m:, i] = chain_coefs[key][:, source]
    return out


def _centre_fold(X_train, y_train, X_test, y_test, copy, fit_intercept, normalize):
    """Copy-check and centre (and with `normalize` scale) one fold's arrays.

    Returns the four arrays and the column norms used for scaling (None when
    `normalize` is false).
    """
    X_train = _check_copy_and_writeable(X_train, copy)
    y_train = _check_copy_and_writeable(y_train, copy)
    X_test = _check_copy_and_writeable(X_test, copy)
    y_test = _check_copy_and_writeable(y_test, copy)
    if fit_intercept:
        X_mean = X_train.mean(axis=0)
        X_train -= X_mean
        X_test -= X_mean
        y_mean = y_train.mean(axis=0)
        y_train = as_float_array(y_train, copy=False)
        y_train -= y_mean
        y_test = as_float_array(y_test, copy=False)
        y_test -= y_mean
    norms = None
    if normalize:
        norms = np.sqrt(np.sum(X_train ** 2, axis=0))
        nonzeros = np.flatnonzero(norms)
        X_train[:, nonzeros] /= norms[nonzeros]
    return X_train, y_train, X_test, y_test, norms


def _rescale_coefs(coefs, norms):
    """Bring coefficients fitted on unit-norm columns back to the raw columns."""
    if norms is not None:
        nonzeros = np.flatnonzero(norms)
        coefs[nonzeros] /= norms[nonzeros].reshape((-1,) + (1,) * (coefs.ndim - 1))


def _relasso_path_residues(X_train, y_train, X_test, y_test, copy=True, verbose=False,
                           max_iter=1000, fit_intercept=True, normalize=False, eps=0.001,
                           n_alphas=100, alphas=None):
    """Held-out residues of the relaxed-lasso path fitted on one fold's training rows.

    Returns ``(alphas, coefs, dual_gaps, residues)`` where ``residues[j, k, i]``
    is the prediction for test row ``k`` of the model refitted at ``alphas[j]``
    on the selection of ``alphas[i]``, minus the observed value (NaN where
    ``j < i``).  `max_iter` is accepted for compatibility and not used.
    """
    X_train, y_train, X_test, y_test, norms = _centre_fold(
        X_train, y_train, X_test, y_test, copy, fit_intercept, normalize)
    alphas, coefs, dual_gaps = relasso_path(
        X_train, y_train, copy_X=False, verbose=max(0, verbose - 1), eps=eps, alphas=alphas,
        n_alphas=n_alphas)
    _rescale_coefs(coefs, norms)
    nb_alphas = len(alphas)
    y_obs = np.lib.stride_tricks.as_strided(
        y_test, shape=(nb_alphas, y_test.shape[0], nb_alphas - 1),
        strides=(0, y_test.strides[0], 0))
    n_test = X_test.shape[0]
    flat = coefs.reshape(X_test.shape[1], nb_alphas * (nb_alphas - 1))
    predictions = X_test.dot(flat).reshape(n_test, nb_alphas, nb_alphas - 1).swapaxes(0, 1)
    residues = predictions - y_obs
    return alphas, coefs, dual_gaps, residues


def _relasso_fold_errors(X_train, y_train, X_test, y_test, copy=True, verbose=False,
                         n_alphas=100, alphas=None):
    """Mean squared held-out residue of every penalty pair of one fold.

    The same quantity as the mean of squared `_relasso_path_residues` over the
    test rows, computed one selection index at a time so that the
    (penalties x test rows x penalties - 1) array is never held in memory.

    Returns ``(alphas, errors, n_test)`` with ``errors[j, i]`` NaN where ``j < i``.
    """
    X_train, y_train, X_test, y_test, _ = _centre_fold(
        X_train, y_train, X_test, y_test, copy, True, False)
    alphas, coefs, _ = relasso_path(
        X_train, y_train, copy_X=False, verbose=max(0, verbose - 1), alphas=alphas,
        n_alphas=n_alphas)
    nb_alphas = len(alphas)
    errors = np.full((nb_alphas, nb_alphas - 1), np.nan)
    for i in range(nb_alphas - 1):
        residues = X_test.dot(coefs[:, i:, i]) - y_test[:, np.newaxis]
        errors[i:, i] = np.mean(residues ** 2, axis=0)
    return alphas, errors, X_test.shape[0]
