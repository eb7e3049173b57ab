import warnings

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm
from scipy import stats

from quelm_free import QUELM
from quelm_free.node import Node


def printed(capsys):
    return capsys.readouterr().out.splitlines()


def test_tree_walk_prints_questions_and_leaves(example_tree, capsys):
    example_tree.print_model()
    assert printed(capsys) == [
        "Is x0 ≤ 0.5 ?",
        "     if True, go left: Is x1 = NA ?",
        "         if True, go left: [Leaf] n = 40 , Avg = 2.31",
        "         if False, go right: [Leaf] n = 25 , LM coefficients:  [1.2  0.35]",
        "     if False, go right: [Leaf] n = 60 , Avg = 5.07",
    ]


def test_indent_doubles_and_rounding_reaches_every_level(parts, capsys):
    leaf = parts.leaf
    root = parts.split(1, 0, 0.12345, 2,
                       parts.split(2, 1, 0.0, 1,
                                   parts.split(3, 0, 0.98765, 3, leaf(4), leaf(5)), leaf(6)),
                       leaf(7))
    parts.estimator(root, ["x0", "x1"], max_depth=3).print_model(rnd=3)
    lines = printed(capsys)
    assert lines[0] == "Is x0 ≤ 0.123 ?"
    assert lines[1] == " " * 4 + " if True, go left: Is x1 = NA ?"
    assert lines[2] == " " * 8 + " if True, go left: Is x0 ≤* 0.988 ?"
    assert lines[3].startswith(" " * 16 + " if True, go left: [Leaf] n = 10")


@pytest.mark.parametrize("coeffs, expected", [
    ("auto", ["Avg = 2.31", "LM coefficients:  [1.2  0.35]", "LM coefficients:  [7.]"]),
    (True, ["LM coefficients:  [2.  0.1 0.2]", "LM coefficients:  [1.2  0.35]",
            "LM coefficients:  [7.]"]),
    (False, ["Avg = 2.31", "Avg = 1.5", "Avg = 7.0"]),
])
def test_leaf_lines_by_coeffs(parts, capsys, coeffs, expected):
    leaf = parts.leaf
    root = parts.split(1, 0, 0.5, 2,
                       parts.split(2, 0, 0.2, 2,
                                   leaf(3, ybar=2.31, betas=[2, 0.1, 0.2], nc_ix=[0, 1]),
                                   leaf(4, ybar=1.5, betas=[1.2, 0.35], nc_ix=[0])),
                       leaf(5, ybar=7.0, betas=[7.0]))
    parts.estimator(root, ["x0", "x1"]).print_model(coeffs=coeffs)
    leaf_lines = [line for line in printed(capsys) if "[Leaf]" in line]
    assert [line.split("[Leaf] n = 10 , ")[1] for line in leaf_lines] == expected


def test_subtree_and_unsplit_root(example_tree, parts, capsys):
    example_tree.print_model(tree=example_tree.root.left, indent="  ")
    assert printed(capsys)[:2] == ["Is x1 = NA ?",
                                   "   if True, go left: [Leaf] n = 40 , Avg = 2.31"]
    parts.estimator(parts.leaf(1, n=12, ybar=3.0, betas=[3.0]), ["x0"], max_depth=2).print_model()
    assert printed(capsys) == ["[Leaf] n = 12 , LM coefficients:  [3.]"]


@pytest.mark.parametrize("threshold, rnd, shown", [
    (-0.000506145828983498, 2, "-0.00051"),  # the quick start's "bp ≤ -0.0"
    (2.99e-15, 2, "3e-15"),
    (-1.8e-14, 3, "-1.8e-14"),
    (0.004, 0, "0.004"),
    (0.0, 2, "0.0"),
    (0.12345, 2, "0.12"),
    (0.005, 2, "0.005"),  # NumPy rounds the half to even: 0.0
    (-0.0151, 2, "-0.02"),
    (12345.678, 1, "12345.7"),
])
def test_threshold_that_rounds_to_zero_keeps_significant_digits(parts, capsys, threshold, rnd,
                                                                shown):
    root = parts.split(1, 0, threshold, 2, parts.leaf(2), parts.leaf(3))
    parts.estimator(root, ["x0"], max_depth=1).print_model(rnd=rnd)
    assert printed(capsys)[0] == f"Is x0 ≤ {shown} ?"


@pytest.mark.parametrize("coeffs, shown", [
    (True, [["1.2", "4e-05"], ["0.", "2.5", "-0.0003"]]),
    (False, [["-0.0004"], ["0.0031"]]),
])
def test_leaf_numbers_that_round_to_zero_keep_their_digits(parts, capsys, coeffs, shown):
    leaf = parts.leaf
    root = parts.split(1, 0, 0.5, 2,
                       leaf(2, ybar=-0.0004, betas=[1.2, 0.00004], nc_ix=[0]),
                       leaf(3, ybar=0.0031, betas=[0.0, 2.5, -0.0003], nc_ix=[0, 1]))
    parts.estimator(root, ["x0", "x1"], max_depth=1).print_model(coeffs=coeffs)
    leaf_lines = [line for line in printed(capsys) if "[Leaf]" in line]
    separator = "LM coefficients:  " if coeffs else "Avg = "
    assert [line.split(separator)[1].strip("[]").split() for line in leaf_lines] == shown


def test_depth0_summary_in_small_units_shows_every_number(parts, capsys):
    # A target in units 1e4 times too large for two decimals: the estimates,
    # errors and RMSE all round to zero.
    rng = np.random.default_rng(3)
    X = rng.normal(size=(50, 2))
    y = 1e-4 * (1 + 2 * X[:, 0] - X[:, 1] + 0.5 * rng.normal(size=50))
    fit = sm.OLS(y, sm.add_constant(X)).fit()
    depth0(parts, X, y, fit.params, fit.ssr).print_model()
    lines = printed(capsys)
    rows = [line.split() for line in lines[2:5]]
    assert [float(row[1]) for row in rows] == [float(f"{v:.2g}") for v in fit.params]
    assert [float(row[2]) for row in rows] == [float(f"{v:.2g}") for v in fit.bse]
    assert lines[-1].startswith(f"RMSE: {float(f'{np.sqrt(fit.ssr / 50):.2g}')}. Adj. R²: ")


def test_categorical_question_names_the_categories(cat_tree, capsys):
    cat_tree.print_model()
    questions = [line.split(": ")[-1] for line in printed(capsys) if "Is " in line]
    assert questions == ["Is cat in {'c', 'd'} ?", "Is cat = 'c' ?", "Is cat = 'a' ?",
                         "Is cat ≠ nan ?"]


def test_untrained_estimator_is_refused_before_printing(capsys):
    with pytest.raises(AttributeError, match="call fit first"):
        QUELM().print_model()
    assert capsys.readouterr().out == ""


# ---------------------------------------------------------------- depth 0


def depth0(parts, X, y, betas, SSE, nc_ix=None, keep=False):
    X = pd.DataFrame(X, columns=[f"x{j}" for j in range(np.shape(X)[1])])
    nc_ix = np.arange(X.shape[1]) if nc_ix is None else np.asarray(nc_ix)
    root = Node(n=len(X), SSE=SSE, betas=np.asarray(betas, dtype=float), ybar=float(np.mean(y)),
                nc_ix=nc_ix, keepRelasso=keep)
    return parts.estimator(root, list(X.columns), max_depth=0, X=X, y=y, root_nc_ix=nc_ix,
                           betas_LM=np.asarray(betas, dtype=float), betas_LM_orig=None,
                           SSE_LM=SSE)


def test_depth0_summary_metrics_match_statsmodels(parts, capsys):
    rng = np.random.default_rng(3)
    X = rng.normal(size=(30, 2))
    y = 0.4 * X[:, 0] + rng.normal(size=30)
    fit = sm.OLS(y, sm.add_constant(X)).fit()
    est = depth0(parts, X, y, fit.params, fit.ssr)
    est.print_model()
    lines = printed(capsys)
    assert lines[0] == "Estimated linear model coefficients (OLS):"
    F = est._precision_round(fit.fvalue)
    p = est._precision_round(fit.f_pvalue)
    # This fit's adjusted R² (-0.00034) rounds to zero: it keeps two significant digits.
    assert round(fit.rsquared_adj, 2) == 0
    assert lines[-2:] == ["--- Terminal node metrics ---",
                          f"RMSE: {round(np.sqrt(fit.ssr / 30), 2)}. Adj. R²: "
                          f"{fit.rsquared_adj:.2g}. F-stat: {F}, p-value: {p}."]


def test_depth0_p_value_is_the_f_survival_function_also_far_below_1e16(parts, capsys):
    rng = np.random.default_rng(4)
    X = rng.normal(size=(200, 2))
    y = 3 * X[:, 0] - X[:, 1] + 0.2 * rng.normal(size=200)
    fit = sm.OLS(y, sm.add_constant(X)).fit()
    depth0(parts, X, y, fit.params, fit.ssr).print_model()
    p_value = float(printed(capsys)[-1].split("p-value: ")[1].rstrip("."))
    expected = stats.f.sf(fit.fvalue, 2, 197)
    assert 0 < expected < 1e-100
    assert p_value == pytest.approx(expected, rel=1e-3)


@pytest.mark.parametrize("case, before_header, metrics", [
    ("no slopes", [], "RMSE: 1.0. Adj. R²: 0.0. F-stat: 0, p-value: 1."),
    ("too few rows", ["Undefined Adj. R² and F-stat (n - true p - 1 ≤ 0)"],
     "RMSE: 0.0. Adj. R²: Undefined. F-stat: Undefined."),
    ("perfect fit", [], "RMSE: 0.0. Adj. R²: 1.0. F-stat: > 1e+16, p-value: < 1e-300."),
])
def test_depth0_metric_forms(parts, capsys, case, before_header, metrics):
    if case == "no slopes":
        X, y = np.array([[1.0], [2.0], [3.0], [4.0]]), np.array([0.0, 2.0, 0.0, 2.0])
        est = depth0(parts, X, y, [1.0, 0.0], 4.0)
    elif case == "too few rows":
        X, y = np.array([[1.0, 0.0], [2.0, 1.0], [3.0, 5.0]]), np.array([1.0, 2.0, 4.0])
        est = depth0(parts, X, y, [0.5, 1.0, 0.2], 0.0)
    else:
        X = np.array([[1.0], [2.0], [3.0], [4.0]])
        est = depth0(parts, X, 2 * X[:, 0] + 1, [1.0, 2.0], 0.0)
    est.print_model()
    lines = printed(capsys)
    header = lines.index("--- Terminal node metrics ---")
    assert lines[header - 1 - len(before_header):header - 1] == before_header
    assert lines[header + 1:] == [metrics]


def test_depth0_constant_target_prints_nan_without_numpy_warnings(parts, capsys):
    X, y = np.array([[1.0], [2.0], [3.0], [4.0]]), np.full(4, 3.0)
    est = depth0(parts, X, y, [3.0, 0.0], 0.0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        est.print_model()
    assert printed(capsys)[-1] == "RMSE: 0.0. Adj. R²: nan. F-stat: 0, p-value: 1."


def test_depth0_all_constant_columns(parts, capsys):
    X, y = np.ones((4, 2)), np.array([1.0, 2.0, 3.0, 4.125])
    est = depth0(parts, X, y, [2.53, 0.0, 0.0], 9.0, nc_ix=np.array([], dtype=np.int64))
    est.print_model(rnd=1)
    assert printed(capsys)[:4] == [
        "⚠️ Careful: All columns have constant values. Fitting just a constant.",
        "Predicted constant: 2.5", "", "--- Terminal node metrics ---"]


@pytest.mark.parametrize("enc_table", [True, False])
def test_depth0_encoding_table_between_coefficients_and_metrics(capsys, enc_table):
    rng = np.random.default_rng(0)
    n = 80
    X = pd.DataFrame({"a": rng.normal(size=n), "cat": rng.choice(["p", "q", "r"], size=n)})
    y = X["a"] + X["cat"].map({"p": 0.0, "q": 2.0, "r": 4.0}) + 0.1 * rng.normal(size=n)
    est = QUELM(max_depth=0)
    est.fit(X, pd.Series(y), catvar=[1], CV="none", verboseCV=0)
    capsys.readouterr()
    est.print_model(enc_table=enc_table)
    lines = printed(capsys)
    legend = lines.index("--- P(>|t|) significance codes ---") + 1
    metrics = lines.index("--- Terminal node metrics ---")
    table = est.fitted_encoder.encoding_tables["cat"].sort_values("Encoded Value")
    expected = ["", "Target encoding for categorical variable: cat"] \
        + table.to_string(index=False).splitlines() if enc_table else []
    assert lines[legend + 1:metrics - 1] == expected
    assert lines[metrics - 1] == ""


def test_depth0_table_labels_slopes_of_the_varying_columns(depth0_fit, capsys):
    est = depth0_fit
    assert list(est.root_nc_ix) == [0, 2] and len(est.betas_LM) == 4
    est.print_model()
    rows = {line.split()[0]: float(line.split()[1]) for line in printed(capsys)
            if line.split() and line.split()[0] in ("a", "b", "c")}
    assert rows == {"a": round(est.betas_LM_orig[1], 2), "b": round(est.betas_LM_orig[3], 2)}
