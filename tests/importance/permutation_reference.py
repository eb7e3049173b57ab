"""Permutation importance written straight from the rules, for tests and benchmarks.

Every score shuffles a copy of the column itself with `np.random.shuffle`,
writes it into the working matrix and calls `predict` once; every error sum
goes through `_SSE`. The held-out target is held as float64, as the
operation holds it. Console lines are collected instead of printed.
"""
import math
import warnings

import numpy as np
import pandas as pd

CITATION = "Hooker & Mentch, 2019"


def reference_importance(est, X_test, y_test, R=10, B=0, U=0, alpha=0.05, rnd=2,
                         random_state=123):
    """Returns ``(result, qalpha, IMP, lines)``; `qalpha` is None without null replicates."""
    np.random.seed(random_state)
    n = X_test.shape[0]
    p = X_test.shape[1]
    if isinstance(X_test, np.ndarray) and isinstance(y_test, np.ndarray):
        if y_test.ndim == 1:
            y_test = y_test.reshape(-1, 1)
        df_tmp = pd.DataFrame(np.hstack((X_test, y_test)))
        newcols = ["x" + str(i) for i in range(df_tmp.shape[1])]
        newcols[-1] = "y"
        df_tmp.columns = newcols
        X_test, y_test = df_tmp.iloc[:, :-1], df_tmp.iloc[:, -1]
    else:
        X_test = X_test.reset_index(drop=True)
        y_test = y_test.reset_index(drop=True)
    colnamesX = X_test.columns
    y_test = y_test.to_numpy().astype(np.float64)
    lines = []

    y_hat = est.predict(X_test, OOD_info=False)
    MSPE = est._SSE(y_test, y_hat) / n
    X_data_temp = X_test.values.copy()

    def score(v, y_data, mspe):
        X_v_original = X_test.iloc[:, v].values
        X_v_perm = X_v_original.copy()
        with warnings.catch_warnings():
            # NumPy warns when shuffling a pandas Categorical in place; it shuffles it all the same.
            warnings.simplefilter("ignore", UserWarning)
            np.random.shuffle(X_v_perm)
        X_data_temp[:, v] = X_v_perm
        y_hat_v = est.predict(X_data_temp, OOD_info=False)
        MSPE_v = est._SSE(y_data, y_hat_v) / n
        X_data_temp[:, v] = X_v_original
        d = MSPE_v / mspe - 1
        return 0 if d < 0 else d

    def raw_scores(y_data, mspe):
        mat = np.zeros((R, p))
        for r in range(R):
            for v in range(p):
                mat[r, v] = score(v, y_data, mspe)
        return np.mean(mat, axis=0)

    def divisor(raw_imp, counter, total, text):
        mat2 = np.zeros((B, p))
        quint = math.ceil(total / 5) if total > 0 else 1
        for b in range(B):
            y_test_perm = np.tan(np.random.uniform(-np.pi / 2, np.pi / 2, len(y_test)))
            MSPE_perm = est._SSE(y_test_perm, y_hat) / n
            mat = np.ones((R, p))
            for r in range(R):
                for v in range(p):
                    counter[0] += 1
                    if counter[0] % quint == 0:
                        lines.append(text + str(math.floor(counter[0] / total * 100))
                                     + "% complete]")
                    if raw_imp[v] > 0:
                        mat[r, v] = score(v, y_test_perm, MSPE_perm)
            mat2[b] = np.mean(mat, axis=0)
        out = np.mean(mat2, axis=0)
        out[out == 0] = 1e-09
        return out

    raw_imp = raw_scores(y_test, MSPE)
    if B > 0 or U > 0:
        lines.append("Step 1: Permutation-based variable importance scoring [completed]")
    IMP = raw_imp
    if B > 0:
        IMP = raw_imp / divisor(raw_imp, [-1], B * R * p, "Step 2: Debiasing [")
        lines.append("Step 2: Debiasing (" + CITATION + ") [completed]")
    qalpha = None
    if U > 0:
        counter = [-1]
        IMP_mat = np.zeros((U, p))
        for u in range(U):
            y_test_perm = np.tan(np.random.uniform(-np.pi / 2, np.pi / 2, len(y_test)))
            MSPE_perm = est._SSE(y_test_perm, y_hat) / n
            raw = raw_scores(y_test_perm, MSPE_perm)
            if B > 0:
                IMP_mat[u] = raw / divisor(raw, counter, U * B * R * p,
                                           "Step 3: Uncertainty quantification [")
            else:
                IMP_mat[u] = raw.copy()
        ub = np.max(IMP_mat, axis=1)
        qalpha = np.quantile(ub, 1 - alpha, method="interpolated_inverted_cdf")
        lines.append("Step 3: Uncertainty quantification (" + CITATION + ") [completed]")

    total = 0.0
    for value in IMP:
        total += value
    rel_importance = IMP / total
    order = np.argsort(IMP)[::-1]
    result = pd.DataFrame({"Importance": np.round(rel_importance, rnd)[order]})
    result.index = colnamesX[order]
    return result, qalpha, IMP, lines
