"""The contribution pieces both reports share: negligible SHAP values and the factor walks."""
import types

import numpy as np
import pytest

from quelm_free.contributions import _negligible_as_zero, feature_walk, walk_factors


@pytest.mark.parametrize("base, values, expected", [
    # Rounding noise of a prediction of about 152 goes, a real contribution stays.
    ([152.0], [[1.4e-14, -2e-14, 0.5]], [[0.0, 0.0, 0.5]]),
    # Each row is measured against its own prediction.
    ([1e6, 1.0], [[1e-4, 2.0], [1e-4, 2.0]], [[0.0, 2.0], [1e-4, 2.0]]),
    # Large values that cancel to a prediction of 0 are not noise.
    ([0.0], [[3.0, -3.0]], [[3.0, -3.0]]),
])
def test_negligible_shap_values_become_exact_zeros(base, values, expected):
    explanation = types.SimpleNamespace(values=np.array(values), base_values=np.array(base))
    _negligible_as_zero(explanation)
    np.testing.assert_array_equal(explanation.values, expected)


def test_joint_walk_waits_for_every_running_sum():
    first = np.array([5.0, 1.0, 1.0, 1.0, 1.0])
    second = np.array([0.0, 0.0, 0.0, 4.0, 0.0])
    # The first vector alone is done after one step; the second needs four,
    # and the last remaining factor is then taken as well.
    assert walk_factors([first, second], [4.5, 2.0], 9) == (5, [9.0, 4.0])
    assert walk_factors([first, second], [4.5, 2.0], 2) == (2, [6.0, 0.0])


@pytest.mark.parametrize("values, cap, share, positions, cumsum", [
    ([0.6, 0.4], 10, 0.5, [0, 1], 1.0),          # a single left-out feature is taken too
    ([1.0] * 11, 10, 1.0, list(range(10, -1, -1)), 11.0),
    ([1.0] * 15, 10, 1.0, list(range(14, 4, -1)), 10.0),
    ([6.0, 1.0, 3.0], 9, 0.5, [0], 6.0),
    ([0.0, 0.0, 0.0], 9, 1.0, [2], 0.0),          # nothing to reach: the first stop
    ([2.0, 5.0, 1.0], 10, 2.0, [1, 0, 2], 8.0),   # never stops: every feature
])
def test_feature_walk(values, cap, share, positions, cumsum):
    picked, got_cumsum, total = feature_walk(values, cap, share)
    assert picked.tolist() == positions and got_cumsum == cumsum and total == sum(values)
