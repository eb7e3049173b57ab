#include "quelm/relaxed_lasso/error_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace quelm {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// Rows of `values` (knots x columns) interpolated at `at`, as interp1d does.
Eigen::MatrixXd interpolate_rows(std::vector<double> knots, Eigen::MatrixXd values,
                                 const std::vector<double>& at) {
    const int n = static_cast<int>(knots.size());
    if (n < 2) throw std::invalid_argument("at least two penalties are needed to interpolate");
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return knots[a] < knots[b]; });
    std::vector<double> x(n);
    Eigen::MatrixXd y(n, values.cols());
    for (int k = 0; k < n; ++k) {
        x[k] = knots[order[k]];
        y.row(k) = values.row(order[k]);
    }
    Eigen::MatrixXd out(at.size(), values.cols());
    for (std::size_t r = 0; r < at.size(); ++r) {
        const double v = at[r];
        if (v < x.front() || v > x.back())
            throw std::invalid_argument("a common penalty lies outside a fold's penalties");
        int k = static_cast<int>(std::lower_bound(x.begin(), x.end(), v) - x.begin());
        k = std::min(std::max(k, 1), n - 1);
        const double x_lo = x[k - 1], x_hi = x[k];
        for (int c = 0; c < values.cols(); ++c) {
            const double slope = (y(k, c) - y(k - 1, c)) / (x_hi - x_lo);
            out(r, c) = slope * (v - x_lo) + y(k - 1, c);
        }
    }
    return out;
}

/// Refuses penalties the table cannot be built from: no common penalty,
/// common penalties out of ascending order, or a fold without penalties.
void check_inputs(const std::vector<FoldErrors>& folds, const std::vector<double>& all_alphas) {
    if (all_alphas.empty()) throw std::invalid_argument("error_table: no common penalty");
    if (!std::is_sorted(all_alphas.begin(), all_alphas.end()))
        throw std::invalid_argument("error_table: common penalties must be ascending");
    for (const FoldErrors& fold : folds) {
        if (fold.alphas.empty()) throw std::invalid_argument("error_table: a fold has no penalty");
    }
}

}  // namespace

ErrorTable build_error_table(const std::vector<FoldErrors>& folds,
                             const std::vector<double>& all_alphas) {
    check_inputs(folds, all_alphas);
    const int m = static_cast<int>(all_alphas.size());
    const int K = static_cast<int>(folds.size());
    const int cols = std::max(m - 1, 0);
    ErrorTable t;
    t.table.assign(static_cast<std::size_t>(m) * K * cols, kNaN);
    auto cell = [&](int r, int f, int c) -> double& {
        return t.table[(static_cast<std::size_t>(r) * K + f) * cols + c];
    };
    for (int f = 0; f < K; ++f) {
        const FoldErrors& fold = folds[f];
        const int nb = static_cast<int>(fold.alphas.size());
        if (fold.errors.rows() != nb || fold.errors.cols() != std::max(nb - 1, 0))
            throw std::invalid_argument("fold errors do not match the fold's penalties");
        // smallest first on both penalty axes
        std::vector<double> knots(fold.alphas.rbegin(), fold.alphas.rend());
        const std::vector<double> alphas_iter = knots;
        Eigen::MatrixXd values = fold.errors.colwise().reverse().rowwise().reverse();
        if (knots.front() != 0) {
            knots.insert(knots.begin(), 0.0);
            Eigen::MatrixXd grown(values.rows() + 1, values.cols());
            grown << values.row(0), values;
            values.swap(grown);
        }
        if (knots.back() != all_alphas[m - 1]) {
            knots.push_back(all_alphas[m - 1]);
            Eigen::MatrixXd grown(values.rows() + 1, values.cols());
            grown << values, values.row(values.rows() - 1);
            values.swap(grown);
        }
        const Eigen::MatrixXd at_common = interpolate_rows(knots, values, all_alphas);
        double prev_alpha_var = 0.0;
        for (int j = 0; j + 1 < static_cast<int>(alphas_iter.size()); ++j) {
            if (m < 2) throw std::invalid_argument("a single common penalty leaves no selection column");
            const double alpha_var = alphas_iter[j + 1];
            int from = -1, count = 0;
            for (int c = 0; c < cols; ++c) {
                const double a = all_alphas[c + 1];
                if (a > prev_alpha_var && a <= alpha_var) {
                    if (from < 0) from = c;
                    ++count;
                }
            }
            if (from < 0) from = 0;
            for (int c = from; c < from + count; ++c) {
                for (int r = 0; r < m; ++r) cell(r, f, c) = at_common(r, j);
            }
            prev_alpha_var = alpha_var;
        }
        if (alphas_iter.size() > 1) {
            for (int r = 1; r < m; ++r) {
                for (int c = 0; c < std::min(r, cols); ++c) cell(r, f, c) = kNaN;
            }
        }
    }
    t.means.resize(m, cols);
    t.best_value = kNaN;
    for (int r = 0; r < m; ++r) {
        for (int c = 0; c < cols; ++c) {
            double s = 0.0;
            for (int f = 0; f < K; ++f) s += cell(r, f, c);
            const double mean = s / K;
            t.means(r, c) = mean;
            if (!std::isnan(mean) && (std::isnan(t.best_value) || mean < t.best_value)) {
                t.best_value = mean;
                t.best_row = r;
                t.best_col = c;
            }
        }
    }
    return t;
}

}  // namespace quelm
