"""The feature walk shared by the comparison's selections, and its position order."""
import numpy as np


def feature_walk(values, cap, share):
    """Pick the largest `values` until `cap` are taken or their sum reaches `share` of the total.

    A single feature that would be left out is taken too; a walk that never
    stops takes every feature.

    Returns
    -------
    positions : ndarray of int
        The picked positions, largest value first; equal values put the later
        position first.
    cumsum : float
        Sum of the picked values.
    total : float
        Sum of all values.
    """
    values = np.asarray(values, dtype=float)
    p = len(values)
    sorted_values = np.sort(values)[::-1]
    total = sorted_values.sum()
    threshold = share * total
    cumsum, k = 0, 0
    for val in sorted_values:
        cumsum += val
        k += 1
        if k == cap or cumsum >= threshold:
            if p - k == 1:
                cumsum += sorted_values[k]
                k += 1
            break
    positions = np.argsort(values, kind="stable")[::-1][:k]
    return positions, cumsum, total
