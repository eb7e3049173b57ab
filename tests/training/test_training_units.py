"""The units of the data do not change the model: a table with its target, all
its features or one feature multiplied by a power of ten gives the tree, the
chosen depth and the predictions (in the new units) of the data as they come.
Categorical columns, encoded in the target's units, follow the target."""
import contextlib
import io

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_diabetes

from quelm_free import QUELM

SETUPS = {
    "depth chosen by cross-validation": ({}, {}),
    "depth 1 without cross-validation": ({"max_depth": 1}, {"CV": "none"}),
    "depth 2 without cross-validation": ({"max_depth": 2}, {"CV": "none"}),
    "depth 3 without cross-validation": ({"max_depth": 3}, {"CV": "none"}),
}
# Tiny targets meet the penalty grid's float resolution and the zero tests of
# the relaxed lasso.
TARGET_POWERS = (-30, -24, -18, -12, -6, 6, 12, 30)
# Features in small or large units meet the rank cut-off of least squares
# beside the intercept column and each other, and the scaling of columns
# whose quartiles agree (diabetes' sex in small leaves, a rare indicator, a
# discrete column).
FEATURE_POWERS = (-30, -12, -9, 6, 13, 20, 30)


def _mixed_table(n=300, seed=1):
    """A numeric, a uniform, a 0/1 indicator with 15% ones and a discrete
    column holding 2 in most rows."""
    rng = np.random.default_rng(seed)
    x, u = rng.normal(size=n), rng.uniform(size=n)
    flag = (rng.random(n) < 0.15).astype(float)
    level = np.where(rng.random(n) < 0.8, 2.0, rng.integers(0, 6, size=n).astype(float))
    y = np.where(x > 0, 2 * u + 3 * flag, -u + 0.5 * level) + rng.normal(0, 0.2, n)
    return (pd.DataFrame({"x": x, "u": u, "flag": flag, "level": level}),
            pd.Series(y, name="y"))


def _dominant_category_table(n=1500, seed=4):
    """A category covering 85% of the rows where a > 0, so that its encoded
    column's quartiles agree in that half; a slope that changes with a."""
    rng = np.random.default_rng(seed)
    a, b = rng.normal(size=n), rng.normal(size=n)
    g = np.where(a > 0, rng.choice(list("uvw"), n, p=[0.85, 0.1, 0.05]),
                 rng.choice(list("uvw"), n, p=[0.2, 0.4, 0.4]))
    y = (np.where(a > 0, 1 + 2 * b, -1 - b) + pd.Series(g).map({"u": 0, "v": 2, "w": -1.5})
         .to_numpy() + rng.normal(0, 0.3, n))
    return pd.DataFrame({"a": a, "g": g, "b": b}), pd.Series(y, name="y")


def _two_category_table(n=300, seed=8):
    """Two categorical columns, each with a category that dominates one side
    of a numeric column."""
    rng = np.random.default_rng(seed)
    a, b = rng.normal(size=n), rng.uniform(size=n)
    g = np.where(a > 0, rng.choice(list("uvw"), n, p=[0.8, 0.15, 0.05]),
                 rng.choice(list("uvw"), n, p=[0.3, 0.3, 0.4]))
    h = np.where(b > 0.5, rng.choice(list("pqrs"), n, p=[0.9, 0.04, 0.03, 0.03]),
                 rng.choice(list("pqrs"), n))
    y = (np.where(a > 0, 2 * b, -3 * b) + pd.Series(g).map({"u": 0, "v": 1.5, "w": -1})
         .to_numpy() + pd.Series(h).map({"p": 0, "q": 1, "r": -2, "s": 0.5}).to_numpy()
         + rng.normal(0, 0.3, n))
    return pd.DataFrame({"a": a, "g": g, "b": b, "h": h}), pd.Series(y, name="y")


TABLES = {"diabetes": lambda: load_diabetes(return_X_y=True, as_frame=True),
          "mixed": _mixed_table,
          "one dominant category": _dominant_category_table,
          "two categorical columns": _two_category_table}
CATVAR = {"one dominant category": [1], "two categorical columns": [1, 3]}


def _fit(X, y, setup, table):
    init, fit_kwargs = SETUPS[setup]
    model = QUELM(**init)
    with contextlib.redirect_stdout(io.StringIO()):
        model.fit(X, y, catvar=CATVAR.get(table), **fit_kwargs)
    return model


def _tree(node, x_units):
    """Split types, columns and leaf sizes as they stand; thresholds in the data's own units."""
    if node.is_leaf():
        return ("leaf", node.n), []
    left, left_th = _tree(node.left, x_units)
    right, right_th = _tree(node.right, x_units)
    return ((node.split_type, node.feature_index, left, right),
            [node.threshold / x_units[node.feature_index]] + left_th + right_th)


@pytest.fixture(scope="module")
def reference():
    """Tables and the models fitted on them as they come, by (table, setup)."""
    tables = {name: make() for name, make in TABLES.items()}
    fitted = {}

    def get(table, setup):
        if (table, setup) not in fitted:
            X, y = tables[table]
            model = _fit(X, y, setup, table)
            fitted[table, setup] = (X, y, model, np.asarray(model.predict(X), dtype=float))
        return fitted[table, setup]

    return get


def _differences(reference, table, setup, x_units, y_unit=1.0):
    """What the model fitted in other units changes: an empty list when nothing."""
    X, y, base, base_pred = reference(table, setup)
    model = _fit(X * x_units, y * y_unit, setup, table)
    found = []
    if model.max_depth != base.max_depth:
        found.append(f"depth {model.max_depth} instead of {base.max_depth}")
    shape, thresholds = _tree(model.root, x_units)
    base_shape, base_thresholds = _tree(base.root, np.ones(len(x_units)))
    if shape != base_shape:
        found.append("another tree")
    elif not np.allclose(thresholds, base_thresholds, rtol=1e-9, atol=0):
        found.append("other thresholds")
    pred = np.asarray(model.predict(X * x_units), dtype=float) / y_unit
    gap = np.max(np.abs(pred - base_pred)) / np.abs(base_pred).max()
    if gap > 1e-9:
        found.append(f"predictions {gap:.1e} of the largest away")
    if base.R2_CV_Avg is not None and model.R2_CV_Avg != pytest.approx(base.R2_CV_Avg, rel=1e-9):
        found.append(f"cross-validated R² {model.R2_CV_Avg} instead of {base.R2_CV_Avg}")
    return found


@pytest.mark.parametrize("power", TARGET_POWERS)
@pytest.mark.parametrize("setup", ["depth chosen by cross-validation",
                                   "depth 2 without cross-validation"])
def test_units_of_the_target_leave_the_model_as_it_is(reference, setup, power):
    p = reference("diabetes", setup)[0].shape[1]
    assert _differences(reference, "diabetes", setup, np.ones(p), 10.0 ** power) == []


# Each case scales, for every power, every feature at once ("all") and then
# each feature alone ("each"), or every feature at once only. Diabetes takes
# each feature alone at depth 3 only, where its leaves are smallest: its
# other fits add run time and no other kind of column.
FEATURE_CASES = [("mixed", setup, "all and each") for setup in SETUPS] + [
    ("diabetes", "depth chosen by cross-validation", "all"),
    ("diabetes", "depth 1 without cross-validation", "all"),
    ("diabetes", "depth 2 without cross-validation", "all"),
    ("diabetes", "depth 3 without cross-validation", "all and each"),
]


@pytest.mark.parametrize("table, setup, columns", FEATURE_CASES)
def test_units_of_the_features_leave_the_model_as_it_is(reference, table, setup, columns):
    p = reference(table, setup)[0].shape[1]
    scaled = [None] + (list(range(p)) if columns == "all and each" else [])
    failures = []
    for power in FEATURE_POWERS:
        for j in scaled:
            x_units = np.full(p, 10.0 ** power)
            if j is not None:
                x_units = np.where(np.arange(p) == j, 10.0 ** power, 1.0)
            found = _differences(reference, table, setup, x_units)
            if found:
                which = "every feature" if j is None else f"feature {j}"
                failures.append(f"{which} x1e{power}: {', '.join(found)}")
    assert failures == []


@pytest.mark.parametrize("low, high", [(0.0, 100.0), (5.0, 7.0), (1.0, 0.0), (-3.0, 40.0)])
@pytest.mark.parametrize("setup", ["depth chosen by cross-validation",
                                   "depth 3 without cross-validation"])
def test_any_coding_of_an_indicator_gives_the_model_of_its_0_1_coding(reference, setup, low,
                                                                      high):
    X, y, base, base_pred = reference("mixed", setup)
    recoded = X.assign(flag=np.where(X["flag"] == 1.0, high, low))
    model = _fit(recoded, y, setup, "mixed")
    assert model.max_depth == base.max_depth
    assert _tree(model.root, np.ones(4))[0] == _tree(base.root, np.ones(4))[0]
    pred = np.asarray(model.predict(recoded), dtype=float)
    np.testing.assert_allclose(pred, base_pred, rtol=0, atol=1e-9 * np.abs(base_pred).max())


@pytest.mark.parametrize("unit", [1e-3, 1e6, 1e-30])
@pytest.mark.parametrize("setup", SETUPS)
@pytest.mark.parametrize("table", CATVAR)
def test_units_of_the_target_leave_a_model_with_categorical_columns_as_it_is(reference, table,
                                                                              setup, unit):
    X, y, base, base_pred = reference(table, setup)
    model = _fit(X, y * unit, setup, table)
    assert model.max_depth == base.max_depth
    # thresholds on encoded columns are in the target's units
    units = np.where(np.isin(np.arange(X.shape[1]), CATVAR[table]), unit, 1.0)
    shape, thresholds = _tree(model.root, units)
    base_shape, base_thresholds = _tree(base.root, np.ones(X.shape[1]))
    assert shape == base_shape
    np.testing.assert_allclose(thresholds, base_thresholds, rtol=1e-9)
    pred = np.asarray(model.predict(X), dtype=float) / unit
    np.testing.assert_allclose(pred, base_pred, rtol=1e-7, atol=0)


# Fits whose columns stay unscaled: time-series mode on a trending target
# (which it fits with scaling "none"), and "none" asked for outside it. Their
# target-encoded columns, in the target's units, must still leave the model
# as it is in other units of the target.
def _trend_with_weather(n=600, seed=5):
    """A trend, a bend at temp = 0 and a three-level weather column."""
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    X = pd.DataFrame({"t": t, "temp": rng.normal(size=n),
                      "weather": rng.choice(["clear", "mist", "rain"], n, p=[.75, .17, .08])})
    y = (0.02 * t + np.where(X.temp > 0, 2 * X.temp, -0.5 * X.temp)
         + X.weather.map({"clear": 0, "mist": -1, "rain": -4}) + rng.normal(0, .5, n))
    return X, pd.Series(y, name="y"), [2]


def _trend_with_shift_and_weather(n=480, seed=2):
    """A trend, a bend at x = 0, a day/night shift and a weather column."""
    rng = np.random.default_rng(seed)
    t = np.arange(n, dtype=float)
    shift = rng.choice(["day", "night"], n, p=[.7, .3])
    weather = rng.choice(["clear", "mist", "rain"], n, p=[.75, .17, .08])
    x = rng.normal(size=n)
    y = (0.03 * t + np.where(x > 0, 1.5 * x, -x) + np.where(shift == "night", -2.0, 0.0)
         + pd.Series(weather).map({"clear": 0, "mist": -1, "rain": -3}).to_numpy()
         + rng.normal(0, .5, n))
    return (pd.DataFrame({"t": t, "shift": shift, "x": x, "weather": weather}),
            pd.Series(y, name="y"), [1, 3])


UNSCALED_TABLES = {"trend and weather": _trend_with_weather,
                   "trend, shift and weather": _trend_with_shift_and_weather}
UNSCALED_SETUPS = {
    "time series, depth chosen": ({}, {"TS": True}),
    **{f"time series, depth {d}": ({"max_depth": d}, {"TS": True, "CV": "none"})
       for d in (1, 2, 3)},
    "scaling none, depth chosen": ({"scaling": "none"}, {}),
    "scaling none, depth 2": ({"scaling": "none", "max_depth": 2}, {"CV": "none"}),
    "min-max, depth chosen": ({"scaling": "MinMaxS"}, {}),
    "min-max, depth 2": ({"scaling": "MinMaxS", "max_depth": 2}, {"CV": "none"}),
}


@pytest.fixture(scope="module")
def unscaled_reference():
    """Tables and the models fitted on them as they come, by (table, setup)."""
    fitted = {}

    def get(table, setup):
        if (table, setup) not in fitted:
            X, y, catvar = UNSCALED_TABLES[table]()
            model = _fit_unscaled(X, y, catvar, setup)
            fitted[table, setup] = (X, y, catvar, model,
                                    np.asarray(model.predict(X), dtype=float))
        return fitted[table, setup]

    return get


def _fit_unscaled(X, y, catvar, setup):
    init, fit_kwargs = UNSCALED_SETUPS[setup]
    model = QUELM(**init)
    with contextlib.redirect_stdout(io.StringIO()):
        model.fit(X, y, catvar=catvar, **fit_kwargs)
    return model


def _assert_same_model_in_other_units(reference, table, setup, y_unit=1.0, x_unit=1.0):
    X, y, catvar, base, base_pred = reference(table, setup)
    numeric = [c for j, c in enumerate(X.columns) if j not in catvar]
    X_units = X.copy()
    X_units[numeric] = X_units[numeric] * x_unit
    model = _fit_unscaled(X_units, y * y_unit, catvar, setup)
    assert model.scaling == base.scaling
    assert model.max_depth == base.max_depth
    units = np.where(np.isin(np.arange(X.shape[1]), catvar), y_unit, x_unit)
    shape, thresholds = _tree(model.root, units)
    base_shape, base_thresholds = _tree(base.root, np.ones(X.shape[1]))
    assert shape == base_shape
    np.testing.assert_allclose(thresholds, base_thresholds, rtol=1e-9)
    if base.R2_CV_Avg is not None:
        assert model.R2_CV_Avg == pytest.approx(base.R2_CV_Avg, rel=1e-9)
    pred = np.asarray(model.predict(X_units), dtype=float) / y_unit
    np.testing.assert_allclose(pred, base_pred, rtol=1e-7, atol=0)


@pytest.mark.parametrize("unit", [1e-3, 1e3, 1e-30])
@pytest.mark.parametrize("setup", UNSCALED_SETUPS)
@pytest.mark.parametrize("table", UNSCALED_TABLES)
def test_units_of_the_target_leave_an_unscaled_or_min_max_model_as_it_is(
        unscaled_reference, table, setup, unit):
    if setup.startswith("time series"):
        # the mode fits these trends unscaled
        assert unscaled_reference(table, setup)[3].scaling == "none"
    _assert_same_model_in_other_units(unscaled_reference, table, setup, y_unit=unit)


# The cross-validated fit of the trend-and-weather table is left out: its folds
# thin the distinct values of the evenly spaced time index, and a threshold
# midway between two kept values, which is the skipped value between them in
# the table's own units, rounds a step below it at x 1e-30 and sends that row
# to the other side, under any scaling.
@pytest.mark.parametrize("unit", [1e-30, 1e30])
@pytest.mark.parametrize("table, setup", [
    ("trend and weather", "min-max, depth 2"),
    ("trend, shift and weather", "min-max, depth 2"),
    ("trend, shift and weather", "min-max, depth chosen"),
])
def test_units_of_the_features_leave_a_min_max_model_as_it_is(unscaled_reference, table, setup,
                                                              unit):
    _assert_same_model_in_other_units(unscaled_reference, table, setup, x_unit=unit)
