"""Duplicate columns, leaf-cost multiplier, time estimate arithmetic and R² marks."""
import math

import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM
from quelm_free.training.duplicates import _remove_repeated_columns
from quelm_free.training.estimate import (BENCHMARKS, _expected_minutes, _leaf_cost,
                                          _proportion_numeric, get_relasso_multiplier)


@pytest.mark.parametrize(
    "columns, kept, removed",
    [
        ({"a": [1, 2, 3], "b": [1, 2, 3], "c": [3, 2, 1]}, ["a", "c"], ["b"]),
        ({"a": [1, 2, 3], "b": [1, 2, 3], "c": [1, 2, 3]}, ["a"], ["b", "c"]),
        ({"a": [1, np.nan, 3], "b": [1, np.nan, 3]}, ["a"], ["b"]),
        ({"a": [1, np.nan, 3], "b": [1, 2, 3]}, ["a", "b"], []),
        ({"c": [1, 2, 3], "a": [3, 1, 2], "b": [2, 3, 1]}, ["c", "a", "b"], []),
        ({"a": [1, 2, 3], "t": ["u", "v", "u"], "b": [1, 2, 3], "s": ["u", "v", "u"]},
         ["a", "t"], ["b", "s"]),
    ],
)
def test_remove_repeated_columns_keeps_first_of_each_group(columns, kept, removed):
    df = pd.DataFrame(columns, index=[10, 20, 30])
    before = df.copy()
    cleaned, removed_cols = _remove_repeated_columns(df)
    assert list(cleaned.columns) == kept
    assert removed_cols == removed
    assert list(cleaned.index) == [10, 20, 30]
    pd.testing.assert_frame_equal(cleaned, before[kept])
    pd.testing.assert_frame_equal(df, before)
    assert cleaned is not df


@pytest.mark.parametrize("bad", [np.ones((3, 2)), pd.Series([1, 2, 3]), [[1, 2]]])
def test_remove_repeated_columns_refuses_non_tables(bad):
    with pytest.raises(TypeError) as err:
        _remove_repeated_columns(bad)
    assert str(err.value) == "drop_duplicates method requires input to be a pandas DataFrame."


@pytest.mark.parametrize(
    "n, p, expected",
    [
        (320, 10, 2788.0),        # a benchmark point
        (12500, 5, 418.0),        # on the edge between (5000, 5) and (20000, 5)
        (100, 25, 600.2803293),   # P above the table: nearest (80, 20) blended with the formula
        (4, 2, 5393.7207978),     # N below the table
        (50000, 10, -3255.9749925),
    ],
)
def test_relasso_multiplier(n, p, expected):
    assert get_relasso_multiplier(n, p, BENCHMARKS) == pytest.approx(expected, abs=1e-6)


def test_relasso_multiplier_interpolates_linearly_along_a_table_edge():
    # Between (5000, 5) and (20000, 5) the value moves linearly from 434 to 402.
    for share in (0.1, 0.37, 0.8):
        n = 5000 + share * 15000
        assert get_relasso_multiplier(n, 5, BENCHMARKS) == pytest.approx(434 - share * 32)


@pytest.mark.parametrize(
    "n_leaf_avg, p, multiplier, expected",
    [
        (100, 10, 4000, 4618.666666666666),
        (2000, 10, 300, 323.66666666666663),
        (160, 10, None, None),    # the bounds themselves are not shifted
        (930, 10, None, None),
    ],
)
def test_leaf_cost_shift_at_the_ends(monkeypatch, n_leaf_avg, p, multiplier, expected):
    import quelm_free.training.estimate as estimate
    if multiplier is None:
        multiplier = 1234.5
        expected = 1234.5
    monkeypatch.setattr(estimate, "get_relasso_multiplier", lambda n, p, b: multiplier)
    assert estimate._leaf_cost(n_leaf_avg, p) == pytest.approx(expected)


@pytest.mark.parametrize("multiplier, expected", [(-3255.97, 100), (90000.0, 50000), (-1e9, 100)])
def test_leaf_cost_is_clamped(monkeypatch, multiplier, expected):
    import quelm_free.training.estimate as estimate
    monkeypatch.setattr(estimate, "get_relasso_multiplier", lambda n, p, b: multiplier)
    assert estimate._leaf_cost(500, 10) == expected


def test_leaf_cost_outside_the_table_is_clamped_to_100():
    # 50000 rows per leaf: the blend is negative, shifted and clamped.
    assert _leaf_cost(50000, 10) == 100


def test_expected_minutes_worked_example():
    minutes = _expected_minutes(n_root=800, p_root=10, depth_list=[0, 1, 2],
                                times_each_depth_tested=[3, 3, 2], n_folds=3,
                                prop_numeric_vars=1, C_Relasso=1000, CV_tot_minutes=1.5,
                                max_depth=1)
    time4OLS = 1.5 / (3 * 1000 + 3 * (400 * 2 / 3 * 10 + 2000) + 2 * (2 * 400 * 2 / 3 * 10 + 4000))
    assert minutes == pytest.approx(10000 * time4OLS * 1.5)
    assert minutes * 60 == pytest.approx(37.85, abs=0.01)


def test_expected_minutes_of_depth_zero_is_one_leaf_fit():
    minutes = _expected_minutes(800, 10, [0, 1, 2], [3, 3, 2], 3, 1, 1000, 1.5, 0)
    per_fit = 1.5 / (3 * 1000 + 3 * (800 / 3 * 10 + 2000) + 2 * (1600 / 3 * 10 + 4000))
    assert minutes == pytest.approx(1000 * per_fit / (2 / 3))


@pytest.mark.parametrize("times, cv_minutes", [([0, 0, 0], 1.5), ([3, 3, 2], float("nan")),
                                               ([3, 3, 2], None)])
def test_expected_minutes_without_calibration_is_nan(times, cv_minutes):
    assert math.isnan(_expected_minutes(800, 10, [0, 1, 2], times, 3, 1, 1000, cv_minutes, 1))


@pytest.mark.parametrize("catvar, expected", [(None, 1), ([0, 2], 0.6), ([0, 1, 2, 3, 4], 0.1)])
def test_proportion_numeric(catvar, expected):
    assert _proportion_numeric(5, catvar) == pytest.approx(expected)


@pytest.mark.parametrize(
    "value, mark",
    [
        (1.2, "🏆"), (0.95, "🏆"), (0.9499, "⭐"), (0.8, "⭐"), (0.67, "👍"), (0.669, "ℹ️"),
        (0.5, "ℹ️"), (0.1, "⚠️"), (0.0999, "🚨"), (0.0, "🚨"), (-0.0001, "🚨❗"),
        (float("nan"), "🚨❗"), (np.float64(0.8), "⭐"),
    ],
)
def test_r2_marks(value, mark):
    assert QUELM()._get_r2_emoji(value) == mark


def test_r2_marks_are_exact_code_points():
    model = QUELM()
    assert [ord(c) for c in model._get_r2_emoji(0.5)] == [0x2139, 0xFE0F]
    assert [ord(c) for c in model._get_r2_emoji(0.2)] == [0x26A0, 0xFE0F]
    assert [ord(c) for c in model._get_r2_emoji(-1)] == [0x1F6A8, 0x2757]
