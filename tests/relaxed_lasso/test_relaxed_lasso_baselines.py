"""Least-squares baselines of the folds, narrow folds under one BLAS limit."""
import numpy as np
from threadpoolctl import threadpool_info

from quelm_free.relaxed_lasso.path import (_least_squares_baselines, _least_squares_fold,
                                           _one_blas_thread)


def _folds(n_rows, p, k=4, seed=2):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n_rows, p))
    y = X @ rng.normal(size=p) + rng.normal(size=n_rows)
    folds = []
    for test in np.array_split(np.arange(n_rows), k):
        train = np.setdiff1d(np.arange(n_rows), test)
        mean_x, mean_y = X[train].mean(axis=0), y[train].mean()
        folds.append((X[train] - mean_x, y[train] - mean_y, X[test] - mean_x, y[test] - mean_y))
    return folds


def test_baselines_equal_fold_by_fold_scores_and_restore_the_blas_threads():
    before = [(lib["filepath"], lib["num_threads"]) for lib in threadpool_info()]
    for folds in (_folds(4000, 10), _folds(300, 5)):  # narrow folds, then small ones
        expected = [(_least_squares_fold(*fold), np.sum((fold[3] - np.mean(fold[3])) ** 2))
                    for fold in folds]
        assert _least_squares_baselines(folds) == expected
    assert _one_blas_thread(_folds(4000, 10)[0][0]) and not _one_blas_thread(_folds(300, 5)[0][0])
    assert [(lib["filepath"], lib["num_threads"]) for lib in threadpool_info()] == before
