"""Training with standard cross-validation, end to end with the real engine."""
import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_diabetes
from sklearn.model_selection import KFold

from quelm_free.estimator import QUELM
from quelm_free.prediction.batch import predict_tree


def _piecewise(n=300, seed=0, missing=0.0):
    rng = np.random.default_rng(seed)
    X = pd.DataFrame(rng.normal(size=(n, 4)), columns=list("abcd"))
    y = (np.where(X.a > 0, 3 * X.b, -2 * X.c) + np.where(X.d > 0.5, 2.0, 0.0)
         + rng.normal(scale=0.3, size=n))
    if missing:
        X.iloc[rng.random(n) < missing, 1] = np.nan
    return X, pd.Series(y, name="y")


@pytest.fixture(scope="module")
def trained():
    X, y = _piecewise(missing=0.05)
    est = QUELM()
    est.fit(X.copy(), y.copy(), CV="standard", depth_list=[0, 1, 2, 3], verboseCV=0)
    return est, X, y


def _fold_rows(est, X, y, n_folds=5):
    data = np.column_stack([X.to_numpy(dtype=float), y.to_numpy(dtype=float)])
    return data, list(KFold(n_folds, shuffle=True, random_state=est.seed).split(data))


def test_records_of_a_standard_run(trained):
    est, X, y = trained
    R2 = est.regCV_R2_results
    assert R2.shape == (5, 4) and not np.isnan(R2).any()
    np.testing.assert_allclose(est.CV_mean_scores, (1 - R2).mean(axis=0), rtol=1e-12)
    np.testing.assert_allclose(est.CV_SE_mean_scores, (1 - R2).std(axis=0) / np.sqrt(5),
                               rtol=1e-12)
    chosen = est.max_depth
    assert est.R2_CV_Avg == pytest.approx(R2[:, chosen].mean(), rel=1e-12)
    assert est.R2_CV_Avg > 0.9 and chosen >= 2       # the target needs two levels of splits
    assert est.n_root_cv_avg == 240 and est.CV_tot_minutes > 0
    assert est._get_tree_depth() == chosen           # the final tree, grown afresh


def test_pruned_depths_score_like_trees_grown_to_them(trained):
    """Pruning the deepest tree gives exactly the tree grown to the shallower depth."""
    est, X, y = trained
    data, folds = _fold_rows(est, X, y)
    saved = est.root, est.max_depth, est.sorted_ix_dict
    try:
        for i, (train, test) in enumerate(folds[:2]):
            ds = data[train]
            est.sorted_ix_dict = {j: np.argsort(ds[:, j]) for j in range(ds.shape[1] - 1)}
            for depth in (1, 2, 3):
                est.max_depth = depth
                est.root = est._build_tree(ds, np.arange(len(ds)), ref_ds=ds)[0]
                yhat = np.clip(predict_tree(est, est.root, data[test, :-1], est.gamma), est.y_LB,
                               est.y_UB)
                r2 = 1 - est._cv_score(data[test, -1], yhat)
                assert r2 == pytest.approx(est.regCV_R2_results[i, depth], abs=1e-12)
    finally:
        est.root, est.max_depth, est.sorted_ix_dict = saved


def test_depth_zero_scores_like_a_depth_zero_model_of_the_fold():
    X, y = _piecewise(n=200, seed=3)
    est = QUELM()
    est.fit(X.copy(), y.copy(), CV="standard", depth_list=[0, 1], verboseCV=0)
    data, folds = _fold_rows(est, X, y)
    for i, (train, test) in enumerate(folds[:2]):
        ref = QUELM(max_depth=0)
        ref.fit(X.iloc[train].reset_index(drop=True), y.iloc[train].reset_index(drop=True),
                verboseCV=0)
        r2 = 1 - est._cv_score(data[test, -1], ref.predict(X.iloc[test]))
        assert r2 == pytest.approx(est.regCV_R2_results[i, 0], abs=1e-8)


def test_messages_of_a_standard_run(capsys):
    X, y = _piecewise(n=150, seed=1)
    QUELM().fit(X, y, CV="Standard", n_folds=3, depth_list=[0, 1, 2], verboseCV=1)
    out = capsys.readouterr().out.splitlines()
    start = out.index("  > Standard CV started.")
    assert out[start + 1:start + 4] == ["   - Number of folds: 3",
                                        "   - Depths to test: [0, 1, 2]",
                                        "   - Total models to fit: 9"]
    assert out[start + 4].startswith("  > Standard CV completed. Time elapsed: ")
    assert out[start + 5].startswith("Max depth chosen by cross-validation: ")


def test_zero_inflated_target_finishes_with_missing_folds(capsys):
    """Held-out folds whose targets are all zero are left out, not fatal."""
    rng = np.random.default_rng(5)
    n = 60
    X = pd.DataFrame(rng.normal(size=(n, 2)), columns=["u", "v"])
    y = np.zeros(n)
    hot = np.arange(0, n, 10)
    y[hot] = 5 + X.u.to_numpy()[hot]
    est = QUELM()
    est.fit(X, pd.Series(y), CV="standard", n_folds=12, depth_list=[0, 1], verboseCV=0)
    out = capsys.readouterr().out
    R2 = est.regCV_R2_results
    missing = np.isnan(R2).all(axis=1)
    assert missing.any() and not missing.all()
    assert out.count("not scored: held-out targets all equal") == missing.sum()
    assert est.R2_CV_Avg == pytest.approx(np.nanmean(R2[:, est.max_depth]))
    assert np.isfinite(est.predict(X)).all()


@pytest.mark.parametrize("n_folds, works", [(30, 15), (16, 15)])
def test_folds_of_fewer_than_two_held_out_rows_are_refused_before_the_banner(capsys, n_folds,
                                                                             works):
    X, y = _piecewise(n=30, seed=2)
    with pytest.raises(ValueError, match=f"largest value that works is {works}. Got n_folds = "
                                         f"{n_folds}."):
        QUELM().fit(X, y, CV="standard", n_folds=n_folds, depth_list=[1, 2], verboseCV=1)
    assert capsys.readouterr().out == ""
    QUELM().fit(X, y, CV="standard", n_folds=works, depth_list=[1, 2], verboseCV=0)


@pytest.mark.parametrize("n, columns, TS, works", [(12, 4, False, 6), (19, 4, False, 9),
                                                   (9, 2, True, 3)])
def test_the_automatic_fold_count_is_at_most_the_largest_that_works(n, columns, TS, works):
    X, y = _piecewise(n=n, seed=3)
    X = X.iloc[:, :columns]
    automatic, given = QUELM(), QUELM()
    automatic.fit(X, y, CV="standard", TS=TS, verboseCV=0)
    given.fit(X, y, CV="standard", n_folds=works, TS=TS, verboseCV=0)
    assert automatic.n_folds == works
    np.testing.assert_array_equal(automatic.regCV_R2_results, given.regCV_R2_results)
    np.testing.assert_array_equal(automatic.predict(X), given.predict(X))


def test_time_series_mode():
    rng = np.random.default_rng(4)
    n = 240
    t = np.arange(n)
    X = pd.DataFrame({"s": np.sin(t / 7), "c": np.cos(t / 11), "z": rng.normal(size=n)})
    y = pd.Series(2 * X.s + np.where(X.c > 0, X.z, -X.z) + rng.normal(scale=0.2, size=n))
    est = QUELM()
    est.fit(X, y, CV="standard", n_folds=6, depth_list=[0, 1, 2], TS=True, verboseCV=0)
    R2 = est.regCV_R2_results
    assert R2.shape == (4, 3)
    assert est.n_in_folds == [48, 96, 144, 192]
    w = np.array(est.n_in_folds, float)
    col = R2[:, est.max_depth]
    assert est.R2_CV_Avg == pytest.approx(np.sum(w * col) / w.sum(), rel=1e-12)


def test_categorical_columns_and_missing_values():
    rng = np.random.default_rng(6)
    n = 240
    X = pd.DataFrame({"g": rng.choice(["lo", "mid", "hi"], size=n), "x": rng.normal(size=n),
                      "w": rng.normal(size=n)})
    y = pd.Series(X.g.map({"lo": -2.0, "mid": 0.0, "hi": 3.0}) * X.x + X.w
                  + rng.normal(scale=0.3, size=n))
    X.loc[rng.random(n) < 0.08, "w"] = np.nan
    est = QUELM()
    est.fit(X, y, catvar=[0], CV="standard", depth_list=[0, 1, 2], verboseCV=0)
    assert not np.isnan(est.regCV_R2_results).any()
    assert est.R2_CV_Avg > 0.5
    assert np.isfinite(np.asarray(est.predict(X), dtype=float)).all()


def test_real_data():
    data = load_diabetes(as_frame=True)
    est = QUELM()
    est.fit(data.data, data.target, CV="standard", depth_list=[0, 1, 2], verboseCV=0)
    assert est.max_depth in (0, 1, 2)
    assert 0.3 < est.R2_CV_Avg < 0.7
