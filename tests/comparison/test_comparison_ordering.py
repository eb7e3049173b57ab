import itertools
import math

import numpy as np
import pytest

from quelm_free.comparison.ordering import (_block_scores, _lexicographic_permutations,
                                            best_circular_order, calculate_score,
                                            greedy_circular_sort)


def literal_best_order(v1, v2):
    """Every permutation scored one at a time, kept only when strictly better."""
    best_perm, best_score = None, None
    for perm in itertools.permutations(range(len(v1))):
        score = calculate_score(v1[list(perm)], v2[list(perm)])
        if best_score is None or score < best_score:
            best_perm, best_score = perm, score
    return list(best_perm)


def literal_greedy_order(v1, v2):
    n = len(v1)
    avg = (v1 + v2) / 2
    order = [int(np.argmax(avg))]
    remaining = [i for i in range(n) if i != order[0]]
    while remaining:
        last, best, low = order[-1], -1, math.inf
        for nxt in remaining:
            jump = max(abs(v1[last] - v1[nxt]), abs(v2[last] - v2[nxt]))
            if jump < low:
                low, best = jump, nxt
        order.append(best)
        remaining.remove(best)
    return order


def test_calculate_score_includes_the_closing_jump():
    # Jumps 0.5, 0.3 and the closing 0.8 against 0, 0, 0.
    assert calculate_score(np.array([0.1, 0.6, 0.9]), np.array([0.5, 0.5, 0.5])) == \
        pytest.approx((1.6 / 3, 0.8))


def test_permutation_table_is_lexicographic():
    for n in (1, 3, 5):
        assert _lexicographic_permutations(n).tolist() == \
            [list(p) for p in itertools.permutations(range(n))]


@pytest.mark.parametrize("n", range(3, 10))
def test_block_scores_are_the_very_floats_of_calculate_score(n):
    rng = np.random.default_rng(n)
    v1, v2 = rng.random(n), rng.random(n) * 1e3
    perms = np.array([rng.permutation(n) for _ in range(200)])
    mean1, max1 = _block_scores(v1, perms)
    mean2, max2 = _block_scores(v2, perms)
    for k, perm in enumerate(perms):
        s1, s2 = calculate_score(v1[perm], v2[perm])
        assert s1 == max(mean1[k], mean2[k]) and s2 == max(max1[k], max2[k])


@pytest.mark.parametrize("n, kind", [(3, "random"), (5, "random"), (7, "random"), (8, "ties"),
                                     (8, "random"), (6, "ties"), (4, "equal")])
def test_exhaustive_search_picks_the_literal_loops_order(n, kind):
    rng = np.random.default_rng(10 + n)
    if kind == "random":
        v1, v2 = rng.uniform(0.02, 0.98, n), rng.uniform(0.02, 0.98, n)
    elif kind == "ties":  # few distinct values: many orders share a score
        v1, v2 = rng.choice([0.02, 0.5, 0.98], n), rng.choice([0.02, 0.98], n)
    else:
        v1, v2 = np.full(n, 0.3), np.full(n, 0.7)
    assert best_circular_order(v1, v2).tolist() == literal_best_order(v1, v2)


def test_equal_values_keep_the_given_order():
    assert best_circular_order(np.full(6, 0.4), np.full(6, 0.9)).tolist() == list(range(6))


def test_nan_value_keeps_the_first_order():
    v1 = np.array([0.9, 0.1, np.nan, 0.5, 0.2])
    assert best_circular_order(v1, np.linspace(0.1, 0.9, 5)).tolist() == list(range(5))


@pytest.mark.parametrize("n, seed", [(10, 0), (11, 1), (10, 2)])
def test_greedy_walk_follows_the_literal_walk(n, seed):
    rng = np.random.default_rng(seed)
    v1 = rng.choice([0.02, 0.3, 0.6, 0.98], n) if seed == 2 else rng.uniform(0.02, 0.98, n)
    v2 = rng.choice([0.02, 0.98], n) if seed == 2 else rng.uniform(0.02, 0.98, n)
    features = np.array([f"f{i}" for i in range(n)])
    s1, s2, sf = greedy_circular_sort(n, v1, v2, features)
    order = literal_greedy_order(v1, v2)
    assert sf.tolist() == features[order].tolist()
    assert s1.tolist() == v1[order].tolist() and s2.tolist() == v2[order].tolist()


def test_greedy_ties_take_the_lowest_position():
    # Highest average at 1 and 3 (start at 1); then jumps to 0, 2 and 4 tie.
    v = np.array([0.5, 0.9, 0.5, 0.9, 0.5, 0.1, 0.1, 0.1, 0.1, 0.1])
    _, _, order = greedy_circular_sort(10, v, v, np.arange(10))
    assert order.tolist()[:4] == [1, 3, 0, 2]


def test_greedy_walk_with_nan_places_every_feature():
    v1 = np.array([0.9, np.nan, 0.2, 0.5, np.nan, 0.3, 0.1, 0.7, 0.8, 0.4])
    v2 = np.linspace(0.1, 0.9, 10)
    s1, s2, order = greedy_circular_sort(10, v1, v2, np.arange(10))
    assert sorted(order.tolist()) == list(range(10))
