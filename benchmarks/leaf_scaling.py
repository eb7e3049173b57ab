"""Leaf column scalers: the node's fitted scaler against scikit-learn's fit, per call."""
import time

import numpy as np
from sklearn.preprocessing import MinMaxScaler, RobustScaler, StandardScaler

from quelm_free import QUELM
from timing import quick

_REFERENCE = {
    "robs": RobustScaler,
    "stds": StandardScaler,
    "minmaxs": lambda: MinMaxScaler(feature_range=(-1, 1)),
}


def _per_call(fn, reps):
    start = time.perf_counter()
    for _ in range(reps):
        fn()
    return (time.perf_counter() - start) / reps


def main():
    rng = np.random.default_rng(0)
    print(f"{'scaling':>8} {'rows':>7} {'cols':>5} {'node us':>10} {'sklearn us':>11}")
    for scaling, reference in _REFERENCE.items():
        est = QUELM(scaling=scaling)
        for n, p in quick([(50, 5), (1000, 20), (100000, 20)], [(50, 5)]):
            X = rng.normal(size=(n, p))
            reps = quick(max(5, 200000 // n), 1)
            t_node = _per_call(lambda: est._scale_X(X), reps)
            t_ref = _per_call(lambda: reference().fit(X), reps)
            print(f"{scaling:>8} {n:>7} {p:>5} {t_node * 1e6:>10.1f} {t_ref * 1e6:>11.1f}")


if __name__ == "__main__":
    main()
