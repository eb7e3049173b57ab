import numpy as np
import pandas as pd
import pytest
import scipy.stats as st
import statsmodels.api as sm

from quelm_free import QUELM
from quelm_free.node import Node
from quelm_free.reports import coef_table
from quelm_free.reports.coef_table import _significance_code

LEGEND = ["--- P(>|t|) significance codes ---",
          "[0-0.001): '***', [0.001-0.01): '**', [0.01-0.05): '*', [0.05-0.1): '.', "
          "else: ' '. >0.5: (name)"]


def ols_case(n=30, p=3, seed=0, noise=1.0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, p))
    y = 1.0 + X @ np.arange(1, p + 1) + noise * rng.normal(size=n)
    fit = sm.OLS(y, sm.add_constant(X)).fit()
    return X, y, fit


@pytest.fixture
def est(parts):
    return parts.estimator(parts.leaf(1), ["a", "b", "c", "d"], max_depth=0)


def call(est, betas, X, nc_ix=None, n=None, SSE=1.0, keep=False, print_table=True, names=None,
         rnd=2):
    nc_ix = np.arange(X.shape[1]) if nc_ix is None else np.asarray(nc_ix)
    node = Node(n=X.shape[0] if n is None else n, SSE=SSE, keepRelasso=keep)
    names = list(est.colnamesX) if names is None else names
    return est._make_coef_summary_table(nc_ix, X, names, np.asarray(betas, dtype=float), node,
                                        rnd, print_table), names


def test_full_ols_fit_matches_statsmodels(est, capsys):
    X, _, fit = ols_case()
    (df_out, shifted, num_cat, names_nz, df_nz), names = call(est, fit.params, X, SSE=fit.ssr)
    np.testing.assert_allclose(df_out["Std. Error"], fit.bse, rtol=1e-9)
    np.testing.assert_allclose(df_out["t value"], fit.tvalues, rtol=1e-9)
    np.testing.assert_allclose(df_out["P(>|t|)"], fit.pvalues, rtol=1e-6, atol=1e-300)
    assert list(shifted) == [0, 1, 2, 3] and num_cat == 0
    assert names[0] == "[Intercept]" and names_nz == ["[Intercept]", "a", "b", "c"]
    np.testing.assert_array_equal(df_nz["Estimate"], np.round(fit.params, 2))
    np.testing.assert_array_equal(df_nz["P(>|t|)"], df_out["P(>|t|)"])  # never rounded


def test_zero_slope_is_kept_in_full_table_only(est):
    X, _, fit = ols_case()
    betas = fit.params.copy()
    betas[2] = 0.0
    (df_out, shifted, _, names_nz, df_nz), _ = call(est, betas, X, nc_ix=[0, 2, 3], SSE=fit.ssr)
    assert list(shifted) == [0, 1, 3, 4]
    row = df_out.loc[2]
    assert (row["Estimate"], row["Std. Error"], row["t value"], row["P(>|t|)"],
            row["Significance"]) == (0.0, np.inf, 0.0, 1.0, " ")
    assert names_nz == ["[Intercept]", "a", "d"]
    assert list(df_nz.index) == names_nz


@pytest.mark.parametrize("p_value, code", [
    (0.0009, "***"), (0.001, "**"), (0.0099, "**"), (0.01, "*"), (0.05, "."),
    (0.0999, "."), (0.1, " "), (0.7, " "), (np.nan, " "),
])
def test_significance_codes_are_strict(p_value, code):
    assert _significance_code(p_value) == code


@pytest.mark.parametrize("half_p, bracketed", [(0.25, False), (0.2500001, True)])
def test_names_bracketed_only_above_one_half(est, monkeypatch, half_p, bracketed):
    X, _, fit = ols_case()
    monkeypatch.setattr(coef_table.st.t, "cdf", lambda t, df: np.full(np.shape(t), half_p))
    (_, _, _, names_nz, _), _ = call(est, fit.params, X, SSE=fit.ssr, print_table=False)
    assert names_nz[1] == ("(a)" if bracketed else "a")


def test_n_equal_p_plus_one_uses_one_degree_of_freedom(est):
    X, _, fit = ols_case(n=4, p=3)
    SSE = 0.7  # an exact fit leaves none; any stored SSE is used as it stands
    (df_out, *_), _ = call(est, fit.params, X, SSE=SSE, print_table=False)
    A = np.column_stack((np.ones(4), X))
    se = np.sqrt(SSE / 1 * np.diag(np.linalg.inv(A.T @ A)))
    np.testing.assert_allclose(df_out["Std. Error"], se, rtol=1e-9)
    np.testing.assert_allclose(df_out["P(>|t|)"],
                               2 * st.t.cdf(-np.abs(fit.params / se), 1), rtol=1e-9)


def test_print_switch_changes_nothing_but_the_output(est, capsys):
    X, _, fit = ols_case()
    quiet, quiet_names = call(est, fit.params, X, SSE=fit.ssr, print_table=False)
    assert capsys.readouterr().out == ""
    loud, loud_names = call(est, fit.params, X, SSE=fit.ssr)
    assert capsys.readouterr().out != ""
    for a, b in zip(quiet, loud):
        if hasattr(a, "equals"):
            assert a.equals(b)
        else:
            assert np.array_equal(np.asarray(a, dtype=object), np.asarray(b, dtype=object))
    assert quiet_names == loud_names


HEADERS = [
    (True, True, True, None, 0, "Estimated nonzero Elastic Net coefficients:",
     ["*Note 1: Estimates are only approximately Gaussian in Elastic Net regression.",
      "*Note 2: p-values above not adjusted for variable selection or multiplicity."]),
    (True, False, True, 5, 0, "Estimated nonzero Lasso coefficients:",
     ["*Note 1: Estimates are only approximately Gaussian in Lasso regression.",
      "*Note 2: p-values above not adjusted for variable selection, multiplicity or split "
      "search."]),
    (True, False, False, 1, 2, "Estimated nonzero Relaxed Lasso coefficients:",
     ["*Note 1: Estimates are only approximately Gaussian in Relaxed Lasso regression.",
      "*Note 2: p-values above not adjusted for variable selection, multiplicity or split "
      "search."]),
    (False, True, False, 1, 0, "Estimated linear model coefficients (OLS):",
     ["*Note: p-values above not adjusted for variable selection or multiplicity."]),
    (False, False, False, 3, 0, "Estimated linear model coefficients (OLS):",
     ["*Note: p-values above not adjusted for variable selection, multiplicity or split "
      "search."]),
]


def _assert_header_and_notes(est, capsys, keep, enet, lasso, n_folds, depth, header, notes):
    est.ElasticNet, est.Lasso, est.max_depth = enet, lasso, depth
    if n_folds is not None:
        est.n_folds = n_folds
    X, _, fit = ols_case()
    (*_, df_nz), _ = call(est, fit.params, X, SSE=fit.ssr, keep=keep)
    lines = capsys.readouterr().out.splitlines()
    table = str(df_nz).splitlines()
    assert lines == [header] + table + notes + LEGEND


@pytest.mark.parametrize("keep, enet, lasso, n_folds, depth, header, notes", HEADERS)
def test_header_and_notes(est, capsys, keep, enet, lasso, n_folds, depth, header, notes):
    _assert_header_and_notes(est, capsys, keep, enet, lasso, n_folds, depth, header, notes)


@pytest.mark.parametrize("keep, enet, lasso, n_folds, depth, header, notes",
                         [case for case in HEADERS if case[4] == 0])
def test_a_depth0_model_assembled_by_hand_prints_the_header_its_flags_select(
        capsys, keep, enet, lasso, n_folds, depth, header, notes):
    # No fit, no root and no model record: only the attributes the table reads.
    est = QUELM()
    est.catvar = None
    est.colnamesX = pd.Index(["a", "b", "c"])
    _assert_header_and_notes(est, capsys, keep, enet, lasso, n_folds, depth, header, notes)


@pytest.mark.parametrize("catvar, nc_ix, zero, count, note", [
    (None, [0, 1, 2], None, 0, None),
    ([1], [0, 1, 2], None, 1, "**Estimate for categorical variable b corresponds to its "
                              "encoded values."),
    ([1, 3], [0, 1, 3], None, 2, "**Estimates for categorical variables correspond to their "
                                 "encoded values."),
    ([1, 3], [0, 1, 3], 3, 1, "**Estimate for categorical variable b corresponds to its "
                              "encoded values."),  # zero slope on d: not counted
    ([2, 3], [0, 1, 3], 3, 0, None),  # c is constant here (absent from the columns)
])
def test_categorical_count_and_note(est, capsys, catvar, nc_ix, zero, count, note):
    est.catvar = catvar
    X, _, fit = ols_case()
    betas = fit.params.copy()
    if zero is not None:
        betas[zero] = 0.0
    (_, _, num_cat, _, _), _ = call(est, betas, X, nc_ix=nc_ix, SSE=fit.ssr)
    lines = capsys.readouterr().out.splitlines()
    assert num_cat == count
    assert [line for line in lines if line.startswith("**")] == ([] if note is None else [note])


def test_estimates_only_when_rows_do_not_exceed_slopes(est, capsys):
    rng = np.random.default_rng(1)
    X = rng.normal(size=(3, 4))
    betas = np.array([0.5, 1.236, 0.0, -2.0, 3.0])
    est.catvar = [3]
    names = list(est.colnamesX)
    (df_out, shifted, num_cat, names_nz, df_nz), names = call(est, betas, X, names=names)
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "Note: as n ≤ p_nonzero, only (nonzero) beta estimates are provided"
    assert out[1:] == str(df_nz).splitlines()
    assert list(df_nz.columns) == ["Estimate"] and list(df_nz.index) == [0, 1, 2, 3]
    assert df_nz["Estimate"].tolist() == [0.5, 1.24, -2.0, 3.0]
    assert names == ["a", "b", "c", "d"]  # the caller's list is left as it was
    assert names_nz == ["[Intercept]", "a", "c", "d"] and num_cat == 1
    assert list(shifted) == [0, 1, 2, 3, 4]
    assert len(df_out) == 5 and df_out["Std. Error"].isna().all()
    assert df_out["P(>|t|)"].isna().all() and set(df_out["Significance"]) == {" "}
    np.testing.assert_array_equal(df_out["Estimate"], betas)


def test_all_zero_model_returns_empty_printed_table(est, capsys):
    X, _, _ = ols_case()
    (df_out, _, num_cat, names_nz, df_nz), _ = call(est, np.zeros(4), X, SSE=5.0)
    assert df_nz.empty and names_nz == [] and num_cat == 0
    assert (df_out["Std. Error"] == np.inf).all() and (df_out["P(>|t|)"] == 1).all()
    assert capsys.readouterr().out.splitlines()[-2:] == LEGEND


def test_singular_gram_matrix_is_shifted_whatever_sign_its_eigenvalue_has(est):
    positive_smallest = 0
    for seed in range(40):
        rng = np.random.default_rng(seed)
        x = rng.normal(size=(12, 2))
        X = np.column_stack((x, x[:, 0]))  # an exactly repeated column
        A = np.column_stack((np.ones(12), X))
        if np.min(np.real(np.linalg.eigvals(A.T @ A))) > 0:
            positive_smallest += 1
        (df_out, *_), _ = call(est, [1.0, 0.5, 2.0, 0.5], X, SSE=3.0, print_table=False)
        assert np.isfinite(df_out["Std. Error"]).all()
    assert positive_smallest > 0  # the designs include the case `inv` refuses


def test_zero_intercept_leaves_out_the_ones_column(est):
    X, y, _ = ols_case()
    fit = sm.OLS(y, X).fit()  # no constant: the design is X alone
    (df_out, _, _, names_nz, _), names = call(est, np.r_[0.0, fit.params], X, SSE=fit.ssr,
                                              print_table=False)
    assert names[0] == "[Intercept]" and names_nz == ["a", "b", "c"]
    # The residual degrees of freedom stay n - p - 1 = 26 (statsmodels uses 27).
    np.testing.assert_allclose(df_out["Std. Error"][1:], fit.bse * np.sqrt(27 / 26), rtol=1e-9)
    assert df_out.loc[0, "Std. Error"] == np.inf


def test_intercept_only_model(est):
    X, y, _ = ols_case()
    SSE = float(np.sum((y - y.mean()) ** 2))
    (df_out, _, _, names_nz, _), _ = call(est, [y.mean(), 0, 0, 0], X, SSE=SSE,
                                          print_table=False)
    assert names_nz == ["[Intercept]"]
    assert df_out.loc[0, "Std. Error"] == pytest.approx(np.sqrt(SSE / 29 / 30))


def test_numbers_that_round_to_zero_keep_their_digits_in_an_unchanged_layout(est, capsys):
    # A column in units 1e5 times larger than its effect: its slope (2e-05),
    # the intercept, the small slope of c and every standard error round to
    # 0.00, and a near-exact fit drives the p-values of a and b below what a
    # double holds.
    rng = np.random.default_rng(5)
    X = np.column_stack((rng.normal(0, 1e5, 400), rng.normal(size=400), rng.normal(size=400)))
    y = 2e-5 * X[:, 0] + 3 * X[:, 1] + 1e-4 * X[:, 2] + 0.001 * rng.normal(size=400)
    fit = sm.OLS(y, sm.add_constant(X)).fit()
    (df_out, *_, df_nz), _ = call(est, fit.params, X, SSE=fit.ssr)
    lines = capsys.readouterr().out.splitlines()[1:6]
    p_values = df_out["P(>|t|)"].to_numpy()
    assert list(p_values[1:3]) == [0, 0] and (p_values[[0, 3]] > 0.01).all()

    plain = df_nz.copy()
    for column in ("Estimate", "Std. Error", "t value"):
        plain[column] = np.round(df_out[column].to_numpy(), 2)
    plain_rows = [line.split() for line in str(plain).splitlines()]
    assert lines[0] == str(plain).splitlines()[0]  # the titles stand where they stood
    rows = [line.split() for line in lines[1:]]
    significant = [f"{v:.2g}" for v in df_out["Estimate"]]
    assert [row[1] for row in rows] == [significant[0], significant[1], "3.0", significant[3]]
    assert [float(row[2]) for row in rows] == [float(f"{v:.2g}") for v in df_out["Std. Error"]]
    assert [row[3] for row in rows] == [row[3] for row in plain_rows[1:]]
    assert [" ".join(row[4:-1]) for row in rows[1:3]] == ["< 1e-300", "< 1e-300"]
    assert [rows[k][4] for k in (0, 3)] == [plain_rows[k + 1][4] for k in (0, 3)]
    # the returned table holds the numbers as shown, its p-values exact
    assert df_nz["Estimate"].tolist() == [float(text) for text in significant[:2]] + \
        [3.0, float(significant[3])]
    np.testing.assert_array_equal(df_nz["P(>|t|)"], p_values)


def test_estimates_only_table_keeps_digits_of_a_slope_that_rounds_to_zero(est, capsys):
    X = np.random.default_rng(2).normal(size=(3, 4))
    (*_, df_nz), _ = call(est, [0.5, 3e-05, 1.25, -0.004, 2.0], X)
    assert df_nz["Estimate"].tolist() == [0.5, 3e-05, 1.25, -0.004, 2.0]
    assert [line.split()[1] for line in capsys.readouterr().out.splitlines()[2:]] == \
        ["0.50", "3e-05", "1.25", "-0.004", "2.00"]
