"""Wording shared by the report's sections: joined lists, coloured contribution marks, the
note on a truncated prediction, size words of feature values and excerpts of long tables."""
import numpy as np
import pandas as pd

from quelm_free.libraries import ECDF


from quelm_free.fitted import fitted_model


def join_and(items):
    """One item alone; more joined by ", " with " and " (no comma) before the last."""
    items = [str(item) for item in items]
    if len(items) <= 1:
        return "".join(items)
    return ", ".join(items[:-1]) + " and " + items[-1]


def join_serial(items):
    """One item alone, two joined by " and ", more by ", " with ", and " before the last."""
    items = [str(item) for item in items]
    if len(items) <= 2:
        return " and ".join(items)
    return ", ".join(items[:-1]) + ", and " + items[-1]


RED = "\U0001F534"
YELLOW = "\U0001F7E1"
GREEN = "\U0001F7E2"


def _color_shap(self, value, aim="increase"):
    """The contribution `value` with its sign and a disc: green with the aim, red against it.

    The sign class is read from ``str(value)``: a leading "-" is negative,
    exactly "0" is zero (yellow, no prefix), anything else is positive and
    gets a "+" prefix (so "0.0" is positive). Only the exact aim "increase"
    keeps the colours; every other aim swaps green and red. An empty text
    raises IndexError.
    """
    text = str(value)
    if text[0] == "-":
        sign, negative, zero = "", True, False
    elif text == "0":
        sign, negative, zero = "", False, True
    else:
        sign, negative, zero = "+", False, False
    if zero:
        emoji = YELLOW
    elif negative == (aim == "increase"):
        emoji = RED
    else:
        emoji = GREEN
    return sign + format(value, "") + " " + emoji


def _truncation_note(self, subject, value, leaf, mode):
    """Tell whether `value` equals a truncation bound, noting the first one it equals.

    The bounds are tried in this order: the caller's lower and upper bounds,
    the training minimum and maximum, then the lower and upper bounds of
    `leaf`. Equality is exact; NaN equals none of them. Outside mode
    "summary" one line names the bound, opened by `subject` ("Your
    prediction", "The closest profile's prediction", ...).

    Returns
    -------
    bool
        True when `value` equals one of the bounds.
    """
    model = fitted_model(self)
    checks = (
        (model.y_LB, "the user-defined lower bound of ", "."),
        (model.y_UB, "the user-defined upper bound of ", "."),
        (model.Ymin_root, "the training minimum (", ")."),
        (model.Ymax_root, "the training maximum (", ")."),
        (leaf.yLB, "the calculated leaf lower bound (", ")."),
        (leaf.yUB, "the calculated leaf upper bound (", ")."),
    )
    if model.Ymin_root == model.Ymax_root:
        # A constant target's value is every bound training gives it, and no
        # prediction is moved there: only the caller's bounds can truncate.
        checks = checks[:2]
    for bound, before, after in checks:
        if value == bound:
            if mode != "summary":
                print("ℹ️ " + subject + " was truncated at " + before
                      + self._smart_round_str(bound) + after)
            return True
    return False


def size_class(q):
    """Size word of the share `q` of training values at or below a value (strict bounds)."""
    if q > 0.9:
        return "very large"
    if q > 0.55:
        return "large"
    if q > 0.45:
        return "intermediate"
    if q > 0.1:
        return "small"
    return "very small"


def _entry(x, j):
    return x.iloc[j] if isinstance(x, pd.Series) else x[j]


def _size_reporter(self, pval, p, non_constant_ix, df_out, x_original, X_train_noNAs,
                   feat_ix_in_path=None):
    """Size classes of the features that matter to one row's prediction.

    A column of `non_constant_ix` is reported when it is tested on the row's
    path (`feat_ix_in_path`, in a tree deeper than 0) or else when its p-value
    (column 3 of `df_out`, row k for the k-th column) is below `pval`. A
    reported numeric column gets the size class of the row's value among the
    training values of that column; a categorical one the row's category; a
    missing numeric value stays itself.

    Returns
    -------
    sizes_to_report : list of `p` entries, "No" for columns not reported
    ix_reported : list of reported positions
    catvars_reported : list of reported categorical positions with a present value
    count_j : int, columns examined
    counter : int, columns reported
    """
    sizes_to_report = ["No"] * p
    ix_reported, catvars_reported = [], []
    counter = 0
    count_j = 0
    X_train_noNAs = np.asarray(X_train_noNAs)
    for j in non_constant_ix:
        count_j += 1
        on_path = self.tree_depth > 0 and j in feat_ix_in_path
        if not on_path and not df_out.iloc[count_j, 3] < pval:
            continue
        counter += 1
        ix_reported.append(j)
        value = _entry(x_original, j)
        if self.catvar is not None and j in self.catvar:
            sizes_to_report[j] = value
            if not pd.isna(value):
                catvars_reported.append(j)
        elif pd.isna(value):
            sizes_to_report[j] = value
        else:
            sizes_to_report[j] = size_class(ECDF(X_train_noNAs[:, j])(value))
    return sizes_to_report, ix_reported, catvars_reported, count_j, counter


def _print_truncated_df(self, df, head_rows=10, tail_rows=10):
    """Print `df` whole when short, else its head, a count of rows left out, and its tail."""
    total_rows = len(df)
    if total_rows <= head_rows + tail_rows:
        print(df.to_string())
        return
    print(df.head(head_rows).to_string(header=True))
    print("\n[" + str(total_rows - head_rows - tail_rows) + " more rows...]\n")
    print(df.tail(tail_rows).to_string(header=False))
