"""Least squares with an intercept against numpy's lstsq."""
import numpy as np
import pytest

from quelm_free import QUELM, _engine


def _rng():
    return np.random.default_rng(7)


def _well_conditioned():
    r = _rng()
    return r.normal(size=(30, 3)), r.normal(size=30)


def _collinear():
    r = _rng()
    X = r.normal(size=(25, 3))
    X = np.column_stack([X, 2.0 * X[:, 0] - X[:, 1]])
    return X, X @ [1.0, -2.0, 0.5, 3.0] + r.normal(size=25)


def _duplicate():
    r = _rng()
    X = r.normal(size=(12, 2))
    return np.column_stack([X, X[:, 0]]), r.normal(size=12)


def _single_row():
    return np.array([[0.3, -1.2, 4.0]]), np.array([2.5])


def _square_design():
    # as many rows as design columns (intercept included)
    r = _rng()
    return r.normal(size=(4, 3)), r.normal(size=4)


def _rows_equal_columns():
    # as many rows as feature columns: an under-determined system
    r = _rng()
    return r.normal(size=(3, 3)), r.normal(size=3)


def _offset_columns():
    r = _rng()
    X = 1e4 + r.normal(size=(40, 2))
    return X, X @ [0.2, -0.1] + r.normal(size=40)


def _scaled_columns(*scales):
    def make():
        X, y = _well_conditioned()
        return X * np.array(scales), y
    return make


CASES = {
    "well_conditioned": _well_conditioned,
    "collinear": _collinear,
    "duplicate_columns": _duplicate,
    "single_row": _single_row,
    "square_design": _square_design,
    "rows_equal_columns": _rows_equal_columns,
    "large_offsets": _offset_columns,
}
# Sums of squares of these columns overflow or underflow unless the
# factorisation equilibrates them, and read as they come, lstsq's rank
# cut-off would drop the intercept's direction or the small columns'.
SCALED_CASES = {
    "column_times_1e150": _scaled_columns(1e150, 1.0, 1.0),
    "column_times_1e-150": _scaled_columns(1e-150, 1.0, 1.0),
    "columns_1e150_and_1e-150": _scaled_columns(1e150, 1e-150, 1.0),
    "all_columns_times_1e150": _scaled_columns(1e150, 1e150, 1e150),
    "column_times_1e160": _scaled_columns(1e160, 1.0, 1.0),
    "columns_times_1e307": _scaled_columns(1e307, 1e307, 1e307),
}


def _numpy_reference(X, y):
    A = np.column_stack([np.ones(len(y)), X])
    beta, _res, rank, _sv = np.linalg.lstsq(A, y, rcond=None)
    return beta, float(np.sum((y - A @ beta) ** 2)), rank


def _unit_scale_reference(X, y):
    """numpy's lstsq on every column divided by its largest magnitude, slopes
    taken back to the columns' own units."""
    m = np.abs(X).max(axis=0)
    m[m == 0] = 1.0
    beta, sse, rank = _numpy_reference(X / m, y)
    beta[1:] /= m
    return beta, sse, rank


@pytest.mark.parametrize("case", CASES)
def test_engine_solve_matches_numpy_lstsq(case):
    X, y = CASES[case]()
    beta, sse, rank = _engine.lstsq_intercept(X, y)
    ref_beta, ref_sse, ref_rank = _numpy_reference(X, y)
    assert rank == ref_rank
    np.testing.assert_allclose(beta, ref_beta, rtol=1e-8, atol=1e-9)
    assert sse == pytest.approx(ref_sse, rel=1e-8, abs=1e-9)


@pytest.mark.parametrize("case", SCALED_CASES)
def test_engine_solves_columns_in_extreme_units_as_in_unit_scale(case):
    X, y = SCALED_CASES[case]()
    beta, sse, rank = _engine.lstsq_intercept(X, y)
    ref_beta, ref_sse, ref_rank = _unit_scale_reference(X, y)
    assert rank == ref_rank
    np.testing.assert_allclose(beta, ref_beta, rtol=1e-8, atol=0)
    assert sse == pytest.approx(ref_sse, rel=1e-8, abs=1e-9)


def test_engine_solve_without_columns_is_the_mean():
    y = np.array([1.0, 2.0, 6.0])
    beta, sse, rank = _engine.lstsq_intercept(np.empty((3, 0)), y)
    np.testing.assert_allclose(beta, [3.0])
    assert sse == pytest.approx(14.0)
    assert rank == 1


@pytest.mark.parametrize("X, y", [
    (np.array([[1.0, np.nan], [2.0, 3.0]]), np.array([1.0, 2.0])),
    (np.array([[1.0], [2.0]]), np.array([1.0, np.inf])),
    (np.array([[1.0], [2.0]]), np.array([1.0, 2.0, 3.0])),
    (np.empty((0, 2)), np.empty(0)),
])
def test_engine_solve_refuses_broken_input(X, y):
    with pytest.raises(ValueError):
        _engine.lstsq_intercept(X, y)


@pytest.mark.parametrize("case", ["well_conditioned", "collinear", "duplicate_columns",
                                  "large_offsets"])
@pytest.mark.parametrize("columns", ["all", "first"])
@pytest.mark.parametrize("unit", [2.0 ** -21, 1e-12, 1e-30, 1e-140, 2.0 ** 21, 1e12, 1e30, 1e140])
def test_features_in_other_units_are_solved_as_in_their_own(case, columns, unit):
    # numpy's cut-off, relative to the largest singular value, would read the
    # columns against each other and against the intercept column; the fit
    # must be that of the columns in unit scale, the rank (collinear columns
    # included) unchanged, slopes in the new units where they are unique.
    X, y = CASES[case]()
    X = X / np.abs(X).max()
    units = np.full(X.shape[1], unit) if columns == "all" else np.r_[unit, np.ones(X.shape[1] - 1)]
    beta, sse, rank = _engine.lstsq_intercept(X * units, y)
    ref_beta, ref_sse, ref_rank = _numpy_reference(X, y)
    assert rank == ref_rank
    assert sse == pytest.approx(ref_sse, rel=1e-8, abs=1e-9)
    fitted = beta[0] + (X * units) @ beta[1:]
    np.testing.assert_allclose(fitted, ref_beta[0] + X @ ref_beta[1:], rtol=1e-8, atol=1e-8)
    if rank == X.shape[1] + 1:
        np.testing.assert_allclose(beta[1:] * units, ref_beta[1:], rtol=1e-8, atol=1e-9)
        assert beta[0] == pytest.approx(ref_beta[0], rel=1e-8, abs=1e-9)


@pytest.fixture
def est():
    return QUELM()


@pytest.mark.parametrize("case", CASES)
def test_betas_and_design_match_lstsq_on_the_varying_columns(est, case):
    X, y = CASES[case]()
    dataset = np.column_stack([X, y])
    betas, SSE = est._calculate_betas(dataset)
    A = est._calculate_A(dataset)
    ref_beta, ref_sse, _ = _numpy_reference(X, y)
    assert type(SSE) is float
    np.testing.assert_allclose(betas, ref_beta, rtol=1e-8, atol=1e-9)
    assert SSE == pytest.approx(ref_sse, rel=1e-8, abs=1e-9)
    np.testing.assert_array_equal(A, np.column_stack([np.ones(len(y)), X]))


def test_constant_column_gets_no_coefficient(est):
    r = _rng()
    X = r.normal(size=(15, 3))
    X[:, 1] = 5.0
    y = X @ [1.0, 0.0, -2.0] + 0.1 * r.normal(size=15)
    dataset = np.column_stack([X, y])
    betas, SSE = est._calculate_betas(dataset)
    ref_beta, ref_sse, _ = _numpy_reference(X[:, [0, 2]], y)
    # the second slope belongs to the third feature
    np.testing.assert_allclose(betas, ref_beta, rtol=1e-9, atol=1e-12)
    assert SSE == pytest.approx(ref_sse, rel=1e-9)
    A = est._calculate_A(dataset)
    np.testing.assert_array_equal(A[:, 1:], X[:, [0, 2]])
    np.testing.assert_allclose(A @ betas, A @ ref_beta, rtol=1e-9)


@pytest.mark.parametrize("dataset", [
    np.array([[1.0, 7.0, 2.0], [1.0, 7.0, 4.0], [1.0, 7.0, 9.0]]),  # all columns constant
    np.array([[2.0], [4.0], [9.0]]),                                   # only the target
], ids=["all_constant", "target_only"])
def test_node_without_varying_column_gets_the_mean(est, dataset):
    betas, SSE = est._calculate_betas(dataset)
    np.testing.assert_allclose(betas, [5.0])
    assert type(SSE) is float and SSE == pytest.approx(26.0)
    A = est._calculate_A(dataset)
    assert A.shape == (3, 1)
    np.testing.assert_allclose(A @ betas, [5.0, 5.0, 5.0])


def test_rank_deficient_node_keeps_both_duplicates(est):
    X, y = _duplicate()
    betas, SSE = est._calculate_betas(np.column_stack([X, y]))
    # minimum-norm split of the common effect: equal halves
    assert betas[1] == pytest.approx(betas[3], rel=1e-9)
    A = np.column_stack([np.ones(len(y)), X])
    assert SSE == pytest.approx(float(np.sum((y - A @ betas) ** 2)), rel=1e-12)
