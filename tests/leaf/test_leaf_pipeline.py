"""The statistics every leaf fit ends with, and the differences its callers name."""
import numpy as np
import pytest

from quelm_free.leaf.pipeline import fit_statistics

CONSTANT = np.full(7, 0.1)  # numpy's variance of these equal values is a rounding error above 0


@pytest.mark.parametrize("constant_target_sst, R2, zero_sst", [
    (True, "-", True),      # the grower: no spread at all, so no R²
    (False, 1.0, False),    # the root model and pruning keep numpy's variance (R² 1)
])
def test_constant_target_total_sum_of_squares(constant_target_sst, R2, zero_sst):
    assert np.var(CONSTANT) > 0
    SST, got_R2, Fpval = fit_statistics(CONSTANT, 0.0, 7, 0, without_freedom=0,
                                        constant_target_sst=constant_target_sst)
    assert bool(SST == 0) is zero_sst and got_R2 == R2 and Fpval == 1


@pytest.mark.parametrize("without_freedom", [0, 1])
def test_fit_without_residual_freedom_gets_the_named_p_value(without_freedom):
    Y = np.array([1.0, 4.0, 2.0])
    SST, R2, Fpval = fit_statistics(Y, 0.0, 3, 2, without_freedom=without_freedom)
    assert SST == pytest.approx(3 * np.var(Y)) and R2 == 1 and Fpval == without_freedom
