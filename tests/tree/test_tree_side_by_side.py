"""Sibling subtrees grown and pruned side by side give the sequential model."""
import contextlib
import io
import warnings

import numpy as np
import pytest

from quelm_free import QUELM, runtime
from quelm_free.cross_validation import progressive
from quelm_free.tree import growth


def _fit(share, table):
    """A fit with sharing on or off, its report and the roots of every tree it grew."""
    X, y = table(900, 4, 0.2)
    est = QUELM()
    roots = []
    grow = growth.grow_tree

    def recording(*args, **kwargs):
        built = grow(*args, **kwargs)
        if len(args) < 8 and "curr_depth" not in kwargs:  # a whole tree, not a subtree
            roots.append(built[0])
        return built

    with contextlib.redirect_stdout(io.StringIO()) as out, warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.MonkeyPatch.context() as mp:
            if not share:
                mp.setattr(runtime, "side_by_side", lambda first, second: (first(), second()))
            # One fold at a time, so that the trees are recorded in fold order.
            mp.setattr(progressive, "_second_fold_ahead", lambda *args: False)
            mp.setattr(growth, "grow_tree", recording)
            est.fit(X, y)
    est.grown = roots
    return est, out.getvalue()


def _nodes(node):
    if node is None:
        return []
    fields = (node.node_id, node.split_type, node.feature_index, node.threshold, node.n,
              node.SSE, node.yLB, node.yUB, np.asarray(node.betas, dtype=float).tobytes())
    return [fields] + _nodes(node.left) + _nodes(node.right)


def test_side_by_side_growth_fits_the_sequential_model(two_regime_table):
    together, printed_together = _fit(True, two_regime_table)
    alone, printed_alone = _fit(False, two_regime_table)
    # every tree of the fit (the folds' trees, pruned, and the final one)
    assert len(together.grown) == len(alone.grown) > 1
    for shared, sequential in zip(together.grown, alone.grown):
        nodes = _nodes(shared)
        assert nodes == _nodes(sequential)
        assert [n[0] for n in nodes] == list(range(1, len(nodes) + 1))
    assert together.max_depth == alone.max_depth and together.max_depth >= 2
    # the cross-validation trees are the ones grown side by side
    for table in ("ProCV_R2_results", "ProCV_R2_Final_results"):
        assert np.array_equal(np.asarray(getattr(together, table), dtype=float),
                              np.asarray(getattr(alone, table), dtype=float), equal_nan=True)
    # the report differs only in its timings
    strip = lambda text: [line for line in text.splitlines() if "elapsed" not in line]  # noqa: E731
    assert strip(printed_together) == strip(printed_alone)


def test_a_fit_leaves_the_runtime_warning_filters_as_they_were(two_regime_table):
    before = [f for f in warnings.filters if f[2] is RuntimeWarning]
    _fit(True, two_regime_table)
    assert [f for f in warnings.filters if f[2] is RuntimeWarning] == before
