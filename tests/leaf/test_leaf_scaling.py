"""Column scalers of the leaf models and the back-transformation of coefficients."""
import numpy as np
import pytest
from sklearn.preprocessing import MinMaxScaler, RobustScaler, StandardScaler

from quelm_free import QUELM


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
     lambda X: np.where(np.ptp(np.percentile(X, [25, 75], axis=0), axis=0) == 0, 1.0,
                        np.ptp(np.percentile(X, [25, 75], axis=0), axis=0))),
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


def test_zero_spread_column_keeps_its_slope_and_shifts_the_intercept():
    X = _columns()
    for scaling in ("robs", "stds"):
        X_flat = X.copy()
        X_flat[:, 0] = np.where(np.arange(21) < 20, 4.0, 4.0 if scaling == "stds" else 9.0)
        est = _est(scaling)
        scaler = est._scale_X(X_flat)
        betas_orig = est._unscale_betas(1.0, np.array([2.0]), 1, scaler, np.array([0]))
        assert betas_orig[1] == 2.0
        assert betas_orig[0] == pytest.approx(1.0 - 4.0 * 2.0)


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
