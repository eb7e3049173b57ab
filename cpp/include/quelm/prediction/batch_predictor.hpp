// Batch prediction through a flattened model tree.
//
// The fitted tree lives in Python as `Node` records; the predictor receives it
// flattened into plain arrays each time it is called (at most a few dozen
// nodes, so flattening is cheap) and walks every row on its own: routing by
// split type with missing values, filling after routing, the leaf's linear
// model on scaled or raw columns, the leaf-mean blend and the clip cascade.
// A row's result depends on that row and the model only, never on the other
// rows of the batch, and the summation order inside a row is fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelm {

/// Outcome of one row. Every outcome other than `ok` leaves NaN as the prediction.
enum class RowStatus : std::int8_t {
    ok = 0,                   ///< prediction computed
    unroutable = 1,           ///< a node without threshold or with an unknown split type
    column_out_of_range = 2,  ///< a split feature or a leaf column lies beyond the row
    width_mismatch = 3,       ///< a scaled leaf's scaler expects another number of columns
    infinite_value = 4,       ///< a scaled leaf met an infinite value (scalers refuse them)
    broken_node = 5,          ///< a missing child, or a leaf record that cannot be applied
};

/// Kinds of flattened nodes.
enum class NodeKind : std::int8_t {
    split = 0,         ///< routes by split_type / feature / threshold
    leaf = 1,          ///< holds a linear model (`leaf` indexes `FlatTree::leaves`)
    no_threshold = 2,  ///< neither split nor leaf: the walk stops with NaN
    broken = 3,        ///< a split record that cannot be read: the walk fails
};

/// Column transforms of a leaf (what the leaf's fitted scaler does to a value x).
enum class LeafScaling : std::int8_t {
    broken = -1,        ///< the leaf cannot be applied: every row reaching it fails
    none = 0,           ///< x
    center_divide = 1,  ///< (x - shift) / scale   (robust and standard scalers)
    multiply_add = 2,   ///< x * scale + shift     (min-max scaler: scale_, min_)
};

struct FlatNode {
    NodeKind kind = NodeKind::broken;
    /// 1: missing left; 2: x <= t left, missing right; 3: missing or x <= t left
    std::int64_t split_type = 0;
    std::int64_t feature = 0;  ///< column read by the split; negative counts from the row's end
    std::int64_t left = -1;    ///< child node index, -1 when missing
    std::int64_t right = -1;
    std::int64_t leaf = -1;  ///< leaf index for `NodeKind::leaf`
    double threshold = 0.0;
};

/// One leaf model: out = intercept + sum_j t(x[cols_j]) * coef_j over the leaf's
/// columns in order (t the leaf's column transform), then the leaf-mean blend.
struct FlatLeaf {
    std::int64_t col_begin = 0;  ///< the leaf's columns are cols[col_begin, col_end)
    std::int64_t col_end = 0;
    LeafScaling scaling = LeafScaling::none;
    std::int64_t width = -1;  ///< columns the scaler was fitted on (-1: not checked)
    double intercept = 0.0;
    double ybar = 0.0;    ///< mean target of the leaf
    double fpval = 1.0;   ///< F-test p-value of the leaf model
    double p_true = 0.0;  ///< number of non-zero slopes
    double n = 0.0;       ///< training rows of the leaf
    double lower = 0.0;   ///< leaf bounds yLB, yUB
    double upper = 0.0;
};

struct FlatTree {
    std::vector<FlatNode> nodes;  ///< node 0 is where every walk starts
    std::vector<FlatLeaf> leaves;
    std::vector<std::int64_t> cols;
    std::vector<double> coefs;  ///< one per entry of `cols`
    std::vector<double> shift;  ///< one per entry of `cols` (unused for LeafScaling::none)
    std::vector<double> scale;
};

/// A clip of every prediction to [lower, upper]. `upper_first` takes the
/// smaller of value and upper, then the larger of that and lower (a crossed
/// pair gives `lower`); otherwise lower first, then upper (gives `upper`).
/// NaN in the value or in a bound gives NaN, as NumPy's clip, minimum and
/// maximum do.
struct ClipStep {
    double lower;
    double upper;
    bool upper_first;
};

/// Leaf-mean blend rule. With p the leaf's p-value counted as 1 when the leaf
/// has no non-zero slope (and, for `silent`, also when n - p_true - 1 <= 0),
/// the blend applies when p > gamma: a leaf without slopes predicts ybar; a
/// leaf with residual degrees of freedom predicts ybar * p + (1 - p) * out; a
/// leaf without them keeps `out` (`interactive`) or predicts ybar (`silent`).
enum class BlendRule : std::int8_t { interactive = 0, silent = 1 };

struct PredictOptions {
    BlendRule blend = BlendRule::silent;
    double gamma = 1.0;     ///< +inf switches the blend off
    bool leaf_clip = true;  ///< clip to the leaf's [lower, upper]
    bool leaf_clip_upper_first = false;
    std::vector<ClipStep> clips;  ///< applied in order after the leaf clip
    /// The row is one value that stands for every split feature: routing reads
    /// column 0 at every node; at the leaf a missing value is replaced by
    /// `single_missing_row` (used as given, without further filling).
    bool single_value = false;
};

/// Rows to predict: element (i, j) is data[i * row_stride + j * col_stride].
struct RowMatrix {
    const double* data = nullptr;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::ptrdiff_t row_stride = 0;
    std::ptrdiff_t col_stride = 1;
};

/// Checks the internal consistency of a flattened tree (child and leaf indices,
/// column ranges, array lengths); throws std::invalid_argument when broken.
void validate_flat_tree(const FlatTree& tree);

/// Predicts every row of X.
///
/// Per row: walk from node 0; at a split node the value x[feature] (raw, NaN
/// meaning missing) sends the row left or right by split type; at the leaf the
/// row's missing entries take `fill[j]` (length X.cols; NaN = never filled, as
/// for categorical columns), the leaf model gives `out`, the blend and the clip
/// cascade follow (NaN stays NaN).
///
/// Outputs (each of X.rows entries): `out` the prediction (NaN unless ok),
/// `leaf_out` the leaf reached (-1 when none; set even when the leaf fails),
/// `status_out` the RowStatus. Rows are independent: the result is the same
/// with one thread or many, and `n_threads` <= 0 picks a count from the batch size.
void predict_rows(const FlatTree& tree, const RowMatrix& X, const double* fill,
                  const std::vector<double>& single_missing_row, const PredictOptions& options,
                  double* out, std::int64_t* leaf_out, std::int8_t* status_out, int n_threads = 0);

}  // namespace quelm
