"""A plain per-row walk of the model, written straight from the rules, for tests.

Every number is computed one row at a time with Python floats or one NumPy
call per step; the dot product of a leaf model is summed in the model's own
order (intercept first, then the leaf's columns in order) so that the engine
can be compared with it bit for bit.
"""
import numpy as np

from by_hand import with_model
from quelm_free import QUELM
from quelm_free.node import Node


def is_leaf(node):
    return node.ybar is not None and node.betas is not None


def sequential_dot(z, betas):
    acc = float(betas[0])
    for value, beta in zip(z, betas[1:]):
        acc = acc + float(value) * float(beta)
    return acc


def fill_row(est, x):
    noncat = [j for j in range(len(x)) if est.catvar is None or j not in est.catvar]
    for k, j in enumerate(noncat):
        if np.isnan(x[j]):
            x[j] = est.stat_vals[k]
    return x


def walk(est, x_row, tree, *, silent, truncation=True):
    """One row (or, for the public walker, one value) to its prediction; raises on failure."""
    x = np.array(x_row, dtype=float)
    single = x.ndim == 0
    node = tree
    while not is_leaf(node):
        if node.threshold is None:
            return np.nan
        v = float(x) if single else x[node.feature_index]
        missing = np.isnan(v)
        if node.split_type == 1:
            left = missing
        elif node.split_type == 2:
            left = (not missing) and v <= node.threshold
        elif node.split_type == 3:
            left = missing or v <= node.threshold
        else:
            return np.nan
        node = node.left if left else node.right
    if single:
        x = np.array(est.stat_vals, dtype=float) if np.isnan(x) else np.array([float(x)])
    else:
        x = fill_row(est, x)
    nc = np.asarray(node.nc_ix, dtype=int)
    if len(nc) == 0:
        out = float(node.betas[0])
    else:
        if est.scaling != "none" and node.keepRelasso:
            z = node.scaler.transform(x.reshape(1, -1))[0][nc]
        else:
            z = x[nc]
        if len(z) + 1 != len(node.betas):
            raise ValueError("coefficients do not match the columns")
        out = sequential_dot(z, node.betas)
    p_true, n = node.p_true, node.n
    no_dof = n - p_true - 1 <= 0
    if silent:
        fpval = 1 if (p_true == 0 or no_dof) else node.Fpval
    else:
        fpval = 1 if p_true == 0 else node.Fpval
    if fpval > est.gamma:
        if p_true == 0:
            out = node.ybar
        elif not no_dof:
            out = node.ybar * fpval + (1 - fpval) * out
        elif silent:
            out = node.ybar
    if truncation:
        out = np.clip(out, node.yLB, node.yUB)
        out = np.clip(out, est.y_LB, est.y_UB)
    return float(out)


def upper_then_lower(y, lower, upper):
    return np.maximum(np.minimum(y, upper), lower)


def root_model(est, X, truncation=True, tail=True):
    """Depth-0 predictions of an encoded float matrix, row by row."""
    out = []
    for row in np.array(X, dtype=float):
        x = fill_row(est, row.copy())
        if est.scaling != "none" and est.root.keepRelasso:
            z = est.scaler_root.transform(x.reshape(1, -1))[0]
        else:
            z = x
        nc = np.asarray(est.root_nc_ix, dtype=int)
        y = sequential_dot(z[nc], np.asarray(est.betas_LM)[np.r_[0, nc + 1]])
        if truncation:
            y = upper_then_lower(y, est.YLB_root, est.YUB_root)
            if est.truncGlobal:
                y = upper_then_lower(y, est.YLB_root0, est.YUB_root0)
            y = upper_then_lower(y, est.y_LB, est.y_UB)
        out.append(y)
    out = np.array(out, dtype=float)
    if tail and truncation and est.truncGlobal:
        out = upper_then_lower(upper_then_lower(out, est.YLB_root0, est.YUB_root0),
                               est.y_LB, est.y_UB)
    return out


def _walk_rows(est, X, *, silent, truncation):
    out = []
    for row in np.array(X, dtype=float):
        try:
            out.append(walk(est, row, est.root, silent=silent, truncation=truncation))
        except Exception:
            out.append(np.nan)  # a failing row is NaN, the others go on
    return np.array(out, dtype=float)


def predict2(est, X, truncation=True):
    """Silent batch prediction of encoded rows."""
    X = np.array(X, dtype=float)
    if est.max_depth == 0:
        return root_model(est, X, truncation)
    out = _walk_rows(est, X, silent=True, truncation=truncation)
    if truncation and est.truncGlobal:
        out = upper_then_lower(upper_then_lower(out, est.YLB_root0, est.YUB_root0),
                               est.y_LB, est.y_UB)
    return out


def public_rows(est, X, truncation=True):
    """Public predictions of rows without categorical columns, with the global step."""
    out = _walk_rows(est, X, silent=False, truncation=truncation)
    if truncation and est.truncGlobal:
        out = upper_then_lower(out, est.YLB_root0, est.YUB_root0)
    return out


def assert_bitwise_equal(actual, expected):
    actual = np.asarray(actual, dtype=float)
    expected = np.asarray(expected, dtype=float)
    assert actual.shape == expected.shape
    nan_a, nan_e = np.isnan(actual), np.isnan(expected)
    assert np.array_equal(nan_a, nan_e), np.flatnonzero(nan_a != nan_e)
    diff = np.flatnonzero(actual[~nan_a].view(np.uint64) != expected[~nan_e].view(np.uint64))
    assert diff.size == 0, (actual[~nan_a][diff[:5]], expected[~nan_e][diff[:5]])


def bare_estimator(root, p, **attrs):
    """An estimator holding `root` as a fitted tree, with neutral settings unless overridden."""
    est = QUELM(scaling=attrs.pop("scaling", "none"))
    est.root = root
    est.max_depth = 1
    est.catvar = None
    est.stat_vals = np.zeros(p)
    est.gamma = 1.0
    est.y_LB, est.y_UB = -np.inf, np.inf
    est.truncGlobal = False
    est.YLB_root0, est.YUB_root0 = -np.inf, np.inf
    est.colnamesX = [f"x{j}" for j in range(p)]
    return with_model(est, **attrs)


def mean_leaf(value, **fields):
    """A leaf without columns that predicts `value`."""
    spec = dict(betas=np.array([value]), ybar=value, nc_ix=np.array([], dtype=int), p_true=0,
                n=10, Fpval=1.0, yLB=-np.inf, yUB=np.inf)
    spec.update(fields)
    return Node(**spec)


def linear_leaf(betas, nc_ix, **fields):
    """A leaf with an unscaled linear model on the columns `nc_ix`."""
    betas = np.asarray(betas, dtype=float)
    spec = dict(betas=betas, ybar=0.0, nc_ix=np.asarray(nc_ix), n=50, Fpval=0.0,
                p_true=int(np.count_nonzero(betas[1:])), yLB=-np.inf, yUB=np.inf,
                keepRelasso=False)
    spec.update(fields)
    return Node(**spec)
