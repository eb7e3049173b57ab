"""Inference table of one node's linear model, and the pieces both coefficient
reports share (coefficients per used column, encoding tables)."""
import numpy as np
import pandas as pd
import scipy.stats as st

from quelm_free.fitted import model_or_attributes
from quelm_free.helpers import P_VALUE_FLOOR_TEXT, _shown_values

TABLE_COLUMNS = ["Estimate", "Std. Error", "t value", "P(>|t|)", "Significance"]
INTERCEPT = "[Intercept]"
CONSTANT_TARGET_NOTE = ("Note: the target does not vary here, so the estimates have no standard "
                        "error, t value or p-value.")
# Added to the Gram matrix's diagonal, beyond |smallest eigenvalue|, when it is
# not safely invertible.
GRAM_SHIFT = 1e-09


def _significance_code(p_value):
    """Significance code of a p-value; every comparison is strict and NaN gets " "."""
    if p_value < 0.001:
        return "***"
    if p_value < 0.01:
        return "**"
    if p_value < 0.05:
        return "*"
    if p_value < 0.1:
        return "."
    return " "


def coefficients_at(betas, non_constant_ix):
    """The intercept and the slopes of the columns in `non_constant_ix`.

    A leaf stores one slope per non-constant column already; the depth-0 root
    stores one per training column (the columns it left out hold 0), so its
    slopes are picked at the listed positions.
    """
    betas = np.asarray(betas, dtype=np.float64).ravel()
    positions = np.asarray(non_constant_ix, dtype=np.int64).ravel()
    if betas.size == positions.size + 1:
        return betas
    return np.concatenate((betas[:1], betas[positions + 1]))


def _feature_names(self):
    """The training feature names as a list (a single name for a one-feature model)."""
    names = self.colnamesX
    return [names] if isinstance(names, str) else self._get_names(names)


def categorical_columns(self, non_constant_ix, betas):
    """Positions of the distinct categorical columns among those of the non-zero slopes."""
    catvar = self.catvar
    if catvar is None or isinstance(catvar, (str, bytes)):
        return []
    catvar = {int(c) for c in np.atleast_1d(catvar)}
    columns = {int(non_constant_ix[j]) for j in np.flatnonzero(betas[1:])}
    return sorted(columns & catvar)


def _gram_inverse(A):
    """Inverse of AᵀA, shifted onto the positive definite side when singular.

    The smallest eigenvalue decides the shift (|λ| + 1e-09 on the diagonal)
    when it is 0 or negative; a tiny positive one computed for an exactly
    singular matrix lets `inv` fail, and the same shift is applied then.
    """
    G = A.T @ A
    smallest = float(np.min(np.real(np.linalg.eigvals(G))))
    identity = np.eye(G.shape[0])
    if smallest <= 0:
        G = G + (abs(smallest) + GRAM_SHIFT) * identity
    try:
        return np.linalg.inv(G)
    except np.linalg.LinAlgError:
        return np.linalg.inv(G + (abs(smallest) + GRAM_SHIFT) * identity)


def _coefficient_variances(X, nonzero, sigma_hat2):
    """Least-squares variances of the non-zero coefficients, in the units of `X`.

    The Gram matrix is formed on centred columns of unit root mean square
    (centred only when the intercept is in the model), as the leaf model is
    fitted on scaled columns, and the inverse is carried back to the columns
    of `X`: a slope's variance divided by its column's scale squared, the
    intercept's through the shifts. So the standard errors follow a column's
    units (a column in units 10^k times larger gives a slope and a standard
    error 10^k times smaller) while t and p do not depend on them, and the
    Gram matrix of raw columns of very different sizes, which loses every
    digit of its inverse, is never formed.

    Parameters
    ----------
    X : ndarray (n, P)
        The node's rows at the columns of the slopes.
    nonzero : ndarray of int
        Positions of the non-zero coefficients, 0 being the intercept.
    sigma_hat2 : float
        Error variance.
    """
    intercept = nonzero.size > 0 and nonzero[0] == 0
    columns = X[:, nonzero[nonzero > 0] - 1]
    shift = columns.mean(axis=0) if intercept else np.zeros(columns.shape[1])
    centred = columns - shift
    scale = np.sqrt(np.mean(centred * centred, axis=0))
    # A column without spread keeps its units: its slope has no defined
    # variance anyway, and the singular Gram matrix is shifted below.
    scale[~(np.isfinite(scale) & (scale > 0))] = 1.0
    Z = centred / scale
    A = np.column_stack((np.ones(X.shape[0]), Z)) if intercept else Z
    inverse = _gram_inverse(A)
    # back to the columns of X: beta_j = gamma_j / scale_j and, with an
    # intercept, beta_0 = gamma_0 - sum_j shift_j * gamma_j / scale_j
    back = np.diag(np.concatenate(([1.0], 1 / scale)) if intercept else 1 / scale)
    if intercept:
        back[0, 1:] = -shift / scale
    return sigma_hat2 * np.einsum("ij,jk,ik->i", back, inverse, back)


def _header_lines(self, curr_node, split_search):
    """Header, first note (penalised models only) and p-value note of a printed table."""
    elastic_net = bool(getattr(self, "ElasticNet", False))
    lasso = bool(getattr(self, "Lasso", False))
    kind = "Elastic Net" if elastic_net else "Lasso" if lasso else "Relaxed Lasso"
    caveats = "variable selection, multiplicity or split search" if split_search \
        else "variable selection or multiplicity"
    if curr_node.keepRelasso:
        return (f"Estimated nonzero {kind} coefficients:",
                f"*Note 1: Estimates are only approximately Gaussian in {kind} regression.",
                f"*Note 2: p-values above not adjusted for {caveats}.")
    return ("Estimated linear model coefficients (OLS):", None,
            f"*Note: p-values above not adjusted for {caveats}.")


def _column_texts(column):
    """Each cell of a numeric column as pandas writes it in a printed table."""
    text = column.to_frame().to_string(header=False, index=False)
    return [cell.strip() for cell in text.splitlines()]


def _printed_table(table, roundings, p_column=None):
    """`table` as printed: a non-zero number that rounds to zero keeps its
    significant digits and a p-value that underflowed to 0 reads as below
    the smallest one shown; every other cell reads as pandas writes it.

    Parameters
    ----------
    table : DataFrame
        The table of shown numbers (see `_shown_values`).
    roundings : dict
        Column name -> (rounded, shown, kept_digits) of that column.
    p_column : str, optional
        The column of exact p-values.
    """
    underflow = np.zeros(len(table), dtype=bool) if p_column is None \
        else np.asarray(table[p_column] == 0)
    if not underflow.any() and not any(kept.any() for *_, kept in roundings.values()):
        return table
    printed = table.copy()
    as_text = []
    for name, (rounded, shown, kept) in roundings.items():
        if kept.any():
            # the other cells are written as the plain rounding would be
            texts = _column_texts(pd.Series(rounded, index=table.index))
            printed[name] = [repr(float(v)) if k else text
                             for v, k, text in zip(shown, kept, texts)]
            as_text.append(name)
    if underflow.any():
        texts = _column_texts(table[p_column])
        printed[p_column] = [P_VALUE_FLOOR_TEXT if u else text
                             for u, text in zip(underflow, texts)]
        as_text.append(p_column)
    # pandas writes the title of a numeric column after one more space than
    # that of a column of texts: the texts' titles get it too, so the table
    # keeps its layout
    return printed.rename(columns={name: " " + name for name in as_text})


def _target_is_constant(node):
    """Whether the node's target values are all equal (a fit without residual
    spread to measure the estimates' uncertainty by)."""
    if getattr(node, "y_leaf", None) is None:
        return False
    y = np.asarray(node.y_leaf, dtype=np.float64).ravel()
    return y.size > 1 and bool(np.all(y == y[0]))


def _estimates_only(self, non_constant_ix, colnamesX, betas, rnd, print_table, num_cat,
                    constant_target=False):
    """Results with estimates only: when the node has no more rows than
    non-zero slopes (rows labelled by position), or when its target is
    constant (rows labelled by name), where a standard error of 0 would give
    infinite t values and every significance star."""
    nonzero = np.flatnonzero(betas)
    estimates = _shown_values(betas[nonzero], rnd)
    names = [INTERCEPT] + [str(colnamesX[j]) for j in non_constant_ix]
    df_out_nz = pd.DataFrame({"Estimate": estimates[1]},
                             index=[names[j] for j in nonzero] if constant_target else None)
    if print_table:
        print(CONSTANT_TARGET_NOTE if constant_target
              else "Note: as n ≤ p_nonzero, only (nonzero) beta estimates are provided")
        print(_printed_table(df_out_nz, {"Estimate": estimates}).to_string())
    K = betas.size
    df_out = pd.DataFrame({
        "Estimate": betas,
        "Std. Error": np.full(K, np.nan),
        "t value": np.full(K, np.nan),
        "P(>|t|)": np.full(K, np.nan),
        "Significance": [" "] * K,
    }, columns=TABLE_COLUMNS)
    return df_out, num_cat, [names[j] for j in nonzero], df_out_nz


def _make_coef_summary_table(self, non_constant_ix, X_leaf_nc_ix, colnamesX, betas, curr_node,
                             rnd, print_table=True):
    """Inference table of a node's linear model, printed when `print_table`.

    Standard errors, t values and two-sided p-values follow ordinary least
    squares on the node's rows with the node's stored residual sum of squares
    and max(1, n - p - 1) residual degrees of freedom, computed on scaled
    columns so that they do not depend on the columns' units
    (`_coefficient_variances`).

    Parameters
    ----------
    non_constant_ix : array of int, length P
        Positions, among all features, of the columns of the slopes.
    X_leaf_nc_ix : array (n, P)
        The node's rows at those columns, missing values filled, in the units
        of `betas`.
    colnamesX : list
        A fresh list of all feature names; "[Intercept]" is inserted at its
        front (unless only estimates can be given).
    betas : array, length P + 1
        Intercept, then one slope per column of `non_constant_ix`.
    curr_node : Node
        Supplies ``n``, ``SSE`` and ``keepRelasso``.
    rnd : int
        Decimals of the printed estimates, standard errors and t values; a
        non-zero one that rounds to zero keeps `rnd` significant digits.
    print_table : bool, default True

    Returns
    -------
    df_out : DataFrame
        One row per coefficient (positions 0 to K - 1), exact values.
    non_constant_ix : ndarray of int
        0, then each input position plus 1.
    num_catvars_in_sum_table : int
        Categorical columns among the non-zero slopes.
    colnamesX_nz : list of str
        Row names of the non-zero coefficients ("(name)" above p = 0.5).
    df_out_nz : DataFrame
        The printed table, its numbers as shown; a p-value that underflowed
        to 0 holds 0 and prints as below 1e-300.
    """
    betas = np.asarray(betas, dtype=np.float64).ravel()
    non_constant_ix = np.asarray(non_constant_ix, dtype=np.int64).ravel()
    K = betas.size
    p = int(np.count_nonzero(betas[1:]))
    nonzero = np.flatnonzero(betas)
    shifted = np.concatenate(([0], non_constant_ix + 1)).astype(np.int64)
    cat_columns = categorical_columns(self, non_constant_ix, betas)
    num_cat = len(cat_columns)
    n = int(curr_node.n)
    if n <= p or _target_is_constant(curr_node):
        df_out, num_cat, names_nz, df_out_nz = _estimates_only(
            self, non_constant_ix, colnamesX, betas, rnd, print_table, num_cat,
            constant_target=n > p)
        return df_out, shifted, num_cat, names_nz, df_out_nz

    X = np.asarray(X_leaf_nc_ix, dtype=np.float64).reshape(n, -1)
    dof = max(1, n - p - 1)
    sigma_hat2 = float(curr_node.SSE) / dof
    variances = np.full(K, np.inf)
    if nonzero.size:
        variances[nonzero] = _coefficient_variances(X, nonzero, sigma_hat2)
    std_errors = np.sqrt(variances)
    t_values = np.zeros(K)
    p_values = np.ones(K)
    with np.errstate(divide="ignore", invalid="ignore"):
        t_values[nonzero] = betas[nonzero] / std_errors[nonzero]
    p_values[nonzero] = 2 * st.t.cdf(-np.abs(t_values[nonzero]), dof)
    codes = [_significance_code(pv) for pv in p_values]

    colnamesX.insert(0, INTERCEPT)
    names = [str(colnamesX[j]) for j in shifted]
    names = [f"({name})" if pv > 0.5 else name for name, pv in zip(names, p_values)]
    names_nz = [names[j] for j in nonzero]
    roundings = {"Estimate": _shown_values(betas[nonzero], rnd),
                 "Std. Error": _shown_values(std_errors[nonzero], rnd),
                 "t value": _shown_values(t_values[nonzero], rnd)}
    df_out_nz = pd.DataFrame({
        "Estimate": roundings["Estimate"][1],
        "Std. Error": roundings["Std. Error"][1],
        "t value": roundings["t value"][1],
        "P(>|t|)": p_values[nonzero],
        "Significance": [codes[j] for j in nonzero],
    }, columns=TABLE_COLUMNS, index=names_nz)

    if print_table:
        model = model_or_attributes(self)
        split_search = model.cv_results.get("n_folds", 0) > 1 or model.max_depth > 0
        header, first_note, p_note = _header_lines(self, curr_node, split_search)
        print(header)
        print(_printed_table(df_out_nz, roundings, "P(>|t|)").to_string())
        if first_note is not None:
            print(first_note)
        print(p_note)
        if num_cat == 1:
            print(f"**Estimate for categorical variable {_feature_names(self)[cat_columns[0]]} "
                  "corresponds to its encoded values.")
        elif num_cat > 1:
            print("**Estimates for categorical variables correspond to their encoded values.")
        print("--- P(>|t|) significance codes ---")
        print("[0-0.001): '***', [0.001-0.01): '**', [0.01-0.05): '*', [0.05-0.1): '.', "
              "else: ' '. >0.5: (name)")

    df_out = pd.DataFrame({
        "Estimate": betas,
        "Std. Error": std_errors,
        "t value": t_values,
        "P(>|t|)": p_values,
        "Significance": codes,
    }, columns=TABLE_COLUMNS)
    return df_out, shifted, num_cat, names_nz, df_out_nz


def print_encoding_tables(self, num_catvars_in_sum_table, colnamesX_nz):
    """Encoding table of each categorical column, in `catvar` order, whose bare
    name is among the non-zero row names. Names are compared as text, so a
    column named 3 matches the row "3"."""
    if self.catvar is None or num_catvars_in_sum_table <= 0:
        return
    names = _feature_names(self)
    tables = {str(key): table for key, table in self.fitted_encoder.encoding_tables.items()}
    shown = set(colnamesX_nz)
    for c in np.atleast_1d(self.catvar):
        name = str(names[int(c)])
        if name not in shown or name not in tables:
            continue
        print()
        print("Target encoding for categorical variable: " + name)
        print(tables[name].sort_values("Encoded Value").to_string(index=False))
