"""Numbers of the explanation that round to zero keep their significant digits."""
import pytest

from quelm_free.explanation.leaf_factors import group_average_text
from quelm_free.explanation.opening import shap_table


def test_shap_table_keeps_digits_of_values_that_round_to_zero():
    table = shap_table(["a", "b", "Others"], [4.2e-05, -1.236, -0.0031], 0.5, 0.0004, 2)
    assert table.columns.tolist() == ["prediction", "avg pred.", "a", "b", "Others"]
    assert table.iloc[0].tolist() == [0.0004, 0.5, 4.2e-05, -1.24, -0.0031]


@pytest.mark.parametrize("ybar, rnd, text", [
    (-0.00031, 2, "-0.00031"),
    (0.4, 0, "0.4"),
    (152.133, 2, "152.13"),
    (0.0, 2, "0.0"),
])
def test_group_average_text(ybar, rnd, text):
    assert group_average_text(ybar, rnd) == text
