"""Routing, filling, leaf models, leaf-mean blend and clips of a single row."""
import numpy as np
import pytest
from sklearn.preprocessing import RobustScaler

from prediction_reference import bare_estimator, linear_leaf, mean_leaf
from quelm_free.node import Node

nan = np.nan


def stump(split_type, threshold=1.0, left=None, right=None, feature=0):
    left = left if left is not None else mean_leaf(10.0)
    right = right if right is not None else mean_leaf(20.0)
    return Node(split_type, feature, threshold, left, right)


def both_ways(est, row, **kwargs):
    """The row's prediction through the batch predictor and through each walker (all must agree)."""
    batch = est._predict2(np.array([row], dtype=float), **kwargs)[0]
    silent = est._make_prediction2(np.array(row), est.root, **kwargs)
    public = est._make_prediction(np.array(row), est.root, OOD_info=False, **kwargs)
    return batch, silent, public


@pytest.mark.parametrize("split_type, value, expected", [
    (1, nan, 10.0), (1, 1.0, 20.0), (1, -5.0, 20.0),
    (2, nan, 20.0), (2, 0.5, 10.0), (2, 1.0, 10.0), (2, 1.5, 20.0),
    (3, nan, 10.0), (3, 1.0, 10.0), (3, 1.5, 20.0),
])
def test_rows_route_by_split_type(split_type, value, expected):
    est = bare_estimator(stump(split_type), p=1)
    assert both_ways(est, [value]) == (expected,) * 3


@pytest.mark.parametrize("root", [
    Node(2, 0, None, mean_leaf(1.0), mean_leaf(2.0)),   # no threshold
    Node(4, 0, 1.0, mean_leaf(1.0), mean_leaf(2.0)),    # unknown split type
    Node(2, 0, None),                                    # neither split nor leaf
])
def test_a_node_that_cannot_route_gives_nan_without_error(root):
    est = bare_estimator(root, p=1)
    assert all(np.isnan(v) for v in both_ways(est, [0.0]))


def test_missing_values_route_before_they_are_filled():
    # The fill value 0 of column 0 would go left at a type-2 split; the
    # missing value goes right, and only there is it filled.
    right = linear_leaf([100.0, 1.0, 1.0], [0, 1])
    est = bare_estimator(stump(2, threshold=1.0, right=right), p=2,
                         stat_vals=np.array([0.0, 5.0]))
    row = np.array([nan, nan])
    assert both_ways(est, row) == (105.0,) * 3
    assert np.isnan(row).all()  # the caller's row is not filled


def test_categorical_columns_are_never_filled():
    leaf = linear_leaf([0.0, 1.0, 1.0], [0, 2])
    est = bare_estimator(leaf, p=3, catvar=[1], stat_vals=np.array([3.0, 4.0]))
    # Column 0 takes the first fill value, column 2 the second; column 1 is
    # categorical (encoded rows only: the public walker would encode first).
    row = np.array([nan, nan, nan])
    assert est._predict2(row.reshape(1, -1))[0] == 7.0
    assert est._make_prediction2(row, est.root) == 7.0
    est.root = linear_leaf([0.0, 1.0], [1])
    assert np.isnan(est._predict2(row.reshape(1, -1))[0])


def test_scaled_leaf_applies_its_scaler_to_the_whole_row():
    train = np.array([[0.0, 10.0, 5.0], [2.0, 30.0, 5.0], [4.0, 20.0, 5.0], [6.0, 40.0, 5.0]])
    scaler = RobustScaler().fit(train)
    leaf = linear_leaf([1.0, 2.0], [1], scaler=scaler, keepRelasso=True)
    row = [3.0, 35.0, 5.0]
    expected = 1.0 + 2.0 * scaler.transform(np.array([row]))[0, 1]
    assert both_ways(bare_estimator(leaf, p=3, scaling="robs"), row) == (expected,) * 3
    # Without scaling, or once the leaf fell back to least squares, the row is used as it is.
    assert both_ways(bare_estimator(leaf, p=3, scaling="none"), row) == (71.0,) * 3
    leaf.keepRelasso = False
    assert both_ways(bare_estimator(leaf, p=3, scaling="robs"), row) == (71.0,) * 3


LINEAR_OUT, YBAR = 3.0, 10.0  # the leaf model gives 1 + 2 * 1 for the row [1]


@pytest.mark.parametrize("p_true, n, fpval, gamma, expected_silent, expected_public", [
    (1, 10, 0.5, 0.1, 6.5, 6.5),          # blended: 10 * 0.5 + 0.5 * 3
    (1, 10, 0.5, 0.5, 3.0, 3.0),          # p-value equal to gamma: no blend
    (1, 10, 0.9, 1.0, 3.0, 3.0),          # gamma 1 never blends
    (1, 2, 0.5, 0.1, YBAR, LINEAR_OUT),   # no residual degrees of freedom
    (1, 2, 0.0, 0.1, YBAR, LINEAR_OUT),   # ... whatever the leaf's own p-value
    (1, 2, 0.0, 1.0, 3.0, 3.0),
    (0, 10, 0.0, 0.5, YBAR, YBAR),        # no slopes: the p-value counts as 1
    (0, 10, 0.0, 1.0, 3.0, 3.0),
])
def test_leaf_mean_blend(p_true, n, fpval, gamma, expected_silent, expected_public):
    leaf = linear_leaf([1.0, 2.0], [0], p_true=p_true, n=n, Fpval=fpval, ybar=YBAR)
    est = bare_estimator(leaf, p=1, gamma=gamma)
    batch, silent, public = both_ways(est, [1.0])
    assert (batch, silent, public) == (expected_silent, expected_silent, expected_public)


def test_leaf_without_columns_predicts_its_intercept_or_its_mean():
    leaf = mean_leaf(4.0, ybar=6.0)
    assert both_ways(bare_estimator(leaf, p=2), [1.0, 2.0]) == (4.0,) * 3
    assert both_ways(bare_estimator(leaf, p=2, gamma=0.5), [1.0, 2.0]) == (6.0,) * 3


def test_leaf_clip_then_caller_clip_and_truncation_off():
    leaf = linear_leaf([50.0, 1.0], [0], yLB=-1.0, yUB=8.0)
    est = bare_estimator(leaf, p=1, y_LB=0.0, y_UB=5.0)
    assert both_ways(est, [0.0]) == (5.0,) * 3
    assert both_ways(est, [-100.0]) == (0.0,) * 3
    assert both_ways(est, [0.0], truncation=False) == (50.0,) * 3


def test_crossed_bounds_give_the_upper_bound_at_the_leaf_and_the_lower_in_the_global_tail():
    leaf = linear_leaf([50.0, 1.0], [0], yLB=5.0, yUB=2.0)
    est = bare_estimator(leaf, p=1)
    assert both_ways(est, [0.0]) == (2.0,) * 3
    # The caller's crossed bounds: the walk clips lower then upper (gives 3),
    # the global tail of the batch predictor upper then lower (gives 4).
    est = bare_estimator(mean_leaf(0.0), p=1, y_LB=4.0, y_UB=3.0)
    assert both_ways(est, [0.0]) == (3.0,) * 3
    est.truncGlobal = True
    est.YLB_root0, est.YUB_root0 = 10.0, 1.0
    assert est._predict2(np.array([[0.0]]))[0] == 4.0
    # The public tail bounds to the observed range only (lower wins there).
    assert est.predict(np.array([0.0])) == 10.0
    assert est.predict(np.array([0.0]), truncation=False) == 0.0


def test_global_truncation_bounds_every_prediction_but_keeps_nan():
    root = stump(2, left=mean_leaf(-50.0), right=mean_leaf(50.0))
    est = bare_estimator(root, p=1, truncGlobal=True, YLB_root0=-3.0, YUB_root0=7.0)
    got = est._predict2(np.array([[0.0], [2.0]]))
    np.testing.assert_array_equal(got, [-3.0, 7.0])
    est.root = Node(2, 0, None)
    assert np.isnan(est._predict2(np.array([[0.0]]))[0])


def test_a_failing_row_is_nan_in_a_batch_and_raises_alone():
    # The right leaf claims a scaled model but holds no scaler: rows reaching it fail.
    est = bare_estimator(stump(2, feature=1), p=2, scaling="robs")
    est.root.right = linear_leaf([0.0, 1.0], [0], keepRelasso=True, scaler=None)
    got = est._predict2(np.array([[0.0, 0.0], [0.0, 5.0], [1.0, -1.0]]))
    np.testing.assert_array_equal(np.isnan(got), [False, True, False])
    with pytest.raises(ValueError):
        est._make_prediction2(np.array([0.0, 5.0]), est.root)
    with pytest.raises(ValueError):
        est._make_prediction2(np.array([0.0]), est.root)  # too short for the split
    assert np.isnan(est.predict(np.array([0.0, 5.0])))


def test_infinite_value_fails_a_scaled_leaf_only():
    train = np.array([[0.0, 1.0], [1.0, 3.0], [2.0, 2.0]])
    scaled = linear_leaf([0.0, 1.0], [0], scaler=RobustScaler().fit(train), keepRelasso=True)
    unscaled = linear_leaf([0.0, 1.0], [0])
    est = bare_estimator(stump(2, feature=0, left=scaled, right=unscaled), p=2, scaling="robs")
    got = est._predict2(np.array([[0.0, np.inf], [2.0, np.inf]]))
    assert np.isnan(got[0]) and got[1] == 2.0


def test_one_feature_model_predicts_a_single_value():
    leaf = linear_leaf([1.0, 2.0], [0])
    est = bare_estimator(stump(2, threshold=0.0, right=leaf), p=1, stat_vals=np.array([4.0]))
    assert est.predict(np.float64(-1.0)) == 10.0
    assert est.predict(np.float64(3.0)) == 7.0
    # A missing value goes right at type 2 and is then replaced by the fill values.
    assert est.predict(np.float64(nan)) == 9.0
    assert est.predict(3.0) == 7.0  # a plain number is accepted as well


def test_single_value_is_not_bounded_by_global_truncation():
    est = bare_estimator(mean_leaf(50.0), p=1, truncGlobal=True, YLB_root0=0.0, YUB_root0=1.0)
    assert est.predict(np.float64(0.0)) == 50.0
    assert est.predict(np.array([0.0])) == 1.0
