// The small rules of tree growing that the split search and the Python
// methods share: where a row goes, which values a column offers, when a
// column is thinned, and how a candidate split is scored from fitted values.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace quelm {

/// Placeholder threshold of a split on missingness (type 1): every split node
/// carries a number, and this one is never compared with a value.
inline constexpr double kMissingSplitThreshold = 12321.0;

/// Total sum of squares below which a child counts as constant.
inline constexpr double kConstantChildSst = 1e-9;

/// Left-side mask of one split of a column.
/// Type 1: value is NaN. Type 2: value is present and value <= threshold.
/// Type 3: value is NaN or value <= threshold. `threshold` is ignored for type 1.
/// Shapes: `values` n, result n (1 = left). Throws std::invalid_argument for
/// any other split type.
std::vector<std::uint8_t> split_mask(const Eigen::Ref<const Eigen::VectorXd>& values,
                                     int split_type, double threshold);

/// Whether one value goes left under a split (same rule as `split_mask`).
inline bool goes_left(double value, int split_type, double threshold) {
    const bool missing = value != value;
    switch (split_type) {
        case 1: return missing;
        case 2: return !missing && value <= threshold;
        default: return missing || value <= threshold;
    }
}

/// Distinct values of a column read in ascending order with NaN last.
/// The result starts with the first element; a later present value is kept
/// when it differs from the last kept present value; the first NaN met after
/// the first element is kept once. So a list starting with a present value
/// gives its distinct present values followed by one NaN when it has any.
/// Shapes: `sorted` n >= 1. Throws std::invalid_argument when empty.
std::vector<double> unique_sorted(const double* sorted, std::size_t n);

/// `unique_sorted` written into `out` (any vector of double; what it held is
/// dropped, and reserving its capacity is left to the caller).
template <class Vector>
void unique_sorted_into(const double* sorted, std::size_t n, Vector& out) {
    if (n == 0) throw std::invalid_argument("unique_sorted: empty list");
    out.clear();
    out.push_back(sorted[0]);
    double last = sorted[0];
    bool seen_missing = false;
    for (std::size_t i = 1; i < n; ++i) {
        const double v = sorted[i];
        if (v != v) {
            if (!seen_missing) {
                out.push_back(v);
                seen_missing = true;
            }
        } else if (v != last) {
            out.push_back(v);
            last = v;
        }
    }
}

/// Whether a column's candidate values are thinned (every second one kept).
/// `max_depth` is NaN when unset. Inside cross-validation: more than 10
/// distinct values. At the root or at the last level that can still split
/// (curr_depth + 1 == max_depth): more than 250 / 2^d distinct values and a
/// product with `num_features` above 1000 / 2^d. Elsewhere: 25 / 2^d and 100 / 2^d.
bool should_skip(double num_unique_vals, double num_features, bool in_cv, double curr_depth,
                 double max_depth);

/// Sum of squared deviations from the mean by Welford's update in the given
/// order; exactly 0 for a constant vector.
double sum_sq_dev(const double* y, std::size_t n);

/// R² of a child: 1 - sse / sst, with an sst of exactly 0 replaced by 1e-9.
inline double child_r2(double sse, double sst) {
    return 1.0 - sse / (sst == 0.0 ? kConstantChildSst : sst);
}

/// Clip a fitted value to [lower, upper]: first the upper bound, then the lower; NaN stays NaN.
inline double clip_to(double v, double lower, double upper) {
    if (v > upper) v = upper;
    if (v < lower) v = lower;
    return v;
}

/// Reduction of the sum of squared errors by a split and the children's R².
/// sse_x = sum (y - yhat)^2 (NaN propagates); reduction = sse_parent - (sse_left + sse_right);
/// R² of each child as `child_r2` with its sst from `sum_sq_dev`.
struct SplitScore {
    double reduction;
    double r2_left;
    double r2_right;
};
SplitScore sse_reduction(const Eigen::Ref<const Eigen::VectorXd>& y_parent,
                         const Eigen::Ref<const Eigen::VectorXd>& yhat_parent,
                         const Eigen::Ref<const Eigen::VectorXd>& y_left,
                         const Eigen::Ref<const Eigen::VectorXd>& yhat_left,
                         const Eigen::Ref<const Eigen::VectorXd>& y_right,
                         const Eigen::Ref<const Eigen::VectorXd>& yhat_right);

}  // namespace quelm
