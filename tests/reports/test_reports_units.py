"""Coefficient reports on everyday units: incomes in dollars, populations in
people. Slopes of 4e-05 must read as such, and a column's units must move its
slope and standard error only, never t or p."""
import contextlib
import io

import numpy as np
import pandas as pd
import pytest

from quelm_free import QUELM
from quelm_free.explanation.leaf_factors import leaf_coefficients

COLUMNS = ["income", "population", "age"]


@pytest.fixture(scope="module")
def everyday():
    rng = np.random.default_rng(1)
    n = 800
    X = pd.DataFrame({"income": rng.normal(60000, 15000, n),
                      "population": rng.normal(3000, 800, n),
                      "age": rng.normal(40, 10, n)})
    y = pd.Series(0.00004 * X["income"] - 0.0003 * X["population"] + 0.05 * X["age"]
                  + rng.normal(0, 0.3, n))
    return X, y


@pytest.fixture(scope="module")
def fit_at(everyday):
    """fit_at(depth, scales): the fit on the columns multiplied by `scales`, made once."""
    fits = {}

    def fit(depth, scales):
        key = (depth, tuple(sorted(scales.items())))
        if key not in fits:
            X, y = everyday
            X = X.copy()
            for name, factor in scales.items():
                X[name] = X[name] * factor
            model = QUELM(max_depth=depth)
            with contextlib.redirect_stdout(io.StringIO()):
                model.fit(X, y, CV="none")
            fits[key] = model
        return fits[key]

    return fit


def leaves(model):
    stack, found = [model.root], []
    while stack:
        node = stack.pop()
        if node.left is None and node.right is None:
            found.append(node)
        else:
            stack.extend(child for child in (node.right, node.left) if child is not None)
    return sorted(found, key=lambda node: node.node_id)


def exact_tables(model):
    """The full coefficient table of every leaf, as the leaf report computes it."""
    tables = {}
    for leaf in leaves(model):
        nc_ix = np.asarray(leaf.nc_ix, dtype=np.int64)
        X_leaf = np.asarray(model._fill_NAs(leaf.X_node), dtype=np.float64)[:, nc_ix]
        results = model._make_coef_summary_table(nc_ix, X_leaf, list(model.colnamesX),
                                                 leaf_coefficients(model, leaf)[0], leaf, 2,
                                                 False)
        tables[leaf.node_id] = results[0]
    return tables


def printed_rows(model):
    """Name -> (estimate text, standard error text) of each printed table, by leaf id."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        model.show_leaf_coefficients()
    rows, leaf_id = {}, None
    for line in out.getvalue().splitlines():
        if line.startswith("Terminal Node ID: "):
            leaf_id = int(line.split(": ")[1])
            rows[leaf_id] = {}
            continue
        cells = line.split()
        name = cells[0].strip("()") if cells else ""
        if name == "[Intercept]" or name in COLUMNS:
            rows[leaf_id][name] = (cells[1], cells[2])
    return rows


def same_tree(a, b):
    """Same leaves holding the same training rows."""
    return [(leaf.node_id, sorted(leaf.row_indices)) for leaf in leaves(a)] == \
        [(leaf.node_id, sorted(leaf.row_indices)) for leaf in leaves(b)]


CASES = [
    pytest.param(0, {"income": 1e12, "population": 1e12, "age": 1e12}, id="depth0-all-1e12"),
    pytest.param(0, {"income": 1e-12, "population": 1e-12, "age": 1e-12}, id="depth0-all-1e-12"),
    # Columns of very different sizes side by side: a Gram matrix of the raw
    # columns reads as singular here and its shifted inverse is meaningless.
    pytest.param(0, {"income": 1e9, "age": 1e-9}, id="depth0-income-1e9-age-1e-9"),
    pytest.param(0, {"income": 1e12, "age": 1e-12}, id="depth0-income-1e12-age-1e-12"),
    pytest.param(0, {"income": 1e-12, "age": 1e12}, id="depth0-income-1e-12-age-1e12"),
    pytest.param(2, {"income": 1e12, "population": 1e12, "age": 1e12}, id="depth2-all-1e12"),
    pytest.param(2, {"income": 1e-12, "population": 1e-12, "age": 1e-12},
                 id="depth2-all-1e-12"),
]


@pytest.mark.parametrize("depth, scales", CASES)
def test_units_move_slopes_and_standard_errors_only(fit_at, depth, scales):
    plain, scaled = fit_at(depth, {}), fit_at(depth, scales)
    assert same_tree(plain, scaled), "the tree changed with the units"
    factors = np.array([1.0] + [scales.get(name, 1.0) for name in COLUMNS])
    plain_tables, scaled_tables = exact_tables(plain), exact_tables(scaled)
    for leaf_id, expected in plain_tables.items():
        got = scaled_tables[leaf_id]
        # every column varies in every leaf here, so rows are aligned with COLUMNS
        assert len(got) == len(COLUMNS) + 1
        np.testing.assert_allclose(got["t value"], expected["t value"], rtol=1e-9)
        np.testing.assert_allclose(got["P(>|t|)"], expected["P(>|t|)"], rtol=1e-9, atol=0)
        np.testing.assert_allclose(got["Std. Error"] * factors, expected["Std. Error"],
                                   rtol=1e-9)
        np.testing.assert_allclose(got["Estimate"] * factors, expected["Estimate"], rtol=1e-9)
        assert list(got["Significance"]) == list(expected["Significance"])


@pytest.mark.parametrize("depth, scales", [
    (0, {}),
    (0, {"income": 1e12, "population": 1e12, "age": 1e12}),
    (0, {"income": 1e-12, "population": 1e-12, "age": 1e-12}),
    (2, {}),
])
def test_every_coefficient_and_standard_error_prints_its_digits(fit_at, depth, scales):
    model = fit_at(depth, scales)
    tables, rows = exact_tables(model), printed_rows(model)
    assert set(rows) == set(tables)
    for leaf_id, table in tables.items():
        names = ["[Intercept]"] + COLUMNS
        assert set(rows[leaf_id]) == set(names)
        for k, name in enumerate(names):
            for text, exact in zip(rows[leaf_id][name],
                                   table.loc[k, ["Estimate", "Std. Error"]]):
                # two decimals, or two significant digits where those read 0
                assert float(text) != 0, f"leaf {leaf_id}, {name}: {text}"
                assert float(text) == pytest.approx(exact, rel=0.05, abs=0.005)


@pytest.fixture(scope="module")
def diabetes_fits():
    """fit(unit, depth, scaling): a diabetes fit with every feature times `unit`, made once."""
    from sklearn.datasets import load_diabetes
    X, y = load_diabetes(return_X_y=True, as_frame=True)
    fits = {}

    def fit(unit, depth, scaling="robs"):
        key = (unit, depth, scaling)
        if key not in fits:
            model = QUELM(max_depth=depth, scaling=scaling)
            with contextlib.redirect_stdout(io.StringIO()):
                model.fit(X * unit, y, CV="none")
            fits[key] = (model, X * unit, y)
        return fits[key]

    return fit


def _printed(call):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        call()
    return out.getvalue()


@pytest.mark.parametrize("scaling", ["robs", "none"])
def test_leaf_line_says_when_its_coefficients_are_on_scaled_columns(diabetes_fits, scaling):
    model, X, _ = diabetes_fits(1.0, 1, scaling)
    lines = [line for line in _printed(lambda: model.print_model(coeffs=True)).splitlines()
             if "[Leaf]" in line]
    assert len(lines) == 2
    for line, leaf in zip(lines, leaves(model)):
        scaled = scaling != "none" and leaf.keepRelasso
        assert ("LM coefficients on scaled columns:  [" in line) == scaled
        assert ("LM coefficients:  [" in line) == (not scaled)
        if not scaled:
            # Coefficients without that word apply to raw rows as they stand.
            rows = X.to_numpy()[np.asarray(leaf.row_indices)][:5][:, leaf.nc_ix]
            linear = leaf.betas[0] + rows @ np.asarray(leaf.betas[1:])
            np.testing.assert_allclose(linear, model.predict(X.iloc[
                np.asarray(leaf.row_indices)[:5]], OOD_info=False), rtol=1e-9)


@pytest.mark.parametrize("depth, report, tables", [
    (2, lambda model, X, y: model.show_leaf_coefficients(), 4),
    (0, lambda model, X, y: model.print_model(), 1),
    (2, lambda model, X, y: model.varImp(X.iloc[:80], y.iloc[:80], corAnalysis=True,
                                         plot=False, ALE_plot=[]), 0),
], ids=["leaf tables", "depth-0 table", "importance stages"])
def test_tables_print_whole_whatever_the_display_options(diabetes_fits, depth, report, tables):
    # Features in units 1e12 times smaller make the numbers wide.
    model, X, y = diabetes_fits(1e12, depth)
    wide = _printed(lambda: report(model, X, y))
    with pd.option_context("display.width", 30, "display.max_columns", 2,
                           "display.max_rows", 3, "display.max_colwidth", 8):
        narrow = _printed(lambda: report(model, X, y))
    assert narrow == wide
    assert "..." not in wide and " x " not in wide
    headers = [line for line in wide.splitlines() if "Std. Error" in line]
    assert len(headers) == tables
    assert all(line.split() == ["Estimate", "Std.", "Error", "t", "value", "P(>|t|)",
                                "Significance"] for line in headers)
