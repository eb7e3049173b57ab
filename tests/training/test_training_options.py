"""Training options: mode, folds, candidate depths, feasibility errors,
stationarity tests, truncation candidates and root statistics."""
import warnings

import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM
import quelm_free.training.options as options_module
from quelm_free.training.options import _auto_depth_list
from training_data import random_table

HEADER = "⚙️ Training model...\n  - Number of samples: {n}\n  - Number of features: {p}\n"


@pytest.mark.parametrize("mode, expected", [("PRO", "pro"), ("Standard", "standard"),
                                            ("NONE", "none")])
def test_mode_in_any_letter_case(stages, mode, expected):
    X, Y = random_table(100, 3)
    assert stages().settle(X, Y, CV=mode).CV == expected


@pytest.mark.parametrize("mode", ["kfold", "", 5, None])
def test_unknown_mode_stops_before_the_header(stages, capsys, mode):
    X, Y = random_table(40, 3)
    run = stages()
    with pytest.raises(ValueError) as err:
        run.settle(X, Y, CV=mode)
    assert str(err.value) == "CV must be one of {Pro, standard, none}"
    assert capsys.readouterr().out == ""


def test_constant_columns_are_refused_with_their_positions(stages):
    X, Y = random_table(20, 5)
    X["f1"] = 7.0
    X["f3"] = -1.0
    with pytest.raises(ValueError) as err:
        stages().settle(X, Y)
    assert str(err.value) == ("Constant columns detected at index(es) [1 3]. "
                              "Please remove any constant column, as won't be predictive. "
                              "Constant columns by name: ['f1', 'f3'].")


@pytest.mark.parametrize("mixed", [True, False])
def test_constant_columns_of_a_mixed_table_are_those_of_its_object_matrix(mixed):
    n = 30
    rng = np.random.default_rng(1)
    X = pd.DataFrame({
        "f": rng.normal(size=n), "f_const": 2.5, "f_nan": [np.nan] + [1.0] * (n - 1),
        "i_const": np.full(n, 4, dtype=np.int64), "b": rng.random(n) < 0.5,
        "t": rng.choice(["u", "v"], size=n), "t_const": "w", "t_none": [None] * n,
    })
    if not mixed:
        X = X.astype(object)  # one dtype: the matrix is compared as it is
    by_matrix = np.asarray(QUELM()._non_constant_cols(X.to_numpy()))
    assert by_matrix.tolist() == [0, 2, 4, 5]
    with pytest.raises(ValueError, match=r"index\(es\) \[1 3 6 7\]\."):
        options_module._refuse_constant_columns(QUELM(), X, X.shape[1])


def test_a_column_with_a_missing_entry_is_never_constant(stages):
    X, Y = random_table(20, 2)
    X["f1"] = 7.0
    X.loc[4, "f1"] = np.nan
    stages().settle(X, Y)


@pytest.mark.parametrize(
    "n, p, missing, max_depth, mode, n_folds, expected",
    [
        (100, 10, 0, None, "Pro", "auto", 10),
        (250, 10, 0, None, "standard", "auto", 5),
        (249, 10, 0, None, "standard", "auto", 10),
        (260, 10, 200, None, "standard", "auto", 10),  # effective n 240 -> 24 per column
        (100, 3, 0, 3, "standard", "auto", 0),
        (100, 3, 0, None, "none", 7, 0),
        (8, 1, 0, None, "Pro", 20, 8),
        (30, 3, 0, None, "standard", 4, 4),
        # the automatic count of standard cross-validation keeps two held-out rows a fold
        (12, 3, 0, None, "standard", "auto", 6),
        (19, 3, 0, None, "standard", "auto", 9),
        (20, 3, 0, None, "standard", "auto", 10),
        (12, 3, 0, None, "Pro", "auto", 10),  # progressive folds follow the depths
    ],
)
def test_fold_count(stages, n, p, missing, max_depth, mode, n_folds, expected):
    X, Y = random_table(n, p)
    if missing:
        X.iloc[:missing // p, :] = np.nan
        X.iloc[missing // p:missing // p + missing % p, 0] = np.nan
    run = stages(max_depth=max_depth)
    assert run.settle(X, Y, CV=mode, n_folds=n_folds).n_folds == expected


def test_effective_sample_size_nets_out_missing_entries(stages):
    X, Y = random_table(100, 10)
    X.iloc[:5, :] = np.nan              # 50 missing entries
    settled = stages().settle(X, Y)
    assert settled.NAs == 50 and settled.effective_n == 95 and settled.n_by_p == 9.5
    np.testing.assert_array_equal(settled.NAs_by_feat, np.full(10, 5.0))


@pytest.mark.parametrize("n, p, expected", [(100, 3, [0, 1, 2, 3, 4]), (40, 3, [0, 1, 2, 3]),
                                            (30, 3, [0, 1, 2]), (10, 3, [0, 1]), (8, 3, [0]),
                                            (4, 3, [0])])
def test_automatic_depth_list(n, p, expected):
    assert _auto_depth_list(n, p) == expected


@pytest.mark.parametrize("mode", ["Pro", "standard", "none"])
def test_depth_list_of_zero_alone_means_one_leaf_model(stages, mode):
    X, Y = random_table(30, 3)
    run = stages()
    settled = run.settle(X, Y, CV=mode, depth_list=[0])
    assert settled.n_folds == 1 and run.model.max_depth == 0


def test_eight_rows_of_three_columns_get_a_single_leaf(stages):
    X, Y = random_table(8, 3)
    run = stages()
    settled = run.settle(X, Y)
    assert settled.depth_list == [0] and settled.n_folds == 1 and run.model.max_depth == 0


@pytest.mark.parametrize(
    "max_depth, options, message",
    [
        (None, dict(depth_list=[0, 1, 2, 3], n_folds=5, CV="standard"),
         "At least one depth value will not be used. Make sure "
         "np.floor(n / (2**np.max(depth_list))) > (p + 1). Here n = 30, p = 3 and the largest "
         "depth is 3: np.floor(30 / 2**3) = 3, not above 4."),
        (3, dict(CV="none"),
         "Desired max depth is too high relative to sample size. Make sure "
         "np.floor(n / (2**max_depth)) > (p + 1). Here n = 30, p = 3 and max_depth is 3: "
         "np.floor(30 / 2**3) = 3, not above 4."),
    ],
)
def test_depths_the_data_cannot_support_are_refused(stages, max_depth, options, message):
    X, Y = random_table(30, 3)
    with pytest.raises(ValueError) as err:
        stages(max_depth=max_depth).settle(X, Y, **options)
    assert str(err.value) == message


def test_feasible_requested_depth_goes_on(stages):
    X, Y = random_table(30, 3)
    assert stages(max_depth=2).settle(X, Y, CV="none").n_folds == 0


@pytest.mark.parametrize("bad, message",
                         [([], "depth_list must be"), ("deep", "depth_list must be")])
def test_unusable_depth_list_is_refused(stages, bad, message):
    X, Y = random_table(30, 3)
    with pytest.raises(ValueError, match=message):
        stages().settle(X, Y, depth_list=bad)


@pytest.mark.parametrize(
    "trunc_list, TS, candidates, notice",
    [
        ("auto", False, [3, -0.01, -0.02, -0.04, -0.07, -0.11, -0.16, -0.22, -0.29, -0.37, -0.5,
                         -1, -2], False),
        ("auto", True, [100, -0.01, -0.02, -0.04, -0.07, -0.11, -0.16, -0.22, -0.29, -0.37,
                        -0.5, -1, -2], False),
        (0.5, False, [0.5], True),
        (0.5, True, [0.5], True),
        ([3], False, [3], False),
        ([3, -1], False, [3, -1], False),
    ],
)
def test_truncation_candidates(stages, capsys, monkeypatch, trunc_list, TS, candidates, notice):
    monkeypatch.setattr("statsmodels.tsa.stattools.adfuller", lambda y: (0, 0.2))
    monkeypatch.setattr("statsmodels.tsa.stattools.kpss", lambda y: (0, 0.01))
    X, Y = random_table(60, 3)
    run = stages()
    settled = run.settle(X, Y, trunc_list=trunc_list, TS=TS)
    assert settled.trunc_list == candidates and settled.T == len(candidates)
    if len(candidates) > 1:
        np.testing.assert_array_equal(settled.SSE_vec, np.zeros(len(candidates)))
    else:
        assert settled.SSE_vec is None
    line = ("Supplied trunc_list value of 0.5 to be used both during tree building and final "
            "prediction.\n")
    assert (line in capsys.readouterr().out) is notice
    assert run.model.trunc_list == trunc_list
    if isinstance(trunc_list, list):
        assert run.model.trunc_list is not trunc_list


@pytest.mark.parametrize("bad", [[], "Auto"])
def test_unusable_truncation_candidates_are_refused(stages, bad):
    X, Y = random_table(30, 3)
    with pytest.raises(ValueError, match="trunc_list must"):
        stages().settle(X, Y, trunc_list=bad)


@pytest.mark.parametrize(
    "adf, kpss_p, not_stationary",
    [(0.2, 0.01, True), (0.2, 0.06, False), (0.05, 0.01, False), (0.06, 0.05, True),
     # A p-value the test could not compute rejects nothing: the ADF test's
     # unit root stands, and so does the KPSS test's stationarity.
     (np.nan, 0.01, True), (np.nan, 0.06, False), (0.2, np.nan, False), (0.01, np.nan, False)],
)
def test_stationarity_verdict(stages, capsys, monkeypatch, adf, kpss_p, not_stationary):
    seen = []
    monkeypatch.setattr("statsmodels.tsa.stattools.adfuller", lambda y: seen.append(y) or (0, adf))
    monkeypatch.setattr("statsmodels.tsa.stattools.kpss", lambda y: (0, kpss_p))
    X, Y = random_table(60, 3)
    run = stages(scaling="RobS")
    run.settle(X, Y, TS=True)
    out = capsys.readouterr().out
    assert "~ Time Series mode engaged (beta)\n" in out
    assert run.model.notStationary is not_stationary
    assert ("Series is NOT stationary. Extrapolation enabled.\n" in out) is not_stationary
    assert run.model.scaling == ("none" if not_stationary else "robs")
    assert run.model.trunc == (100 if not_stationary else 3)
    np.testing.assert_array_equal(np.asarray(seen[0]), Y.to_numpy())


def test_stationarity_tests_run_only_in_time_series_mode(stages, monkeypatch):
    def refuse(y):
        raise AssertionError("stationarity test outside time-series mode")

    monkeypatch.setattr("statsmodels.tsa.stattools.adfuller", refuse)
    X, Y = random_table(60, 3)
    run = stages()
    run.settle(X, Y)
    assert not hasattr(run.model, "notStationary")


def test_training_state_and_root_statistics(stages):
    X, Y = random_table(60, 3)
    run = stages()
    run.settle(X, Y, gamma="auto", truncGlobal="auto", y_LB=-5, y_UB=9, NA_method="Mean")
    model = run.model
    y = Y.to_numpy()
    below, above = y[y < np.median(y)], y[y >= np.median(y)]
    assert model.sigma_YL_root == pytest.approx(np.std(below, ddof=1))
    assert model.sigma_YH_root == pytest.approx(np.std(above, ddof=1))
    assert (model.Ymin_root, model.Ymax_root) == (y.min(), y.max())
    assert (model.YLB_root0, model.YUB_root0) == (y.min(), y.max())
    assert (model.YLB_root, model.YUB_root) == (y.min(), y.max())
    assert (model.n_root, model.p_root, model.row_indices) == (60, 3, list(range(60)))
    assert (model.gamma, model.truncGlobal, model.y_LB, model.y_UB) == (1, False, -5, 9)
    assert model.NA_method == "Mean" and model.TS is False and model.df_NAs is None
    assert model.ElasticNet is False and model.Lasso is False
    assert list(model.colnamesX) == ["f0", "f1", "f2"] and model.nameY == "target"
    assert model.n_folds == 4          # progressive: one fold per candidate depth [0..3]


def test_given_gamma_and_global_truncation_are_kept(stages):
    X, Y = random_table(60, 3)
    run = stages()
    run.settle(X, Y, gamma=0.1, truncGlobal=True)
    assert run.model.gamma == 0.1 and run.model.truncGlobal is True


@pytest.mark.parametrize("mode, n_folds, stored", [("standard", 4, 4), ("none", 4, "untouched")])
def test_fold_attribute_by_mode(stages, mode, n_folds, stored):
    X, Y = random_table(60, 3)
    run = stages()
    run.model.n_folds = "untouched"
    run.settle(X, Y, CV=mode, n_folds=n_folds)
    assert run.model.n_folds == stored


@pytest.mark.parametrize("p, given, expected", [(7, 6, 17), (7, 40, 40), (1, 6, 6)])
def test_min_samples_split_only_grows(stages, p, given, expected):
    X, Y = random_table(200, p)
    run = stages(min_samples_split=given)
    run.settle(X, Y)
    assert run.model.min_samples_split == expected


def test_nameless_target_is_called_y(stages):
    X, Y = random_table(30, 2)
    run = stages()
    run.settle(X, Y.rename(None))
    assert run.model.nameY == "y"


def test_a_single_numpy_number_is_every_leaf_candidate():
    # A NumPy scalar counts as one number in the tree's leaves as it does here.
    X, Y = random_table(80, 2)
    model = QUELM(max_depth=1)
    model.fit(X, Y, CV="none", trunc_list=np.float64(0.5), verboseCV=0)
    leaves = [model.root.left, model.root.right]
    assert [leaf.trunc_star for leaf in leaves] == [0.5, 0.5]
    assert type(model.trunc_list) is float and model.trunc_list == 0.5


def test_stationarity_pvalues_read_from_tuples_and_result_objects(monkeypatch):
    from inspect import signature
    from types import SimpleNamespace

    from statsmodels.tsa.stattools import adfuller, kpss

    from quelm_free.training.options import _run_test, _test_pvalue

    # A trending series: the p-values are the plain tuple's second entries
    # (asked for by name on the releases that also offer a result object).
    y = np.cumsum(np.random.default_rng(3).normal(size=80))
    for test in (adfuller, kpss):
        plain = {"result_object": False} if "result_object" in signature(test).parameters else {}
        assert _test_pvalue(_run_test(test, y)) == test(y, **plain)[1]
    # Later releases return a result object carrying the p-value by name.
    assert _test_pvalue(SimpleNamespace(pvalue=0.031, statistic=2.0)) == 0.031


@pytest.mark.parametrize("y", [[0.0, 2.0, 1.0, 1.0], [2.0, 0.0, 1.0, 1.0, 1.0, 1.0, 0.0, 2.0]])
def test_kpss_p_value_where_the_automatic_lag_count_is_undefined(y):
    # The automatic count divides by a long-run variance estimate that is 0
    # on these series; on series a hair away from them it is n - 1, and the
    # p-value is the one of n - 1 lags.
    from statsmodels.tools.sm_exceptions import InterpolationWarning
    from statsmodels.tsa import stattools

    from quelm_free.training.options import _kpss_pvalue, _run_test, _test_pvalue

    def kpss(series, **options):
        # as a result object where the release offers one (its tuple is deprecated)
        return _test_pvalue(_run_test(stattools.kpss, series, **options))

    y = np.asarray(y)
    nearby = y + np.r_[np.zeros(len(y) - 1), 1e-6]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.simplefilter("ignore", InterpolationWarning)
        got = _kpss_pvalue(stattools, y)
        assert got == kpss(y, nlags=len(y) - 1)
        assert got == pytest.approx(kpss(nearby), rel=1e-9)
        ordinary = np.array([1.0, 2.5, 2.9, 4.2, 3.1])
        assert _kpss_pvalue(stattools, ordinary) == kpss(ordinary)
