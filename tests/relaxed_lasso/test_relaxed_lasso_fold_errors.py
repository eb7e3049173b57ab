"""Held-out errors of one fold against the mean of the squared path residues."""
import numpy as np
import pytest

from quelm_free import _alpha_grid, _engine, _relasso_path_residues
from quelm_free.relaxed_lasso.path import _relasso_fold_errors


# grids of 3, 9 and 30 penalties give segments whose scored cells fill whole
# groups of eight, part of one, and several with a remainder
@pytest.mark.parametrize("n_alphas", [3, 9, 30])
def test_fold_errors_are_mean_squared_residues(problem, n_alphas):
    X, y = problem
    X_tr, y_tr, X_te, y_te = X[12:].copy(), y[12:].copy(), X[:12].copy(), y[:12].copy()
    grid = _alpha_grid(X, y, n_alphas=n_alphas)
    alphas, errors, n_test, _, _ = _relasso_fold_errors(X_tr, y_tr, X_te, y_te, alphas=grid)
    _, _, _, residues = _relasso_path_residues(X_tr, y_tr, X_te, y_te, alphas=grid)
    expected = np.mean(residues ** 2, axis=1)
    assert n_test == 12
    assert np.array_equal(np.isnan(errors), np.isnan(expected))
    np.testing.assert_allclose(errors, expected, rtol=1e-12, atol=1e-14)


def centred_fold(n, p, n_test, seed):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, p))
    X[:, 1:] += 0.7 * X[:, :-1]
    y = X[:, 0] * 2 - X[:, 1] + rng.normal(size=n)
    n_train = n - n_test
    X -= X[:n_train].mean(0)
    y -= y[:n_train].mean()
    return np.asfortranarray(X[:n_train]), y[:n_train], np.asfortranarray(X[n_train:]), y[n_train:]


# a long fold, whose line cells are shared among threads, and a fold with as
# many columns as rows, whose many refit chains stop at the sweep limit
@pytest.mark.parametrize("n, p, n_test", [(3000, 6, 600), (22, 20, 2)])
def test_fold_errors_are_the_same_on_any_number_of_threads(n, p, n_test):
    X_tr, y_tr, X_te, y_te = centred_fold(n, p, n_test, seed=5)
    grid = np.sort(_alpha_grid(X_tr, y_tr, n_alphas=100))[::-1].tolist()
    use_gram = n - n_test > p
    runs = [_engine.relaxed_fold_errors(X_tr, y_tr, X_te, y_te, grid, use_gram, n_threads)
            for n_threads in (1, 3, 8, 0)]
    for errors, unconverged in runs[1:]:
        assert np.array_equal(errors, runs[0][0], equal_nan=True)
        assert unconverged == runs[0][1]


def test_folds_scored_together_equal_folds_scored_alone(problem):
    from sklearn.model_selection import KFold

    from quelm_free.relaxed_lasso.path import _relasso_folds_errors

    X, y = problem
    grid = _alpha_grid(X, y, n_alphas=30)
    splits = list(KFold(5).split(X))
    together = _relasso_folds_errors(X, y, splits, grid)
    for (train, test), joint in zip(splits, together):
        # the estimator scored its folds without copying them
        alone = _relasso_fold_errors(X[train], y[train], X[test], y[test], copy=False,
                                     alphas=grid)
        assert np.array_equal(joint[0], alone[0])
        assert np.array_equal(joint[1], alone[1], equal_nan=True)
        assert joint[2:] == alone[2:]


def test_folds_scored_together_are_the_same_on_any_number_of_threads():
    # folds of as many columns as rows: many refit chains of unequal cost,
    # pooled across folds; one long fold next to short ones; and paths and
    # chains of both variants enough for a thread to fit several in turns
    folds = ([centred_fold(22, 20, 2, seed=s) for s in range(6)] + [centred_fold(600, 20, 60, 7)]
             + [centred_fold(90, 20, 10, seed=20 + s) for s in range(4)])
    grid = np.sort(_alpha_grid(folds[0][0], folds[0][1], n_alphas=100))[::-1].tolist()
    arrays = [list(part) for part in zip(*folds)]
    use_gram = [fold[0].shape[0] > fold[0].shape[1] for fold in folds]
    runs = [_engine.relaxed_folds_errors(*arrays, grid, use_gram, n_threads)
            for n_threads in (1, 3, 8, 0)]
    singles = [_engine.relaxed_fold_errors(*fold, grid, gram, 1)
               for fold, gram in zip(folds, use_gram)]
    for errors, unconverged in runs:
        assert unconverged == [single[1] for single in singles]
        for joint, single in zip(errors, singles):
            assert np.array_equal(joint, single[0], equal_nan=True)


@pytest.mark.parametrize("change, message", [
    (lambda a: a[1].__setitem__(0, a[1][0][:-1]), "rows and targets"),
    (lambda a: a[2].__setitem__(0, a[2][0][:, :-1]), "rows and targets"),
    (lambda a: a[3].pop(), "one array of each kind"),
])
def test_folds_scored_together_refuse_mismatched_arrays(change, message):
    folds = [centred_fold(40, 4, 8, seed=s) for s in range(2)]
    arrays = [list(part) for part in zip(*folds)]
    change(arrays)
    with pytest.raises(ValueError, match=message):
        _engine.relaxed_folds_errors(*arrays, [1.0, 0.1, 0.01], [True, True])
