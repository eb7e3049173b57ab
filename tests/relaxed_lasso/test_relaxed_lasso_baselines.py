"""Least-squares baselines of the folds: LAPACK through the engine, as SciPy calls it."""
import numpy as np
import pytest
from scipy import linalg

from quelm_free.relaxed_lasso import path
from quelm_free.relaxed_lasso.path import (_engine_coefs, _least_squares_baselines,
                                           _least_squares_fold, _solvable_in_engine)


# Folds are factorised all at once, or (when their rows pass the byte budget)
# one or two at a time: the same baselines either way, and the same as SciPy's
# with the BLAS threads as the caller left them.
@pytest.mark.parametrize("budget_in_folds", [None, 1, 2.5])
def test_baselines_equal_fold_by_fold_scores(centred_folds, monkeypatch, budget_in_folds):
    large, small = centred_folds(4000, 10, 4, 2), centred_folds(300, 5, 4, 2)
    if budget_in_folds is not None:
        monkeypatch.setattr(path, "_SIDE_BY_SIDE_LSTSQ_BYTES",
                            int(budget_in_folds * large[0][0].nbytes))
    for folds in (large, small):
        expected = [(_least_squares_fold(*fold), np.sum((fold[3] - np.mean(fold[3])) ** 2))
                    for fold in folds]
        assert _least_squares_baselines(folds) == expected


@pytest.mark.parametrize("m, n, kind", [
    (10, 10, "plain"), (50, 3, "plain"), (398, 10, "collinear"), (2000, 9, "constant"),
    (4000, 40, "collinear"), (14000, 40, "plain"), (12, 1, "plain"),
])
def test_engine_least_squares_equal_scipy_to_the_bit_on_any_thread_count(m, n, kind):
    rng = np.random.default_rng(m + n)
    X = rng.normal(size=(m, n))
    if kind == "collinear":
        X[:, 1] = 2 * X[:, 0]
    if kind == "constant":
        X[:, 0] = 0.0
    y = rng.normal(size=m)
    X, y = X - X.mean(axis=0), y - y.mean()
    expected = linalg.lstsq(X, y, cond=max(m, n) * np.finfo(np.float64).eps)[0]
    # Row-major and column-major matrices, as NumPy and the fold centring hold them.
    folds = [(X, y), (np.asfortranarray(X), y), (X, y)]
    for threads in (1, 0):
        got = _engine_coefs(folds, [0, 1, 2], threads)
        assert all(np.array_equal(got[f], expected) for f in range(3))


def test_folds_the_engine_cannot_solve_take_scipy_and_raise_as_it_does(centred_folds):
    folds = centred_folds(300, 5, 4, 2)
    X_train, y_train, X_test, y_test = folds[1]
    X_train = X_train.copy()
    X_train[3, 2] = np.nan
    folds[1] = (X_train, y_train, X_test, y_test)
    assert not _solvable_in_engine(X_train, y_train)
    assert set(_engine_coefs(folds, range(len(folds)), 1)) == {0, 2, 3}
    with pytest.raises(ValueError, match="infs or NaNs"):
        _least_squares_baselines(folds)


# Folds whose training rows are the caller's own are factorised in place: the
# same baselines; a fold LAPACK fails on takes fresh rows from `recentre`.
def test_baselines_factorised_in_place_equal_those_of_copies(centred_folds, monkeypatch):
    folds = centred_folds(4000, 10, 4, 2)
    expected = _least_squares_baselines(folds)
    def own_copies():  # column-major training rows, as the fold centring makes them
        return [(np.asfortranarray(fold[0]).copy(order="F"), *(a.copy() for a in fold[1:]))
                for fold in folds]

    own = own_copies()
    assert _least_squares_baselines(own, lambda f: folds[f]) == expected
    assert not np.array_equal(own[0][0], folds[0][0])  # overwritten by the factorisation

    solve = path._engine.lapack_least_squares

    def failing_first(matrices, rhs, n_threads, overwrite):
        solutions, infos = solve(matrices, rhs, n_threads, overwrite)
        return solutions, [1] + list(infos[1:])

    monkeypatch.setattr(path._engine, "lapack_least_squares", failing_first)
    own = own_copies()
    fresh = []
    assert _least_squares_baselines(own, lambda f: fresh.append(f) or folds[f]) == expected
    assert fresh == [0]


def test_engine_least_squares_overwrite_only_column_major_writeable_matrices():
    X = np.random.default_rng(0).normal(size=(30, 3))
    with pytest.raises(ValueError, match="column-major and writeable"):
        path._engine.lapack_least_squares([X], [np.ones(30)], 1, True)
