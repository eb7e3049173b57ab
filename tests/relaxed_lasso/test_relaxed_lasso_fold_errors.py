"""Held-out errors of one fold against the mean of the squared path residues."""
import warnings

import numpy as np
import pytest

from quelm_free import _alpha_grid, _engine, _relasso_path_residues
from quelm_free.relaxed_lasso.path import (_centre_fold, _least_squares_fold, _ordered_grid,
                                           _warn_unconverged)


def relasso_fold_errors(X_train, y_train, X_test, y_test, copy=True, alphas=None):
    """One fold scored on its own through the engine's single-fold call:
    ``(alphas, errors, n_test, mse_lm, sst)`` as each fold of
    `_relasso_folds_errors` returns them."""
    X_train, y_train, X_test, y_test, _ = _centre_fold(
        X_train, y_train, X_test, y_test, copy, True, False)
    grid = np.asarray(_ordered_grid(alphas), dtype=np.float64)
    if np.any(grid[:-1] == grid[1:]):
        raise np.linalg.LinAlgError("Singular matrix")
    use_gram = X_train.shape[0] > X_train.shape[1]
    errors, unconverged = _engine.relaxed_fold_errors(
        np.asfortranarray(X_train), y_train, np.asfortranarray(X_test), y_test, grid.tolist(),
        use_gram)
    _warn_unconverged(unconverged)
    mse_lm = _least_squares_fold(X_train, y_train, X_test, y_test)
    sst = np.sum((y_test - np.mean(y_test)) ** 2)
    return grid, errors, X_test.shape[0], mse_lm, sst


# grids of 3, 9 and 30 penalties give segments whose scored cells fill whole
# blocks (of 16 with AVX2, of 8 without), part of one, and several with a
# remainder
@pytest.mark.parametrize("n_alphas", [3, 9, 30])
def test_fold_errors_are_mean_squared_residues(problem, n_alphas):
    X, y = problem
    X_tr, y_tr, X_te, y_te = X[12:].copy(), y[12:].copy(), X[:12].copy(), y[:12].copy()
    grid = _alpha_grid(X, y, n_alphas=n_alphas)
    alphas, errors, n_test, _, _ = relasso_fold_errors(X_tr, y_tr, X_te, y_te, alphas=grid)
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


# The line cells are summed sixteen to a block in 256-bit vectors where the
# machine has AVX2, eight at a time in plain code otherwise; each cell's sums
# must be the same to the bit. A grid of 30 penalties gives every remainder
# of both block sizes; the long fold has several vector rows per cell.
@pytest.mark.parametrize("n, p, n_test, n_alphas", [(60, 5, 15, 30), (4000, 9, 900, 100)])
def test_fold_errors_are_the_same_with_and_without_the_wide_kernels(n, p, n_test, n_alphas):
    X_tr, y_tr, X_te, y_te = centred_fold(n, p, n_test, seed=7)
    grid = np.sort(_alpha_grid(X_tr, y_tr, n_alphas=n_alphas))[::-1].tolist()
    if not _engine.use_wide_vectors(False):
        pytest.skip("the machine has no AVX2: only the plain kernels run")
    try:
        plain = _engine.relaxed_fold_errors(X_tr, y_tr, X_te, y_te, grid, True, 1)
    finally:
        _engine.use_wide_vectors(True)
    wide = _engine.relaxed_fold_errors(X_tr, y_tr, X_te, y_te, grid, True, 1)
    assert np.isfinite(wide[0]).sum() > n_alphas
    assert np.array_equal(wide[0], plain[0], equal_nan=True)
    assert wide[1] == plain[1]


# The coordinate-descent sweeps run in a copy built for AVX2 where the machine
# has it: paths, refit chains and their errors must be the same to the bit as
# the plain copy's, in both variants (the folds of 22 rows and 20 columns run
# on the rows, the others on the Gram matrix, many fits to the sweep limit).
def test_sweeps_are_the_same_with_and_without_the_wide_kernels():
    folds = ([centred_fold(22, 20, 2, seed=s) for s in range(3)]
             + [centred_fold(90, 20, 10, seed=30 + s) for s in range(3)])
    grid = np.sort(_alpha_grid(folds[0][0], folds[0][1], n_alphas=100))[::-1].tolist()
    arrays = [list(part) for part in zip(*folds)]
    use_gram = [fold[0].shape[0] > fold[0].shape[1] for fold in folds]
    X, y = folds[3][0], folds[3][1]

    def run():
        joint = _engine.relaxed_folds_errors(*arrays, grid, use_gram, 2)
        single = _engine.lasso_path(X, y, grid, True, None, None, None, False)
        rows = _engine.lasso_path(X, y, grid, False, None, None, None, False)
        return joint, single, rows

    if not _engine.use_wide_vectors(False):
        pytest.skip("the machine has no AVX2: only the plain kernels run")
    try:
        plain = run()
    finally:
        _engine.use_wide_vectors(True)
    wide = run()
    (wide_errors, wide_unconverged), (plain_errors, plain_unconverged) = wide[0], plain[0]
    assert wide_unconverged == plain_unconverged and sum(plain_unconverged) > 0
    for got, expected in zip(wide_errors, plain_errors, strict=True):
        assert np.array_equal(got, expected, equal_nan=True)
    for got, expected in zip(wide[1:], plain[1:]):
        for a, b in zip(got, expected, strict=True):
            assert np.array_equal(np.asarray(a), np.asarray(b))


def test_folds_scored_together_equal_folds_scored_alone(problem):
    from sklearn.model_selection import KFold

    from quelm_free.relaxed_lasso.path import _relasso_folds_errors

    X, y = problem
    grid = _alpha_grid(X, y, n_alphas=30)
    splits = list(KFold(5).split(X))
    together = _relasso_folds_errors(X, y, splits, grid)
    for (train, test), joint in zip(splits, together):
        # the estimator scored its folds without copying them
        alone = relasso_fold_errors(X[train], y[train], X[test], y[test], copy=False,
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


def numpy_centred(X, y, train, test):
    from quelm_free.relaxed_lasso.path import _centre_fold

    return _centre_fold(X[train], y[train], X[test], y[test], False, True, False)[:4]


def assert_same_bits(got, expected):
    for a, b in zip(got, expected, strict=True):
        assert a.shape == b.shape and a.dtype == b.dtype
        assert a.tobytes() == b.tobytes()


# Column means summed row after row and the target's pairwise, as NumPy sums
# them: values spread over sixteen orders of magnitude make any other order
# show; a column of -0.0 shows where the sums start; one column is summed
# pairwise. Training folds of fewer than 8, up to 128 and more rows take the
# three branches of the pairwise sum.
@pytest.mark.parametrize("n, p, layout", [
    (6, 3, "C"), (40, 1, "F"), (130, 20, "F"), (1000, 1, "C"), (3001, 5, "F"), (3001, 0, "C"),
    (500, 4, "strided"),
])
def test_folds_centred_in_the_engine_equal_numpy_to_the_bit(n, p, layout):
    from sklearn.model_selection import KFold

    rng = np.random.default_rng(n + p)
    X = rng.normal(size=(n, 2 * p)) * 10.0 ** rng.integers(-8, 8, size=(n, 2 * p))
    y = rng.normal(size=(n, 2)) * 10.0 ** rng.integers(-8, 8, size=(n, 2))
    if layout == "strided":  # views that step over columns, and a target column
        X, y = X[:, ::2], y[:, 1]
    else:
        X, y = np.asarray(X[:, :p], order=layout), y[:, 0].copy()
    if p >= 3:
        X[:, 2] = -0.0
    splits = list(KFold(3, shuffle=True, random_state=0).split(X))
    # positions counted from the end index the same rows
    splits[1] = (splits[1][0] - n, splits[1][1])
    got = _engine.centre_folds(X, y, [a for a, _ in splits], [b for _, b in splits])
    for fold, (train, test) in zip(got, splits, strict=True):
        assert_same_bits(fold, numpy_centred(X, y, train, test))


def test_folds_centred_in_the_engine_are_the_same_on_any_number_of_threads():
    from sklearn.model_selection import KFold

    rng = np.random.default_rng(2)
    X, y = np.asfortranarray(rng.normal(size=(30000, 12))), rng.normal(size=30000)
    splits = list(KFold(5).split(X))
    runs = [_engine.centre_folds(X, y, [a for a, _ in splits], [b for _, b in splits], t)
            for t in (1, 3, 0)]
    for run in runs[1:]:
        for fold, first in zip(run, runs[0], strict=True):
            assert_same_bits(fold, first)


@pytest.mark.parametrize("train, test, error, message", [
    ([0, 1, 10], [2], IndexError, "index 10 is out of bounds"),
    ([0, 1], [-11], IndexError, "index -11 is out of bounds"),
    ([], [0, 1], ValueError, "no training rows"),
])
def test_folds_centred_in_the_engine_refuse_bad_positions(train, test, error, message):
    X, y = np.ones((10, 2)), np.ones(10)
    with pytest.raises(error, match=message):
        _engine.centre_folds(X, y, [np.array(train, dtype=np.int64)],
                             [np.array(test, dtype=np.int64)])


# what the engine does not take is centred by NumPy, with the same arrays
@pytest.mark.parametrize("case", ["float32 rows", "boolean masks", "empty training fold"])
def test_folds_the_engine_cannot_take_are_centred_by_numpy(case):
    from quelm_free.relaxed_lasso.path import _centred_folds

    rng = np.random.default_rng(4)
    X, y = rng.normal(size=(50, 3)), rng.normal(size=50)
    mask = np.arange(50) < 35
    splits = [(np.flatnonzero(mask), np.flatnonzero(~mask))]
    if case == "float32 rows":
        X = X.astype(np.float32)
    elif case == "boolean masks":
        splits = [(mask, ~mask)]
    else:
        splits = [(np.array([], dtype=np.int64), np.arange(50))]
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore")
        got = _centred_folds(X, y, splits)
        expected = [numpy_centred(X, y, train, test) for train, test in splits]
    for fold, want in zip(got, expected, strict=True):
        assert_same_bits(fold, want)


# Folds gathered by the engine from row positions: the scores of the centred
# arrays, to the bit, whatever the threads and however few training copies
# may be held at once (a budget of 1 byte lets one fold through at a time);
# folds of as many columns as rows run on the rows, the long one has test
# rows over several residue blocks, and positions counted from the end work.
@pytest.mark.parametrize("n_threads, budget", [(1, 0), (3, 1), (8, 1 << 30), (0, 200_000)])
def test_folds_gathered_in_the_engine_equal_the_centred_folds(n_threads, budget):
    from sklearn.model_selection import KFold

    rng = np.random.default_rng(9)
    X = rng.normal(size=(42000, 6)) * 10.0 ** rng.integers(-3, 3, size=6)
    y = X @ rng.normal(size=6) + rng.normal(size=42000)
    splits = [(a.astype(np.int64), b.astype(np.int64))
              for a, b in KFold(4, shuffle=True, random_state=0).split(X)]
    splits[1] = (splits[1][0] - len(X), splits[1][1])
    small = rng.choice(len(X), 24, replace=False).astype(np.int64)
    splits.append((small[:5], small[5:]))
    grid = np.sort(_alpha_grid(X, y, n_alphas=40))[::-1].tolist()
    use_gram = [len(train) > X.shape[1] for train, _ in splits]
    centred = _engine.centre_folds(X, y, [a for a, _ in splits], [b for _, b in splits])
    expected = _engine.relaxed_folds_errors(*[list(part) for part in zip(*centred)], grid,
                                            use_gram, 2)
    got = _engine.relaxed_folds_errors_at(X, y, [a for a, _ in splits], [b for _, b in splits],
                                          grid, use_gram, n_threads, budget)
    assert got[1] == expected[1]
    for a, b in zip(got[0], expected[0], strict=True):
        assert np.array_equal(a, b, equal_nan=True)


@pytest.mark.parametrize("train, test, error, message", [
    ([0, 1, 10], [2], IndexError, "index 10 is out of bounds"),
    ([0, 1], [-11], IndexError, "index -11 is out of bounds"),
    ([], [0, 1], ValueError, "no training rows"),
])
def test_folds_gathered_in_the_engine_refuse_bad_positions(train, test, error, message):
    X, y = np.ones((10, 2)), np.ones(10)
    with pytest.raises(error, match=message):
        _engine.relaxed_folds_errors_at(X, y, [np.array(train, dtype=np.int64)],
                                        [np.array(test, dtype=np.int64)], [1.0, 0.1], [True])


# The residues of a long test fold are held a block of rows at a time, each
# cell's sum carried from block to block: the errors are still the mean
# squared residues of every penalty pair.
def test_fold_errors_over_several_residue_blocks_are_mean_squared_residues():
    X_tr, y_tr, X_te, y_te = centred_fold(10300, 4, 9700, seed=3)
    grid = np.sort(_alpha_grid(X_tr, y_tr, n_alphas=12))[::-1]
    errors, _ = _engine.relaxed_fold_errors(X_tr, y_tr, X_te, y_te, grid.tolist(), True, 2)
    _, _, _, residues = _relasso_path_residues(X_tr, y_tr, np.ascontiguousarray(X_te), y_te,
                                               copy=True, alphas=grid)
    # _relasso_path_residues centres on the training means, which are zero here
    expected = np.mean(residues ** 2, axis=1)
    assert np.array_equal(np.isnan(errors), np.isnan(expected))
    np.testing.assert_allclose(errors, expected, rtol=1e-9, atol=1e-14)
