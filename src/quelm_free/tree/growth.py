"""Recursive growth of the model tree: stopping rules, splits and leaves."""
import os
import queue
import threading
import warnings
from functools import partial

import numpy as np
from sklearn.exceptions import ConvergenceWarning

from quelm_free import _engine, runtime
from quelm_free.leaf.mean_model import _mean_model
from quelm_free.leaf.statistics import _f_test_pvalue
from quelm_free.leaf.truncation import _leaf_trunc_list
from quelm_free.node import Node, RowsOf
from quelm_free.relaxed_lasso.path import _narrow

CONSTANT_LEAF_NOTE = "ℹ️ Note: all columns are constant in this leaf. Only the mean target can be learned."


def _small_enough_to_share(n_rows, n_features):
    """Whether the work under a node of this size may run beside its sibling's.

    Sibling subtrees are independent, and their leaf fits spend much of their
    time in the engine with Python released, so one subtree's Python runs
    while the other's engine works. Nodes whose least-squares folds would
    narrow the process-wide BLAS thread count stay sequential, so no fit sees
    a thread count set by another; so does everything in a process that may
    use a single processor.
    """
    return runtime.side_by_side_allowed() and not _narrow(n_rows, max(n_features, 1))


class _SubtreeWorkers:
    """Threads that run the second call of `_side_by_side`, kept for the next
    call instead of started anew: starting a thread waits until the new thread
    holds the interpreter lock, which takes milliseconds while other threads
    run Python. A call takes an idle worker or starts one, so no call waits
    for a worker to come free, however deeply calls nest; a call that may do
    without starts none beyond one per processor besides the calling thread."""

    def __init__(self):
        self._lock = threading.Lock()
        self._idle = []  # the inboxes of the workers waiting for a call
        self._started = 0

    def submit(self, call, spare_only=False):
        """Run `call` on a worker; returns ``(done, outcome)``: `done` is set
        once it has run, and `outcome` then holds its "value" or "error".
        With `spare_only`, returns None instead when no worker is idle and
        the workers started already fill the processors."""
        with self._lock:
            inbox = self._idle.pop() if self._idle else None
            if inbox is None:
                if spare_only and self._started >= runtime.cpu_budget() - 1:
                    return None
                self._started += 1
        if inbox is None:
            inbox = queue.SimpleQueue()
            threading.Thread(target=self._serve, args=(inbox,), name="quelm-subtree",
                             daemon=True).start()
        done, outcome = threading.Event(), {}
        inbox.put((call, outcome, done))
        return done, outcome

    def _serve(self, inbox):
        while True:
            call, outcome, done = inbox.get()
            try:
                outcome["value"] = call()
            except BaseException as exc:  # handed to the caller once it has waited
                outcome["error"] = exc
            # An idle worker keeps nothing of its last call alive.
            call = outcome = None
            with self._lock:
                self._idle.append(inbox)
            done.set()
            done = None


_WORKERS = _SubtreeWorkers()


def _fresh_workers():
    """A forked child has none of its parent's threads: it starts its own."""
    global _WORKERS
    _WORKERS = _SubtreeWorkers()


os.register_at_fork(after_in_child=_fresh_workers)


def _side_by_side(first, second):
    """``(first(), second())``, `second` running on another thread when a
    worker is spare (otherwise after `first`, on this one).

    Both calls finish before this returns or raises; a failure of either is
    raised (the first call's first).
    """
    submitted = _WORKERS.submit(second, spare_only=True)
    if submitted is None:
        return first(), second()
    done, outcome = submitted
    try:
        first_value = first()
    finally:
        done.wait()
    if "error" in outcome:
        raise outcome["error"]
    return first_value, outcome["value"]


def _renumber(subtree, offset):
    """Add `offset` to the number of every node of `subtree`."""
    stack = [subtree]
    while stack:
        node = stack.pop()
        node.node_id += offset
        stack.extend(child for child in (node.left, node.right) if child is not None)


def _build_tree(self, dataset, row_indices, ref_ds, inCV=True, curr_depth=0, curr_R2=0, node_id=1):
    """Grow the subtree of one node, numbering nodes in pre-order from `node_id`.

    A node is split when it holds more than ``min_samples_split`` rows, lies
    above ``max_depth``, has an R² below ``stoppingR2`` and its best split
    lowers the sum of squared errors; otherwise it becomes a leaf with its
    relaxed-lasso model (or its mean when no column varies).

    `dataset` holds the rows `row_indices` of `ref_ds` (None: they are read
    from `ref_ds`). Nodes keep their rows as positions in `ref_ds` (a node
    grown on `ref_ds` itself keeps that matrix), and a node's own copy of its
    rows lives only while the node is searched or fitted, so the tree never
    holds more than `ref_ds` and its row positions.

    Returns
    -------
    (Node, int)
        The subtree's root and the first number not used inside it.
    """
    if dataset is None:
        dataset = ref_ds[row_indices]
    num_samples, num_features = dataset.shape[0], dataset.shape[1] - 1
    if (num_samples > self.min_samples_split and curr_depth < self.max_depth
            and curr_R2 < self.stoppingR2):
        best_split = self._get_best_split(dataset, num_features, row_indices, ref_ds, inCV,
                                          curr_depth)
        if best_split.get("SSE_red", 0) > 0:
            rows = dataset if dataset is ref_ds else RowsOf(ref_ds, row_indices)
            # The children read their rows from ref_ds when their turn comes.
            del dataset

            def grow_left():
                return self._build_tree(
                    None, best_split["indices_left"], ref_ds, inCV, curr_depth + 1,
                    best_split["R2_left"], node_id + 1)

            def grow_right(first_id):
                return self._build_tree(
                    None, best_split["indices_right"], ref_ds, inCV, curr_depth + 1,
                    best_split["R2_right"], first_id)

            if inCV and _small_enough_to_share(num_samples, num_features):
                # The right subtree is numbered from 0 while the left one
                # grows, then shifted to follow it: the same pre-order numbers.
                (left_subtree, next_id), (right_subtree, used) = _side_by_side(
                    grow_left, lambda: grow_right(0))
                _renumber(right_subtree, next_id)
                final_id = next_id + used
            else:
                left_subtree, next_id = grow_left()
                right_subtree, final_id = grow_right(next_id)
            node = Node(best_split["split_type"], best_split["feature_index"],
                        best_split["threshold"], left_subtree, right_subtree,
                        best_split["SSE_red"], best_split["betas"], ds=rows, d=curr_depth,
                        node_id=node_id)
            return node, final_id
    return _grow_leaf(self, dataset, row_indices, inCV, node_id, ref_ds), node_id + 1


# Rows x columns of work whose copies are worth giving back (4 MiB of rows):
# smaller copies fit in what malloc keeps for reuse anyway, and giving memory
# back costs page faults when it is taken again.
RELEASE_CELLS = 1 << 19


def release_freed_rows(rows, columns):
    """Give the memory freed by a leaf fit on `rows` x `columns` back to the system.

    The copies of the node's rows a fit makes are freed into malloc's arenas,
    which would otherwise keep the largest of them for the rest of the process.
    """
    if rows * columns >= RELEASE_CELLS:
        _engine.release_free_heap()


def _filled_and_scaled(stat_vals, catvar, scaler, X):
    """The leaf's rows as its model reads them: missing values filled, then scaled."""
    return scaler.transform(_engine.fill_nas(X, stat_vals, catvar))


def _grow_leaf(self, dataset, row_indices, inCV, node_id, ref_ds=None):
    """Fit the model and statistics of a leaf and return its `Node`.

    The leaf keeps its rows as positions in `ref_ds` unless `dataset` is
    that matrix (or none is given): then it keeps views of `dataset`.
    """
    X, Y = dataset[:, :-1], dataset[:, -1]
    leaf_ybar = np.mean(Y)
    leaf_X_noNAs = self._fill_NAs(X)
    n = leaf_X_noNAs.shape[0]
    topfeat, topcor = self._get_topcorfeat(np.column_stack([leaf_X_noNAs, Y]))
    if self.TS and self.notStationary:
        self.scaling = "none"
    trunc_list = _leaf_trunc_list(self.trunc_list, self.TS)
    leaf_sigma_YL, leaf_sigma_YH, leaf_Ymin, leaf_Ymax = self._get_leaf_sigmas(Y)
    SSE_vec = None if len(trunc_list) == 1 else np.zeros(len(trunc_list))
    warnings.filterwarnings("ignore", category=ConvergenceWarning)
    leaf_non_constant_ix = self._non_constant_cols(leaf_X_noNAs)

    betas_orig = X_node_scaled = scaler = None
    if len(leaf_non_constant_ix) == 0:
        if not inCV:
            print(CONSTANT_LEAF_NOTE)
        keepRelasso = False
        leaf_betas, leaf_SSE, leaf_Y_hat, leaf_yLB, leaf_yUB, t_star = _mean_model(
            self, Y, leaf_Ymin, leaf_Ymax, leaf_sigma_YL, leaf_sigma_YH)
    else:
        leaf_X_nc = leaf_X_noNAs[:, leaf_non_constant_ix]
        dataset_noNAs_nc_ix = np.column_stack([leaf_X_nc, Y])
        p = leaf_X_nc.shape[1]
        scaler = self._scale_X(leaf_X_noNAs)
        X_node_scaled = leaf_X_noNAs if scaler is None else scaler.transform(leaf_X_noNAs)
        (leaf_betas, betas_orig, leaf_SSE, leaf_Y_hat, _, _, leaf_yLB, leaf_yUB, t_star,
         keepRelasso) = self._fit_relasso(
            n, p, trunc_list, dataset_noNAs_nc_ix, X_node_scaled[:, leaf_non_constant_ix],
            leaf_X_nc, Y, leaf_Ymin, leaf_Ymax, leaf_sigma_YL, leaf_sigma_YH, SSE_vec, scaler,
            leaf_non_constant_ix)

    release_freed_rows(n, X.shape[1])
    p_true = int(np.count_nonzero(np.asarray(leaf_betas)[1:]))
    # A constant target has no spread at all; numpy's variance of equal values
    # can come out a rounding error above 0, which would invent an R².
    SST = 0.0 if np.all(Y == Y[0]) else n * np.var(Y)
    SSR = SST - leaf_SSE
    R2 = max(SSR / SST, 0) if SST > 0 else "-"
    # A leaf whose slopes leave no residual degree of freedom fits its rows
    # exactly: it counts as significant.
    Fpval = _f_test_pvalue(SSR, leaf_SSE, n, p_true, without_freedom=0)

    if self.scaling == "none" or not keepRelasso:
        betas_orig = X_node_scaled = scaler = None
    y_leaf = Y
    if ref_ds is not None and dataset is not ref_ds:
        X = RowsOf(ref_ds, row_indices, slice(None, -1))
        y_leaf = RowsOf(ref_ds, row_indices, -1)
        if X_node_scaled is not None:
            X_node_scaled = RowsOf(ref_ds, row_indices, slice(None, -1), partial(
                _filled_and_scaled, np.asarray(self.stat_vals, dtype=np.float64),
                [] if self.catvar is None else list(self.catvar), scaler))
    return Node(betas=leaf_betas, betas_orig=betas_orig, p_true=p_true, R2=R2, Fpval=Fpval,
                SSE=leaf_SSE, Y_hat=leaf_Y_hat, y_leaf=y_leaf, ybar=leaf_ybar, yLB=leaf_yLB,
                yUB=leaf_yUB, ymin=leaf_Ymin, ymax=leaf_Ymax, sigma_yL=leaf_sigma_YL,
                sigma_yH=leaf_sigma_YH, trunc_star=t_star, n=n, row_indices=row_indices,
                X_node=X, X_node_scaled=X_node_scaled, scaler=scaler,
                nc_ix=leaf_non_constant_ix, topfeat=topfeat, topcor=topcor,
                keepRelasso=keepRelasso, node_id=node_id)
