"""The engine's error sums of shuffled held-out rows against `predict` and `np.sum`."""
import numpy as np
import pytest

from permutation_models import categorical_data, categorical_model, numeric_data, numeric_model
from quelm_free import _engine
from quelm_free.importance.permutation_engine import _model_settings, engine_scorer
from quelm_free.prediction.flat_tree import NODE_DTYPE, fill_vector


@pytest.mark.parametrize("n", [0, 1, 7, 8, 9, 15, 16, 17, 127, 128, 129, 130, 255, 256, 257,
                               1000, 4099, 65537, 100_000])
def test_sum_follows_numpy_pairwise_order(n):
    rng = np.random.default_rng(n)
    # Squares of Cauchy draws span many magnitudes, so any other order shows.
    a = rng.standard_cauchy(n) ** 2
    assert _engine.numpy_sum(a) == np.sum(a)


def _shuffled_sums(est, values, y, perms, cols):
    """np.sum((y - predict(values with column c shuffled)) ** 2), one `predict` per shuffle."""
    out = []
    for perm, c in zip(perms, cols):
        X = values.copy()
        X[:, c] = values[perm, c]
        out.append(np.sum((y - np.asarray(est.predict(X), dtype=float)) ** 2))
    return np.array(out)


def _numeric_case(**kw):
    X, y = numeric_data(300, 1)
    X[::7, 2] = np.nan
    return numeric_model(**kw), X, y


def _infinite_case(scaling):
    """Infinite values: a scaled leaf refuses its row, an unscaled one computes with them."""
    est, X, y = _numeric_case(scaling=scaling)
    X[5, 3] = np.inf
    X[9, 1] = -np.inf
    return est, X, y


CASES = {
    "scaled leaves": lambda: _numeric_case(),
    "unscaled leaves": lambda: _numeric_case(scaling="none"),
    "global truncation": lambda: _numeric_case(truncGlobal=True),
    "depth 0": lambda: _numeric_case(depth=0),
    "infinite values, scaled leaves": lambda: _infinite_case("robs"),
    "infinite values, unscaled leaves": lambda: _infinite_case("none"),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_sums_equal_predict_and_numpy_bit_for_bit(case):
    est, values, y = CASES[case]()
    n, p = values.shape
    rng = np.random.default_rng(7)
    cols = np.tile(np.arange(p), 6)
    perms = np.stack([rng.permutation(n) for _ in cols])
    perms[0] = np.arange(n)  # an identity shuffle gives the baseline error
    expected = _shuffled_sums(est, values, y, perms, cols)
    scorer = engine_scorer(est, values)
    for threads in (1, 3, 8):
        got = scorer.score(y, perms, cols, threads)
        np.testing.assert_array_equal(got, expected)


def test_a_cell_no_prediction_can_read_makes_every_sum_nan():
    X, _ = categorical_data(40, 1)
    values = X.values.copy()
    est = categorical_model()
    assert engine_scorer(est, values) is not None
    values[3, 0] = "zz"  # wherever a shuffle moves it, its row predicts NaN
    assert engine_scorer(est, values) is None


def test_scorer_refuses_broken_input_without_crashing():
    est, values, y = _numeric_case()
    n, p = values.shape
    scorer = engine_scorer(est, values)
    ok = np.arange(n)[None, :]
    bad_calls = [
        (y[:-1], ok, [0]),                          # response of another length
        (y, ok, [0, 1]),                            # one permutation for two columns
        (y, ok, [p]),                               # column outside X
        (y, ok, [-1]),
        (y, np.full((1, n), n), [0]),               # row index out of range
        (y, np.full((1, n), -1), [0]),
        (y, np.zeros((1, n - 1), dtype=np.int64), [0]),  # too short
        (y, np.arange(n), [0]),                     # not a block of permutations
    ]
    for y_, perms, cols in bad_calls:
        with pytest.raises(ValueError):
            scorer.score(y_, perms, np.asarray(cols, dtype=np.int64), 2)
    assert scorer.score(y, np.empty((0, n), dtype=np.int64),
                        np.empty(0, dtype=np.int64)).shape == (0,)
    with pytest.raises(ValueError):
        engine_scorer(est, values[:0])


def test_a_very_deep_tree_is_scored_like_its_single_leaf():
    # 150,000 splits in a chain that every row walks down to one leaf: the
    # search for the columns on a leaf's paths must give up, not overflow.
    est, values, y = _numeric_case()
    values, y = values[:40], y[:40]
    n, p = values.shape
    tree, silent, gamma, upper_first, clips = _model_settings(est)
    flat = dict(nodes=tree.nodes, leaves=tree.leaves[:1], cols=tree.cols, coefs=tree.coefs,
                shift=tree.shift, scale=tree.scale, X=values, fill=fill_vector(est, p),
                silent=silent, gamma=float(gamma), leaf_clip=True,
                leaf_clip_upper_first=upper_first,
                clips=np.asarray(clips, dtype=np.float64).reshape(-1, 3))
    depth = 150_000
    chain = np.zeros(depth + 1, dtype=NODE_DTYPE)
    chain["kind"][:-1] = 0                              # split
    chain["split_type"][:-1] = 3                        # missing or x <= threshold: left
    chain["feature"][:-1] = np.arange(depth) % p        # column read
    chain["left"][:-1] = np.arange(1, depth + 1)        # left: the next node
    chain["right"][:-1] = depth                         # right: the leaf
    chain["leaf"][:-1] = -1
    chain["threshold"][:-1] = np.inf
    chain[-1] = (1, 0, 0, -1, -1, 0, 0.0)
    deep = _engine.PermutationScorer(**dict(flat, nodes=chain))
    single = _engine.PermutationScorer(**dict(flat, nodes=chain[-1:]))
    rng = np.random.default_rng(3)
    cols = np.arange(p)
    perms = np.stack([rng.permutation(n) for _ in cols])
    np.testing.assert_array_equal(deep.score(y, perms, cols, 2), single.score(y, perms, cols, 2))
