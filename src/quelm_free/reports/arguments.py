"""Checks of the report methods' arguments, made before anything is printed or written."""
import numbers
from collections.abc import Iterable, Mapping

from quelm_free.arguments import check_switch, is_whole
from quelm_free.fitted import fitted_model
from quelm_free.node import Node


def check_coeffs(coeffs):
    """Refuse `coeffs` unless it is "auto" or an on/off setting."""
    if isinstance(coeffs, str):
        if coeffs != "auto":
            raise ValueError(f'coeffs must be "auto", True or False, got {coeffs!r}')
        return
    check_switch(coeffs, "coeffs")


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
    if isinstance(tree, Node) and not any(node is tree for node in _nodes(fitted_model(self).root)):
        raise ValueError("tree must be a Node of this estimator's fitted tree; the node given "
                         "belongs to another tree")


def checked_leaf_ids(leaves):
    """The chosen ids of `leaves` given as one id or a collection of ids ("all" aside).

    Ids are whole numbers; an id of no leaf is allowed (it is passed over).
    A collection comes back as a list, so a one-pass iterable is read once.
    """
    if is_whole(leaves):
        return [leaves]
    if isinstance(leaves, (bytes, Mapping)) or not isinstance(leaves, Iterable):
        raise TypeError('leaves must be "all", a node id (int) or a collection of node ids; '
                        f"got {type(leaves).__name__}")
    ids = list(leaves)
    for value in ids:
        if not is_whole(value):
            raise TypeError("leaves must hold node ids (whole numbers); got "
                            f"{type(value).__name__} {value!r}")
    return ids
