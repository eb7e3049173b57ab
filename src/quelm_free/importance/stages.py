"""Correlation stages of the ghost importance: training correlations beside the shares.

Stage 2 prints the features most correlated with the target on the training
data. Stage 3 sets each feature's conditional share (ghost importance) beside
its marginal share (absolute training correlation over the total) and lists
the features on which the two views disagree or agree.
"""
import numpy as np
import pandas as pd

from quelm_free.importance.marginal import _marginal_table

RATIO_BOUND = 5
DIVISOR_FLOOR = 1e-16


def _list_text(names):
    """A list of names as one line: ['a', 'b'], or [] when empty."""
    parts = []
    for name in names:
        if isinstance(name, str):
            parts.append(repr(str(name)))
        else:
            parts.append(repr(name.item() if isinstance(name, np.generic) else name))
    return "[" + ", ".join(parts) + "]"


def _stage2_rows(p):
    """Number of rows of the Stage 2 table."""
    return int(min(min(max(5, int(np.round(p / 2))), 20), p))


def _stage2_table(corsvsY, cor_type, colnamesX, rnd):
    """Signed correlations rounded to `rnd`, strongest first, labelled by position with
    `colnamesX`."""
    cors = np.round(np.asarray(corsvsY, dtype=np.float64), rnd)
    df_cors = pd.DataFrame({"tmp": cors, "Abs. corr": np.round(np.abs(cors), rnd)})
    df_cors.index = colnamesX
    df_cors_sorted = df_cors.sort_values(by=["Abs. corr"], ascending=False)
    df_cors_sorted = df_cors_sorted.drop(columns="Abs. corr")
    top = _stage2_rows(len(colnamesX))
    df_cors_sorted = df_cors_sorted.rename(
        columns={"tmp": f"Top {top} features with largest {cor_type} correlation with target"})
    return df_cors_sorted.head(top)


def _stage3_lists(A, c, B, m, p, rnd):
    """The four Stage 3 lists.

    Parameters
    ----------
    A, c : names by decreasing conditional share, and those shares
    B, m : names by decreasing marginal share, and those shares
    p : number of features; rnd : decimals of the small-share threshold

    Returns
    -------
    (list1, list2, list3, list4)
        Important in isolation but not given the rest; important given the
        rest but not in isolation; important in both; less important in both.
        Every comparison is strict, so a share of exactly 1/p enters none.
    """
    rank_bound, even, half, small = (p - 1) / 2, 1 / p, p / 2, 10 ** -rnd
    list1, list2, list3, list4 = [], [], [], []
    for i, name in enumerate(B):
        rank_inA = A.index(name)
        ci, mi = c[rank_inA], m[i]
        ratio = mi / np.maximum(ci, DIVISOR_FLOOR)
        if ((rank_inA - i > rank_bound or ratio > RATIO_BOUND) and mi > even and ci < even
                and (rank_inA + 1 > half or ci < small)):
            list1.append(name)
    for i, name in enumerate(A):
        rank_inB = B.index(name)
        ci, mi = c[i], m[rank_inB]
        ratio = ci / np.maximum(mi, DIVISOR_FLOOR)
        if (rank_inB - i > rank_bound or ratio > RATIO_BOUND) and ci > even and mi < even:
            list2.append(name)
    for i, name in enumerate(A):
        rank_inB = B.index(name)
        ci, mi = c[i], m[rank_inB]
        distance = abs(rank_inB - i)
        if distance < rank_bound and ci > even and mi > even:
            list3.append(name)
        elif (distance < rank_bound and ci < even and mi < even
              and (i + 1 > half or ci < small) and (rank_inB + 1 > half or mi < small)):
            list4.append(name)
    return list1, list2, list3, list4


def _correlation_stages(df_out, corsvsY, cor_type, colnamesX, p, rnd):
    """Print Stage 1's closing line, Stage 2's table and Stage 3's four lists.

    The marginal shares are those of `varImpMarg`, unrounded and labelled by
    position with the held-out names, so both rankings name the same columns
    whatever the training names were.
    """
    print("Stage 1: Ghost Variable Importance - Completed")
    print("Stage 2: " + cor_type + " Correlation Analysis")
    print(_stage2_table(corsvsY, cor_type, colnamesX, rnd).to_string())
    df_out_sorted = df_out.sort_values(by=["Importance"], ascending=False)
    df_cors_sorted = _marginal_table(corsvsY, colnamesX)
    A, B = list(df_out_sorted.index), list(df_cors_sorted.index)
    list1, list2, list3, list4 = _stage3_lists(
        A, df_out_sorted.iloc[:, 0].to_numpy(), B, df_cors_sorted.iloc[:, 0].to_numpy(), p, rnd)
    print("Stage 3: QUELM™ Analysis Integration with Ghost Variable Importance")
    print("Important variables in isolation but less so given the rest:")
    print(_list_text(list1))
    print("(Might be strongly correlated with 1 or more covariates in the model)")
    print("Important variables given the rest of the covariates in the model, but found less "
          "important based on their marginal correlation:")
    print(_list_text(list2))
    print("Important variables both marginally and conditionally:")
    print(_list_text(list3))
    print("Less important variables both marginally and conditionally:")
    print(_list_text(list4))
