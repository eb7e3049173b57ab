"""Model dispatch: which model each case trains, its console lines, the
cross-validation wiring and the expected-time line."""
import numpy as np
import pytest

from quelm_free.training.fit import _fit_model
from quelm_free.training.estimate import _expected_minutes, _leaf_cost
from training_data import random_table


def dispatch(run, verboseCV=1, seCV=0.1, seEN=0.5, TS=False):
    return _fit_model(run.model, run.n, run.p, run.Y.to_numpy(), run.options, run.data, seCV,
                      seEN, TS, verboseCV)


def prepared(stages, n=60, p=3, constructor=None, **options):
    X, Y = random_table(n, p, seed=5)
    run = stages(**(constructor or {}))
    run.prepare(X, Y, **options)
    return run


def assert_root_leaf(run):
    model = run.model
    assert model.max_depth == 0 and model.keepRelasso_root is True
    assert model.root.left is None and model.root.right is None
    assert model.root.betas is model.betas_LM and len(model.betas_LM) == run.p + 1
    assert model.root.trunc_star == model.trunc


def test_requested_depth_zero_prints_its_notice_whatever_the_verbosity(stages, capsys):
    run = prepared(stages, constructor=dict(max_depth=0), CV="Pro")
    run.model.R2_CV_Avg = 0.7                     # left by an earlier training
    capsys.readouterr()
    assert dispatch(run, verboseCV=0) is None
    assert capsys.readouterr().out == ("Desired (or determined) max depth of 0: fitting just a "
                                       "Relaxed Lasso model.\n")
    assert_root_leaf(run)
    assert run.model.R2_CV_Avg is None


def test_too_few_rows_to_split(stages, capsys):
    run = prepared(stages, n=20, p=3, constructor=dict(min_samples_split=20), CV="standard",
                   n_folds=5, depth_list=[0, 1])
    capsys.readouterr()
    dispatch(run)
    assert capsys.readouterr().out.startswith(
        "Sample size of 20 does not exceed 20 required to split.\n"
        "   Fitting just a Relaxed Lasso model.\n")
    assert_root_leaf(run)


def test_one_row_more_than_the_split_size_grows_a_tree(stages, capsys):
    run = prepared(stages, n=21, p=3, constructor=dict(min_samples_split=20), CV="none")
    capsys.readouterr()
    dispatch(run)
    assert capsys.readouterr().out == ("Proceeding to train a Relaxed Lasso Tree with default "
                                       "max depth of 2.\n")
    assert run.model.max_depth == 2 and run.model.sorted_ix_dict.keys() == {0, 1, 2}


def test_too_few_rows_to_split_is_silent_without_verbosity(stages, capsys):
    run = prepared(stages, n=20, p=3, constructor=dict(min_samples_split=20))
    capsys.readouterr()
    dispatch(run, verboseCV=0)
    assert capsys.readouterr().out == ""
    assert_root_leaf(run)


@pytest.mark.parametrize("verboseCV, said", [
    (1, "n_folds = 1: no cross-validation runs; fitting a depth-0 model (just a Relaxed Lasso "
        "model).\n"),
    (0, ""),
])
def test_a_single_fold_trains_the_root_model_and_says_so(stages, capsys, verboseCV, said):
    run = prepared(stages, CV="standard", n_folds=1)
    capsys.readouterr()
    dispatch(run, verboseCV=verboseCV)
    assert capsys.readouterr().out == said
    assert_root_leaf(run)


NO_FOLDS = "n_folds = 0: no cross-validation runs.\n"
DEFAULT_DEPTH = "Proceeding to train a Relaxed Lasso Tree with default max depth of 2.\n"
REQUESTED_DEPTH = "Proceeding to train a Relaxed Lasso Tree with requested max depth of 1.\n"


@pytest.mark.parametrize("mode, max_depth, verboseCV, said, depth", [
    ("Pro", None, 1, NO_FOLDS + DEFAULT_DEPTH, 2),
    ("standard", None, 1, NO_FOLDS + DEFAULT_DEPTH, 2),
    ("standard", 1, 1, NO_FOLDS + REQUESTED_DEPTH, 1),
    ("none", None, 1, DEFAULT_DEPTH, 2),   # no cross-validation was asked for
    ("Pro", None, 0, "", 2),
], ids=["pro", "standard", "standard, depth 1", "none", "silent"])
def test_no_folds_grows_the_fixed_depth_and_says_so(stages, capsys, mode, max_depth, verboseCV,
                                                     said, depth):
    run = prepared(stages, constructor=dict(max_depth=max_depth), CV=mode, n_folds=0)
    capsys.readouterr()
    dispatch(run, verboseCV=verboseCV)
    assert capsys.readouterr().out == said
    assert run.model.max_depth == depth and run.model.R2_CV_Avg is None


def test_root_leaf_results_are_stored(stages):
    run = prepared(stages, constructor=dict(max_depth=0))
    dispatch(run, verboseCV=0)
    model, data = run.model, run.data
    fit = model._fit_relasso(run.n, run.p, run.options.trunc_list, data.dataset_noNAs,
                             data.X_noNAs_LM_scaled, data.X_noNAs_LM, run.Y.to_numpy(),
                             model.Ymin_root, model.Ymax_root, model.sigma_YL_root,
                             model.sigma_YH_root, np.zeros(run.options.T), data.scaler,
                             verboseCV=0)
    np.testing.assert_allclose(model.betas_LM, fit[0])
    np.testing.assert_allclose(model.Y_hat_LM, fit[3])
    assert model.SSE_LM == pytest.approx(fit[2])
    assert (model.YLB_root, model.YUB_root, model.trunc) == pytest.approx(fit[6:9])


class FakeCV:
    """Stands in for a cross-validation driver: records its call, returns a
    depth and writes the given results."""

    def __init__(self, model, depth, **results):
        self.model, self.depth, self.results, self.calls = model, depth, results, []

    def __call__(self, dataset, **kwargs):
        self.calls.append((dataset, kwargs))
        for name, value in self.results.items():
            setattr(self.model, name, value)
        return self.depth


def test_progressive_choice_of_depth_zero(stages, capsys):
    run = prepared(stages, n=200, p=3, CV="Pro", depth_list=[0, 1, 2])
    model = run.model
    results = np.array([[0.5, 0.4, 0.3], [0.55, 0.45, np.nan], [0.6, np.nan, np.nan]])
    model._ProCV = FakeCV(model, 0, CV_tot_minutes=0.5, ProCV_R2_results=results,
                          R2_CV_Avg=0.55)
    capsys.readouterr()
    dispatch(run, seCV=0.3)
    dataset, kwargs = model._ProCV.calls[0]
    assert dataset is run.data.dataset
    assert kwargs == dict(trunc_list=run.options.trunc_list, depth_list=[0, 1, 2], seCV=0.3,
                          TS=False, verbose=1)
    minutes = _expected_minutes(200, 3, [0, 1, 2], [3, 2, 1], 3, 1, _leaf_cost(200, 3), 0.5, 0)
    out = capsys.readouterr().out.split("\n")
    assert out[:4] == [
        "Max depth chosen by progressive cross-validation: 0.",
        "Proceeding to train a Relaxed Lasso Tree with CV-optimized max depth of 0.",
        "Expected time to completion: ~" + model._get_smart_time(minutes * 60, rnd=None),
        "(Fitting just a Relaxed Lasso model).",
    ]
    assert_root_leaf(run)
    assert model.R2_CV_Avg == 0.55


def test_standard_choice_counts_every_fold(stages, capsys):
    run = prepared(stages, n=200, p=3, CV="standard", n_folds=4, depth_list=[0, 1])
    model = run.model
    model._CV = FakeCV(model, 0, CV_tot_minutes=2.0, regCV_R2_results=np.full((4, 2), 0.5),
                       R2_CV_Avg=0.5)
    capsys.readouterr()
    dispatch(run, verboseCV=1)
    assert model._CV.calls[0][1]["n_folds"] == 4
    minutes = _expected_minutes(200, 3, [0, 1], [4, 4], 4, 1, _leaf_cost(200, 3), 2.0, 0)
    out = capsys.readouterr().out.split("\n")
    assert out[0] == "Max depth chosen by cross-validation: 0."
    assert out[2] == "Expected time to completion: ~" + model._get_smart_time(minutes * 60,
                                                                               rnd=None)


def test_progressive_handover_to_standard_counts_its_folds(stages, capsys):
    run = prepared(stages, n=200, p=3, CV="Pro", depth_list=[0, 1])
    model = run.model
    model._ProCV = FakeCV(model, 0, CV_tot_minutes=1.0, regCV_R2_results=np.full((2, 2), 0.4),
                          R2_CV_Avg=0.4)
    capsys.readouterr()
    dispatch(run)
    minutes = _expected_minutes(200, 3, [0, 1], [2, 2], 2, 1, _leaf_cost(200, 3), 1.0, 0)
    assert ("Expected time to completion: ~" + model._get_smart_time(minutes * 60, rnd=None)
            in capsys.readouterr().out.split("\n"))


def test_no_estimate_without_cross_validation_results(stages, capsys):
    run = prepared(stages, n=200, p=3, CV="Pro", depth_list=[0, 1])
    model = run.model
    model._ProCV = FakeCV(model, 0)          # a single candidate: nothing recorded
    capsys.readouterr()
    dispatch(run)
    out = capsys.readouterr().out
    assert "Proceeding to train a Relaxed Lasso Tree with CV-optimized max depth of 0.\n" in out
    assert "Expected time" not in out
    assert model.R2_CV_Avg is None


def test_cross_validation_lines_need_verbosity(stages, capsys):
    run = prepared(stages, n=200, p=3, CV="Pro", depth_list=[0, 1])
    run.model._ProCV = FakeCV(run.model, 0, CV_tot_minutes=1.0,
                              ProCV_R2_results=np.full((2, 2), 0.5))
    capsys.readouterr()
    dispatch(run, verboseCV=0)
    assert capsys.readouterr().out == ""
    assert_root_leaf(run)


def test_time_series_elastic_net_uses_forward_folds(stages, capsys, monkeypatch):
    monkeypatch.setattr("statsmodels.tsa.stattools.adfuller", lambda y: (0, 0.01))
    monkeypatch.setattr("statsmodels.tsa.stattools.kpss", lambda y: (0, 0.5))
    run = prepared(stages, n=8, p=10, TS=True)
    capsys.readouterr()
    dispatch(run, TS=True)
    out = capsys.readouterr().out.split("\n")
    assert out[1].startswith("   ℹ️ L1 ratio chosen by 5-fold cv: ")
    assert run.model.ElasticNet is True and run.model.max_depth == 0


def test_column_constant_once_filled_keeps_root_coefficients_aligned(stages):
    """The least-squares road fits only the columns that vary once missing values
    are filled; the stored root coefficients must still have one slope per
    training column, so that the slope of column j sits at position j + 1."""
    X, Y = random_table(60, 3, seed=9)
    X["f1"] = 1.0
    X.loc[[2, 11, 30], "f1"] = np.nan
    run = stages(max_depth=0)
    run.prepare(X, Y)
    model = run.model

    def least_squares_road(n, p, trunc_list, dat, X_scaled, X_, Y_, *args, **kwargs):
        # The filled rows may come as a function that builds them.
        dat = dat() if callable(dat) else dat
        betas = model._calculate_betas(dat)[0]
        design = np.column_stack([np.ones(n), dat[:, model.root_nc_ix]])
        Y_hat = list(design @ betas)
        return (betas, None, float(np.sum((Y_ - Y_hat) ** 2)), Y_hat, np.flatnonzero(betas),
                np.flatnonzero(betas[1:]), -100.0, 100.0, 3, False)

    model._fit_relasso = least_squares_road
    dispatch(run, verboseCV=0)
    np.testing.assert_array_equal(model.root_nc_ix, [0, 2])
    design = np.column_stack([np.ones(60), X[["f0", "f2"]].to_numpy()])
    reference = np.linalg.lstsq(design, Y.to_numpy(), rcond=None)[0]
    assert model.betas_LM.shape == (4,) and model.betas_LM[2] == 0
    np.testing.assert_allclose(model.betas_LM[[0, 1, 3]], reference, rtol=1e-10)
    # The root model applied as prediction applies it: the root columns and the
    # slopes at their positions plus one.
    used = np.r_[0, model.root_nc_ix + 1]
    applied = np.column_stack([np.ones(60), run.data.X_noNAs_LM[:, model.root_nc_ix]]) \
        @ model.betas_LM[used]
    np.testing.assert_allclose(applied, model.Y_hat_LM, rtol=1e-12)
    assert model.root.keepRelasso is False and model.root.betas_orig is None
    assert model.root.p_true == 2
