"""Split search: row partition, split scoring, the sorted order of the columns
and the best split of a node.

The rules live in the engine (`quelm_free._engine`); the functions here prepare
arrays, call it and build the split record the tree grower reads.
`column_orders` sorts every column of a training table once, and the search
filters that order down to a node's rows (`_node_order`) instead of sorting
per node. `search_best_split` is the search itself, from the fit's settings
and training data with the sorted order as an argument, and `_get_best_split`
the estimator's method for it; the other methods bound here give one step
each: partition a node's rows by a split, score one split, the distinct
values of a column, whether a column's values are thinned, and recording a
candidate.
"""
import numpy as np

from quelm_free import _engine, runtime
from quelm_free.helpers import fill_missing
from quelm_free.records import FitSettings, TrainingData

# Threshold carried by a split on missingness, so that every split node has one.
MISSING_SPLIT_THRESHOLD = 12321


def _split(self, split_type, dataset, row_indices, feature_index, threshold):
    """Partition a node's rows by one split; see `split_rows`."""
    return split_rows(split_type, dataset, row_indices, feature_index, threshold)


def split_rows(split_type, dataset, row_indices, feature_index, threshold):
    """Partition a node's rows by one split.

    Type 1 sends missing values left and present ones right; type 2 sends
    present values ``<= threshold`` left and missing ones right; type 3 sends
    missing values and values ``<= threshold`` left. Rows keep their order.

    Returns
    -------
    dataset_left, dataset_right, indices_left, indices_right
    """
    if split_type not in (1, 2, 3):
        raise ValueError("Split type must be one of 1,2,3")
    left = _engine.split_mask(dataset[:, feature_index], int(split_type), float(threshold))
    right = ~left
    return dataset[left], dataset[right], row_indices[left], row_indices[right]


def _SSE_reduction_wrapper(self, dataset, dataset_left, dataset_right):
    """Score one split with the estimator's training state; see `score_one_split`."""
    return score_one_split(TrainingData.of(self), dataset, dataset_left, dataset_right)


def score_one_split(data, dataset, dataset_left, dataset_right):
    """Score one split by least-squares fits of the node and of both children.

    Missing feature values take the training fill values; every fit is least
    squares with intercept on the columns that vary among its rows, and
    fitted values are clipped to ``[data.YLB_root0, data.YUB_root0]``.

    Returns
    -------
    betas, curr_SSE_red, R2_left, R2_right
        The node's own coefficients, the drop of the sum of squared errors and
        the R² of each child under its own fit.
    """
    parts = []
    for part in (dataset, dataset_left, dataset_right):
        part = np.asarray(part, dtype=np.float64)
        parts.append(np.asarray(fill_missing(part[:, :-1], data.stat_vals, data.catvar),
                                dtype=np.float64))
        parts.append(part[:, -1])
    betas, red, r2_left, r2_right = _engine.score_split(*parts, float(data.YLB_root0),
                                                       float(data.YUB_root0))
    return betas, red, r2_left, r2_right


def _SSE_reduction(self, y_parent, yhat_parent, y_l_child, yhat_l_child, y_r_child, yhat_r_child):
    """Drop of the sum of squared errors and the children's R² from fitted values.

    A child whose target is constant has its total sum of squares taken as 1e-9.

    Returns
    -------
    reduction, R2_left, R2_right
    """
    flat = [np.asarray(v, dtype=np.float64).ravel()
            for v in (y_parent, yhat_parent, y_l_child, yhat_l_child, y_r_child, yhat_r_child)]
    return _engine.sse_reduction(*flat)


def _get_unique_values(self, sorted_list):
    """Distinct values of an ascending list with missing values last (one NaN kept)."""
    return _engine.unique_sorted(np.asarray(sorted_list, dtype=np.float64).ravel())


def _should_skip(self, num_unique_vals, num_features, inCV, curr_depth):
    """Whether a column's distinct values are thinned to every second one."""
    return _engine.should_skip(float(num_unique_vals), float(num_features), bool(inCV),
                               float(curr_depth), self.max_depth)


def _update_best_split(self, best_split, split_type, feature_index, dataset_left, dataset_right,
                       indices_left, indices_right, curr_SSE_red, betas, R2_left, R2_right,
                       threshold=MISSING_SPLIT_THRESHOLD):
    """Record a candidate in `best_split` (in place); see `record_split`."""
    return record_split(best_split, split_type, feature_index, dataset_left, dataset_right,
                        indices_left, indices_right, curr_SSE_red, betas, R2_left, R2_right,
                        threshold)


def record_split(best_split, split_type, feature_index, dataset_left, dataset_right,
                 indices_left, indices_right, curr_SSE_red, betas, R2_left, R2_right,
                 threshold=MISSING_SPLIT_THRESHOLD):
    """Record a candidate in `best_split` (in place); returns it with its reduction."""
    best_split["split_type"] = split_type
    best_split["feature_index"] = feature_index
    best_split["threshold"] = threshold
    best_split["dataset_left"] = dataset_left
    best_split["dataset_right"] = dataset_right
    best_split["indices_left"] = indices_left
    best_split["indices_right"] = indices_right
    best_split["SSE_red"] = curr_SSE_red
    best_split["betas"] = betas
    best_split["R2_left"] = R2_left
    best_split["R2_right"] = R2_right
    return best_split, curr_SSE_red


def _node_order(sorted_ix_dict, row_indices, n_ref, num_features):
    """Per column, the node's rows (positions in the node) by ascending value, missing last.

    Filters the tree's sorted order of the reference rows down to the node's
    rows, so nothing is sorted per node.
    """
    sorted_ix = [np.asarray(sorted_ix_dict[j], dtype=np.int64) for j in range(num_features)]
    order = _engine.node_order(sorted_ix, np.asarray(row_indices, dtype=np.int64), int(n_ref))
    if order is None:
        raise ValueError("sorted order does not cover the node's rows")
    return order


def search_best_split(settings, data, sorted_order, dataset, num_features, row_indices, ref_ds,
                      inCV, curr_depth, exact=False, n_threads=0, child_rows=True):
    """Best split of a node, scored incrementally (default) or by direct fits (`exact`).

    `sorted_order` is the sorted order of the columns of `ref_ds`; the depth
    limit of the thinning rule and ``stoppingR2`` come from `settings`, the
    fill values, categorical columns and root range from `data`. Without
    `child_rows` the record's "dataset_left" and "dataset_right" are None:
    the children are given by their row positions only.
    """
    dataset = np.asarray(dataset, dtype=np.float64)
    row_indices = np.asarray(row_indices)
    X = dataset[:, :-1]
    catvar = data.catvar
    thinnable = [catvar is None or j not in catvar for j in range(num_features)]
    order = _node_order(sorted_order, row_indices.astype(np.int64), len(ref_ds),
                        num_features)
    found = _engine.find_best_split(
        X, dataset[:, -1], order, np.asarray(data.stat_vals, dtype=np.float64),
        [] if catvar is None else [int(c) for c in catvar], int(num_features),
        float(data.YLB_root0), float(data.YUB_root0), float(settings.stoppingR2), bool(inCV),
        int(curr_depth), settings.max_depth, thinnable, exact, n_threads)
    # The search frees its scratch into malloc's arenas, as a leaf fit frees its rows.
    runtime.release_freed_rows(*X.shape)
    best_split = {}
    if not found["found"]:
        return best_split
    split_type = found["split_type"]
    feature_index = found["feature_index"]
    threshold = found["threshold"]
    split_threshold = 0 if split_type == 1 else threshold
    if child_rows:
        children = split_rows(split_type, dataset, row_indices, feature_index, split_threshold)
    else:
        left = _engine.split_mask(dataset[:, feature_index], int(split_type),
                                  float(split_threshold))
        children = (None, None, row_indices[left], row_indices[~left])
    extra = {} if split_type == 1 else {"threshold": threshold}
    record_split(best_split, split_type, feature_index, *children, found["SSE_red"],
                 found["betas"], found["R2_left"], found["R2_right"], **extra)
    return best_split


def _get_best_split(self, dataset, num_features, row_indices, ref_ds, inCV, curr_depth):
    """Best split of a node over every column, threshold and split type.

    Candidates whose children do not both hold at least ``num_features + 2``
    rows are skipped; the first candidate with the largest drop of the sum of
    squared errors wins, and the search ends at the first candidate whose two
    children both have an R² above ``stoppingR2``.

    Returns
    -------
    dict
        The best split record, empty when no candidate qualified. The
        children are given by their row positions ("indices_left",
        "indices_right"); "dataset_left" and "dataset_right" are None, the
        grower reading each child's rows when it grows that child.
    """
    return search_best_split(FitSettings.of(self), TrainingData.of(self), self.sorted_ix_dict,
                             dataset, num_features, row_indices, ref_ds, inCV, curr_depth,
                             child_rows=False)


# Cells from which the columns of a sorted order are sorted on several threads.
_THREADED_SORT_CELLS = 1 << 18


def column_orders(dataset, p):
    """Per feature column j < p, the row positions that sort it ascending with
    missing values last: the sorted order the split search reads nodes in.

    Each column is NumPy's `argsort` of it; NumPy sorts without the
    interpreter lock, so the columns of a large table are sorted side by side.
    """
    def sort(j):
        return np.argsort(dataset[:, j])

    if p < 2 or dataset.shape[0] * p < _THREADED_SORT_CELLS:
        return {j: sort(j) for j in range(p)}
    return dict(zip(range(p), runtime.fold_threads().map(sort, range(p))))
