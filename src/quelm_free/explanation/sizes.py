"""Size classes of a row's feature values and excerpts of long tables."""
import numpy as np
import pandas as pd
from statsmodels.distributions.empirical_distribution import ECDF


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
