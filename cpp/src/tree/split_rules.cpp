/*
 * Numeric helpers for tree splits: routing rows, filtering columns by their unique values, and
 * scoring a parent against its two children. sse_reduction takes residual sums from sse_of and
 * spreads from sum_sq_dev, then hands each child's pair to child_r2. No state is kept between
 * calls.
 */
#include "quelm/tree/split_rules.hpp"

#include <cmath>
#include <stdexcept>

namespace quelm {

std::vector<std::uint8_t> split_mask(const Eigen::Ref<const Eigen::VectorXd>& values,
                                     int split_type, double threshold) {
    // Checked before the loop, so a bad type throws even when values is empty.
    if (split_type < 1 || split_type > 3)
        throw std::invalid_argument("split type must be 1, 2 or 3");
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(values.size()));
    for (Eigen::Index i = 0; i < values.size(); ++i)
        mask[static_cast<std::size_t>(i)] = goes_left(values[i], split_type, threshold) ? 1 : 0;
    return mask;
}

std::vector<double> unique_sorted(const double* sorted, std::size_t n) {
    std::vector<double> out;
    unique_sorted_into(sorted, n, out);
    return out;
}

bool should_skip(double num_unique_vals, double num_features, bool in_cv, double curr_depth,
                 double max_depth) {
    if (in_cv) return num_unique_vals > 10.0;
    const double scale = std::pow(2.0, curr_depth);
    // The root and the level just above max_depth get limits ten times higher. With max_depth 3,
    // depth 2 has scale 4: more than 62.5 unique values and a product above 250.
    if (curr_depth == 0.0 || curr_depth + 1.0 == max_depth)
        return num_unique_vals > 250.0 / scale && num_unique_vals * num_features > 1000.0 / scale;
    return num_unique_vals > 25.0 / scale && num_unique_vals * num_features > 100.0 / scale;
}

double sum_sq_dev(const double* y, std::size_t n) {
    double mean = 0.0, m2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = y[i] - mean;
        mean += d / static_cast<double>(i + 1);
        // Welford's update: d uses the mean before this value, the other factor the mean after it.
        // For 1, 3 the terms are 1*0 and 2*1, giving 2.
        m2 += d * (y[i] - mean);
    }
    return m2;
}

namespace {

double sse_of(const Eigen::Ref<const Eigen::VectorXd>& y,
              const Eigen::Ref<const Eigen::VectorXd>& yhat) {
    if (y.size() != yhat.size())
        throw std::invalid_argument("target and fitted values differ in length");
    double s = 0.0;
    for (Eigen::Index i = 0; i < y.size(); ++i) {
        const double r = y[i] - yhat[i];
        s += r * r;
    }
    return s;
}

}  // namespace

SplitScore sse_reduction(const Eigen::Ref<const Eigen::VectorXd>& y_parent,
                         const Eigen::Ref<const Eigen::VectorXd>& yhat_parent,
                         const Eigen::Ref<const Eigen::VectorXd>& y_left,
                         const Eigen::Ref<const Eigen::VectorXd>& yhat_left,
                         const Eigen::Ref<const Eigen::VectorXd>& y_right,
                         const Eigen::Ref<const Eigen::VectorXd>& yhat_right) {
    const double sse_parent = sse_of(y_parent, yhat_parent);
    const double sse_left = sse_of(y_left, yhat_left);
    const double sse_right = sse_of(y_right, yhat_right);
    // Reading data() as a plain array works because this Ref type has inner stride 1.
    const double sst_left = sum_sq_dev(y_left.data(), static_cast<std::size_t>(y_left.size()));
    const double sst_right = sum_sq_dev(y_right.data(), static_cast<std::size_t>(y_right.size()));
    // The reduction is negative when the children together fit worse than the parent.
    return {sse_parent - (sse_left + sse_right), child_r2(sse_left, sst_left),
            child_r2(sse_right, sst_right)};
}

}  // namespace quelm
