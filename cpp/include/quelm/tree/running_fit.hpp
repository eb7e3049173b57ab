// Least-squares fits with intercept of a node's rows, each scored by the sum
// of squared errors of its fitted values clipped to [lower, upper]:
// `clipped_fit` fits a set of rows at once; `split::RunningFit` keeps the fit
// of a set that grows by one row at a time, for the split search.
#pragma once

#include "quelm/common/large_buffer.hpp"

#include <Eigen/Core>
#include <Eigen/QR>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quelm {

using RowMatrixXd = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using RowMatrixXi64 = Eigen::Matrix<std::int64_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

/// Least-squares fit with intercept of a set of filled rows, scored after clipping.
/// - `beta`: intercept, then one slope per column that varies among the rows
///   (the mean of y alone when none varies).
/// - `columns`: the varying columns, ascending.
/// - `sse`: sum of (y - clip(fitted))^2, fitted values clipped to [lower, upper].
/// - `sst`: sum of squared deviations of y from its mean (exactly 0 when y is constant).
struct ClippedFit {
    Eigen::VectorXd beta;
    std::vector<int> columns;
    double sse = 0.0;
    double sst = 0.0;
};

/// Fit `ClippedFit` on the rows of `X` (n x p, no NaN) and `y` by the
/// least-squares kernel (numpy lstsq semantics). Throws std::invalid_argument
/// on NaN or shape mismatch.
ClippedFit clipped_fit(const Eigen::Ref<const RowMatrixXd>& X,
                       const Eigen::Ref<const Eigen::VectorXd>& y, double lower, double upper);

/// The split search's own pieces, shared by its running fit, its column scan
/// and its driver.
namespace split {

constexpr double kInf = std::numeric_limits<double>::infinity();

/// Square roots of two numbers, correctly rounded as std::sqrt rounds them,
/// in one instruction where the target has one.
inline void sqrt_pair(double x0, double x1, double& r0, double& r1) {
#if defined(__SSE2__)
    const __m128d v = _mm_sqrt_pd(_mm_set_pd(x1, x0));
    r0 = _mm_cvtsd_f64(v);
    r1 = _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
#else
    r0 = std::sqrt(x0);
    r1 = std::sqrt(x1);
#endif
}

/// c = a / h and s = b / h, correctly rounded, in one instruction where the
/// target has one.
inline void divide_pair(double a, double b, double h, double& c, double& s) {
#if defined(__SSE2__)
    const __m128d v = _mm_div_pd(_mm_set_pd(b, a), _mm_set1_pd(h));
    c = _mm_cvtsd_f64(v);
    s = _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
#else
    c = a / h;
    s = b / h;
#endif
}

/// Length of (a, b) for a Givens rotation: the plain formula, or hypot where
/// it overflows or underflows to zero.
inline double rotation_length(double a, double b, double plain) {
    return (!(plain > 0.0) || std::isinf(plain)) ? std::hypot(a, b) : plain;
}

inline void require(bool ok, const char* message) {
    if (!ok) throw std::invalid_argument(message);
}

/// Filled rows and targets: row i's features at X + i * stride, its target
/// at Y[i * y_stride]. `gains`, when set, holds per column the exponent of
/// the power of two by which least squares multiplies it
/// (`column_gain_exponent` of its largest magnitude in the node); null when
/// every column is solved as it stands.
struct NodeData {
    const double* X;
    const double* Y;
    int n;
    int p;
    std::ptrdiff_t stride;
    std::ptrdiff_t y_stride;
    const int* gains = nullptr;
    const double* row(std::int64_t i) const { return X + static_cast<std::ptrdiff_t>(i) * stride; }
    double y(std::int64_t i) const { return Y[static_cast<std::ptrdiff_t>(i) * y_stride]; }
};

/// Asks for row r's features and target ahead of their use, for loops that
/// read a node's rows in a column's order, scattered over memory.
inline void prefetch_row(const NodeData& d, std::int64_t r) {
#if defined(__GNUC__) || defined(__clang__)
    const char* x = reinterpret_cast<const char*>(d.row(r));
    const std::size_t bytes = static_cast<std::size_t>(d.p) * sizeof(double);
    for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(x + b);
    __builtin_prefetch(&d.Y[r * d.y_stride]);
#else
    (void)d;
    (void)r;
#endif
}

/// Rows of one child: up to two runs of row positions.
struct RowSpan {
    const std::int64_t* a;
    std::size_t na;
    const std::int64_t* b;
    std::size_t nb;
};

/// Children's sums for the scores.
struct ChildScore {
    double sse;
    double sst;
};

/// Working buffers of `RunningFit::score`, shared by the fits scored in turn
/// by one worker, so that scoring allocates nothing while the set of varying
/// columns keeps its size.
struct ScoreScratch {
    std::vector<int> cols;
    std::vector<double> b, z, inv;
    large_vector<double> g_rows;
    Eigen::MatrixXd t, m;
    Eigen::VectorXd t12, beta;
    Eigen::HouseholderQR<Eigen::MatrixXd> qr;
};

// ---------------------------------------------------------------------------
// Running least squares of a growing set of rows.
//
// Keeps the upper-triangular factor R (k x k, k = p + 2) of the rows
// [1, x_1 .. x_p, y] updated by Givens rotations, so R'R equals the Gram
// matrix of those rows and the singular values of R's leading block are those
// of the design [1, X] without ever forming X'X. Alongside: Welford's mean and
// sum of squared deviations of y (exactly 0 for a constant target), and each
// column's range (a column is constant in the set when its range is a point).
//
// Clipping. Fitted values are clipped to [lower, upper] before their errors
// count. The set keeps a reference slope vector `ref` (the slopes of the last
// fit evaluated row by row, zero at first) and two cuts: every row with
// cut_lo <= x . ref <= cut_hi is "inner"; the others are listed (near a bound
// under the reference fit). For new slopes b, x . b = x . ref + x . (b - ref)
// and the second term lies within the box of the column ranges, so one O(p)
// test proves that no inner row is clipped. Listed rows are kept sorted by
// x . ref, outermost first, and only those the same test cannot clear are
// evaluated. When the inner rows cannot be cleared, every row is evaluated
// and the slopes become the new reference.
class RunningFit {
public:
    explicit RunningFit(int p)
        : p_(p), k_(p + 2), r_(static_cast<std::size_t>(k_) * k_, 0.0), row_(k_, 0.0), lo_(p, kInf),
          hi_(p, -kInf), ref_(p, 0.0) {}

    void add_row(const double* x, double y, std::int64_t index) {
        begin_row(x, y);
        for (int j = 0; j < k_; ++j) rotate(j);
        end_row(x, index);
    }

    /// Adds one row to each of `count` fits. The
    /// rotations of the fits are interleaved column by column: each fit's
    /// chain of square roots and divisions is serial, the fits are
    /// independent of each other, so their latencies overlap. Every fit sees
    /// exactly the operations `add_row` would apply.
    static constexpr int kMaxTogether = 8;
    static void add_rows_together(RunningFit* const* fits, const double* const* x, const double* y,
                                  const std::int64_t* index, int count) {
        if (count > kMaxTogether) throw std::logic_error("add_rows_together: too many fits");
        for (int f = 0; f < count; ++f) fits[f]->begin_row(x[f], y[f]);
        const int k = fits[0]->k_;
        RunningFit* active[kMaxTogether];
        double a[kMaxTogether], b[kMaxTogether], h[kMaxTogether];
        for (int j = 0; j < k; ++j) {
            int na = 0;
            for (int f = 0; f < count; ++f) {
                RunningFit& fit = *fits[f];
                const double bf = fit.row_[static_cast<std::size_t>(j)];
                if (bf == 0.0) continue;
                active[na] = &fit;
                a[na] = fit.r_[static_cast<std::size_t>(j) * fit.k_ + j];
                b[na] = bf;
                ++na;
            }
            int u = 0;
            for (; u + 1 < na; u += 2)
                sqrt_pair(a[u] * a[u] + b[u] * b[u], a[u + 1] * a[u + 1] + b[u + 1] * b[u + 1],
                          h[u], h[u + 1]);
            if (u < na) h[u] = std::sqrt(a[u] * a[u] + b[u] * b[u]);
            for (u = 0; u < na; ++u)
                active[u]->apply_rotation(j, a[u], b[u], rotation_length(a[u], b[u], h[u]));
        }
        for (int f = 0; f < count; ++f) fits[f]->end_row(x[f], index[f]);
    }

    ChildScore score(const NodeData& d, const RowSpan& rows, double lower, double upper,
                     ScoreScratch& w);

    /// Drops what scoring left behind (the reference slopes, their cuts and
    /// listed rows), so the fit is again exactly a fresh fit that added the
    /// same rows in the same order.
    void forget_reference() {
        std::fill(ref_.begin(), ref_.end(), 0.0);
        anchored_ = false;
        cut_lo_ = cut_hi_ = 0.0;
        above_.clear();
        below_.clear();
        unprovable_ = false;
    }

private:
    int p_, k_;
    std::int64_t n_ = 0;
    double ymean_ = 0.0, ym2_ = 0.0;
    std::vector<double> r_, row_, lo_, hi_, ref_;
    bool anchored_ = false;                          // ref_ was set by a row-by-row evaluation
    double cut_lo_ = 0.0, cut_hi_ = 0.0;             // bounds of x . ref over the inner rows
    using Listed = std::pair<double, std::int64_t>;  // (x . ref, row)
    std::vector<Listed> above_;                      // x . ref > cut_hi, largest first
    std::vector<Listed> below_;                      // x . ref < cut_lo, smallest first
    bool unprovable_ = false;                        // a row's x . ref is NaN: evaluate every row

    /// Welford's update of y, the column ranges, and the row [1, x, y] to rotate in.
    void begin_row(const double* x, double y) {
        ++n_;
        const double d = y - ymean_;
        ymean_ += d / static_cast<double>(n_);
        ym2_ += d * (y - ymean_);
        double* __restrict lo = lo_.data();
        double* __restrict hi = hi_.data();
        double* __restrict row = row_.data();
        row[0] = 1.0;
        for (int j = 0; j < p_; ++j) {
            const double v = x[j];
            lo[j] = v < lo[j] ? v : lo[j];
            hi[j] = v > hi[j] ? v : hi[j];
            row[j + 1] = v;
        }
        row[k_ - 1] = y;
    }

    /// Givens rotation of the pending row into row j of R.
    void rotate(int j) {
        const double b = row_[static_cast<std::size_t>(j)];
        if (b == 0.0) return;
        const double a = r_[static_cast<std::size_t>(j) * k_ + j];
        apply_rotation(j, a, b, rotation_length(a, b, std::sqrt(a * a + b * b)));
    }

    /// The rotation taking (a, b) = (R[j][j], row[j]) to (h, 0), applied to
    /// row j of R and the pending row.
    void apply_rotation(int j, double a, double b, double h) {
        double* __restrict row = row_.data();
        double* __restrict rj = &r_[static_cast<std::size_t>(j) * k_];
        double c, s;
        divide_pair(a, b, h, c, s);
        rj[j] = h;
        for (int l = j + 1; l < k_; ++l) {
            const double t = rj[l], u = row[l];
            rj[l] = c * t + s * u;
            row[l] = c * u - s * t;
        }
    }

    /// Lists the new row against the reference slopes, once there are any.
    void end_row(const double* x, std::int64_t index) {
        if (!anchored_) return;
        double g = 0.0;
        for (int j = 0; j < p_; ++j) g += ref_[j] * x[j];
        list_row(g, index);
    }

    void list_row(double g, std::int64_t index) {
        if (g > cut_hi_) {
            above_.insert(std::upper_bound(
                              above_.begin(), above_.end(), Listed{g, index},
                              [](const Listed& a, const Listed& b) { return a.first > b.first; }),
                          {g, index});
        } else if (std::isnan(g)) {
            unprovable_ = true;
        } else if (g < cut_lo_) {
            below_.insert(std::upper_bound(
                              below_.begin(), below_.end(), Listed{g, index},
                              [](const Listed& a, const Listed& b) { return a.first < b.first; }),
                          {g, index});
        }
    }
};

}  // namespace split
}  // namespace quelm
