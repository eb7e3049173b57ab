"""Closing report: in-sample R², training table, counts, report lines and the
overfitting check."""
import time
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

from quelm_free.training.fit import _fit_model
from quelm_free.training.report import _close_training, _print_overfitting_check
from training_data import random_table


def depth_zero(stages, n=40, p=3, drop_target=None):
    X, Y = random_table(n, p, seed=7)
    if drop_target is not None:
        Y.iloc[drop_target] = np.nan
    run = stages(max_depth=0)
    run.prepare(X, Y)
    _fit_model(run.model, run.n, run.p, run.Y.to_numpy(), run.options, run.data, 0.1, 0.5,
               False, 0)
    return run


def close(run, y_hat, verboseCV=1, CV="none", depth_list=(0,)):
    run.model.predict = lambda X, OOD_info=False: np.asarray(y_hat)
    _close_training(run.model, run.X, run.Y, run.n, time.time() - 0.004, verboseCV, CV,
                    list(depth_list))


def test_in_sample_report_without_cross_validation(stages, capsys):
    run = depth_zero(stages)
    y = run.Y.to_numpy()
    y_hat = y + np.linspace(-1, 1, y.size)
    capsys.readouterr()
    close(run, y_hat)
    r2 = 1 - np.sum((y - y_hat) ** 2) / (np.var(y) * y.size)
    assert run.model.modelR2 == pytest.approx(r2)
    mark = run.model._get_r2_emoji(r2)
    assert capsys.readouterr().out == (
        "✅ Training complete.\n"
        f"Proportion of variance (R²) explained by the model: {mark} {round(r2, 2)} "
        "(in-sample).\n"
        "Total time elapsed: 0.0 seconds.\n\n"
    )


@pytest.mark.parametrize("r2_text, target_offset", [("1.0", 0.0)])
def test_perfect_fit_prints_one_decimal(stages, capsys, r2_text, target_offset):
    run = depth_zero(stages)
    capsys.readouterr()
    close(run, run.Y.to_numpy() + target_offset)
    assert f"model: 🏆 {r2_text} (in-sample).\n" in capsys.readouterr().out


def test_failed_predictions_give_a_nan_r2(stages, capsys):
    run = depth_zero(stages)
    y_hat = run.Y.to_numpy().copy()
    y_hat[3] = np.nan
    capsys.readouterr()
    close(run, y_hat)
    assert np.isnan(run.model.modelR2)
    assert "model: 🚨❗ nan (in-sample).\n" in capsys.readouterr().out


def test_depth_zero_training_table_and_counts(stages):
    run = depth_zero(stages, drop_target=[4, 9])
    close(run, run.Y.to_numpy(), verboseCV=0)
    model = run.model
    table = model.df_Leaf_X_train_original_Y_Yhat
    assert list(table.columns) == ["Node_ID", "f0", "f1", "f2", "target", "target_hat"]
    assert list(table.index) == list(run.X.index) and 4 not in table.index
    assert (table["Node_ID"] == 1).all()
    pd.testing.assert_frame_equal(table[["f0", "f1", "f2"]], run.X)
    np.testing.assert_array_equal(table["target"].to_numpy(), run.Y.to_numpy())
    np.testing.assert_allclose(table["target_hat"].to_numpy(),
                               np.asarray(model.Y_hat_LM, dtype=float))
    assert table["target_hat"].dtype == np.float64
    assert (model.num_nodes, model.leafIDs, model.num_leaves, model.tree_depth) == (1, [1], 1, 0)
    assert model.num_coefs_total == np.count_nonzero(model.betas_LM)
    assert list(model.summary) == [1] and "col" not in model.summary[1]


def test_summary_holds_only_the_latest_tree(stages):
    run = depth_zero(stages)
    run.model.summary = {1: {"col": "stale"}, 7: {"betas": [1.0]}}
    close(run, run.Y.to_numpy(), verboseCV=0)
    assert list(run.model.summary) == [1] and "col" not in run.model.summary[1]


def test_nothing_prints_without_verbosity_but_everything_is_stored(stages, capsys):
    run = depth_zero(stages)
    capsys.readouterr()
    close(run, run.Y.to_numpy(), verboseCV=0)
    assert capsys.readouterr().out == ""
    assert run.model.modelR2 == 1.0 and run.model.num_leaves == 1


def recorded(model, **results):
    """Leave on the training estimator the results a cross-validation records."""
    for name, value in results.items():
        setattr(model, name, value)


def test_cross_validated_report(stages, capsys):
    run = depth_zero(stages)
    model = run.model
    recorded(model, R2_CV_Avg=0.8, n_root_cv_avg=32, regCV_R2_results=np.array(
        [[0.79, 0.1], [0.81, 0.2]]), CV_tot_minutes=0.1)
    capsys.readouterr()
    close(run, run.Y.to_numpy() * 0.9 + run.Y.mean() * 0.1, CV="standard",
          depth_list=(0, 1))
    r2 = model.modelR2
    lines = capsys.readouterr().out.split("\n")
    assert lines[:4] == [
        "✅ Training complete.",
        "Proportion of variance (R²) explained by the model:",
        f"  - Final Model Fit (in-sample): {model._get_r2_emoji(r2)} {r2:.2f} (n = 40)",
        "  - CV Average (out-of-sample): ⭐ 0.80 (n = 32)",
    ]


def test_time_series_report_lists_the_fold_sizes(stages, capsys):
    run = depth_zero(stages)
    model = run.model
    model.TS = True
    recorded(model, R2_CV_Avg=0.5, n_in_folds=[8, 16, 24],
             regCV_R2_results=np.full((3, 1), 0.5))
    capsys.readouterr()
    close(run, run.Y.to_numpy(), CV="standard")
    assert ("  - CV Weighted Average (out-of-sample): ℹ️ 0.50 (n = [8, 16, 24])"
            in capsys.readouterr().out.split("\n"))


def test_overfitting_check_reads_the_chosen_depth_column(stages, capsys):
    run = depth_zero(stages)
    model = run.model
    # Depth 0 is the second candidate; its folds are tightly spread, so a
    # perfect in-sample fit against 0.8 is flagged by the margin rule.
    recorded(model, R2_CV_Avg=0.8, n_root_cv_avg=30, regCV_R2_results=np.array(
        [[0.1, 0.79], [0.9, 0.81], [0.5, np.nan]]))
    capsys.readouterr()
    close(run, run.Y.to_numpy(), CV="standard", depth_list=(1, 0), verboseCV=2)
    lines = capsys.readouterr().out.split("\n")
    assert lines[4:8] == [
        "    (averaged over 2 of 3 folds: the others were not scored)",
        "  ⚠️ Potential overfitting detected.",
        "Standard Error of the Mean CV R² selected: 0.010000000000000009",
        "Selected CV R² + max(3 * SE, 0.05) = 0.8500000000000001 < 1.0 = In-sample R²",
    ]


@pytest.mark.parametrize(
    "modelR2, R2_CV_Avg, folds, flagged",
    [
        (0.95, 0.90, [0.89, 0.91], False),        # 0.90 + max(0.03, 0.05) is not below 0.95
        (0.95, 0.89, [0.88, 0.90], True),         # 0.94 is below 0.95
        (0.95, 0.89, [0.86, 0.92], False),        # SE 0.03: margin 0.09
        (0.6, 0.05, [0.0, 0.1], True),            # gap above 0.5
        (0.6, 0.05, [0.05], True),                # gap above 0.5 with SE NaN
        (0.6, 0.5, [0.5], False),                 # SE NaN: the margin rule never flags
        (0.6, 0.1, [-0.5, 0.7, 0.1], False),      # gap of 0.5, wide folds
    ],
)
def test_overfitting_rules(capsys, modelR2, R2_CV_Avg, folds, flagged):
    _print_overfitting_check(SimpleNamespace(R2_CV_Avg=R2_CV_Avg), modelR2, np.array(folds), 1)
    out = capsys.readouterr().out
    assert out == ("  ⚠️ Potential overfitting detected.\n" if flagged else "")


def test_detail_lines_name_the_rule_that_flagged(capsys):
    _print_overfitting_check(SimpleNamespace(R2_CV_Avg=0.05), 0.6, np.array([0.05]), 2)
    assert capsys.readouterr().out == (
        "  ⚠️ Potential overfitting detected.\n"
        "Standard Error of the Mean CV R² selected: nan\n"
        "In-sample R² - Selected CV R² = 0.5499999999999999 > 0.5\n"
    )
    _print_overfitting_check(SimpleNamespace(R2_CV_Avg=0.3), 0.9, np.array([0.3, 0.3]), 2)
    assert capsys.readouterr().out == (
        "  ⚠️ Potential overfitting detected.\n"
        "Standard Error of the Mean CV R² selected: 0.0\n"
        "Selected CV R² + max(3 * SE, 0.05) = 0.35 < 0.9 = In-sample R²\n"
        "In-sample R² - Selected CV R² = 0.6000000000000001 > 0.5\n"
    )
