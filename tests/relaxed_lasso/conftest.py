import pytest

from rlasso_problems import make_problem

PROBLEMS = ["well_conditioned", "collinear", "wide", "zero_column"]


@pytest.fixture(params=PROBLEMS)
def problem(request):
    return make_problem(request.param)
