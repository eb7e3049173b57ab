"""The units of the data do not change the model: diabetes with its target or
its features multiplied by a power of ten gives the tree, the chosen depth and
the predictions (in the new units) of the data as they come."""
import contextlib
import io

import numpy as np
import pytest
from sklearn.datasets import load_diabetes

from quelm_free import QUELM

SETUPS = {
    "depth chosen by cross-validation": ({}, {}),
    "depth 2 without cross-validation": ({"max_depth": 2}, {"CV": "none"}),
}
# Powers of ten over the ranges the model holds for: target 1e-30 .. 1e30,
# features 1e-12 .. 1e12 (tiny targets meet the penalty grid's float
# resolution and the zero tests of the relaxed lasso, tiny features the rank
# cut-off of least squares beside the intercept column).
UNITS = ([("target", k) for k in (-30, -24, -18, -12, -6, 6, 12, 30)]
         + [("features", k) for k in (-12, -9, -6, 6, 9, 12)])


def _fit(X, y, setup):
    init, fit_kwargs = SETUPS[setup]
    model = QUELM(**init)
    with contextlib.redirect_stdout(io.StringIO()):
        model.fit(X, y, **fit_kwargs)
    return model


def _tree(node, x_unit):
    """Split types, columns and leaf sizes as they stand; thresholds in the data's own units."""
    if node.is_leaf():
        return ("leaf", node.n), []
    left, left_th = _tree(node.left, x_unit)
    right, right_th = _tree(node.right, x_unit)
    return ((node.split_type, node.feature_index, left, right),
            [node.threshold / x_unit] + left_th + right_th)


@pytest.fixture(scope="module")
def diabetes():
    return load_diabetes(return_X_y=True, as_frame=True)


@pytest.fixture(scope="module")
def reference(diabetes):
    X, y = diabetes
    fitted = {}
    for setup in SETUPS:
        model = _fit(X, y, setup)
        fitted[setup] = (model, np.asarray(model.predict(X), dtype=float))
    return fitted


@pytest.mark.parametrize("which, power", UNITS)
@pytest.mark.parametrize("setup", SETUPS)
def test_units_of_target_and_features_leave_the_model_as_it_is(diabetes, reference, setup,
                                                               which, power):
    X, y = diabetes
    unit = 10.0 ** power
    x_unit, y_unit = (unit, 1.0) if which == "features" else (1.0, unit)
    model = _fit(X * x_unit, y * y_unit, setup)
    base, base_pred = reference[setup]

    assert model.max_depth == base.max_depth
    shape, thresholds = _tree(model.root, x_unit)
    base_shape, base_thresholds = _tree(base.root, 1.0)
    assert shape == base_shape
    np.testing.assert_allclose(thresholds, base_thresholds, rtol=1e-9)
    pred = np.asarray(model.predict(X * x_unit), dtype=float) / y_unit
    np.testing.assert_allclose(pred, base_pred, rtol=0, atol=1e-9 * np.abs(base_pred).max())
    if base.R2_CV_Avg is not None:
        assert model.R2_CV_Avg == pytest.approx(base.R2_CV_Avg, rel=1e-9)
