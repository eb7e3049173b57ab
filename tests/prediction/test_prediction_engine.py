"""The engine's batch predictor against a plain per-row walk, bit for bit.

Random trees mix every split type, nodes that cannot route, leaves with and
without columns, scaled and unscaled models under each scaler, blended
leaves (with and without residual degrees of freedom), crossed bounds and
rows with missing and infinite values.
"""
import numpy as np
import pytest
from sklearn.preprocessing import MinMaxScaler, RobustScaler, StandardScaler

import prediction_reference as ref
from by_hand import with_model
from quelm_free import QUELM, _engine
from quelm_free.node import Node
from quelm_free.prediction.flat_tree import LEAF_DTYPE, NODE_DTYPE, fill_vector, flatten_tree

# Scalers refusing infinite rows warn while they check them.
pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

SCALERS = {
    "robs": RobustScaler,
    "stds": StandardScaler,
    "minmaxs": lambda: MinMaxScaler(feature_range=(-1, 1)),
    "none": None,
}


def _estimator(rng, p, scaling, catvar):
    est = QUELM(scaling=scaling)
    est.catvar = catvar
    est.stat_vals = rng.normal(size=p - len(catvar or []))
    est.gamma = float(rng.choice([0.05, 0.3, 1.0]))
    est.y_LB, est.y_UB = (-np.inf, np.inf) if rng.random() < 0.5 else (-4.0, 4.5)
    est.truncGlobal = bool(rng.random() < 0.5)
    est.YLB_root0, est.YUB_root0 = -3.0, 3.5
    est.colnamesX = [f"x{j}" for j in range(p)]
    return with_model(est)


def _random_leaf(rng, est, train, p):
    nc = np.sort(rng.choice(p, size=int(rng.integers(0, p + 1)), replace=False))
    betas = rng.normal(size=len(nc) + 1) * 2
    betas[1:][rng.random(len(nc)) < 0.2] = 0.0
    p_true = int(np.count_nonzero(betas[1:]))
    n = int(rng.choice([p_true + 1, p_true + 25]))
    keep = bool(rng.random() < 0.7)
    scaler = None
    if est.scaling != "none" and len(nc) and keep:
        rows = rng.choice(len(train), size=20, replace=False)
        scaler = SCALERS[est.scaling]().fit(train[rows])
    lower, upper = np.sort(rng.normal(size=2) * 3)
    if rng.random() < 0.15:
        lower, upper = upper + 0.5, lower  # crossed bounds
    return Node(
        betas=betas if len(nc) else betas[:1], ybar=float(rng.normal()), nc_ix=nc,
        p_true=p_true, n=n, Fpval=float(rng.choice([0.0, 0.01, est.gamma, 0.5, 0.9, 1.0])),
        yLB=float(lower), yUB=float(upper), scaler=scaler, keepRelasso=keep)


def random_tree_model(seed, scaling, catvar=None, p=5, depth=4):
    rng = np.random.default_rng(seed)
    est = _estimator(rng, p, scaling, catvar)
    train = rng.normal(size=(80, p)) * rng.uniform(0.5, 3, p) + rng.normal(size=p)
    est.max_depth = depth

    def grow(d):
        if d == depth or (d > 0 and rng.random() < 0.2):
            return _random_leaf(rng, est, train, p)
        u = rng.random()
        f = int(rng.integers(p))
        if u < 0.04:
            return Node(split_type=2, feature_index=f, threshold=None)
        split_type = 7 if u < 0.08 else int(rng.integers(1, 4))
        threshold = 12321 if split_type == 1 else float(rng.choice(train[:, f]))
        return Node(split_type, f, threshold, grow(d + 1), grow(d + 1))

    est.root = grow(0)
    return est, train


def random_rows(rng, train, n=300):
    X = train[rng.integers(len(train), size=n)].copy()
    X += rng.normal(scale=0.3, size=X.shape) * (rng.random(X.shape) < 0.5)
    X[rng.random(X.shape) < 0.25] = np.nan
    X[rng.random(X.shape) < 0.01] = np.inf
    X[rng.random(X.shape) < 0.01] = -np.inf
    return X


@pytest.mark.parametrize("scaling", ["robs", "stds", "minmaxs", "none"])
@pytest.mark.parametrize("catvar", [None, [1, 3]])
def test_batch_predictor_matches_the_plain_walk(scaling, catvar):
    for seed in range(12):
        est, train = random_tree_model(seed, scaling, catvar)
        X = random_rows(np.random.default_rng(seed + 100), train)
        for truncation in (True, False):
            ref.assert_bitwise_equal(est._predict2(X, truncation=truncation),
                                     ref.predict2(est, X, truncation=truncation))
            if catvar is None:
                got = est.predict(X, truncation=truncation)
                ref.assert_bitwise_equal(got, ref.public_rows(est, X, truncation=truncation))


def test_single_row_walkers_match_the_plain_walk_and_raise_where_it_raises():
    for seed in range(8):
        est, train = random_tree_model(seed, "robs")
        X = random_rows(np.random.default_rng(seed), train, n=40)
        for row in X:
            for silent, walker in (
                    (True, est._make_prediction2),
                    (False, lambda r, t: est._make_prediction(r, t, OOD_info=False))):
                try:
                    expected = ref.walk(est, row, est.root, silent=silent)
                except Exception:
                    with pytest.raises(ValueError):
                        walker(row, est.root)
                    continue
                ref.assert_bitwise_equal([walker(row, est.root)], [expected])


def test_a_row_alone_and_inside_a_batch_give_the_same_bits():
    est, train = random_tree_model(3, "stds")
    X = random_rows(np.random.default_rng(5), train, n=50_000)  # large enough to use threads
    batch = est._predict2(X)
    for i in np.random.default_rng(0).choice(len(X), size=200, replace=False):
        ref.assert_bitwise_equal(est._predict2(X[i:i + 1]), batch[i:i + 1])
    # The same rows in a column-major layout give the same bits too.
    ref.assert_bitwise_equal(est._predict2(np.asfortranarray(X)), batch)


def _swap_names(records, a, b):
    names = {a: b, b: a}
    return records.view([(names.get(n, n), records.dtype[n]) for n in records.dtype.names])


# What NumPy would cast into records, were the engine to convert its arguments.
NOT_RECORDS = {
    "positional matrix": lambda nodes, leaves: (
        np.column_stack([nodes[n] for n in NODE_DTYPE.names[:-1]]), leaves),
    "children's names swapped": lambda nodes, leaves: (_swap_names(nodes, "left", "right"), leaves),
    "leaf fields renamed": lambda nodes, leaves: (
        nodes, leaves.view([(f"f{k}", t) for k, (t, _) in enumerate(LEAF_DTYPE.fields.values())])),
    "narrower integers": lambda nodes, leaves: (
        nodes.astype([(n, np.int32 if NODE_DTYPE[n].kind == "i" else np.float64)
                      for n in NODE_DTYPE.names]), leaves),
    "nodes as leaves": lambda nodes, leaves: (nodes, nodes),
}


@pytest.mark.parametrize("case", NOT_RECORDS)
def test_the_engine_reads_the_flat_tree_as_named_records_only(case):
    est, train = random_tree_model(4, "stds")
    flat = flatten_tree(est, est.root)
    assert flat.nodes.dtype == NODE_DTYPE and flat.leaves.dtype == LEAF_DTYPE
    X = random_rows(np.random.default_rng(1), train, n=30)
    rest = (flat.cols, flat.coefs, flat.shift, flat.scale, X, fill_vector(est, X.shape[1]),
            np.empty(0), True, 1.0, True, False, np.zeros((0, 3)), False)
    _engine.predict_flat_tree(flat.nodes, flat.leaves, *rest)  # the records themselves pass
    with pytest.raises(TypeError):
        _engine.predict_flat_tree(*NOT_RECORDS[case](flat.nodes, flat.leaves), *rest)


def random_root_model(seed, scaling, keep, catvar=None, p=6):
    rng = np.random.default_rng(seed)
    est = _estimator(rng, p, scaling, catvar)
    train = rng.normal(size=(80, p)) * rng.uniform(0.5, 3, p)
    est.max_depth = 0
    est.root_nc_ix = np.array([0, 2, 3, 5])
    est.betas_LM = rng.normal(size=p + 1)
    est.scaler_root = SCALERS[scaling]().fit(train) if scaling != "none" else None
    est.root = Node(keepRelasso=keep)
    est.YLB_root, est.YUB_root = -2.5, 2.0
    if rng.random() < 0.3:
        est.YLB_root, est.YUB_root = 1.0, 0.5  # crossed: the lower bound wins
    return est, train


@pytest.mark.parametrize("scaling", ["robs", "stds", "minmaxs", "none"])
@pytest.mark.parametrize("keep", [True, False])
def test_root_model_matches_the_plain_product(scaling, keep):
    for seed in range(6):
        est, train = random_root_model(seed, scaling, keep, catvar=[1] if seed % 2 else None)
        X = train + np.random.default_rng(seed).normal(size=train.shape)
        X[np.random.default_rng(seed + 1).random(X.shape) < 0.2] = np.nan
        for truncation in (True, False):
            ref.assert_bitwise_equal(est._predict2(X, truncation=truncation),
                                     ref.root_model(est, X, truncation=truncation))
            if est.catvar is None:
                ref.assert_bitwise_equal(est.predict(X, truncation=truncation),
                                         ref.root_model(est, X, truncation=truncation, tail=False))
