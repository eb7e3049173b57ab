"""Rows per second of `_predict2` on a depth-4 tree with 20 columns, next to a bare `X @ beta`.

Every leaf is a scaled relaxed-lasso model on all 20 columns and every
split type occurs; a tenth of the values are missing. Run with `make bench`
(or `PYTHONPATH=src python benchmarks/predict.py`).
"""
import numpy as np
from sklearn.preprocessing import RobustScaler

from quelm_free import QUELM
from quelm_free.node import Node
from timing import best_time, quick

P = 20
DEPTH = 4


def _model(rng):
    train = rng.normal(size=(2000, P))
    est = QUELM(scaling="robs")
    est.catvar = None
    est.stat_vals = np.median(train, axis=0)
    est.gamma = 0.1
    est.y_LB, est.y_UB = -np.inf, np.inf
    est.truncGlobal = True
    est.YLB_root0, est.YUB_root0 = -30.0, 30.0
    est.max_depth = DEPTH

    def grow(d):
        if d == DEPTH:
            rows = rng.choice(len(train), size=200, replace=False)
            return Node(betas=rng.normal(size=P + 1), ybar=float(rng.normal()),
                        nc_ix=np.arange(P), p_true=P, n=200, Fpval=float(rng.uniform(0, 0.2)),
                        yLB=-20.0, yUB=20.0, scaler=RobustScaler().fit(train[rows]),
                        keepRelasso=True)
        f = int(rng.integers(P))
        split_type = int(rng.integers(1, 4))
        threshold = 12321 if split_type == 1 else float(rng.normal(scale=0.5))
        return Node(split_type, f, threshold, grow(d + 1), grow(d + 1))

    est.root = grow(0)
    return est


def main():
    rng = np.random.default_rng(0)
    est = _model(rng)
    beta = rng.normal(size=P)
    print(f"{'rows':>9} {'_predict2 rows/s':>17} {'X @ beta rows/s':>16} {'ratio':>6}")
    for n in quick((10**3, 10**5, 10**6), (10**3,)):
        X = rng.normal(size=(n, P))
        X[rng.random(X.shape) < 0.1] = np.nan
        Xf = np.nan_to_num(X)
        repeat = 20 if n <= 10**5 else 5
        t_pred = best_time(lambda: est._predict2(X), repeat)
        t_dot = best_time(lambda: Xf @ beta, repeat)
        print(f"{n:>9} {n / t_pred:>17,.0f} {n / t_dot:>16,.0f} {t_pred / t_dot:>6.1f}")


if __name__ == "__main__":
    main()
