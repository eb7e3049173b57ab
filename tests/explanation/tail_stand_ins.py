"""Stand-ins for the path walks, used while the estimator lacks them.

They follow the routing of the fitted tree (missing values left at split
types 1 and 3, right at type 2) and describe numeric conditions only.
"""
import numpy as np
import pytest

from quelm_free import QUELM


def _route(node, v):
    if np.isnan(v):
        return (False, "NA>") if node.split_type == 2 else \
            (True, "NA" if node.split_type == 1 else "NA≤")
    if node.split_type == 1:
        return False, "NA"
    return (True, "≤") if v <= node.threshold else (False, ">")


def _walk(self, x, visit):
    node = self.root
    steps = []
    while node.threshold is not None:
        visit(node)
        v = float(np.ravel(x)[node.feature_index])
        left, tag = _route(node, v)
        steps.append((node, left, tag))
        child = node.left if left else node.right
        if child is None:
            break
        node = child
    visit(node)
    return node, steps


def get_root_to_leaf_path(self, x, colnamesX, X_train_copy, X_encoded, rnd):
    _, steps = _walk(self, x, lambda node: setattr(node, "visited", True))
    texts = [f"{colnamesX[n.feature_index]} {'≤' if left else '>'} {round(n.threshold, rnd)}"
             for n, left, _ in steps]
    return (np.array([n.feature_index for n, _, _ in steps], dtype=int),
            np.array([tag for _, _, tag in steps], dtype=object), np.array(texts, dtype=object))


def reset_visited_status(self, x):
    return _walk(self, x, lambda node: setattr(node, "visited", False))[0]


WALKS = {"_get_root_to_leaf_path": get_root_to_leaf_path,
         "_reset_visited_status": reset_visited_status}


@pytest.fixture(autouse=True)
def path_walks(monkeypatch):
    """The path walks, by the stand-ins above where the estimator lacks them."""
    for name, fn in WALKS.items():
        if not hasattr(QUELM, name):
            monkeypatch.setattr(QUELM, name, fn, raising=False)
