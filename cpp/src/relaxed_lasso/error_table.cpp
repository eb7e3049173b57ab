#include "quelm/relaxed_lasso/error_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace quelm {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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

/// One fold read at the common penalties, as interp1d reads it: for common
/// penalty r, the knots x_lo < x_hi around it and the fold's error rows at
/// those knots (pointers to the rows' first entries in the fold's
/// column-major errors, whose columns run largest penalty first); and the
/// fold segment each table column takes.
struct FoldReading {
    std::vector<double> x_lo, x_hi;
    std::vector<const double*> row_lo, row_hi;
    std::vector<int> source;  ///< segment (smallest penalty first) of each table column; -1: none
    bool triangular = false;  ///< cells below the diagonal are NaN
};

/// Per fold, the penalties and both error axes run smallest first; a 0
/// penalty is put in front (with a copy of the first error row) unless the
/// smallest is 0, and the largest common penalty appended (with a copy of the
/// last row) unless it is the largest. The knots are then sorted stably with
/// their rows, and each common penalty takes the interval [x[k-1], x[k]]
/// with k its left insertion point clipped to [1, len-1].
FoldReading read_fold(const FoldErrors& fold, const std::vector<double>& all_alphas) {
    const int m = static_cast<int>(all_alphas.size());
    const int nb = static_cast<int>(fold.alphas.size());
    const int cols = std::max(m - 1, 0);
    if (fold.errors.rows() != nb || fold.errors.cols() != std::max(nb - 1, 0))
        throw std::invalid_argument("fold errors do not match the fold's penalties");
    // Knots smallest first, each with the error row it carries (index into
    // the fold's rows, which run largest penalty first).
    std::vector<double> knots;
    std::vector<int> rows;
    knots.reserve(nb + 2);
    rows.reserve(nb + 2);
    const bool front = fold.alphas[nb - 1] != 0;
    if (front) {
        knots.push_back(0.0);
        rows.push_back(nb - 1);
    }
    for (int a = 0; a < nb; ++a) {
        knots.push_back(fold.alphas[nb - 1 - a]);
        rows.push_back(nb - 1 - a);
    }
    if (knots.back() != all_alphas[m - 1]) {
        knots.push_back(all_alphas[m - 1]);
        rows.push_back(0);
    }
    const int n = static_cast<int>(knots.size());
    if (n < 2) throw std::invalid_argument("at least two penalties are needed to interpolate");
    if (!std::is_sorted(knots.begin(), knots.end())) {
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return knots[a] < knots[b]; });
        std::vector<double> sorted_knots(n);
        std::vector<int> sorted_rows(n);
        for (int k = 0; k < n; ++k) {
            sorted_knots[k] = knots[order[k]];
            sorted_rows[k] = rows[order[k]];
        }
        knots.swap(sorted_knots);
        rows.swap(sorted_rows);
    }
    FoldReading out;
    out.x_lo.resize(m);
    out.x_hi.resize(m);
    out.row_lo.resize(m);
    out.row_hi.resize(m);
    for (int r = 0; r < m; ++r) {
        const double v = all_alphas[r];
        if (v < knots.front() || v > knots.back())
            throw std::invalid_argument("a common penalty lies outside a fold's penalties");
        int k = static_cast<int>(std::lower_bound(knots.begin(), knots.end(), v) - knots.begin());
        k = std::min(std::max(k, 1), n - 1);
        out.x_lo[r] = knots[k - 1];
        out.x_hi[r] = knots[k];
        out.row_lo[r] = fold.errors.data() + rows[k - 1];
        out.row_hi[r] = fold.errors.data() + rows[k];
    }
    // Segment j (smallest penalty first), whose upper penalty is the fold's
    // (j+1)-th smallest, takes the columns c whose common value
    // all_alphas[c+1] lies in (previous upper penalty, its own], a later
    // segment taking a column over from an earlier one.
    out.source.assign(cols, -1);
    double prev_alpha_var = 0.0;
    for (int j = 0; j + 1 < nb; ++j) {
        if (m < 2)
            throw std::invalid_argument("a single common penalty leaves no selection column");
        const double alpha_var = fold.alphas[nb - 2 - j];
        const auto first =
            std::upper_bound(all_alphas.begin() + 1, all_alphas.end(), prev_alpha_var);
        const auto last = std::upper_bound(all_alphas.begin() + 1, all_alphas.end(), alpha_var);
        for (auto it = first; it < last; ++it)
            out.source[static_cast<int>(it - all_alphas.begin()) - 1] = j;
        prev_alpha_var = alpha_var;
    }
    out.triangular = nb > 1;
    return out;
}

}  // namespace

void build_error_table(const std::vector<FoldErrors>& folds, const std::vector<double>& all_alphas,
                       double* table, ErrorTable& t) {
    check_inputs(folds, all_alphas);
    const int m = static_cast<int>(all_alphas.size());
    const int K = static_cast<int>(folds.size());
    const int cols = std::max(m - 1, 0);
    std::vector<FoldReading> readings;
    readings.reserve(folds.size());
    for (const FoldErrors& fold : folds) readings.push_back(read_fold(fold, all_alphas));
    // One pass in storage order. Cell (r, f, c) is fold f's segment error at
    // common penalty r, interpolated as slope * (v - x_lo) + y_lo; NaN below
    // the diagonal or without a segment. Each mean is summed over the folds
    // in fold order from zero.
    t.means.resize(m, cols);
    t.best_value = kNaN;
    t.best_row = t.best_col = -1;
    std::vector<double> sums(static_cast<std::size_t>(cols));
    for (int r = 0; r < m; ++r) {
        std::fill(sums.begin(), sums.end(), 0.0);
        const double v = all_alphas[r];
        for (int f = 0; f < K; ++f) {
            const FoldReading& fr = readings[f];
            double* out = table + (static_cast<std::size_t>(r) * K + f) * cols;
            const double x_lo = fr.x_lo[r], width = fr.x_hi[r] - fr.x_lo[r], step = v - x_lo;
            const double* y_lo = fr.row_lo[r];
            const double* y_hi = fr.row_hi[r];
            // segment j is column last - j, whose entries lie `stride` apart
            const std::ptrdiff_t last = folds[f].errors.cols() - 1, stride = folds[f].errors.rows();
            const int below = fr.triangular ? std::min(r, cols) : 0;
            for (int c = 0; c < cols; ++c) {
                const int j = fr.source[c];
                double value = kNaN;
                if (c >= below && j >= 0) {
                    const std::ptrdiff_t at = (last - j) * stride;
                    const double lo = y_lo[at];
                    const double slope = (y_hi[at] - lo) / width;
                    value = slope * step + lo;
                }
                out[c] = value;
                sums[c] += value;
            }
        }
        for (int c = 0; c < cols; ++c) {
            const double mean = sums[c] / K;
            t.means(r, c) = mean;
            if (!std::isnan(mean) && (std::isnan(t.best_value) || mean < t.best_value)) {
                t.best_value = mean;
                t.best_row = r;
                t.best_col = c;
            }
        }
    }
}

}  // namespace quelm
