"""Hand-built fitted estimators for the report tests: small trees whose every
number is chosen, so printed lines and diagram labels can be read exactly."""
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

from by_hand import with_model
from quelm_free import QUELM
from quelm_free.node import Node


def make_leaf(node_id, n=10, ybar=1.0, betas=(1.0,), nc_ix=(), X_node=None, **fields):
    values = dict(R2=0.5, SSE=float(n), p_true=int(np.count_nonzero(np.asarray(betas)[1:])),
                  topfeat="x0", topcor=0.5, row_indices=np.arange(n), Y_hat=np.zeros(n))
    values.update(fields)
    return Node(node_id=node_id, n=n, ybar=ybar, betas=np.asarray(betas, dtype=float),
                nc_ix=np.asarray(nc_ix, dtype=np.int64),
                X_node=np.zeros((n, 2)) if X_node is None else X_node, **values)


def make_split(node_id, feature_index, threshold, split_type, left, right):
    return Node(node_id=node_id, feature_index=feature_index, threshold=threshold,
                split_type=split_type, left=left, right=right, betas=np.zeros(1))


def make_estimator(root, colnamesX, catvar=None, max_depth=2, X=None, y=None, **attrs):
    """A QUELM that looks trained: tree, names, training table and the flags
    the reports read. `X` (a DataFrame) and `y` fill the training table."""
    est = QUELM()
    est.root = root
    est.colnamesX = pd.Index(colnamesX) if not isinstance(colnamesX, str) else colnamesX
    est.catvar = catvar
    est.max_depth = max_depth
    est.ElasticNet = False
    est.Lasso = False
    est.scaling = "none"
    if X is None:
        X = pd.DataFrame(np.zeros((3, len(est.colnamesX))), columns=est.colnamesX)
    if y is None:
        y = np.zeros(len(X))
    table = X.copy()
    table.insert(0, "Node_ID", 1)
    table["y"] = np.asarray(y, dtype=float)
    table["y_hat"] = 0.0
    est.df_Leaf_X_train_original_Y_Yhat = table
    est.stat_vals = np.zeros(X.shape[1] - (0 if catvar is None else len(catvar)))
    est.leafIDs = est._get_leaf_ids()
    est.tree_depth = est._get_tree_depth()
    return with_model(est, **attrs)


@pytest.fixture
def example_tree():
    """Root x0 ≤ 0.5 (missing right); its left child asks whether x1 is
    missing; leaves of 40 rows (mean 2.31), 25 rows (two coefficients) and
    60 rows (mean 5.07)."""
    root = make_split(
        1, 0, 0.5, 2,
        make_split(2, 1, 0.0, 1,
                   make_leaf(3, n=40, ybar=2.31, betas=[2.0, 0.1, 0.2], nc_ix=[0, 1]),
                   make_leaf(4, n=25, ybar=1.5, betas=[1.2, 0.35], nc_ix=[0])),
        make_leaf(5, n=60, ybar=5.07, betas=[5.0, 0.1, 0.3], nc_ix=[0, 1]))
    return make_estimator(root, ["x0", "x1"])


@pytest.fixture
def parts():
    """The builders above, for tests that assemble their own tree."""
    return SimpleNamespace(leaf=make_leaf, split=make_split, estimator=make_estimator)


class StubEncoder:
    """Target encoder of one categorical column, with fixed encodings."""

    def __init__(self, column, encodings):
        self.column = column
        self.encodings = encodings
        self.encoding_tables = {column: pd.DataFrame({
            "Original Value": [str(k) for k in encodings],
            "Encoded Value": list(encodings.values())})}

    def transform(self, X):
        out = X.copy()
        out[self.column] = [self.encodings[v if isinstance(v, str) else np.nan]
                            for v in X[self.column]]
        return out.astype(float)


CAT_ENCODINGS = {"a": 0.7, "b": 0.9, "c": 0.1, "d": 0.2, np.nan: 0.95}


@pytest.fixture
def cat_tree():
    """Splits on the categorical column "cat" under one another:
    1: cat ≤ 0.5 -> 2: cat ≤ 0.15 (leaves 3, 4), 5: cat ≤ 0.8 -> leaf 6 and
    7: cat ≤ 0.92 (leaves 8, 9). Encodings c 0.1, d 0.2, a 0.7, b 0.9,
    missing 0.95."""
    X = pd.DataFrame({"cat": ["a", "b", "c", "d", np.nan, "c"],
                      "x1": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]})
    root = make_split(
        1, 0, 0.5, 2,
        make_split(2, 0, 0.15, 2, make_leaf(3), make_leaf(4)),
        make_split(5, 0, 0.8, 2, make_leaf(6),
                   make_split(7, 0, 0.92, 3, make_leaf(8), make_leaf(9))))
    est = make_estimator(root, ["cat", "x1"], catvar=[0], X=X)
    est.fitted_encoder = StubEncoder("cat", CAT_ENCODINGS)
    return est


@pytest.fixture
def depth0_fit(capsys):
    """A depth-0 model on columns a, c, b where c is constant once its missing
    entries are filled: the root keeps four coefficients for two used columns."""
    rng = np.random.default_rng(0)
    n = 60
    a, b = rng.normal(size=n), rng.normal(size=n)
    X = pd.DataFrame({"a": a, "c": np.where(rng.random(n) < 0.5, 5.0, np.nan), "b": b})
    est = QUELM(max_depth=0)
    est.fit(X, pd.Series(2 * a - b + 0.1 * rng.normal(size=n)), CV="none", verboseCV=0)
    capsys.readouterr()
    return est
