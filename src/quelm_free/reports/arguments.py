"""Checks of the report methods' arguments, made before anything is printed or written."""
import numbers
from collections.abc import Iterable, Mapping

import numpy as np

from quelm_free.node import Node

# A float64 keeps 15 decimal digits exactly; more decimals add nothing, and
# NumPy's rounding overflows to NaN long before decimals run out.
MAX_DECIMALS = 15


def _is_whole(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_))


def check_rnd(rnd):
    """Refuse `rnd` unless it is a whole number of decimals from 0 to 15."""
    if not _is_whole(rnd):
        raise TypeError(f"rnd must be a whole number of decimals, got {type(rnd).__name__}")
    if not 0 <= rnd <= MAX_DECIMALS:
        raise ValueError(f"rnd must be from 0 to {MAX_DECIMALS} decimals, got {int(rnd)}")


def check_switch(name, value):
    """Refuse an on/off setting other than True or False (or 1 or 0)."""
    if isinstance(value, (bool, np.bool_)):
        return
    if not _is_whole(value):
        raise TypeError(f"{name} must be True or False, got {type(value).__name__}")
    if value not in (0, 1):
        raise ValueError(f"{name} must be True or False, got {int(value)}")


def check_coeffs(coeffs):
    """Refuse `coeffs` unless it is "auto" or an on/off setting."""
    if isinstance(coeffs, str):
        if coeffs != "auto":
            raise ValueError(f'coeffs must be "auto", True or False, got {coeffs!r}')
        return
    check_switch("coeffs", coeffs)


def check_indent(indent):
    if not isinstance(indent, str):
        raise TypeError(f"indent must be text, got {type(indent).__name__}")


def _nodes(root):
    stack = [root]
    while stack:
        node = stack.pop()
        if node is not None:
            yield node
            stack.extend((node.left, node.right))


def check_tree_kind(tree):
    """Refuse a `tree` that is neither a Node nor a false value (which means the root)."""
    if isinstance(tree, Node) or tree is None:
        return
    if isinstance(tree, (bool, numbers.Number, str)) and not tree:
        return
    raise TypeError(f"tree must be a Node of the fitted tree or None, got {type(tree).__name__}")


def check_tree_node(self, tree):
    """Refuse a Node that belongs to no node of this estimator's tree."""
    if isinstance(tree, Node) and not any(node is tree for node in _nodes(self.root)):
        raise ValueError("tree must be a Node of this estimator's fitted tree; the node given "
                         "belongs to another tree")


def checked_leaf_ids(leaves):
    """The chosen ids of `leaves` given as one id or a collection of ids ("all" aside).

    Ids are whole numbers; an id of no leaf is allowed (it is passed over).
    A collection comes back as a list, so a one-pass iterable is read once.
    """
    if _is_whole(leaves):
        return [leaves]
    if isinstance(leaves, (bytes, Mapping)) or not isinstance(leaves, Iterable):
        raise TypeError('leaves must be "all", a node id (int) or a collection of node ids; '
                        f"got {type(leaves).__name__}")
    ids = list(leaves)
    for value in ids:
        if not _is_whole(value):
            raise TypeError("leaves must hold node ids (whole numbers); got "
                            f"{type(value).__name__} {value!r}")
    return ids
