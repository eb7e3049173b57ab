import numpy as np
import pytest

from quelm_free.explanation.leaf_narrative import filter_numeric


@pytest.mark.parametrize("positions, full, catvar_set, expected", [
    ([3, 1, 0], [1, 4, 6, 7], {4}, ([3, 0], [1])),
    # Column 0 constant in the leaf: coefficient positions differ from table positions.
    ([0, 1], [1, 2], {1}, ([1], [0])),
    ([], [1, 2], {1}, ([], [])),
    (np.array([2, 0, 2]), [5, 6, 7], set(), ([2, 0, 2], [])),
    ([1, 0], [3, 4], {3, 4}, ([], [1, 0])),
])
def test_positions_split_by_their_columns_kind(positions, full, catvar_set, expected):
    assert filter_numeric(positions, full, catvar_set) == expected


@pytest.mark.parametrize("position", [2, -1])
def test_positions_outside_the_coefficients_fail(position):
    with pytest.raises(IndexError):
        filter_numeric([0, position], [1, 2], set())
