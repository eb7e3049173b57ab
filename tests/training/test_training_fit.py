"""`fit` end to end on the paths that need no cross-validation."""
import re

import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM
from training_data import random_table

BANNER = "===============\nQUELM™ [v2.1.4]\n===============\n"


def root_prediction(model, X):
    """The depth-0 model applied by hand: root columns, scaler, slopes, bounds."""
    filled = model._fill_NAs(np.asarray(X, dtype=float))
    cols = filled
    if model.scaling != "none" and model.root.keepRelasso:
        cols = model.scaler_root.transform(filled)
    design = np.column_stack([np.ones(len(filled)), cols[:, model.root_nc_ix]])
    raw = design @ np.asarray(model.betas_LM)[np.r_[0, np.asarray(model.root_nc_ix) + 1]]
    clipped = np.maximum(np.minimum(raw, model.YUB_root), model.YLB_root)
    return np.maximum(np.minimum(clipped, model.y_UB), model.y_LB)


def test_depth_zero_training_prints_its_report(capsys):
    X, Y = random_table(50, 3, seed=11)
    model = QUELM(max_depth=0)
    model.fit(X, Y)
    out = capsys.readouterr().out
    r2 = model.modelR2
    expected = (
        BANNER
        + "⚙️ Training model...\n  - Number of samples: 50\n  - Number of features: 3\n"
        "  - Number of missing values: 0\n"
        "Desired (or determined) max depth of 0: fitting just a Relaxed Lasso model.\n"
        "✅ Training complete.\n"
        f"Proportion of variance (R²) explained by the model: {model._get_r2_emoji(r2)} "
        f"{round(r2, 2)} (in-sample).\n"
    )
    assert out.startswith(expected)
    assert re.fullmatch(r"Total time elapsed: [0-9.]+ seconds?\.\n\n", out[len(expected):])


def test_depth_zero_in_sample_r2_matches_the_root_model(capsys):
    X, Y = random_table(80, 4, seed=12)
    X.iloc[[3, 7], 2] = np.nan
    model = QUELM(max_depth=0)
    model.fit(X, Y, verboseCV=0)
    assert capsys.readouterr().out.endswith(
        "Desired (or determined) max depth of 0: fitting just a Relaxed Lasso model.\n")
    y_hat = root_prediction(model, X)
    y = Y.to_numpy()
    expected = 1 - np.sum((y - y_hat) ** 2) / np.sum((y - y.mean()) ** 2)
    assert model.modelR2 == pytest.approx(expected, rel=1e-10)
    assert model.R2_CV_Avg is None and model.max_depth == 0


def test_arrays_train_end_to_end(capsys):
    rng = np.random.default_rng(13)
    features = rng.normal(size=(40, 2))
    target = features[:, 0] * 3 + rng.normal(size=40) * 0.1
    model = QUELM(max_depth=0)
    model.fit(features, target.reshape(-1, 1), verboseCV=0)
    table = model.df_Leaf_X_train_original_Y_Yhat
    assert list(table.columns) == ["Node_ID", "x0", "x1", "y", "y_hat"]
    assert list(model.colnamesX) == ["x0", "x1"] and model.nameY == "y"
    assert model.modelR2 > 0.99
    prediction = model.predict(features[:3])
    np.testing.assert_allclose(prediction, root_prediction(model, features[:3]))


def _shuffled_labels_table():
    """Features with a missing cell, a text column read as numbers, a category
    and a duplicate column; a target with a missing value; labels out of order."""
    X, Y = random_table(40, 3, seed=14)
    labels = np.random.default_rng(14).permutation(np.arange(200, 240))
    X.index = Y.index = labels
    X.iloc[[1, 2], 0] = np.nan
    X["f1_text"] = X["f1"].map(str).astype(object)
    X["group"] = pd.Series(np.array(["u", "v"])[np.arange(40) % 2], index=labels, dtype=object)
    X["f2_again"] = X["f2"]
    Y.iloc[5] = np.nan
    return X, Y


@pytest.mark.parametrize("spoil", [
    None,
    lambda X, Y: X.insert(0, "constant", 1.0),  # refused after the inputs are read
], ids=["fitted", "refused"])
def test_caller_tables_stay_exactly_as_they_were(spoil, capsys):
    X, Y = _shuffled_labels_table()
    if spoil is not None:
        spoil(X, Y)
    X_before, Y_before = X.copy(), Y.copy()
    if spoil is None:
        QUELM(max_depth=1).fit(X, Y, catvar=[4], verboseCV=0)
    else:
        with pytest.raises(ValueError, match="Constant columns"):
            QUELM(max_depth=1).fit(X, Y, catvar=[5], verboseCV=0)
    pd.testing.assert_frame_equal(X, X_before, check_exact=True)
    pd.testing.assert_series_equal(Y, Y_before, check_exact=True)


def test_caller_arrays_stay_as_they_were(capsys):
    X, Y = random_table(40, 3, seed=16)
    features, target = X.to_numpy().copy(), Y.to_numpy().reshape(-1, 1).copy()
    features[3, 1] = target[7, 0] = np.nan
    kept = features.copy(), target.copy()
    QUELM(max_depth=1).fit(features, target, verboseCV=0)
    np.testing.assert_array_equal(features, kept[0])
    np.testing.assert_array_equal(target, kept[1])


def test_few_rows_train_the_root_elastic_net(capsys):
    X, Y = random_table(9, 8, seed=15)
    model = QUELM()
    model.fit(X, Y, verboseCV=0)
    out = capsys.readouterr().out.split("\n")
    assert out[7] == "n ≤ p + 1: fitting just a cross-validated Elastic Net model"
    assert out[8].startswith("   ℹ️ L1 ratio chosen by 5-fold cv: ")
    assert out[9].startswith("   ℹ️ Penalty value alpha chosen by 5-fold cv: ")
    assert out[10] == ""
    assert model.ElasticNet is True and model.max_depth == 0 and model.scaling == "stds"
    y = Y.to_numpy()
    y_hat = root_prediction(model, X)
    assert model.modelR2 == pytest.approx(
        1 - np.sum((y - y_hat) ** 2) / np.sum((y - y.mean()) ** 2))
    assert model.num_leaves == 1 and model.tree_depth == 0


def test_depth_zero_prediction_with_a_column_constant_once_filled(capsys, monkeypatch):
    """Root coefficients on the least-squares road line up with the training
    columns, so prediction neither fails nor shifts slopes."""
    X, Y = random_table(60, 3, seed=16)
    X["f1"] = 1.0
    X.loc[[2, 11, 30], "f1"] = np.nan
    model = QUELM(max_depth=0)
    real_fit = QUELM._fit_relasso

    def least_squares_road(est, n, p, trunc_list, dat, X_scaled, X_, Y_, *args, **kwargs):
        fit = list(real_fit(est, n, p, trunc_list, dat, X_scaled, X_, Y_, *args, **kwargs))
        # The filled rows may come as a function that builds them.
        dat = dat() if callable(dat) else dat
        betas = est._calculate_betas(dat)[0]
        design = np.column_stack([np.ones(n), dat[:, est._non_constant_cols(dat[:, :-1])]])
        fit[0], fit[1], fit[3], fit[9] = betas, None, list(design @ betas), False
        return tuple(fit)

    # The fit trains a fresh estimator of the class: the road is the class's.
    monkeypatch.setattr(QUELM, "_fit_relasso", least_squares_road)
    model.fit(X, Y, verboseCV=0)
    assert model.betas_LM.shape == (4,) and model.betas_LM[2] == 0
    new_rows = pd.DataFrame({"f0": [0.5, -1.0, 2.0], "f1": [1.0, np.nan, 1.0],
                             "f2": [0.0, 1.0, -2.0]})
    predicted = model.predict(new_rows)
    design = np.column_stack([np.ones(3), new_rows[["f0", "f2"]].to_numpy()])
    raw = design @ model.betas_LM[[0, 1, 3]]
    np.testing.assert_allclose(predicted, np.clip(raw, model.YLB_root, model.YUB_root),
                               rtol=1e-12)
    np.testing.assert_allclose(model.predict(X), root_prediction(model, X), rtol=1e-12)


def test_second_training_reports_only_its_own_results(capsys):
    X, Y = random_table(50, 3, seed=17)
    model = QUELM(max_depth=0)
    model.fit(X, Y, verboseCV=0)
    model.R2_CV_Avg = 0.42                   # as a cross-validated training leaves it
    model.fit(X.iloc[:30], Y.iloc[:30], verboseCV=1)
    assert model.R2_CV_Avg is None
    assert "(in-sample)." in capsys.readouterr().out
    assert len(model.df_Leaf_X_train_original_Y_Yhat) == 30


def test_single_fold_and_depth_list_zero_train_a_root_model(capsys):
    X, Y = random_table(60, 3, seed=18)
    for options in (dict(CV="standard", n_folds=1), dict(depth_list=[0], CV="none")):
        model = QUELM()
        model.fit(X, Y, verboseCV=0, **options)
        assert model.max_depth == 0 and model.num_nodes == 1


def piecewise_table(n=200, seed=19):
    rng = np.random.default_rng(seed)
    X = pd.DataFrame(rng.normal(size=(n, 3)), columns=["a", "b", "c"])
    X.iloc[[3, 9, 40], 1] = np.nan
    Y = pd.Series(np.where(X["a"] > 0, 3 * X["b"].fillna(0), -2 * X["c"])
                  + rng.normal(size=n) * 0.3, name="t")
    return X, Y


def after_data_notices(out):
    return out.split("median-imputed in the leaves.\n", 1)[1]


def test_without_cross_validation_the_default_depth_is_2(capsys):
    X, Y = piecewise_table()
    model = QUELM()
    model.fit(X, Y, CV="none")
    rest = after_data_notices(capsys.readouterr().out)
    assert rest.startswith("Proceeding to train a Relaxed Lasso Tree with default max depth of "
                           "2.\n✅ Training complete.\n")
    assert model.max_depth == 2 and 1 <= model.tree_depth <= 2 and model.R2_CV_Avg is None
    # A second training starts from the caller's settings: no depth was asked
    # for, so the depth is cross-validated as on a fresh estimator.
    model.fit(X, Y)
    rest = after_data_notices(capsys.readouterr().out)
    assert rest.startswith("\n  > Progressive CV started.")
    assert model.R2_CV_Avg is not None


def test_requested_depth_is_grown_without_cross_validation(capsys):
    X, Y = piecewise_table(n=300)
    model = QUELM(max_depth=3)
    model.fit(X, Y, CV="Pro")
    rest = after_data_notices(capsys.readouterr().out)
    assert rest.startswith("Proceeding to train a Relaxed Lasso Tree with requested max depth "
                           "of 3.\n✅ Training complete.\n")
    assert model.max_depth == 3 and model.tree_depth <= 3


def test_tree_training_table_counts_and_sorted_order(capsys):
    X, Y = piecewise_table()
    model = QUELM()
    model.fit(X, Y, CV="none", verboseCV=0)
    assert after_data_notices(capsys.readouterr().out) == ""
    table = model.df_Leaf_X_train_original_Y_Yhat
    leaves = {node_id: record for node_id, record in model.summary.items() if "col" not in record}
    assert sorted(leaves) == sorted(model.leafIDs) and model.num_leaves == len(leaves) > 1
    assert model.num_nodes == len(model.summary)
    assert model.num_coefs_total == sum(np.count_nonzero(r["betas"]) for r in leaves.values())
    assert model.tree_depth == model._get_tree_depth()
    assert set(table["Node_ID"]) == set(leaves)
    for node_id, record in leaves.items():
        rows = np.asarray(record["row_indices"])
        assert (table["Node_ID"].to_numpy()[rows] == node_id).all()
        np.testing.assert_allclose(table["t_hat"].to_numpy()[rows], np.ravel(record["Y_hat"]))
    # In-sample predictions of the training rows are their leaves' fitted values.
    y = Y.to_numpy()
    from_table = 1 - np.sum((y - table["t_hat"]) ** 2) / np.sum((y - y.mean()) ** 2)
    assert model.modelR2 == pytest.approx(from_table, rel=1e-9)
    for j in range(3):
        column = X.iloc[:, j].to_numpy()
        ordered = column[model.sorted_ix_dict[j]]
        present = ~np.isnan(column)
        assert np.isnan(ordered[present.sum():]).all()
        assert (np.diff(ordered[:present.sum()]) >= 0).all()


@pytest.mark.parametrize("CV", ["standard", "Pro"])
def test_final_tree_grows_without_the_last_fold_tree(CV, monkeypatch, capsys):
    X, Y = piecewise_table()
    held = []
    build = QUELM._build_tree

    def recording(self, dataset, row_indices, ref_ds, inCV=True, **kwargs):
        if not inCV and kwargs.get("curr_depth", 0) == 0:
            held.append((self.root, self.sorted_ix_dict is not None))
        return build(self, dataset, row_indices, ref_ds, inCV=inCV, **kwargs)

    monkeypatch.setattr(QUELM, "_build_tree", recording)
    model = QUELM()
    model.fit(X, Y, CV=CV, depth_list=[0, 1, 2], verboseCV=0)
    assert model.max_depth > 0 and held == [(None, True)]


def test_scaled_root_matrix_is_the_same_whatever_the_depth(capsys):
    X, Y = piecewise_table()
    tree, root = QUELM(), QUELM(max_depth=0)
    tree.fit(X, Y, CV="none", verboseCV=0)
    root.fit(X, Y, CV="none", verboseCV=0)
    assert tree.num_leaves > 1
    np.testing.assert_array_equal(tree.X_root_scaled, root.X_root_scaled)
    assert root.X_root_scaled is root.root.X_node_scaled


def test_depth_zero_builds_the_filled_training_matrix_after_the_folds(monkeypatch, capsys):
    from quelm_free.relaxed_lasso import estimators
    from quelm_free.training.preparation import _PreparedData

    events = []
    folds = estimators._relasso_folds_errors
    filled = _PreparedData.dataset_noNAs

    def scoring(*args, **kwargs):
        events.append("folds")
        return folds(*args, **kwargs)

    def building(self):
        if self._dataset_noNAs is None:
            events.append("filled")
        return filled.fget(self)

    monkeypatch.setattr(estimators, "_relasso_folds_errors", scoring)
    monkeypatch.setattr(_PreparedData, "dataset_noNAs", property(building))
    X, Y = piecewise_table()
    QUELM(max_depth=0).fit(X, Y, CV="none", verboseCV=0)
    assert events == ["folds", "filled"]


def test_retraining_leaves_nothing_of_the_earlier_tree(capsys):
    X, Y = piecewise_table()
    model = QUELM()
    model.fit(X, Y, CV="none", verboseCV=0)
    assert model.num_leaves > 1
    model.fit(X.iloc[:80], Y.iloc[:80], depth_list=[0], verboseCV=0)
    assert list(model.summary) == [1] and model.leafIDs == [1] and model.num_nodes == 1
    assert (model.df_Leaf_X_train_original_Y_Yhat["Node_ID"] == 1).all()
    assert len(model.df_Leaf_X_train_original_Y_Yhat) == 80


@pytest.mark.parametrize("mode, chosen_line", [
    ("standard", "Max depth chosen by cross-validation: "),
    ("Pro", "Max depth chosen by progressive cross-validation: "),
])
def test_cross_validated_training_reports_both_r2(capsys, mode, chosen_line):
    X, Y = piecewise_table(n=160)
    model = QUELM()
    model.fit(X, Y, CV=mode, depth_list=[0, 1, 2], n_folds=3)
    out = capsys.readouterr().out
    depth = model.max_depth
    assert f"{chosen_line}{depth}.\n" in out
    assert (f"Proceeding to train a Relaxed Lasso Tree with CV-optimized max depth of {depth}.\n"
            in out)
    assert re.search(r"\nExpected time to completion: ~\d+ (second|minute|hour)s?\.\n", out)
    assert model.R2_CV_Avg is not None
    assert (f"  - Final Model Fit (in-sample): {model._get_r2_emoji(model.modelR2)} "
            f"{model.modelR2:.2f} (n = 160)\n") in out
    assert (f"  - CV Average (out-of-sample): {model._get_r2_emoji(model.R2_CV_Avg)} "
            f"{model.R2_CV_Avg:.2f} (n = {model.n_root_cv_avg})\n") in out
    assert model.tree_depth <= depth


@pytest.mark.parametrize("setting, value, error", [
    ("scaling", "robust", ValueError),
    ("max_depth", -1, ValueError),
    ("min_samples_split", "6", TypeError),
    ("stoppingR2", 2, ValueError),
    ("seed", 1.5, TypeError),
])
def test_settings_assigned_after_construction_are_refused_before_the_banner(setting, value,
                                                                           error, capsys):
    X, Y = random_table(40, 3, seed=17)
    model = QUELM()
    setattr(model, setting, value)
    with pytest.raises(error, match="random_state" if setting == "seed" else setting):
        model.fit(X, Y)
    assert capsys.readouterr().out == ""
    assert model.root is None and model.colnamesX is None
