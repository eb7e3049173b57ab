"""The two-penalty relaxed-lasso path and the held-out residues of one fold.

The lasso fits run in the engine: cyclic coordinate descent as scikit-learn's
`lasso_path` runs it (same objective, screening, tolerance and warm starts).
"""
import sys
import warnings

import numpy as np
from scipy import linalg
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model._base import _check_precomputed_gram_matrix
from sklearn.linear_model._coordinate_descent import _alpha_grid as _lasso_grid
from sklearn.utils import as_float_array, check_array

from quelm_free import _engine, runtime
from quelm_free.relaxed_lasso.grid import _check_copy_and_writeable, _checked_float64

_NOT_CONVERGED = ("Objective did not converge. You might want to increase the number of "
                  "iterations, check the scale of the features or consider increasing "
                  "regularisation.")


# Bytes of training rows factorised side by side at most: each factorisation
# works on its own copy of its fold's rows. On a large table all folds at
# once would add tens of megabytes at the fit's peak, for a step that runs
# beside the longer relaxed-lasso scoring of the same folds anyway.
_SIDE_BY_SIDE_LSTSQ_BYTES = 16 << 20

# Bytes of training rows the relaxed-lasso scoring of the folds gathers at
# once: a fold's copy lives only while its lasso problem is made, and on a
# large table the folds that start together would otherwise all hold one.
# The least-squares step holds a fold's rows of its own meanwhile, so on a
# large table one fold at a time is gathered (making its problem is short
# beside scoring it, which the folds still share).
_GATHERED_TRAINING_BYTES = 16 << 20


def _warn_unconverged(count):
    for _ in range(count):
        warnings.warn(_NOT_CONVERGED, ConvergenceWarning)


def _report_path(verbose, n_alphas):
    """The progress marks a lasso path prints with `verbose`."""
    if not verbose:
        return
    for i in range(n_alphas):
        if verbose > 1:
            print("Path: %03i out of %03i" % (i, n_alphas))
        else:
            sys.stderr.write(".")


def _lasso_design(X, precompute, Xy):
    """How the lasso fits see the data: ``(use_gram, gram, xy)``.

    `precompute` resolves as in scikit-learn: "auto" uses the Gram matrix when
    there are more rows than columns; an array is taken as the Gram matrix.
    A given `Xy` is used only with a Gram matrix.
    """
    n_samples, n_features = X.shape
    gram = None
    if isinstance(precompute, str) and precompute == "auto":
        use_gram = n_samples > n_features
    elif hasattr(precompute, "__array__"):
        gram = check_array(precompute, dtype=np.float64, order="F")
        _check_precomputed_gram_matrix(X, gram, np.zeros(n_features), np.ones(n_features))
        use_gram = True
    elif precompute is True or precompute is False:
        use_gram = precompute
    else:
        raise ValueError("Precompute should be one of True, False, 'auto' or array-like. "
                         "Got %r" % precompute)
    xy = None
    if use_gram and Xy is not None:
        xy = _checked_float64(Xy, ensure_2d=False).ravel()
    return use_gram, gram, xy


def _ordered_grid(alphas):
    """A given grid largest first (a single penalty is kept as given)."""
    return np.sort(alphas)[::-1] if len(alphas) > 1 else alphas


def relasso_path(X, y, eps=0.001, alpha_min=0, theta_min=1, precompute="auto", Xy=None,
                 copy_X=True, coef_init=None, verbose=False, return_n_iter=False,
                 positive=False, return_path=True, n_alphas=100, alphas=None):
    """Relaxed-lasso coefficients for every pair of selection and refit penalties.

    One lasso path runs on the grid; between consecutive grid penalties each
    coefficient follows the straight line through its two path points.  For
    the selection penalty ``alphas[i]`` the lines of segment ``i`` are extended
    to every smaller grid penalty, unless a line crosses zero above
    ``alpha_min * theta_min``: then, from the crossing's grid penalty downward,
    the coefficients come from lasso refits on the columns the selection kept
    (a refit runs while the penalty is at least a tenth of the largest one,
    below that the latest refit is reused).  No intercept is fitted.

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
    X = check_array(X, dtype=np.float64, order="F", copy=False)
    y = check_array(y, dtype=np.float64, ensure_2d=False, copy=False)
    if y.ndim != 1:
        raise ValueError("y must be one-dimensional, got shape %r" % (y.shape,))
    alpha_reg_min_ = alpha_min * theta_min
    use_gram, gram, xy = _lasso_design(X, precompute, Xy)
    if alphas is None:
        if not n_alphas >= 1:
            raise ValueError("n_alphas must be at least 1, got %r" % (n_alphas,))
        alphas = _lasso_grid(X, y, Xy=xy, l1_ratio=1.0, fit_intercept=False, eps=eps,
                             n_alphas=n_alphas)
    else:
        alphas = _ordered_grid(alphas)
    start = None if coef_init is None else np.asarray(coef_init, dtype=np.float64).ravel()

    def run_path(grid):
        coefs, gaps, n_iter, converged = _engine.lasso_path(
            X, y, [float(a) for a in grid], use_gram, gram, xy, start, bool(positive))
        _report_path(verbose, len(grid))
        _warn_unconverged(len(converged) - int(np.count_nonzero(converged)))
        return coefs, gaps, n_iter

    coefs, dual_gaps, n_iter = run_path(alphas)
    selection_coefs = coefs
    if alphas[0] < alpha_min:
        alphas = np.insert(alphas, 0, alpha_min)
        coefs = np.insert(coefs, 0, 0.0, axis=-1)
        # The refits take their columns from a path that starts at alpha_min.
        selection_coefs = run_path(alphas)[0]
    nb_features, nb_alphas = coefs.shape

    if nb_alphas == 1:
        relasso_coefs = coefs.reshape(nb_features, 1, 1)
    else:
        grid = np.asarray(alphas, dtype=np.float64)
        if np.any(grid[:-1] == grid[1:]):
            # two equal penalties leave the line of their segment undetermined
            raise np.linalg.LinAlgError("Singular matrix")
        relasso_coefs, unconverged, chains = _engine.relaxed_path(
            X, y, grid.tolist(), coefs, selection_coefs, float(alpha_reg_min_), use_gram, gram,
            xy, start, bool(positive))
        for length in chains:
            _report_path(verbose, length)
        _warn_unconverged(unconverged)
        alpha_var_min = np.minimum(alpha_min, np.max(alphas))
        relasso_coefs = relasso_coefs[:, :, np.logical_not(grid[:-1] < alpha_var_min)]
        alphas = grid[grid >= alpha_reg_min_]

    if not return_path:
        relasso_coefs = relasso_coefs[:, -1, -1]
        alphas = np.asarray(alphas[-1:])
    if return_n_iter:
        return alphas, relasso_coefs, dual_gaps, n_iter
    return alphas, relasso_coefs, dual_gaps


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


def _least_squares_coef(X_train, y_train):
    """The minimum-norm least-squares solution on centred training rows, with
    singular values below ``max(n, p) * eps`` of the largest one cut off (as
    scikit-learn's `LinearRegression` computes it)."""
    cond = max(X_train.shape) * np.finfo(np.float64).eps
    return linalg.lstsq(X_train, y_train, cond=cond)[0]


def _least_squares_fold(X_train, y_train, X_test, y_test, coef=None):
    """Held-out mean squared error of ordinary least squares on centred fold arrays.

    On rows centred on the training means the intercept cancels. `coef`, when
    given, is the fold's `_least_squares_coef` computed beforehand.
    """
    if coef is None:
        coef = _least_squares_coef(X_train, y_train)
    return np.mean((y_test - X_test @ coef) ** 2)


def _solvable_in_engine(X_train, y_train):
    """Whether a fold's least squares can go to the engine's ``gelsd``: a tall,
    finite float64 fold (anything else takes SciPy's `lstsq`, which raises
    on what it refuses)."""
    m, n = X_train.shape
    return (m >= n >= 1 and X_train.dtype == np.float64 and y_train.dtype == np.float64
            and y_train.shape == (m,) and np.isfinite(X_train).all()
            and np.isfinite(y_train).all())


def _engine_coefs(centred, folds, n_threads, overwrite=False):
    """`_least_squares_coef` of the listed folds that the engine can solve,
    by fold: LAPACK's ``gelsd`` called as SciPy's `lstsq` calls it, outside
    the interpreter lock. A fold LAPACK fails on is left out (SciPy's call
    then raises for it as usual). With `overwrite`, the column-major
    training rows are factorised in place instead of copied."""
    folds = [f for f in folds if _solvable_in_engine(centred[f][0], centred[f][1])]
    if not folds:
        return {}
    solutions, infos = _engine.lapack_least_squares(
        [centred[f][0] if centred[f][0].flags.f_contiguous
         else (np.asfortranarray if overwrite else np.ascontiguousarray)(centred[f][0])
         for f in folds],
        [np.ascontiguousarray(centred[f][1]) for f in folds], n_threads, overwrite)
    return {f: x for f, x, info in zip(folds, solutions, infos) if info == 0}


def _least_squares_baselines(centred, recentre=None):
    """``(mse_lm, sst)`` of every centred fold, in fold order.

    The factorisations run in the engine, side by side (as many as
    `_SIDE_BY_SIDE_LSTSQ_BYTES` of rows allow), each as `_least_squares_fold`
    would run it, so the results are the same to the bit.

    `recentre(f)`, when given, makes fold ``f``'s arrays afresh: the engine
    then factorises the training rows of `centred` in place (they are read
    again only for a fold LAPACK fails on, which takes fresh ones).
    """
    overwrite = recentre is not None
    largest = max((fold[0].nbytes for fold in centred), default=0)
    together = 0 if largest * len(centred) <= _SIDE_BY_SIDE_LSTSQ_BYTES else max(
        1, _SIDE_BY_SIDE_LSTSQ_BYTES // largest)
    coefs = _engine_coefs(centred, range(len(centred)), together, overwrite)
    return [(_least_squares_fold(*(fold if f in coefs or not overwrite else recentre(f)),
                                 coef=coefs.get(f)),
             np.sum((fold[3] - np.mean(fold[3])) ** 2)) for f, fold in enumerate(centred)]


def _engine_positions(X, y, splits):
    """``(X, y, positions)``, with `positions` the ``(train, test)`` int64 row
    positions of every fold when the engine gathers and centres the folds
    itself: float64 arrays split by integer positions, every fold with
    training rows; None in place of `positions` otherwise."""
    X, y = np.asarray(X), np.asarray(y)
    positions = [(np.asarray(train), np.asarray(test)) for train, test in splits]
    if (X.ndim == 2 and X.dtype == np.float64 and y.ndim == 1 and y.dtype == np.float64
            and len(y) == len(X)
            and all(a.ndim == 1 and a.dtype.kind == "i" for fold in positions for a in fold)
            and all(len(train) for train, _ in positions)):
        return X, y, [(train.astype(np.int64, copy=False), test.astype(np.int64, copy=False))
                      for train, test in positions]
    return X, y, None


def _centred_folds(X, y, splits):
    """``(X_train, y_train, X_test, y_test)`` of every fold, centred on its
    training means as `_centre_fold` centres them.

    Float64 arrays split by integer positions, every fold with training rows,
    are gathered and centred by the engine, the folds side by side; the arrays
    are NumPy's to the bit. Anything else is gathered and centred by NumPy.
    """
    X, y, positions = _engine_positions(X, y, splits)
    if positions is not None:
        return _engine.centre_folds(X, y, [train for train, _ in positions],
                                    [test for _, test in positions])
    return [_centre_fold(X[train], y[train], X[test], y[test], False, True, False)[:4]
            for train, test in splits]


def _baselines_by_groups(X, y, splits, p):
    """`_least_squares_baselines` of every fold, the folds centred a group at
    a time: as many as `_SIDE_BY_SIDE_LSTSQ_BYTES` of training rows allow
    (at least one), each group let go before the next is centred."""
    def baselines(group):
        # The group's training rows are this call's own: they are factorised in place.
        return _least_squares_baselines(_centred_folds(X, y, group),
                                        lambda f: _centred_folds(X, y, group[f:f + 1])[0])

    results, group, size = [], [], 0
    for train, test in splits:
        bytes_ = len(train) * p * 8
        if group and size + bytes_ > _SIDE_BY_SIDE_LSTSQ_BYTES:
            results += baselines(group)
            group, size = [], 0
        group.append((train, test))
        size += bytes_
    return results + baselines(group)


def _relasso_folds_errors(X, y, splits, alphas):
    """Held-out errors of every fold of `X` and `y`: the relaxed path's and least squares'.

    The folds are scored by one engine call that shares them among threads;
    the relaxed path's errors are the mean over the test rows of the squared
    `_relasso_path_residues`, accumulated per penalty pair so that the
    (penalties x test rows x penalties - 1) array is never formed. Where the
    engine can gather the folds from `X` and `y` itself, a fold's centred
    rows exist only while its tasks use them, and least squares centres the
    folds a group at a time.

    `splits` holds ``(train, test)`` row indices per fold; `alphas` is the
    grid every fold uses.  Returns one ``(alphas, errors, n_test, mse_lm, sst)``
    per fold, in fold order: ``errors[j, i]`` is NaN where ``j < i``; `mse_lm`
    is the held-out mean squared error of ordinary least squares with
    intercept and `sst` the test rows' sum of squares about their own mean.
    """
    grid = np.asarray(_ordered_grid(alphas), dtype=np.float64)
    if np.any(grid[:-1] == grid[1:]):
        raise np.linalg.LinAlgError("Singular matrix")
    X, y, positions = _engine_positions(X, y, splits)
    if positions is not None:
        p = X.shape[1]
        # The engine releases the GIL: its call runs on a worker thread while
        # this one scores least squares on the same folds.
        scoring = runtime.fold_threads().submit(
            _engine.relaxed_folds_errors_at, X, y, [train for train, _ in positions],
            [test for _, test in positions], grid.tolist(),
            [len(train) > p for train, _ in positions], 0, _GATHERED_TRAINING_BYTES)
        n_tests = [len(test) for _, test in positions]
        try:
            baselines = _baselines_by_groups(X, y, positions, p)
        finally:
            errors, unconverged = scoring.result()
    else:
        centred = _centred_folds(X, y, splits)
        scoring = runtime.fold_threads().submit(
            _engine.relaxed_folds_errors,
            [fold[0] for fold in centred], [fold[1] for fold in centred],
            [fold[2] for fold in centred], [fold[3] for fold in centred],
            grid.tolist(), [fold[0].shape[0] > fold[0].shape[1] for fold in centred])
        n_tests = [fold[2].shape[0] for fold in centred]
        try:
            baselines = _least_squares_baselines(centred)
        finally:
            errors, unconverged = scoring.result()
    results = []
    for fold_errors, count, n_test, (mse_lm, sst) in zip(errors, unconverged, n_tests, baselines):
        _warn_unconverged(count)
        results.append((grid, fold_errors, n_test, mse_lm, sst))
    return results


def _single_lasso(X, y, alpha, precompute, Xy, verbose):
    """Lasso fit at one penalty, from zero: ``(alphas, coefs, dual_gaps, n_iter)``.

    The results of scikit-learn's ``lasso_path(X, y, alphas=[alpha],
    precompute=precompute, Xy=Xy, return_n_iter=True)`` on dense `X`.
    """
    X = _checked_float64(X, order="F")
    y = np.asarray(y, dtype=np.float64)
    use_gram, gram, xy = _lasso_design(X, precompute, Xy)
    coefs, gaps, n_iter, converged = _engine.lasso_path(X, y, [float(alpha)], use_gram, gram, xy)
    _report_path(verbose, 1)
    _warn_unconverged(len(converged) - int(np.count_nonzero(converged)))
    return [alpha], coefs, gaps, n_iter
