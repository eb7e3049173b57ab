"""Column scalers of the leaf models and the back-transformation of coefficients."""
import numpy as np
import pytest
from sklearn.preprocessing import MinMaxScaler, RobustScaler, StandardScaler

from quelm_free import QUELM, _engine
from quelm_free.leaf import scaling


def _est(scaling):
    est = QUELM()
    est.scaling = scaling
    return est


def _columns():
    r = np.random.default_rng(3)
    X = r.normal(size=(21, 5)) * [1.0, 10.0, 0.1, 3.0, 1.0] + [0.0, 50.0, -2.0, 0.0, 7.0]
    X[:, 3] = np.where(np.arange(21) < 20, 4.0, 9.0)  # quartiles equal: zero IQR, non-zero sd
    return X


@pytest.mark.parametrize("scaling, kind, shift, scale", [
    ("robs", RobustScaler,
     lambda X: np.median(X, axis=0),
     lambda X: np.where(np.ptp(np.percentile(X, [25, 75], axis=0), axis=0) == 0,
                        np.ptp(X, axis=0), np.ptp(np.percentile(X, [25, 75], axis=0), axis=0))),
    ("stds", StandardScaler, lambda X: X.mean(axis=0), lambda X: X.std(axis=0)),
    ("minmaxs", MinMaxScaler,
     lambda X: (X.min(axis=0) + X.max(axis=0)) / 2, lambda X: np.ptp(X, axis=0) / 2),
])
def test_scaler_maps_columns_to_centred_and_scaled_values(scaling, kind, shift, scale):
    X = _columns()
    scaler = _est(scaling)._scale_X(X)
    assert isinstance(scaler, kind)
    np.testing.assert_allclose(scaler.transform(X), (X - shift(X)) / scale(X), atol=1e-12)


def test_no_scaling_gives_no_scaler():
    assert _est("none")._scale_X(_columns()) is None


@pytest.mark.parametrize("scaling", ["RobS", "std", ""])
def test_unknown_scaling_name_is_refused(scaling):
    with pytest.raises(ValueError) as err:
        _est(scaling)._scale_X(_columns())
    assert str(err.value) == "scaling must be one of {'RobS', 'StdS', 'MinMaxS', 'none'}"


@pytest.mark.parametrize("scaling", ["robs", "stds", "minmaxs"])
@pytest.mark.parametrize("cols", [None, [0, 2, 4], [3, 1]])
def test_unscaled_model_reproduces_the_scaled_model(scaling, cols):
    X = _columns()
    est = _est(scaling)
    scaler = est._scale_X(X)
    X_scaled = scaler.transform(X)
    ix = list(range(5)) if cols is None else cols
    coefs = np.linspace(-2.0, 3.0, len(ix))
    betas_orig = est._unscale_betas(0.7, coefs, len(ix), scaler,
                                    None if cols is None else np.array(cols))
    assert betas_orig.shape == (len(ix) + 1,)
    np.testing.assert_allclose(betas_orig[0] + X[:, ix] @ betas_orig[1:],
                               0.7 + X_scaled[:, ix] @ coefs, rtol=1e-10, atol=1e-10)


@pytest.mark.parametrize("scaling, last, scale", [
    ("stds", 4.0, 1.0),  # constant: scale 1
    ("robs", 4.0, 1.0),
    ("robs", 9.0, 5.0),  # zero interquartile range: the range
])
def test_zero_spread_column_slope_and_intercept_on_the_unscaled_column(scaling, last, scale):
    X_flat = _columns()
    X_flat[:, 0] = np.where(np.arange(21) < 20, 4.0, last)
    est = _est(scaling)
    scaler = est._scale_X(X_flat)
    betas_orig = est._unscale_betas(1.0, np.array([2.0]), 1, scaler, np.array([0]))
    assert betas_orig[1] == 2.0 / scale
    assert betas_orig[0] == pytest.approx(1.0 - 4.0 * 2.0 / scale)


def _coded(low, high, n=40, ones=6):
    """A two-valued column, `ones` of its `n` rows at `high`."""
    return np.where(np.arange(n) < ones, high, low).astype(np.float64)


@pytest.mark.parametrize("column, scale", [
    (_coded(0.0, 1.0), 1.0),  # 0/1 indicator: range 1, as before
    (_coded(1.0, 0.0, ones=34), 1.0),
    (_coded(0.0, 100.0), 100.0),
    (_coded(5.0, 7.0), 2.0),
    (_coded(0.0, 1e-30), 1e-30),
    (np.r_[np.full(35, 3.0), [1.0, 2.0, 4.0, 6.0, 8.0]], 7.0),  # discrete
    (np.full(40, 2.5), 1.0),  # constant
    (np.full(40, 0.0), 1.0),
    (1e6 + np.r_[np.zeros(36), np.full(4, 1.2e-10)], 1.0),  # spread within rounding
    (np.linspace(0.0, 3.0, 40) * 1e-30, 1.5e-30),  # interquartile range in small units
], ids=["0/1", "1/0", "0/100", "5/7", "tiny", "discrete", "constant", "zeros", "rounding",
        "small units"])
def test_robust_scale_of_a_numeric_column_follows_its_units(column, scale):
    X = np.column_stack([column, np.arange(40.0) - 20.0])
    fitted = _est("robs")._scale_X(X)
    assert fitted.scale_[0] == pytest.approx(scale, rel=1e-12)
    # the fallback through scikit-learn's fit (here for a -0.0) scales alike
    X[20, 1] = -0.0
    np.testing.assert_array_equal(_est("robs")._scale_X(X).scale_, fitted.scale_)


@pytest.mark.parametrize("power", [-30, -9, 6, 20])
def test_robust_scaled_columns_are_the_same_in_any_units(power):
    r = np.random.default_rng(4)
    X = np.column_stack([_coded(0.0, 1.0), np.round(r.normal(size=40)) ** 2,
                         r.normal(size=40), np.full(40, 3.0)])
    reference = _est("robs")._scale_X(X).transform(X)
    scaled = X * 10.0 ** power
    np.testing.assert_allclose(_est("robs")._scale_X(scaled).transform(scaled)[:, :3],
                               reference[:, :3], rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("column, encoded, numeric", [
    # one category covers the middle half: the 10th-90th percentile range
    (np.r_[np.full(31, 2.0), np.full(5, 5.0), np.full(4, 50.0)], 7.5, 48.0),
    # one category covers the 10th to the 90th percentile too: the range
    (np.r_[np.full(36, 2.0), [1.0, 1.0, 7.0, 7.0]], 6.0, 6.0),
    # quartiles apart: the interquartile range, as for any column
    (np.r_[np.full(20, 1.0), np.full(20, 3.0)], 2.0, 2.0),
    (np.full(40, 2.5), None, None),  # constant: a scale of 1
    (1e6 + np.r_[np.zeros(36), np.full(4, 1.2e-10)], None, None),  # spread within rounding
], ids=["tail", "narrow", "quartiles apart", "constant", "rounding"])
@pytest.mark.parametrize("unit", [1.0, 1e-3, 1e6, 1e-30])
def test_robust_scale_of_an_encoded_column_moves_with_the_targets_units(column, encoded,
                                                                        numeric, unit):
    # the same values as an encoded column (in catvar) and as a numeric one
    X = np.column_stack([column, column]) * unit
    est = _est("robs")
    est.catvar = [0]
    expected = [1.0 if v is None else v * unit for v in (encoded, numeric)]
    fitted = est._scale_X(X)
    np.testing.assert_allclose(fitted.scale_, expected, rtol=1e-12)
    # the fallback through scikit-learn's fit (here for a -0.0) scales alike
    np.testing.assert_array_equal(est._scale_X(np.column_stack([X, np.r_[-0.0, np.ones(39)]]))
                                  .scale_[:2], fitted.scale_)


def test_minmax_back_transformation_of_a_known_range():
    est = _est("minmaxs")
    scaler = est._scale_X(np.array([[10.0], [30.0], [25.0]]))
    np.testing.assert_allclose(est._unscale_betas(5.0, np.array([4.0]), 1, scaler),
                               [5.0 - 8.0, 0.4])


def test_minmax_zero_range_column_stays_finite_and_consistent():
    # a column that varied only through filled-in missing values
    X = np.array([[2.0, 1.0], [2.0, 3.0], [2.0, 5.0]])
    est = _est("minmaxs")
    scaler = est._scale_X(X)
    betas_orig = est._unscale_betas(0.5, np.array([1.5, -1.0]), 2, scaler)
    assert np.all(np.isfinite(betas_orig))
    np.testing.assert_allclose(betas_orig[0] + X @ betas_orig[1:],
                               0.5 + scaler.transform(X) @ [1.5, -1.0])


def test_without_scaler_coefficients_are_unchanged():
    betas_orig = _est("none")._unscale_betas(1.5, np.array([2.0, -3.0]), 2, None)
    np.testing.assert_array_equal(betas_orig, [1.5, 2.0, -3.0])


def _matrices():
    r = np.random.default_rng(11)
    ties = np.round(r.normal(size=(40, 3)) * 2)
    constant = r.normal(size=(30, 4))
    constant[:, 1] = 2.5
    constant[:, 3] = 0.0
    return {
        "random": r.normal(size=(57, 6)),
        "random even rows": r.normal(size=(64, 3)),
        "many rows odd": r.normal(size=(1001, 4)) * 3 - 1,
        "many rows even": r.normal(size=(2000, 3)),
        "constant columns": constant,
        "zero range": np.full((9, 3), 4.0),
        "one row": np.array([[1.5, -2.0, 0.0]]),
        "two rows": np.array([[1.0, 5.0], [3.0, 5.0]]),
        "ties": ties,
        "large offsets": r.normal(size=(25, 3)) * [1e-6, 1.0, 1e3] + [1e9, -1e12, 3e15],
        "negative values": -np.abs(r.normal(size=(33, 4))) * 100,
        "near overflow": np.array([[1.7e308, -1.7e308], [1.7e308, 1.7e308], [-1.7e308, 1.7e308]]),
        "negative zero": np.array([[0.0, -0.0], [-0.0, 1.0], [2.0, 0.0], [0.0, 3.0]]),
        "missing value": np.array([[np.nan, 1.0], [2.0, 3.0], [4.0, 4.0]]),
        "column order": np.asfortranarray(r.normal(size=(20, 3))),
        "strided view": r.normal(size=(41, 9))[::2, 1::3],
    }


def _robust_reference():
    """scikit-learn's RobustScaler, with a numeric column whose quartiles agree
    scaled by its range (1 when that is zero too)."""
    class Reference(RobustScaler):
        def fit(self, X, y=None):
            super().fit(X)
            with np.errstate(invalid="ignore"):
                q25, q75 = np.nanpercentile(X, [25, 75], axis=0)
            low, high = np.nanmin(X, axis=0), np.nanmax(X, axis=0)
            flat = q75 - q25 <= 10 * np.finfo(float).eps * np.maximum(abs(q25), abs(q75))
            self.scale_ = np.where(flat, np.where(high > low, high - low, 1.0), q75 - q25)
            return self
    return Reference()


def _assert_same_fit(ours, theirs):
    # the robust reference is a subclass of scikit-learn's scaler
    assert type(ours).__module__.startswith("sklearn.") and isinstance(theirs, type(ours))
    assert vars(ours).keys() == vars(theirs).keys()
    for name, value in vars(theirs).items():
        mine = getattr(ours, name)
        if isinstance(value, np.ndarray):
            assert mine.dtype == value.dtype and mine.shape == value.shape, name
            # bit for bit: also tells -0.0 from 0.0
            assert mine.tobytes() == value.tobytes(), name
        else:
            assert type(mine) is type(value) and mine == value, name


@pytest.mark.parametrize("scaling, reference", [
    ("robs", _robust_reference),
    ("stds", StandardScaler),
    ("minmaxs", lambda: MinMaxScaler(feature_range=(-1, 1))),
])
@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_fitted_scaler_equals_scikit_learns_fit_bit_for_bit(scaling, reference):
    for label, X in _matrices().items():
        ours = _est(scaling)._scale_X(X)
        theirs = reference().fit(X)
        _assert_same_fit(ours, theirs)
        np.testing.assert_array_equal(ours.transform(X), theirs.transform(X), err_msg=label)
        assert ours.transform(X).tobytes() == theirs.transform(X).tobytes(), label


@pytest.mark.parametrize("scaling", ["robs", "stds", "minmaxs"])
def test_infinite_entry_is_refused_as_scikit_learn_refuses_it(scaling):
    X = np.array([[1.0, np.inf], [2.0, 3.0]])
    with pytest.raises(ValueError, match="infinity"):
        _est(scaling)._scale_X(X)


def test_column_order_statistics_match_a_full_sort_for_any_thread_count():
    X = np.round(np.random.default_rng(5).normal(size=(20001, 12)) * 50)  # many ties
    X[X == 0] = 1.0  # no zeros: -0.0 is refused, and rounding makes some
    ranks = [0, 1, 5000, 5001, 10000, 19999, 20000]
    expected = np.sort(X, axis=0)[ranks]
    for threads in (1, 3, 0):
        np.testing.assert_array_equal(_engine.column_order_statistics(X, ranks, threads), expected)


@pytest.mark.parametrize("value", [np.nan, np.inf, -np.inf, -0.0])
def test_column_order_statistics_refuse_values_without_a_unique_rank(value):
    X = np.arange(12.0).reshape(4, 3)
    X[2, 1] = value
    assert _engine.column_order_statistics(X, [0, 3]) is None


@pytest.mark.parametrize("ranks", [[2, 1], [1, 1], [-1], [4]])
def test_column_order_statistics_reject_ranks_out_of_order_or_range(ranks):
    with pytest.raises(ValueError, match="ranks"):
        _engine.column_order_statistics(np.ones((4, 2)), ranks)


@pytest.mark.parametrize("unit", [1e-30, 1e-12, 1.0, 1e12, 1e30])
@pytest.mark.parametrize("with_nan", [False, True], ids=["plain", "through scikit-learn"])
def test_minmax_scales_a_column_alike_in_any_units(unit, with_nan):
    # the engine's shortcut and scikit-learn's fit (a NaN sends the matrix
    # there) judge a constant column by the same relative threshold
    X = np.array([[1.0, 4.0], [3.0, 4.0], [2.0, 4.0], [1.5, 4.0]])
    expected = _est("minmaxs")._scale_X(X).transform(X)
    if with_nan:
        X = np.vstack([X, [np.nan, 4.0]])
    scaler = _est("minmaxs")._scale_X(X * unit)
    np.testing.assert_allclose(scaler.transform(X * unit)[:4, 0], expected[:, 0], rtol=0,
                               atol=1e-12)
    assert scaler.scale_[1] == 2.0  # the constant column keeps a unit range


@pytest.mark.parametrize("with_nan", [False, True], ids=["plain", "through scikit-learn"])
def test_minmax_takes_a_range_within_rounding_of_the_magnitude_for_a_constant(with_nan):
    # 1e6 and 1e6 + 2 ulp differ by 2.3e-10, far above an absolute 10 eps
    big = 1e6
    X = np.array([[big, 1.0], [np.nextafter(np.nextafter(big, 2e6), 2e6), 3.0], [big, 2.0]])
    if with_nan:
        X = np.vstack([X, [np.nan, 2.5]])
    est = _est("minmaxs")
    scaler = est._scale_X(X)
    assert scaler.scale_[0] == 2.0 and scaler.scale_[1] == 1.0
    # the back-transformation reads the same map
    betas_orig = est._unscale_betas(0.5, np.array([1.5, -1.0]), 2, scaler)
    rows = X[:3]
    np.testing.assert_allclose(betas_orig[0] + rows @ betas_orig[1:],
                               0.5 + scaler.transform(rows) @ [1.5, -1.0], rtol=1e-9)


def test_unscaled_fit_divides_only_encoded_columns_by_the_targets_deviation():
    rng = np.random.default_rng(2)
    X = np.column_stack([rng.normal(size=50), rng.choice([-1.0, 0.5, 2.0], 50),
                         rng.normal(size=50) * 1e3])
    Y = rng.normal(size=50) * 7
    design, encoded, divisor = scaling.encoded_design("none", [1], X[:, [0, 1]], Y)
    np.testing.assert_array_equal(encoded, [1])
    np.testing.assert_array_equal(design, np.column_stack([X[:, 0], X[:, 1] / np.std(Y)]))
    # positions among the training columns: the fit reads columns 1 and 2
    design, encoded, _ = scaling.encoded_design("none", [1], X[:, [1, 2]], Y, col_ix=[1, 2])
    np.testing.assert_array_equal(encoded, [0])
    np.testing.assert_array_equal(design[:, 1], X[:, 2])
    for scaling_name, catvar in (("robs", [1]), ("none", None), ("none", [])):
        design, encoded, _ = scaling.encoded_design(scaling_name, catvar, X, Y)
        assert design is X and encoded.size == 0
