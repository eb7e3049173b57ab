"""Spreads of a node's target and its top-correlated feature."""
import numpy as np
import pytest

SD_1_2 = np.std([1.0, 2.0], ddof=1)


@pytest.mark.parametrize("Y, low, high", [
    ([1, 1, 2, 5], np.std([1, 1, 2, 5]), np.std([1, 1, 2, 5])),                 # 3 distinct
    ([1, 2, 3, 4], SD_1_2, SD_1_2),                                             # 4 distinct
    ([1, 2, 2, 2, 2, 2, 3, 4], np.std([1, 2, 2, 2, 2, 2, 3, 4], ddof=1),
     np.std([1, 2, 2, 2, 2, 2, 3, 4], ddof=1)),                                 # lone low value
    ([5, 3, 1, 4, 2], SD_1_2, 1.0),                                             # median counts high
    ([7, 7, 7], 0.0, 0.0),                                                      # constant
])
def test_leaf_sigmas(make_est, Y, low, high):
    Y = np.array(Y, dtype=float)
    sigma_L, sigma_H, ymin, ymax = make_est()._get_leaf_sigmas(Y)
    assert sigma_L == pytest.approx(low, rel=1e-12, abs=1e-15)
    assert sigma_H == pytest.approx(high, rel=1e-12, abs=1e-15)
    assert (ymin, ymax) == (Y.min(), Y.max())


def test_leaf_sigmas_of_a_column_vector_match_the_flat_values(make_est):
    Y = np.array([3.0, 1.0, 4.0, 1.0, 5.0, 9.0, 2.0, 6.0])
    est = make_est()
    assert est._get_leaf_sigmas(Y.reshape(-1, 1)) == est._get_leaf_sigmas(Y)


def _dataset(*features, y):
    return np.column_stack([*features, y])


def test_top_feature_prefers_the_largest_absolute_correlation(make_est):
    r = np.random.default_rng(11)
    y = r.normal(size=200)
    neg = -y + 0.48 * r.normal(size=200)
    pos = y + 0.75 * r.normal(size=200)
    ds = _dataset(pos, neg, y=y)
    est = make_est(colnamesX=["pos", "neg"])
    topfeat, topcor = est._get_topcorfeat(ds)
    ref = np.corrcoef(neg, y)[0, 1]
    assert abs(ref) > abs(np.corrcoef(pos, y)[0, 1])
    assert topfeat == "neg"
    assert topcor == pytest.approx(ref, rel=1e-12)


def test_constant_columns_count_as_uncorrelated(make_est):
    y = np.array([1.0, 2.0, 4.0, 3.0])
    est = make_est(colnamesX=["flat", "weak", "flat2"])
    weak = np.array([0.0, 1.0, 0.0, 0.5])
    assert est._get_topcorfeat(_dataset(np.full(4, 2.0), weak, np.ones(4), y=y))[0] == "weak"
    # no feature with a non-zero correlation: the earliest column, correlation 0
    assert est._get_topcorfeat(_dataset(np.full(4, 2.0), weak, np.ones(4), y=np.full(4, 5.0))) \
        == ("flat", 0.0)


def test_top_feature_needs_one_name_per_feature_column(make_est):
    est = make_est(colnamesX=["a", "b"])
    with pytest.raises(ValueError):
        est._get_topcorfeat(np.arange(12.0).reshape(3, 4))
