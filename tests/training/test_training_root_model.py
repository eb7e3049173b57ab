"""Depth-0 models: the root node's statistics, the root elastic net with its
one-standard-error choice, and root coefficients aligned with the columns."""
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from sklearn.linear_model import ElasticNet, ElasticNetCV
from sklearn.preprocessing import StandardScaler

from quelm_free import QUELM
from quelm_free.helpers import _p_value_text
from quelm_free.training.root_model import (L1_RATS, _align_root_betas, _fit_root_elastic_net,
                                            _one_se_choice)
from training_data import random_table


def root_of(y, betas, SSE_LM, X=None, scaling="robs", keepRelasso=True, y_LB=-np.inf,
            y_UB=np.inf):
    """Build the depth-0 node of a model whose root fit is given."""
    y = np.asarray(y, dtype=float)
    n = y.size
    X = np.column_stack([np.arange(n, dtype=float), np.arange(n, dtype=float) ** 2]) \
        if X is None else X
    model = QUELM(scaling=scaling)
    model.colnamesX = pd.Index([f"x{j}" for j in range(X.shape[1])])
    model.root_nc_ix = np.arange(X.shape[1])
    model.row_indices = list(range(n))
    model.betas_LM = np.asarray(betas, dtype=float)
    model.betas_LM_orig = model.betas_LM * 2
    model.SSE_LM = SSE_LM
    model.Y_hat_LM = np.full(n, y.mean())
    model.YLB_root, model.YUB_root = -10.0, 10.0
    model.y_LB, model.y_UB = y_LB, y_UB
    model.trunc = 3
    dataset = np.column_stack([X, y])
    scaler = StandardScaler().fit(X)
    Y_copy = pd.DataFrame({"y": y})
    model._generate_rootNode(Y_copy, n, dataset, dataset, scaler.transform(X), scaler,
                             keepRelasso)
    return model, model.root


def test_constant_target_without_slopes():
    _, node = root_of([2.0] * 6, [2.0, 0.0, 0.0], SSE_LM=0.0)
    assert node.R2 == "-" and node.p_true == 0 and node.Fpval == 1


def test_f_test_p_value_against_scipy():
    y = np.array([1.0, 3.0, 2.0, 5.0, 4.0, 6.0, 8.0, 7.0])
    SST = np.var(y) * 8
    _, node = root_of(y, [0.5, 1.2, 0.0], SSE_LM=4.0)
    F = ((SST - 4.0) / 1) / (4.0 / 6)
    expected = 1 - stats.f.cdf(F, 1, 6)
    assert node.p_true == 1
    assert node.R2 == pytest.approx((SST - 4.0) / SST)
    assert node.Fpval == pytest.approx(expected, rel=5e-4)
    assert node.Fpval == float(f"{expected:.3e}")      # four significant digits


@pytest.mark.parametrize(
    "y, betas, SSE_LM, R2, Fpval",
    [
        ([1.0, 2.0, 4.0], [0.0, 1.0, 1.0], 0.5, None, 0),            # no residual freedom
        ([1.0, 2.0, 4.0, 3.0, 6.0], [0.0, 1.0, 0.0], 100.0, 0, 1),   # worse than the mean
        ([1.0, 2.0, 4.0, 3.0, 6.0], [0.0, 1.0, 0.0], 0.0, 1.0, 0),   # exact fit
    ],
)
def test_degenerate_fits(y, betas, SSE_LM, R2, Fpval):
    _, node = root_of(y, betas, SSE_LM)
    if R2 is not None:
        assert node.R2 == R2
    assert node.Fpval == Fpval


@pytest.mark.parametrize("scaling, keep, has_orig", [("robs", True, True), ("none", True, False),
                                                     ("stds", False, False)])
def test_unscaled_coefficients_only_for_scaled_relaxed_lasso(scaling, keep, has_orig):
    model, node = root_of([1.0, 3.0, 2.0, 5.0, 4.0], [0.5, 1.0, 0.0], 2.0, scaling=scaling,
                          keepRelasso=keep)
    assert (node.betas_orig is model.betas_LM_orig) is has_orig
    assert has_orig or node.betas_orig is None
    assert node.X_node_scaled is not None and node.scaler is not None
    assert node.keepRelasso is keep


def test_root_node_fields():
    y = [1.0, 3.0, 2.0, 5.0, 4.0]
    model, node = root_of(y, [0.5, 1.0, 0.0], 2.0, y_LB=-3.0, y_UB=20.0)
    assert node.betas is model.betas_LM and node.Y_hat is model.Y_hat_LM
    assert (node.yLB, node.yUB) == (-3.0, 10.0)
    assert node.ybar == pytest.approx(3.0) and node.n == 5 and node.trunc_star == 3
    assert node.row_indices is model.row_indices and node.nc_ix is model.root_nc_ix
    assert node.topfeat == "x0" and node.topcor == pytest.approx(np.corrcoef(range(5), y)[0, 1])
    for field in ("split_type", "feature_index", "threshold", "left", "right", "SSE_red", "ds",
                  "d", "ymin", "ymax", "sigma_yL", "sigma_yH"):
        assert getattr(node, field) is None
    assert node.node_id == 1 and node.visited is False
    np.testing.assert_array_equal(node.X_node, np.column_stack([np.arange(5.0),
                                                                np.arange(5.0) ** 2]))


def test_default_caller_bounds_leave_the_root_band():
    _, node = root_of([1.0, 3.0, 2.0, 5.0, 4.0], [0.5, 1.0, 0.0], 2.0)
    assert (node.yLB, node.yUB) == (-10.0, 10.0)


def test_mixing_ratios():
    assert [repr(float(r)) for r in L1_RATS] == [
        "0.99", "0.96", "0.93", "0.9", "0.8500000000000001", "0.8", "0.75", "0.65", "0.55"]


def error_path(means, folds=4, spread=0.0):
    """An error array (ratio, penalty, fold) with the given fold means."""
    means = np.asarray(means, dtype=float)
    offsets = spread * np.array([-1.0, 1.0, -1.0, 1.0])[:folds]
    return means[:, :, None] + offsets


@pytest.mark.parametrize(
    "means, spread, seEN, expected",
    [
        # seEN 0: the first cell whose mean equals the smallest.
        ([[3.0, 2.0, 2.0]] + [[4.0, 4.0, 4.0]] * 8, 0.0, 0.0, (0, 1)),
        # Two penalties of the largest ratio lie within the threshold: the larger penalty wins,
        # although a smaller ratio has a lower error.
        ([[1.05, 1.04, 5.0]] + [[1.0, 5.0, 5.0]] + [[5.0] * 3] * 7, 0.2, 0.5, (0, 0)),
        # Nothing of the first ratios qualifies: the largest ratio that has a cell.
        ([[5.0] * 3] * 3 + [[5.0, 1.2, 1.0]] + [[5.0] * 3] * 5, 0.2, 3.0, (3, 1)),
        ([[5.0] * 3] * 3 + [[5.0, 1.2, 1.0]] + [[5.0] * 3] * 5, 0.2, 1.0, (3, 2)),
        # A negative multiplier leaves no cell within reach: the best cell stands.
        ([[5.0] * 3] * 3 + [[5.0, 1.2, 1.0]] + [[5.0] * 3] * 5, 0.2, -3.0, (3, 2)),
    ],
)
def test_one_standard_error_choice(means, spread, seEN, expected):
    alphas = np.tile(np.array([3.0, 2.0, 1.0]), (9, 1)) * np.arange(1, 10)[:, None]
    i, ratio, alpha = _one_se_choice(error_path(means, spread=spread), alphas, seEN)
    assert i == expected[0]
    assert ratio == L1_RATS[expected[0]] and alpha == alphas[expected]


def few_rows_model(stages, n=8, p=10, **options):
    X, Y = random_table(n, p, seed=3)
    run = stages()
    data = run.prepare(X, Y, **options)
    return run, data


def test_root_elastic_net_against_scikit_learn(stages, capsys):
    run, data = few_rows_model(stages)
    capsys.readouterr()
    model, options, Y = run.model, run.options, run.Y.to_numpy()
    _fit_root_elastic_net(model, run.n, run.p, Y, options, data, seEN=0.5, verboseCV=1)
    reference = ElasticNetCV(cv=5, l1_ratio=L1_RATS, max_iter=100000, tol=1e-7, eps=0.01,
                             random_state=123).fit(data.X_noNAs_LM_scaled, Y)
    _, ratio, alpha = _one_se_choice(reference.mse_path_, reference.alphas_, 0.5)
    refit = ElasticNet(l1_ratio=ratio, alpha=alpha, random_state=123).fit(
        data.X_noNAs_LM_scaled, Y)
    np.testing.assert_allclose(model.betas_LM, np.r_[refit.intercept_, refit.coef_], atol=1e-12)
    out = capsys.readouterr().out.split("\n")
    assert out[:4] == [
        "n ≤ p + 1: fitting just a cross-validated Elastic Net model",
        f"   ℹ️ L1 ratio chosen by 5-fold cv: {float(ratio)!r} (1 = pure Lasso)",
        f"   ℹ️ Penalty value alpha chosen by 5-fold cv: {round(float(alpha), 2)}",
        f"Fitting a depth-0 tree with truncation constant of {model.trunc}",
    ]
    assert model.ElasticNet is True and model.max_depth == 0 and model.keepRelasso_root is True
    Y_hat = np.column_stack([np.ones(run.n), data.X_noNAs_LM_scaled]) @ model.betas_LM
    np.testing.assert_allclose(model.Y_hat_LM, Y_hat)
    assert model.YLB_root == pytest.approx(model.Ymin_root - model.trunc * model.sigma_YL_root)
    assert model.YUB_root == pytest.approx(model.Ymax_root + model.trunc * model.sigma_YH_root)
    clipped = np.clip(Y_hat, model.YLB_root, model.YUB_root)
    assert model.SSE_LM == pytest.approx(np.sum((Y - clipped) ** 2))
    assert model.root.betas is model.betas_LM and model.root.keepRelasso is True
    expected_orig = np.r_[refit.intercept_ - np.sum(refit.coef_ * data.scaler.mean_
                                                    / data.scaler.scale_),
                          refit.coef_ / data.scaler.scale_]
    np.testing.assert_allclose(model.betas_LM_orig, expected_orig, atol=1e-10)


@pytest.mark.parametrize("n, p, folds", [(3, 10, 3), (2, 20, 2), (4, 40, 4), (5, 50, 5),
                                         (10, 100, 10), (11, 100, 5)])
def test_root_elastic_net_fold_count(stages, capsys, n, p, folds):
    run, data = few_rows_model(stages, n=n, p=p)
    capsys.readouterr()
    _fit_root_elastic_net(run.model, n, p, run.Y.to_numpy(), run.options, data, seEN=0.5,
                          verboseCV=0)
    lines = capsys.readouterr().out.split("\n")
    assert lines[1].startswith(f"   ℹ️ L1 ratio chosen by {folds}-fold cv: ")
    assert len(lines) == 4         # the truncation line needs verbosity


def test_root_elastic_net_band_global_range_and_caller_bounds(stages, capsys):
    run, data = few_rows_model(stages, truncGlobal=True, trunc_list=[3], y_LB=-0.5, y_UB=0.5)
    model = run.model
    Y = run.Y.to_numpy()
    _fit_root_elastic_net(model, run.n, run.p, Y, run.options, data, seEN=0.5, verboseCV=1)
    assert ("Fitting a depth-0 tree with truncation constant of 3 and truncation at root range."
            in capsys.readouterr().out)
    clipped = np.clip(np.clip(np.clip(model.Y_hat_LM, model.YLB_root, model.YUB_root),
                              model.YLB_root0, model.YUB_root0), -0.5, 0.5)
    assert model.SSE_LM == pytest.approx(np.sum((Y - clipped) ** 2))


def test_root_elastic_net_empty_band_falls_back_to_the_range(stages, capsys):
    run, data = few_rows_model(stages, trunc_list=[-100])
    model = run.model
    _fit_root_elastic_net(model, run.n, run.p, run.Y.to_numpy(), run.options, data, seEN=0.5,
                          verboseCV=1)
    assert "Fitting a depth-0 tree with truncation constant of -100\n" in capsys.readouterr().out
    assert model.trunc == 0
    assert (model.YLB_root, model.YUB_root) == (model.Ymin_root, model.Ymax_root)


def test_single_row_cannot_be_cross_validated(stages):
    X = pd.DataFrame({"a": [1.0], "b": [2.0]})
    with pytest.raises(ValueError):
        QUELM().fit(X, pd.Series([3.0]))


@pytest.mark.parametrize(
    "betas, nc_ix, expected",
    [
        ([1.0, 2.0, 3.0, 4.0], [0, 1, 2], [1.0, 2.0, 3.0, 4.0]),     # every column fitted
        ([1.0, 2.0, 4.0], [0, 2], [1.0, 2.0, 0.0, 4.0]),             # middle column left out
        ([5.0], [], [5.0, 0.0, 0.0, 0.0]),                            # mean only
    ],
)
def test_root_coefficients_follow_the_training_columns(betas, nc_ix, expected):
    np.testing.assert_array_equal(_align_root_betas(betas, 3, np.array(nc_ix, dtype=int)),
                                  expected)


@pytest.mark.parametrize("n, noise, seed, low, high", [
    (200, 0.05, 1, 0, 1e-307),      # a subnormal p-value, or 0 where SciPy underflows
    (100, 2.5, 0, 1e-15, 1e-11),    # where 1 - cdf has lost its fourth digit
])
def test_root_p_value_is_finite_and_the_one_the_printed_model_shows(capsys, n, noise, seed,
                                                                    low, high):
    rng = np.random.default_rng(seed)
    X = pd.DataFrame(rng.normal(size=(n, 3)), columns=["a", "b", "c"])
    y = X["a"] + 2 * X["b"] - X["c"] + noise * rng.normal(size=n)
    model = QUELM(max_depth=0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        model.fit(X, y)
        capsys.readouterr()
        model.print_model()
    shown = capsys.readouterr().out.split("p-value: ")[1].split(".\n")[0]
    assert np.isfinite(model.root.Fpval) and low <= model.root.Fpval < high
    assert shown == _p_value_text(model.root.Fpval)
    assert model.root.Fpval == 0 or model.root.Fpval == float(shown)
