"""Order of the features around the radar so that both outlines stay smooth.

Below ten features every order is scored by `calculate_score` and the best
one kept; from ten on a nearest-neighbour walk (`greedy_circular_sort`)
decides. The exhaustive search scores the permutations as blocks of a NumPy
table instead of one at a time, with the very floats `calculate_score` gives.
"""
import math

import numpy as np

# Permutations scored per block: 40,320 rows of at most 9 float64 values keep
# each working array under 3 MB.
_BLOCK_ROWS = 40320


def calculate_score(v1_array, v2_array):
    """Arrangement score of one circular order: lower is smoother.

    Returns
    -------
    (float, float)
        The larger of the two profiles' mean jumps between neighbouring spokes
        (the closing jump from the last spoke to the first included), then the
        larger of their largest jumps. A NaN value makes both NaN.
    """
    v1 = np.asarray(v1_array, dtype=float)
    v2 = np.asarray(v2_array, dtype=float)
    diffs1 = np.abs(np.append(np.diff(v1), v1[0] - v1[-1]))
    diffs2 = np.abs(np.append(np.diff(v2), v2[0] - v2[-1]))
    score1 = np.maximum(np.mean(diffs1), np.mean(diffs2))
    score2 = np.maximum(np.max(diffs1), np.max(diffs2))
    return float(score1), float(score2)


def _lexicographic_permutations(n):
    """Every permutation of 0..n-1 as the rows of an int8 table, in lexicographic order."""
    table = np.zeros((1, 0), dtype=np.int8)
    for k in range(1, n + 1):
        # Orders of k items from orders of k - 1: each first item f, followed by
        # the smaller orders with every entry from f on shifted up by one.
        blocks = []
        for first in range(k):
            rest = table + (table >= first)
            blocks.append(np.hstack([np.full((len(table), 1), first, dtype=np.int8), rest]))
        table = np.vstack(blocks).astype(np.int8)
    return table


def _block_scores(values, perms):
    """Score parts of one profile for a block of orders, exactly as `calculate_score`.

    The jumps of each order sit in one contiguous row in the order
    `calculate_score` builds them, so the row means sum the same values in the
    same (pairwise) order.
    """
    taken = values[perms]
    jumps = np.empty_like(taken)
    np.subtract(taken[:, 1:], taken[:, :-1], out=jumps[:, :-1])
    np.subtract(taken[:, 0], taken[:, -1], out=jumps[:, -1])
    np.abs(jumps, out=jumps)
    return jumps.mean(axis=1), jumps.max(axis=1)


def best_circular_order(values1_scaled, values2_scaled):
    """The order that scores lowest over every permutation, earliest on ties.

    Same choice as scoring every permutation in lexicographic order with
    `calculate_score` and keeping a new order only when its (score1, score2)
    pair is strictly smaller. A NaN score never wins, so with a NaN among the
    values (every order NaN) the first order stays.

    Returns
    -------
    ndarray of int
        Positions of the features in the chosen order.
    """
    v1 = np.asarray(values1_scaled, dtype=float)
    v2 = np.asarray(values2_scaled, dtype=float)
    n = len(v1)
    perms = _lexicographic_permutations(n)
    best_row, best_score = 0, None
    for start in range(0, math.factorial(n), _BLOCK_ROWS):
        block = perms[start:start + _BLOCK_ROWS]
        mean1, max1 = _block_scores(v1, block)
        mean2, max2 = _block_scores(v2, block)
        score1 = np.maximum(mean1, mean2)
        score2 = np.maximum(max1, max2)
        # A NaN score never beats another, and nothing beats a NaN first order.
        valid = ~np.isnan(score1)
        if start == 0 and not valid[0]:
            return np.arange(n)
        if not valid.any():
            continue
        low1 = score1[valid].min()
        candidates = np.flatnonzero(score1 == low1)
        row = candidates[np.argmin(score2[candidates])]  # argmin keeps the earliest tie
        score = (score1[row], score2[row])
        if best_score is None or score < best_score:
            best_row, best_score = start + row, score
    return perms[best_row].astype(np.intp)


def greedy_circular_sort(n, values1_scaled, values2_scaled, features):
    """Nearest-neighbour order around the circle.

    Starts at the first feature with the largest mean of the two values, then
    repeatedly moves to the remaining feature whose larger jump of the two
    profiles is smallest (the lowest remaining position among equal jumps; a
    NaN jump counts as larger than any number).

    Returns
    -------
    (ndarray, ndarray, ndarray)
        The two value arrays and the features, in the walk's order.
    """
    v1 = np.asarray(values1_scaled, dtype=float)
    v2 = np.asarray(values2_scaled, dtype=float)
    avg_values = (v1 + v2) / 2
    best_order = [int(np.argmax(avg_values))]
    remaining_indices = [i for i in range(n) if i != best_order[0]]
    while remaining_indices:
        last_idx = best_order[-1]
        best_next_idx, min_key = None, None
        for next_idx in remaining_indices:
            current_jump = float(np.maximum(abs(v1[last_idx] - v1[next_idx]),
                                            abs(v2[last_idx] - v2[next_idx])))
            key = (1, 0.0) if math.isnan(current_jump) else (0, current_jump)
            if min_key is None or key < min_key:
                best_next_idx, min_key = next_idx, key
        best_order.append(best_next_idx)
        remaining_indices.remove(best_next_idx)
    order = np.asarray(best_order, dtype=np.intp)
    return v1[order], v2[order], np.asarray(features)[order]
