"""Coefficient tables of chosen leaves."""
import numpy as np

from quelm_free.helpers import _shown_value
from quelm_free.arguments import check_rnd, check_switch
from quelm_free.fitted import check_fitted
from quelm_free.reports.arguments import checked_leaf_ids
from quelm_free.reports.coef_table import (_feature_names, coefficients_at,
                                           print_encoding_tables)
from quelm_free.reports.print_model import _unscaled_choice


def _chosen_ids(self, leaves):
    if isinstance(leaves, str):
        if leaves != "all":
            raise TypeError('leaves must be "all", a node id (int) or a collection of node ids; '
                            f"got the text {leaves!r}")
        return self.leafIDs
    return checked_leaf_ids(leaves)


def _print_leaf_section(self, leaf, enc_table, rnd):
    print()
    print("Terminal Node ID: " + str(int(leaf.node_id)))
    X_leaf = np.asarray(self._fill_NAs(leaf.X_node), dtype=np.float64)
    non_constant_ix = np.asarray(leaf.nc_ix, dtype=np.int64).ravel()
    if non_constant_ix.size == 0:
        print("All columns have constant values. Fitting just a constant (average response in "
              "leaf).")
        shown = _shown_value(leaf.ybar, np.round(leaf.ybar, rnd), rnd)
        print("Predicted constant: " + str(float(shown)))
        return
    betas = _unscaled_choice(self, leaf.keepRelasso, leaf.betas, leaf.betas_orig)
    results = self._make_coef_summary_table(
        non_constant_ix, X_leaf[:, non_constant_ix], _feature_names(self),
        coefficients_at(betas, non_constant_ix), leaf, rnd)
    if enc_table:
        print_encoding_tables(self, results[2], results[3])


def show_leaf_coefficients(self, leaves="all", enc_table=True, rnd=2):
    """Print the coefficient table of each chosen leaf, left to right.

    Parameters
    ----------
    leaves : "all", int or collection of int, default "all"
        Node ids of the leaves to show; each leaf is shown once, in tree
        order, and ids of split nodes or of no node are passed over.
    enc_table : bool, default True
        Whether the encoding tables of the categorical columns in a table
        are printed after it.
    rnd : int, default 2
        Decimals (0 to 100) of the tables and of a constant leaf's prediction.

    Raises
    ------
    TypeError
        When `leaves` is a text other than "all", neither a whole number nor
        a collection of whole numbers, when `enc_table` is not a truth value
        or `rnd` not a whole number.
    ValueError
        When `rnd` is outside 0 to 100.
    NotFittedError
        When the estimator has no model yet (a ValueError and an AttributeError).
    """
    check_fitted(self)
    check_switch(enc_table, "enc_table")
    check_rnd(rnd)
    chosen = _chosen_ids(self, leaves)
    stack = []
    node = getattr(self, "root", None)
    while stack or node is not None:
        if node is not None:
            stack.append(node)
            node = node.left
            continue
        node = stack.pop()
        if node.left is None and node.right is None and node.node_id in chosen:
            _print_leaf_section(self, node, enc_table, rnd)
        node = node.right
