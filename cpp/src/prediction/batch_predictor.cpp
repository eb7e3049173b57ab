/*
 * Sends each row of a matrix down a flattened tree, evaluates the linear model of the leaf it
 * reaches, then blends and clips the value. predict_rows checks the tree's indices once, so the
 * walk can follow them unchecked, and hands contiguous blocks of rows to predict_range. Malformed
 * trees and shapes throw before any row is read, whereas trouble met in a single row becomes its
 * status, with NaN as its prediction. Tasks share only read-only inputs and write to the slots of
 * their own rows, so they need no locking.
 */
#include "quelm/prediction/batch_predictor.hpp"

#include "quelm/common/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quelm {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NumPy's maximum and minimum: NaN in either argument gives NaN.
inline double nan_max(double a, double b) { return (a >= b || std::isnan(a)) ? a : b; }
inline double nan_min(double a, double b) { return (a <= b || std::isnan(a)) ? a : b; }

// The order matters once the bounds cross: with v = 4, lower = 5 and upper = 3, upper first gives
// min 3 then max 5, while lower first gives max 5 then min 3. A NaN value or bound makes the
// result NaN.
inline double clip(double v, double lower, double upper, bool upper_first) {
    if (upper_first) return nan_max(nan_min(v, upper), lower);
    return nan_min(nan_max(v, lower), upper);
}

// Resolves a column position the way Python indexing does (negative counts
// from the end); returns -1 when it lies outside the row.
inline std::int64_t resolve_column(std::int64_t c, std::int64_t width) {
    if (c < 0) c += width;
    // With width 4, -1 becomes 3, while -5 becomes -1 and is rejected like 4 is.
    return (c >= 0 && c < width) ? c : -1;
}

// The row as the leaf model sees it: missing entries filled from `fill`
// (NaN fill values leave them missing).
struct LeafRow {
    const double* data;
    std::ptrdiff_t stride;
    std::int64_t width;
    // Indexed by the column itself, without the stride, so it needs one entry per column of the
    // row.
    const double* fill;  // nullptr: used as given

    double at(std::int64_t c) const {
        double v = data[c * stride];
        if (fill != nullptr && std::isnan(v)) v = fill[c];
        return v;
    }
};

// Leaf model, blend and leaf clip for one row; returns the status.
RowStatus apply_leaf(const FlatTree& tree, const FlatLeaf& lf, const LeafRow& row,
                     const PredictOptions& opt, double& out) {
    if (lf.scaling == LeafScaling::broken) return RowStatus::broken_node;
    double y;
    // A leaf without columns is a constant: the row is not read, so neither its width nor infinite
    // entries can fail it.
    if (lf.col_begin == lf.col_end) {
        y = lf.intercept;
    } else {
        if (lf.scaling != LeafScaling::none) {
            // The scaler transforms the whole row: it checks the width and
            // refuses infinite values anywhere in it.
            if (lf.width >= 0 && row.width != lf.width) return RowStatus::width_mismatch;
            // Tested after filling, so an infinite fill value is refused too; NaN passes and
            // carries through to the prediction if a used column holds it.
            for (std::int64_t c = 0; c < row.width; ++c) {
                if (std::isinf(row.at(c))) return RowStatus::infinite_value;
            }
        }
        y = lf.intercept;
        for (std::int64_t k = lf.col_begin; k < lf.col_end; ++k) {
            const std::int64_t c = resolve_column(tree.cols[k], row.width);
            if (c < 0) return RowStatus::column_out_of_range;
            double x = row.at(c);
            // The two scalings read shift and scale differently: for x = 10, shift = 2 and scale =
            // 4, center_divide gives (10 - 2) / 4 = 2 and multiply_add gives 10 * 4 + 2 = 42.
            if (lf.scaling == LeafScaling::center_divide) {
                x = (x - tree.shift[k]) / tree.scale[k];
            } else if (lf.scaling == LeafScaling::multiply_add) {
                x = x * tree.scale[k];
                x = x + tree.shift[k];
            }
            const double term = x * tree.coefs[k];
            y = y + term;
        }
    }

    const bool no_slopes = lf.p_true == 0.0;
    const bool no_dof = lf.n - lf.p_true - 1.0 <= 0.0;
    // A weight of 1 means the leaf mean alone. Without slopes it applies under either rule,
    // without residual degrees of freedom only under the silent one; otherwise the stored fpval is
    // the weight.
    const double p = (no_slopes || (opt.blend == BlendRule::silent && no_dof)) ? 1.0 : lf.fpval;
    if (p > opt.gamma) {
        if (no_slopes) {
            y = lf.ybar;
        } else if (!no_dof) {
            // With p = 0.2, gamma = 0.05, ybar = 10 and a model value of 20, the blend is 0.2 * 10
            // + 0.8 * 20 = 18. A p at or below gamma, or a NaN p, keeps the model value. So does a
            // leaf with slopes but no degrees of freedom when the rule is not silent.
            const double mean_part = lf.ybar * p;
            const double model_part = (1.0 - p) * y;
            y = mean_part + model_part;
        } else if (opt.blend == BlendRule::silent) {
            y = lf.ybar;
        }
    }

    if (opt.leaf_clip) y = clip(y, lf.lower, lf.upper, opt.leaf_clip_upper_first);
    out = y;
    return RowStatus::ok;
}

// Walks one row to its leaf and predicts it.
RowStatus predict_one(const FlatTree& tree, const RowMatrix& X, std::int64_t i, const double* fill,
                      const std::vector<double>& single_missing_row, const PredictOptions& opt,
                      double& out, std::int64_t& leaf_out) {
    // Set first so that every early return leaves NaN behind. leaf_out is filled once a leaf is
    // reached, so a row that fails in its leaf model still reports which leaf it was.
    out = kNaN;
    leaf_out = -1;
    const double* row = X.data + i * X.row_stride;
    const std::int64_t n_nodes = static_cast<std::int64_t>(tree.nodes.size());
    std::int64_t node = 0;
    for (std::int64_t steps = 0;; ++steps) {
        if (steps > n_nodes) return RowStatus::broken_node;  // a cycle in the records
        const FlatNode& nd = tree.nodes[node];
        if (nd.kind == NodeKind::leaf) break;
        if (nd.kind == NodeKind::no_threshold) return RowStatus::unroutable;
        double v;
        // In this mode every split tests the one value there is, and the node's feature is not
        // looked up.
        if (opt.single_value) {
            v = row[0];
        } else {
            if (nd.kind == NodeKind::broken) return RowStatus::broken_node;
            const std::int64_t c = resolve_column(nd.feature, X.cols);
            if (c < 0) return RowStatus::column_out_of_range;
            v = row[c * X.col_stride];
        }
        const bool missing = std::isnan(v);
        bool go_left;
        // The type decides where a missing value goes: left under 1 and 3, right under 2. With
        // threshold 5, a value of 5 goes left under 2 and 3 but right under 1, which ignores the
        // threshold.
        switch (nd.split_type) {
            case 1: go_left = missing; break;
            case 2: go_left = !missing && v <= nd.threshold; break;
            case 3: go_left = missing || v <= nd.threshold; break;
            default: return RowStatus::unroutable;
        }
        node = go_left ? nd.left : nd.right;
        // validate_flat_tree lets -1 through as "no child", so a walk that runs into one has to be
        // caught here.
        if (node < 0) return RowStatus::broken_node;
    }

    const FlatNode& leaf_node = tree.nodes[node];
    leaf_out = leaf_node.leaf;
    const FlatLeaf& lf = tree.leaves[leaf_node.leaf];

    // Declared outside the branch because leaf_row may keep a pointer to it until apply_leaf
    // returns.
    double value = 0.0;
    LeafRow leaf_row{row, X.col_stride, X.cols, fill};
    if (opt.single_value) {
        value = row[0];
        if (std::isnan(value)) {
            // A missing single value is replaced by a whole prepared row, whose width may differ
            // from 1; no fill is applied to it.
            leaf_row = LeafRow{single_missing_row.data(), 1,
                               static_cast<std::int64_t>(single_missing_row.size()), nullptr};
        } else {
            leaf_row = LeafRow{&value, 0, 1, nullptr};
        }
    }

    // A local takes the result so that out changes only once the leaf model has succeeded and each
    // clip step has run, in order, on the result of the one before.
    double y = kNaN;
    const RowStatus st = apply_leaf(tree, lf, leaf_row, opt, y);
    if (st != RowStatus::ok) return st;
    for (const ClipStep& c : opt.clips) y = clip(y, c.lower, c.upper, c.upper_first);
    out = y;
    return RowStatus::ok;
}

void predict_range(const FlatTree& tree, const RowMatrix& X, const double* fill,
                   const std::vector<double>& single_missing_row, const PredictOptions& opt,
                   double* out, std::int64_t* leaf_out, std::int8_t* status_out, std::int64_t begin,
                   std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) {
        const RowStatus st =
            predict_one(tree, X, i, fill, single_missing_row, opt, out[i], leaf_out[i]);
        status_out[i] = static_cast<std::int8_t>(st);
    }
}

}  // namespace

// Checks the indices that predict_one and apply_leaf follow without a test of their own. Column
// numbers in tree.cols are not checked, since they depend on the row's width and are resolved row
// by row.
void validate_flat_tree(const FlatTree& tree) {
    const auto n_nodes = static_cast<std::int64_t>(tree.nodes.size());
    const auto n_leaves = static_cast<std::int64_t>(tree.leaves.size());
    const auto n_cols = static_cast<std::int64_t>(tree.cols.size());
    if (n_nodes == 0) throw std::invalid_argument("flattened tree has no node");
    if (static_cast<std::int64_t>(tree.coefs.size()) != n_cols ||
        static_cast<std::int64_t>(tree.shift.size()) != n_cols ||
        static_cast<std::int64_t>(tree.scale.size()) != n_cols) {
        throw std::invalid_argument("leaf column arrays differ in length");
    }
    for (std::int64_t k = 0; k < n_nodes; ++k) {
        const FlatNode& nd = tree.nodes[k];
        if (nd.kind == NodeKind::leaf && (nd.leaf < 0 || nd.leaf >= n_leaves)) {
            throw std::invalid_argument("node " + std::to_string(k) + " refers to no leaf");
        }
        if (nd.left >= n_nodes || nd.right >= n_nodes || nd.left < -1 || nd.right < -1) {
            throw std::invalid_argument("node " + std::to_string(k) + " refers to no child");
        }
    }
    for (std::int64_t k = 0; k < n_leaves; ++k) {
        const FlatLeaf& lf = tree.leaves[k];
        if (lf.col_begin < 0 || lf.col_end < lf.col_begin || lf.col_end > n_cols) {
            throw std::invalid_argument("leaf " + std::to_string(k) + " has a bad column range");
        }
    }
}

void predict_rows(const FlatTree& tree, const RowMatrix& X, const double* fill,
                  const std::vector<double>& single_missing_row, const PredictOptions& options,
                  double* out, std::int64_t* leaf_out, std::int8_t* status_out, int n_threads) {
    validate_flat_tree(tree);
    if (X.rows < 0 || X.cols < 0) throw std::invalid_argument("negative matrix shape");
    if (options.single_value && X.cols != 1) {
        throw std::invalid_argument("a single value is predicted from a one-column matrix");
    }
    // Must come before the thread count is capped by the number of rows: a count of 0 would make
    // the chunk computation divide by zero.
    if (X.rows == 0) return;

    // Rows are independent, so splitting them across threads changes nothing
    // in any result; small batches stay on the calling thread.
    constexpr std::int64_t kRowsPerThread = 20000;
    if (n_threads <= 0) {
        const auto hw = static_cast<std::int64_t>(hardware_threads());
        // 50000 rows give 2 threads, and 15000 give 0, which the next step raises to 1. An
        // explicit request skips the limit of 8 and is capped by the rows alone.
        n_threads = static_cast<int>(std::min<std::int64_t>({hw, 8, X.rows / kRowsPerThread}));
    }
    n_threads = static_cast<int>(std::min<std::int64_t>(std::max(n_threads, 1), X.rows));
    const std::int64_t chunk = (X.rows + n_threads - 1) / n_threads;
    // The number of tasks follows from the chunk, not from the threads: 5 rows on 4 threads give
    // chunks of 2 and 3 tasks, where a fourth would begin at row 6, past the end.
    run_tasks(0, (X.rows + chunk - 1) / chunk, n_threads - 1, [&](std::int64_t t, int) {
        const std::int64_t begin = t * chunk;
        predict_range(tree, X, fill, single_missing_row, options, out, leaf_out, status_out, begin,
                      std::min(X.rows, begin + chunk));
    });
}

}  // namespace quelm
