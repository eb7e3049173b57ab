import numpy as np
import pytest

from quelm_free.helpers import _categorical_sides, _ordered_categories


@pytest.mark.parametrize("values, expected", [
    (["b", "a", "b"], ["a", "b"]),
    (["east", np.nan, "west"], ["east", "west", "nan"]),
    ([2, "a", 10], ["10", "2", "a"]),
    ([np.int64(3), 1.5], [1.5, 3]),
])
def test_ordered_categories(values, expected):
    got = _ordered_categories(values)
    assert [str(v) for v in got] == [str(v) for v in expected]
    assert all(not isinstance(v, np.generic) for v in got)


def test_sides_cover_whole_table_and_skip_missing_encodings():
    enc = np.array([0.1, 0.5, 0.9, 0.1, np.nan])
    orig = np.array(["a", "b", "c", "a", "d"], dtype=object)
    assert _categorical_sides(enc, orig, 0.5) == (["a", "b"], ["c"])
    assert _categorical_sides(enc, orig, 1.0) == (["a", "b", "c"], [])
