#include "quelm/tree/split_search.hpp"

#include "quelm/common/columns.hpp"
#include "quelm/common/large_buffer.hpp"
#include "quelm/common/parallel.hpp"
#include "quelm/leaf/least_squares.hpp"
#include "quelm/tree/split_rules.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quelm {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Relative slack of the proof that no fitted value leaves the clip bounds;
// far above the rounding of a dot product of a few thousand terms.
constexpr double kBoundSlack = 1e-11;
// Share of the fitted range within which a row counts as near a clip bound.
constexpr double kListMargin = 0.05;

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

void require(bool ok, const char* message) {
    if (!ok) throw std::invalid_argument(message);
}

/// Filled rows and targets: row i's features at X + i * stride, its target
/// at Y[i * y_stride].
struct NodeData {
    const double* X;
    const double* Y;
    int n;
    int p;
    std::ptrdiff_t stride;
    std::ptrdiff_t y_stride;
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

/// One candidate in search order with its score.
struct Candidate {
    int split_type;
    double threshold;
    bool valid = false;  // passed the child-size rule and was scored
    double reduction = 0.0;
    double r2_left = 0.0;
    double r2_right = 0.0;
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

// Relative margin by which the quick rank certificate must clear the
// cut-off. Both forms of the bound sum nonnegative terms, so each lies within
// about q^2 * eps (relative) of the exact value; the margin covers factors of
// several thousand columns.
constexpr double kCertificateMargin = 1e-8;

/// An upper triangle read in place: element (i, j) at t[i * rs + j * cs], so
/// a row-major factor (rs = its width, cs = 1) and a column-major one (rs = 1,
/// cs = its leading dimension) are read without a copy.
struct Triangle {
    const double* t;
    std::ptrdiff_t rs, cs;
    double operator()(int i, int j) const { return t[i * rs + j * cs]; }
};

/// Whether the leading q1 x q1 upper triangle `T` clears the first rank
/// bound of `RunningFit::score` with room to spare. Same bound, evaluated with
/// independent partial sums (two per row for the comparison system, whose
/// newest term comes last so each row waits on little, and row sums of
/// squares for ||T||_F) and dividing by the diagonal through its reciprocals,
/// where the row-ordered form waits on each addition and division. Returns
/// false when in doubt (within the margin, overflow, underflow, a zero
/// diagonal): the caller then evaluates the row-ordered form, whose decision
/// stands.
bool clearly_full_rank(const Triangle& T, int q1, double cut_factor, ScoreScratch& w) {
    std::vector<double>& z = w.z;
    std::vector<double>& inv = w.inv;
    z.resize(static_cast<std::size_t>(q1));
    inv.resize(static_cast<std::size_t>(q1));
    for (int i = 0; i < q1; ++i) inv[static_cast<std::size_t>(i)] = 1.0 / std::abs(T(i, i));
    double zmax = 0.0, norm2 = 0.0;
    for (int i = q1 - 1; i >= 0; --i) {
        const double d = T(i, i);
        double a0 = 1.0, a1 = 0.0, s0 = d * d, s1 = 0.0;
        int j = q1 - 1;
        for (; j > i + 1; j -= 2) {
            const double u = T(i, j), v = T(i, j - 1);
            a0 += std::abs(u) * z[static_cast<std::size_t>(j)];
            a1 += std::abs(v) * z[static_cast<std::size_t>(j - 1)];
            s0 += u * u;
            s1 += v * v;
        }
        if (j == i + 1) {
            const double u = T(i, j);
            s0 += u * u;
            a1 += std::abs(u) * z[static_cast<std::size_t>(j)];
        }
        const double zi = (a0 + a1) * inv[static_cast<std::size_t>(i)];
        if (!std::isfinite(zi)) return false;
        z[static_cast<std::size_t>(i)] = zi;
        zmax = std::max(zmax, zi);
        norm2 += s0 + s1;
    }
    // Far from underflow, so the relative error analysis holds.
    if (!(norm2 > 1e-200) || !std::isfinite(norm2)) return false;
    const double inv_bound = std::sqrt(static_cast<double>(q1)) * zmax;
    if (!std::isfinite(inv_bound)) return false;
    return 1.0 / inv_bound > cut_factor * std::sqrt(norm2) * (1.0 + kCertificateMargin);
}

/// Solves U x = b in place for the leading n x n upper triangle U, with the
/// operations of Eigen's triangular solve of a vector in the same order, so
/// that x is the same to the bit: panels of 8 columns from the bottom; inside
/// a panel each x_i (when not zero) divided by the diagonal and taken off the
/// panel's rows above it; then the rows above the panel less their dot
/// products with the panel's columns, each summed from zero in ascending
/// column order.
void solve_upper(const Triangle& U, int n, double* x) {
    constexpr int kPanel = 8;
    for (int end = n; end > 0; end -= kPanel) {
        const int start = std::max(end - kPanel, 0);
        for (int i = end - 1; i >= start; --i) {
            if (x[i] == 0.0) continue;
            x[i] /= U(i, i);
            const double xi = x[i];
            for (int l = start; l < i; ++l) x[l] -= xi * U(l, i);
        }
        if (start == 0) break;
        for (int l = 0; l < start; ++l) {
            double dot = 0.0;
            for (int j = start; j < end; ++j) dot += U(l, j) * x[j];
            x[l] -= dot;
        }
    }
}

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
        : p_(p), k_(p + 2), r_(static_cast<std::size_t>(k_) * k_, 0.0), row_(k_, 0.0),
          lo_(p, kInf), hi_(p, -kInf), ref_(p, 0.0) {}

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
                sqrt_pair(a[u] * a[u] + b[u] * b[u], a[u + 1] * a[u + 1] + b[u + 1] * b[u + 1], h[u], h[u + 1]);
            if (u < na) h[u] = std::sqrt(a[u] * a[u] + b[u] * b[u]);
            for (u = 0; u < na; ++u) active[u]->apply_rotation(j, a[u], b[u], rotation_length(a[u], b[u], h[u]));
        }
        for (int f = 0; f < count; ++f) fits[f]->end_row(x[f], index[f]);
    }

    ChildScore score(const NodeData& d, const RowSpan& rows, double lower, double upper, ScoreScratch& w);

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
    bool anchored_ = false;               // ref_ was set by a row-by-row evaluation
    double cut_lo_ = 0.0, cut_hi_ = 0.0;  // bounds of x . ref over the inner rows
    using Listed = std::pair<double, std::int64_t>;  // (x . ref, row)
    std::vector<Listed> above_;           // x . ref > cut_hi, largest first
    std::vector<Listed> below_;           // x . ref < cut_lo, smallest first
    bool unprovable_ = false;             // a row's x . ref is NaN: evaluate every row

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
            above_.insert(std::upper_bound(above_.begin(), above_.end(), Listed{g, index},
                                           [](const Listed& a, const Listed& b) { return a.first > b.first; }),
                          {g, index});
        } else if (std::isnan(g)) {
            unprovable_ = true;
        } else if (g < cut_lo_) {
            below_.insert(std::upper_bound(below_.begin(), below_.end(), Listed{g, index},
                                           [](const Listed& a, const Listed& b) { return a.first < b.first; }),
                          {g, index});
        }
    }
};

ChildScore RunningFit::score(const NodeData& d, const RowSpan& rows, double lower, double upper,
                             ScoreScratch& w) {
    const double sst = ym2_;
    std::vector<int>& cols = w.cols;
    cols.clear();
    for (int j = 0; j < p_; ++j)
        if (lo_[j] < hi_[j]) cols.push_back(j);
    const int s = static_cast<int>(cols.size());

    if (s == 0) {  // only the mean can be fitted: sum (y - v)^2 = sst + n (mean - v)^2
        const double v = clip_to(ymean_, lower, upper);
        const double shift = ymean_ - v;
        return {shift == 0.0 ? ym2_ : ym2_ + static_cast<double>(n_) * shift * shift, sst};
    }

    // Triangular factor of [1, X_S, y] for the varying columns S.
    const int q = s + 2, q1 = s + 1;
    Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> R(
        r_.data(), k_, k_);
    // The factor is read in place: R itself when every column varies, else
    // the triangle of a QR of R's varying columns. The column-major copy of
    // R that the rank fallbacks take is made only when one of them runs.
    Eigen::MatrixXd& T = w.t;
    bool t_holds_factor = false;
    Triangle U{r_.data(), k_, 1};
    if (s < p_) {
        Eigen::MatrixXd& M = w.m;
        M.resize(k_, q);
        M.col(0) = R.col(0);
        for (int i = 0; i < s; ++i) M.col(i + 1) = R.col(cols[i] + 1);
        M.col(q - 1) = R.col(k_ - 1);
        w.qr.compute(M);
        T = w.qr.matrixQR().topRows(q).triangularView<Eigen::Upper>();
        t_holds_factor = true;
        U = {T.data(), 1, T.outerStride()};
    }
    auto factor = [&]() -> const Eigen::MatrixXd& {
        if (!t_holds_factor) {
            // Upper triangle copied column by column; a k x k T only ever
            // holds a copy of R, so its lower triangle is still zero from when
            // it was sized.
            if (T.rows() != k_ || T.cols() != k_) T.setZero(k_, k_);
            double* __restrict t = T.data();
            const double* __restrict r = r_.data();
            for (int i = 0; i < k_; ++i)
                for (int j = 0; j <= i; ++j) t[i * k_ + j] = r[j * k_ + i];
            t_holds_factor = true;
        }
        return T;
    };
    Eigen::VectorXd& t12 = w.t12;
    t12.resize(q1);
    for (int i = 0; i < q1; ++i) t12(i) = U(i, q1);
    const double rho = U(q1, q1);

    // Rank as numpy's lstsq decides it: singular values of [1, X_S] at or
    // below eps * max(rows, cols) * s_max count as zero. Full rank is
    // certified when a lower bound of s_min exceeds the cut-off computed from
    // ||T11||_F >= s_max. First bound, O(q^2): |T^-1| <= M(T)^-1 entrywise
    // for the comparison matrix M(T) (|diagonal|, -|off-diagonal|), so
    // ||T^-1||_2 <= sqrt(q) * max(M(T)^-1 1). Second, O(q^3): ||T^-1||_F.
    // Otherwise the singular values decide. The first bound is tried in a
    // quick form first (see `clearly_full_rank`); only a factor it cannot
    // clear goes through the row-ordered form below.
    const double cut_factor = kEps * static_cast<double>(std::max<std::int64_t>(n_, q1));
    double sse_unclipped;
    bool full_rank = clearly_full_rank(U, q1, cut_factor, w);
    if (!full_rank) {
        const auto T11 = factor().topLeftCorner(q1, q1);
        const double cut_bound = cut_factor * T11.norm();
        std::vector<double>& z = w.z;
        z.resize(static_cast<std::size_t>(q1));
        double zmax = 0.0;
        for (int i = q1 - 1; i >= 0; --i) {
            double acc = 1.0;
            for (int j = i + 1; j < q1; ++j) acc += std::abs(T11(i, j)) * z[static_cast<std::size_t>(j)];
            z[static_cast<std::size_t>(i)] = acc / std::abs(T11(i, i));
            zmax = std::max(zmax, z[static_cast<std::size_t>(i)]);
        }
        const double inv_bound = std::sqrt(static_cast<double>(q1)) * zmax;
        full_rank = std::isfinite(inv_bound) && 1.0 / inv_bound > cut_bound;
        if (!full_rank) {
            const double inv_norm = T11.triangularView<Eigen::Upper>()
                                        .solve(Eigen::MatrixXd::Identity(q1, q1))
                                        .norm();
            full_rank = std::isfinite(inv_norm) && 1.0 / inv_norm > cut_bound;
        }
    }
    Eigen::VectorXd& beta = w.beta;
    if (full_rank) {
        beta = t12;
        solve_upper(U, q1, beta.data());
        sse_unclipped = rho * rho;
    } else {
        const auto T11 = factor().topLeftCorner(q1, q1);
        Eigen::JacobiSVD<Eigen::MatrixXd> svd(T11, Eigen::ComputeFullU | Eigen::ComputeFullV);
        const Eigen::VectorXd& sv = svd.singularValues();
        const double cut = cut_factor * sv(0);
        const Eigen::VectorXd c = svd.matrixU().transpose() * t12;
        beta = Eigen::VectorXd::Zero(q1);
        sse_unclipped = rho * rho;
        for (int i = 0; i < q1; ++i) {
            if (sv(i) > cut)
                beta += svd.matrixV().col(i) * (c(i) / sv(i));
            else
                sse_unclipped += c(i) * c(i);
        }
    }

    const double b0 = beta(0);
    auto fitted = [&](std::int64_t r) {
        const double* x = d.row(r);
        double g = 0.0;
        for (int i = 0; i < s; ++i) g += beta(i + 1) * x[cols[i]];
        return g;
    };

    // Proof for the inner rows: b0 + x . b lies within
    // [b0 + cut_lo + box_lo, b0 + cut_hi + box_hi] with box over b - ref.
    std::vector<double>& b = w.b;
    b.assign(static_cast<std::size_t>(p_), 0.0);
    for (int i = 0; i < s; ++i) b[cols[i]] = beta(i + 1);
    double box_hi = 0.0, box_lo = 0.0;
    double scale = std::abs(b0);
    if (std::isfinite(cut_hi_)) scale = std::max(scale, std::abs(b0) + std::abs(cut_hi_));
    if (std::isfinite(cut_lo_)) scale = std::max(scale, std::abs(b0) + std::abs(cut_lo_));
    for (int j = 0; j < p_; ++j) {
        const double delta = b[j] - ref_[j];
        const double e1 = delta * lo_[j], e2 = delta * hi_[j];
        box_hi += std::max(e1, e2);
        box_lo += std::min(e1, e2);
        scale += (std::abs(b[j]) + std::abs(ref_[j])) * std::max(std::abs(lo_[j]), std::abs(hi_[j]));
    }
    const double slack = kBoundSlack * scale;
    // Rows with x . ref <= level_hi cannot exceed `upper`; rows with
    // x . ref >= level_lo cannot fall below `lower`.
    const double level_hi = upper - b0 - box_hi - slack;
    const double level_lo = lower - b0 - box_lo + slack;
    if (!unprovable_ && cut_hi_ <= level_hi && cut_lo_ >= level_lo) {
        double sse = sse_unclipped;
        auto correct = [&](std::int64_t r) {
            const double f = b0 + fitted(r);
            const double fc = clip_to(f, lower, upper);
            if (fc != f) {
                const double y = d.y(r);
                sse += (y - fc) * (y - fc) - (y - f) * (y - f);
            }
        };
        for (const Listed& e : above_) {
            if (e.first <= level_hi) break;
            correct(e.second);
        }
        for (const Listed& e : below_) {
            if (e.first >= level_lo) break;
            correct(e.second);
        }
        return {sse, sst};
    }

    // Some inner row may be clipped: evaluate every row, then take these
    // slopes as the reference and list the rows near a bound.
    double sse = 0.0, gmin = kInf, gmax = -kInf;
    large_vector<double>& g_rows = w.g_rows;
    g_rows.clear();
    g_rows.reserve(rows.na + rows.nb);
    constexpr std::size_t kAhead = 16;  // rows between a prefetch and the row's use
    auto visit = [&](const std::int64_t* idx, std::size_t cnt) {
        for (std::size_t t = 0; t < cnt; ++t) {
            if (t + kAhead < cnt) prefetch_row(d, idx[t + kAhead]);
            const double g = fitted(idx[t]);
            const double r = d.y(idx[t]) - clip_to(b0 + g, lower, upper);
            sse += r * r;
            gmin = std::min(gmin, g);
            gmax = std::max(gmax, g);
            g_rows.push_back(g);
        }
    };
    visit(rows.a, rows.na);
    visit(rows.b, rows.nb);
    // Rows whose reference fit comes within a margin of a bound are listed;
    // the margin leaves room for the slopes to drift over the next candidates.
    const double span = std::isfinite(upper - lower) ? std::max(upper - lower, gmax - gmin) : gmax - gmin;
    const double margin = kListMargin * (std::isfinite(span) ? span : 0.0);
    cut_hi_ = std::isfinite(upper) ? upper - b0 - margin : kInf;
    cut_lo_ = std::isfinite(lower) ? lower - b0 + margin : -kInf;
    if (cut_lo_ > cut_hi_) cut_lo_ = cut_hi_ = (cut_lo_ + cut_hi_) / 2.0;
    ref_.swap(b);
    anchored_ = true;
    above_.clear();
    below_.clear();
    unprovable_ = false;
    std::size_t t = 0;
    auto relist = [&](const std::int64_t* idx, std::size_t cnt) {
        for (std::size_t u = 0; u < cnt; ++u, ++t) {
            const double g = g_rows[t];
            if (g > cut_hi_) above_.push_back({g, idx[u]});
            else if (std::isnan(g)) unprovable_ = true;
            else if (g < cut_lo_) below_.push_back({g, idx[u]});
        }
    };
    relist(rows.a, rows.na);
    relist(rows.b, rows.nb);
    std::sort(above_.begin(), above_.end(), [](const Listed& a, const Listed& b) { return a.first > b.first; });
    std::sort(below_.begin(), below_.end(), [](const Listed& a, const Listed& b) { return a.first < b.first; });
    return {sse, sst};
}

// ---------------------------------------------------------------------------
// Candidates of one column.

struct ColumnPlan {
    int column = 0;
    const std::int64_t* present = nullptr;  // node rows with a value, ascending by value
    std::size_t m = 0;
    const std::int64_t* missing = nullptr;  // node rows without a value
    std::size_t nm = 0;
    large_vector<double> present_values;    // their values, ascending
    large_vector<double> thresholds;
    bool has_missing = false;
    bool offers_candidates = false;
};

ColumnPlan plan_column(const Eigen::Ref<const RowMatrixXd>& X, const std::int64_t* ord, int j,
                       const SplitSearchOptions& opt) {
    const std::size_t n = static_cast<std::size_t>(X.rows());
    large_vector<double> vals(n);
    large_vector<std::uint8_t> seen(n, 0);
    std::size_t m = 0;
    bool in_missing = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t r = ord[i];
        require(r >= 0 && static_cast<std::size_t>(r) < n && !seen[static_cast<std::size_t>(r)],
                "sorted order is not a permutation of the node's rows");
        seen[static_cast<std::size_t>(r)] = 1;
        const double v = X(r, j);
        vals[i] = v;
        if (std::isnan(v)) {
            in_missing = true;
        } else {
            require(!in_missing && (i == 0 || v >= vals[i - 1]),
                    "sorted order does not sort the node's values (missing values last)");
            ++m;
        }
    }
    ColumnPlan plan;
    plan.column = j;
    plan.present = ord;
    plan.m = m;
    plan.missing = ord + m;
    plan.nm = n - m;
    if (n == 0) return plan;
    large_vector<double> uniq;
    uniq.reserve(n);
    unique_sorted_into(vals.data(), vals.size(), uniq);
    vals.resize(m);
    plan.present_values = std::move(vals);
    const double num_unique = static_cast<double>(uniq.size());
    if (uniq.size() < 2) return plan;
    plan.offers_candidates = true;
    if (std::isnan(uniq.back())) {
        plan.has_missing = true;
        uniq.pop_back();
    }
    if (opt.thinnable[static_cast<std::size_t>(j)] &&
        should_skip(num_unique, opt.num_features, opt.in_cv, opt.curr_depth, opt.max_depth)) {
        large_vector<double> kept;
        kept.reserve(uniq.size() / 2 + 1);
        for (std::size_t i = 0; i < uniq.size(); i += 2) kept.push_back(uniq[i]);
        uniq.swap(kept);
    }
    plan.thresholds.reserve(uniq.size() - 1);
    for (std::size_t i = 0; i + 1 < uniq.size(); ++i)
        plan.thresholds.push_back((uniq[i] + uniq[i + 1]) / 2.0);
    return plan;
}

/// Candidates of a column in search order, not yet scored.
std::vector<Candidate> column_candidates(const ColumnPlan& plan) {
    std::vector<Candidate> c;
    if (!plan.offers_candidates) return c;
    if (plan.has_missing) c.push_back({1, 0.0});
    const int types = plan.has_missing ? 2 : 1;
    for (int t = 0; t < types; ++t)
        for (double thr : plan.thresholds) c.push_back({2 + t, thr});
    return c;
}

/// The parent's clipped fit, made by one of the search's tasks while the
/// columns are scored beside it. A candidate's reduction needs the parent's
/// sum of squares; a column that gets there before the fit is made waits.
class ParentFit {
public:
    /// Makes the fit and wakes the columns waiting for it. A failure is kept
    /// (`rethrow_failure`); the waiting columns then read NaN.
    void make(const Eigen::Ref<const RowMatrixXd>& filled, const Eigen::Ref<const Eigen::VectorXd>& y, double lower,
              double upper) {
        try {
            fit_ = clipped_fit(filled, y, lower, upper);
        } catch (...) {
            failure_ = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            made_.store(true, std::memory_order_release);
        }
        made_cv_.notify_all();
    }

    /// The parent's sum of squared residues, once the fit is made.
    double sse() const {
        if (!made_.load(std::memory_order_acquire)) {
            std::unique_lock<std::mutex> lock(mutex_);
            made_cv_.wait(lock, [&] { return made_.load(std::memory_order_acquire); });
        }
        return failure_ ? std::numeric_limits<double>::quiet_NaN() : fit_.sse;
    }

    /// Rethrows what made the fit fail, if anything did.
    void rethrow_failure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

    const ClippedFit& fit() const { return fit_; }

private:
    ClippedFit fit_;
    std::exception_ptr failure_;
    std::atomic<bool> made_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable made_cv_;
};

struct SearchContext {
    NodeData data;                    // filled values
    const Eigen::Map<RowMatrixXd>* filled;
    const SplitSearchOptions* opt;
    const ParentFit* parent;
    std::size_t min_child;
};

void finish(Candidate& c, const SearchContext& ctx, const ChildScore& left, const ChildScore& right) {
    c.valid = true;
    c.reduction = ctx.parent->sse() - (left.sse + right.sse);
    c.r2_left = child_r2(left.sse, left.sst);
    c.r2_right = child_r2(right.sse, right.sst);
}

bool stops(const Candidate& c, double stopping_r2) {
    return c.valid && std::min(c.r2_left, c.r2_right) > stopping_r2;
}

/// What the merge needs of one column's candidates in search order: the
/// first with the largest reduction and how many were scored, both up to
/// and including the first candidate that ends the search.
struct ColumnOutcome {
    bool found = false;
    Candidate best{0, 0.0};
    std::int64_t scored = 0;
    bool stops = false;

    /// Takes the column's next candidate in search order; false once a
    /// candidate has ended the search (later ones are then not taken).
    bool take(const Candidate& c, double stopping_r2) {
        if (stops) return false;
        if (!c.valid) return true;
        ++scored;
        if (c.reduction > best_reduction) {
            best_reduction = c.reduction;
            found = true;
            best = c;
        }
        stops = quelm::stops(c, stopping_r2);
        return !stops;
    }

private:
    double best_reduction = -kInf;
};

/// Fast scoring: both children of every threshold from running factors over
/// the sorted order (right children by a backward pass, left children by a
/// forward pass), the missing rows a block of their own.
///
/// Per type (2, then 3 when the column has missing values) a column has a
/// backward pass for the right children and a forward pass for the left ones.
/// Passes are independent, so the passes of one or more columns run side by
/// side: each adds its rows and scores its candidates in its own order
/// exactly as it would alone; only their row additions are interleaved.
class FastColumn;

/// One pass over a column's present rows: the fit, its direction, and where
/// it is (`step` candidates done; present rows [0, i) added going forward,
/// [i, m) going backward).
struct Pass {
    FastColumn* col;
    RunningFit fit;
    bool forward;
    bool with_missing;  // the missing rows are in this child
    const std::uint8_t* valid;
    ChildScore* scores;
    std::size_t i;
    std::size_t step = 0;

    static constexpr std::size_t kAhead = 8;  // rows between a prefetch and the row's use
    std::size_t candidate() const;
    bool done() const;
    /// The next row to add before the current candidate, or -1 when it can be scored.
    std::int64_t take_row();
    void score_current(ScoreScratch& scratch);
};

class FastColumn {
public:
    FastColumn(const SearchContext& ctx, const ColumnPlan& node_plan, ColumnOutcome& outcome)
        : ctx_(ctx), outcome_(outcome), thresholds_(node_plan.thresholds), m_(node_plan.m), nm_(node_plan.nm),
          n_(static_cast<std::size_t>(ctx.data.n)), T_(node_plan.thresholds.size()) {
        d_ = ctx.data;
        present_ = node_plan.present;
        missing_ = node_plan.missing;
        // Present rows [0, pos[k]) hold the values <= threshold k.
        pos_.resize(T_);
        for (std::size_t k = 0, i = 0; k < T_; ++k) {
            while (i < m_ && node_plan.present_values[i] <= node_plan.thresholds[k]) ++i;
            pos_[k] = i;
        }
        has_missing_ = node_plan.has_missing;
    }

    /// Asks for row r's features and target ahead of their use: the passes
    /// read the node's rows in this column's order, scattered over memory.
    void prefetch(std::int64_t r) const { prefetch_row(d_, r); }

    /// Makes this column's passes. The missingness candidate (type 1) is
    /// scored here when no pass can carry its present child, else once the
    /// passes are done (see `finish_candidates`).
    void start(ScoreScratch& scratch);

    /// The passes `start` made, to be run to their ends.
    std::vector<Pass>& passes() { return passes_; }

    /// Whether every pass has reached its end.
    bool passes_done() const;

    /// The node's filled rows and targets.
    const NodeData& data() const { return d_; }

    /// Hands the missingness candidate, when `start` left it, then the scored
    /// candidates of types 2 and 3 to the column's outcome, in search order.
    void finish_candidates(ScoreScratch& scratch);

private:
    friend struct Pass;
    const SearchContext& ctx_;
    ColumnOutcome& outcome_;
    const large_vector<double>& thresholds_;
    std::size_t m_, nm_, n_, T_;
    bool has_missing_ = false;
    NodeData d_{};
    const std::int64_t* present_ = nullptr;
    const std::int64_t* missing_ = nullptr;
    large_vector<std::size_t> pos_;
    large_vector<std::uint8_t> valid_;
    large_vector<ChildScore> left_scores_, right_scores_;
    std::vector<Pass> passes_;
    // The missingness candidate left to `finish_candidates`: the missing
    // rows' fit, and the pass whose fit holds the present rows from the
    // first, in order, up to the last threshold.
    std::optional<RunningFit> pending_missing_fit_;
    std::size_t present_pass_ = 0;

    /// Scores the missingness candidate from the fits of its two children
    /// and hands it to the column's outcome; false when it ends the search.
    bool take_missingness(RunningFit& missing, RunningFit& present, ScoreScratch& scratch) {
        const double lo = ctx_.opt->lower, hi = ctx_.opt->upper;
        Candidate c{1, 0.0};
        finish(c, ctx_, missing.score(d_, {missing_, nm_, nullptr, 0}, lo, hi, scratch),
               present.score(d_, {present_, m_, nullptr, 0}, lo, hi, scratch));
        return outcome_.take(c, ctx_.opt->stopping_r2);
    }
};

std::size_t Pass::candidate() const { return forward ? step : col->T_ - 1 - step; }

bool Pass::done() const { return step == col->T_; }

std::int64_t Pass::take_row() {
    const std::size_t target = col->pos_[candidate()];
    if (forward && i < target) {
        if (i + kAhead < col->m_) col->prefetch(col->present_[i + kAhead]);
        return col->present_[i++];
    }
    if (!forward && i > target) {
        if (i > kAhead) col->prefetch(col->present_[i - 1 - kAhead]);
        return col->present_[--i];
    }
    return -1;
}

void Pass::score_current(ScoreScratch& scratch) {
    const std::size_t k = candidate();
    if (valid[k]) {
        const FastColumn& c = *col;
        const double lo = c.ctx_.opt->lower, hi = c.ctx_.opt->upper;
        const std::size_t extra = with_missing ? c.nm_ : 0;
        scores[k] = forward ? fit.score(c.d_, {c.present_, c.pos_[k], c.missing_, extra}, lo, hi, scratch)
                            : fit.score(c.d_, {c.present_ + c.pos_[k], c.m_ - c.pos_[k], c.missing_, extra},
                                        lo, hi, scratch);
    }
    ++step;
}

bool FastColumn::passes_done() const {
    for (const Pass& ps : passes_)
        if (!ps.done()) return false;
    return true;
}

void FastColumn::start(ScoreScratch& scratch) {
    std::vector<Pass>& passes = passes_;
    const NodeData& d = d_;
    auto add = [&](RunningFit& f, std::int64_t r) { f.add_row(d.row(r), d.y(r), r); };
    RunningFit missing_fit(d.p);
    for (std::size_t i = 0; i < nm_; ++i) add(missing_fit, missing_[i]);

    const int types = T_ == 0 ? 0 : has_missing_ ? 2 : 1;
    valid_.assign(static_cast<std::size_t>(types) * T_, 0);
    bool any[2] = {false, false};  // a valid candidate of type 2, of type 3
    for (int t = 0; t < types; ++t) {
        const bool missing_left = has_missing_ && t == 1;  // type 3
        std::uint8_t* v = &valid_[static_cast<std::size_t>(t) * T_];
        for (std::size_t k = 0; k < T_; ++k) {
            const std::size_t n_left = pos_[k] + (missing_left ? nm_ : 0);
            v[k] = n_left >= ctx_.min_child && n_ - n_left >= ctx_.min_child;
            any[t] = any[t] || v[k];
        }
    }

    // The missingness split's present child adds the present rows in order
    // from the first: the forward pass of type 2 adds the same rows in the
    // same order up to the last threshold, so its fit, carried on to the last
    // row, is that child's fit. Without that pass the fit is made here.
    const bool scored = has_missing_ && nm_ >= ctx_.min_child && m_ >= ctx_.min_child;
    const bool pending = scored && any[0];
    if (scored && !pending) {
        RunningFit left = missing_fit, right(d.p);
        for (std::size_t i = 0; i < m_; ++i) add(right, present_[i]);
        // A missingness split that ends the search leaves nothing to score after it.
        if (!take_missingness(left, right, scratch)) return;
    }
    if (T_ == 0) return;

    left_scores_.resize(static_cast<std::size_t>(types) * T_);
    right_scores_.resize(static_cast<std::size_t>(types) * T_);
    for (int t = 0; t < types; ++t) {
        if (!any[t]) continue;
        const bool missing_left = has_missing_ && t == 1;   // type 3
        const bool missing_right = has_missing_ && t == 0;  // type 2
        const std::size_t off = static_cast<std::size_t>(t) * T_;
        const std::uint8_t* v = &valid_[off];
        passes.push_back({this, missing_right ? missing_fit : RunningFit(d.p), false, missing_right, v,
                          &right_scores_[off], m_});
        if (t == 0 && pending) present_pass_ = passes.size();
        passes.push_back({this, missing_left ? missing_fit : RunningFit(d.p), true, missing_left, v,
                          &left_scores_[off], 0});
    }
    if (pending) pending_missing_fit_ = std::move(missing_fit);
}

void FastColumn::finish_candidates(ScoreScratch& scratch) {
    if (pending_missing_fit_) {
        Pass& carried = passes_[present_pass_];
        RunningFit& present = carried.fit;
        present.forget_reference();
        for (std::size_t i = carried.i; i < m_; ++i) {
            const std::int64_t r = present_[i];
            present.add_row(d_.row(r), d_.y(r), r);
        }
        const bool goes_on = take_missingness(*pending_missing_fit_, present, scratch);
        pending_missing_fit_.reset();
        if (!goes_on) return;
    }
    // No threshold, or the missingness split ended the search: no candidate
    // of type 2 or 3 counts.
    if (T_ == 0 || outcome_.stops) return;
    const int types = has_missing_ ? 2 : 1;
    for (int t = 0; t < types; ++t) {
        const std::size_t off = static_cast<std::size_t>(t) * T_;
        for (std::size_t k = 0; k < T_; ++k) {
            Candidate c{2 + t, thresholds_[k]};
            if (valid_[off + k]) finish(c, ctx_, left_scores_[off + k], right_scores_[off + k]);
            if (!outcome_.take(c, ctx_.opt->stopping_r2)) return;
        }
    }
}

/// A column being scored: its plan, its passes and its outcome so far.
struct ActiveColumn {
    int j = 0;
    ColumnPlan plan;
    ColumnOutcome outcome;
    std::unique_ptr<FastColumn> fast;
};

/// Runs the passes of the active columns side by side until every pass of
/// some column is done: each round adds one row to every pass that needs one
/// before its current candidate, all together; a pass that needs none scores
/// its candidate and moves on. A column without passes is done at once.
void run_until_a_column_is_done(std::vector<std::unique_ptr<ActiveColumn>>& active, ScoreScratch& scratch) {
    RunningFit* fits[RunningFit::kMaxTogether];
    const double* xs[RunningFit::kMaxTogether];
    double ys[RunningFit::kMaxTogether];
    std::int64_t rows_added[RunningFit::kMaxTogether];
    std::size_t passes = 0;
    for (const auto& c : active) passes += c->fast->passes().size();
    if (passes > static_cast<std::size_t>(RunningFit::kMaxTogether))
        throw std::logic_error("run_until_a_column_is_done: too many passes");
    for (;;) {
        int count = 0;
        bool column_done = false;
        for (const auto& c : active) {
            for (Pass& ps : c->fast->passes()) {
                while (!ps.done()) {
                    const std::int64_t r = ps.take_row();
                    if (r >= 0) {
                        const NodeData& d = c->fast->data();
                        fits[count] = &ps.fit;
                        xs[count] = d.row(r);
                        ys[count] = d.y(r);
                        rows_added[count] = r;
                        ++count;
                        break;
                    }
                    ps.score_current(scratch);
                }
            }
            column_done = column_done || c->fast->passes_done();
        }
        if (count > 0) RunningFit::add_rows_together(fits, xs, ys, rows_added, count);
        if (column_done) return;
    }
}

/// Exact scoring: each candidate's children partitioned by value, gathered
/// and fitted directly, and handed to the column's outcome in search order.
/// Stops at the column's first candidate that ends the search.
void score_column_exact(const SearchContext& ctx, const Eigen::Ref<const RowMatrixXd>& X,
                        const ColumnPlan& plan, ColumnOutcome& outcome) {
    const NodeData& d = ctx.data;
    const int n = d.n, j = plan.column;
    std::vector<std::int64_t> left_rows, right_rows;
    for (Candidate& c : column_candidates(plan)) {
        left_rows.clear();
        right_rows.clear();
        for (int r = 0; r < n; ++r) (goes_left(X(r, j), c.split_type, c.threshold) ? left_rows : right_rows).push_back(r);
        if (left_rows.size() < ctx.min_child || right_rows.size() < ctx.min_child) continue;  // not scored
        auto fit_rows = [&](const std::vector<std::int64_t>& rows) {
            RowMatrixXd Xc(static_cast<Eigen::Index>(rows.size()), d.p);
            Eigen::VectorXd yc(static_cast<Eigen::Index>(rows.size()));
            for (std::size_t t = 0; t < rows.size(); ++t) {
                Xc.row(static_cast<Eigen::Index>(t)) = ctx.filled->row(rows[t]);
                yc(static_cast<Eigen::Index>(t)) = d.y(rows[t]);
            }
            const ClippedFit f = clipped_fit(Xc, yc, ctx.opt->lower, ctx.opt->upper);
            return ChildScore{f.sse, f.sst};
        };
        finish(c, ctx, fit_rows(left_rows), fit_rows(right_rows));
        if (!outcome.take(c, ctx.opt->stopping_r2)) break;
    }
}

/// Columns whose fast passes a worker runs side by side: two while the
/// factors of their passes (8 of (p + 2)^2 values at most) stay small, else
/// one.
int columns_together(int p) { return p + 2 <= 32 ? 2 : 1; }

int thread_count(const SplitSearchOptions& opt, int n, int p) {
    if (opt.n_threads > 0) return opt.n_threads;
    const double work = static_cast<double>(n) * opt.num_features * (p + 2) * (p + 2);
    if (work < 2e5) return 1;
    return std::min(hardware_threads(), opt.num_features + 1);  // the columns and the parent's fit
}

}  // namespace

ClippedFit clipped_fit(const Eigen::Ref<const RowMatrixXd>& X, const Eigen::Ref<const Eigen::VectorXd>& y,
                       double lower, double upper) {
    const Eigen::Index n = X.rows();
    require(y.size() == n, "clipped_fit: X and y differ in rows");
    require(n >= 1, "clipped_fit: no rows");
    require(!X.hasNaN(), "clipped_fit: missing value in a column without a fill value");
    ClippedFit out;
    for (std::int64_t j : non_constant_cols(X)) out.columns.push_back(static_cast<int>(j));
    const Eigen::Index s = static_cast<Eigen::Index>(out.columns.size());
    Eigen::VectorXd fitted(n);
    if (s == 0) {
        out.beta = Eigen::VectorXd::Constant(1, y.mean());
        fitted.setConstant(out.beta(0));
    } else {
        large_vector<double> columns(static_cast<std::size_t>(n) * static_cast<std::size_t>(s));
        Eigen::Map<Eigen::MatrixXd> Xs(columns.data(), n, s);
        for (Eigen::Index t = 0; t < s; ++t) Xs.col(t) = X.col(out.columns[static_cast<std::size_t>(t)]);
        out.beta = lstsq_intercept(Xs, y).beta;
        fitted = (Xs * out.beta.tail(s)).array() + out.beta(0);
    }
    double sse = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
        const double r = y(i) - clip_to(fitted(i), lower, upper);
        sse += r * r;
    }
    out.sse = sse;
    out.sst = sum_sq_dev(y.data(), static_cast<std::size_t>(n));
    return out;
}

bool node_order(const std::vector<SortedColumn>& sorted, std::int64_t n_ref, const std::int64_t* rows,
                std::int64_t n, RowMatrixXi64& out) {
    require(n_ref >= 0 && n >= 0, "node_order: negative size");
    std::vector<std::int64_t> local(static_cast<std::size_t>(n_ref), -1);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t r = rows[i];
        require(r >= 0 && r < n_ref, "node_order: node row outside the reference rows");
        require(local[static_cast<std::size_t>(r)] < 0, "node_order: node row listed twice");
        local[static_cast<std::size_t>(r)] = i;
    }
    out.resize(static_cast<Eigen::Index>(sorted.size()), n);
    if (n_ref == 0) {  // no reference row: only empty orders cover the (empty) node
        for (const SortedColumn& s : sorted)
            if (s.second != 0) return false;
        return true;
    }
    // Each column writes its own row of `out`; the columns are shared among
    // threads once the scans are long enough to pay for them.
    const std::int64_t columns = static_cast<std::int64_t>(sorted.size());
    double scanned = 0.0;
    for (const SortedColumn& s : sorted) scanned += static_cast<double>(s.second);
    const int threads = scanned < 1e6 ? 1 : hardware_threads();
    std::vector<std::vector<std::int64_t>> kept(static_cast<std::size_t>(threads));
    std::vector<std::vector<std::int64_t>> stamps(static_cast<std::size_t>(threads));
    std::atomic<bool> covers{true};
    run_tasks(0, columns, threads - 1, [&](std::int64_t j, int worker) {
        if (!covers.load(std::memory_order_relaxed)) return;
        const std::int64_t* s = sorted[static_cast<std::size_t>(j)].first;
        const std::int64_t length = sorted[static_cast<std::size_t>(j)].second;
        // Every row's position is written and the count moves on only for
        // the node's rows: no branch on whether a row is the node's, which
        // follows no pattern a branch predictor could learn. So the buffer
        // holds one entry more than the node's rows.
        std::vector<std::int64_t>& buf = kept[static_cast<std::size_t>(worker)];
        buf.resize(static_cast<std::size_t>(n) + 1);
        std::int64_t* b = buf.data();
        const std::int64_t* loc = local.data();
        const std::uint64_t limit = static_cast<std::uint64_t>(n_ref);
        std::int64_t count = 0;
        bool outside = false;
        for (std::int64_t t = 0; t < length; ++t) {
            const std::int64_t r = s[t];
            const bool inside = static_cast<std::uint64_t>(r) < limit;
            outside |= !inside;
            const std::int64_t pos = loc[inside ? r : 0];
            b[count] = pos;
            count += pos >= 0 ? 1 : 0;
            if (count > n) break;  // a node row listed twice
        }
        // n positions kept: they are the node's rows each once unless one
        // came twice in place of another, which a stamp per position shows.
        bool twice = false;
        if (!outside && count == n) {
            std::vector<std::int64_t>& seen = stamps[static_cast<std::size_t>(worker)];
            seen.resize(static_cast<std::size_t>(n), 0);
            for (std::int64_t i = 0; i < n; ++i) {
                std::int64_t& mark = seen[static_cast<std::size_t>(b[i])];
                twice |= mark == j + 1;
                mark = j + 1;
            }
        }
        if (outside || count != n || twice) {
            covers.store(false, std::memory_order_relaxed);
            return;
        }
        std::copy(b, b + n, out.row(static_cast<Eigen::Index>(j)).data());
    });
    return covers.load();
}

SplitSearchResult find_best_split(const Eigen::Ref<const RowMatrixXd>& X, const Eigen::Ref<const Eigen::VectorXd>& y,
                                  const Eigen::Ref<const RowMatrixXi64>& order,
                                  const Eigen::Ref<const Eigen::VectorXd>& stat_vals,
                                  const std::vector<std::int64_t>& catvar, const SplitSearchOptions& opt) {
    const int n = static_cast<int>(X.rows()), p = static_cast<int>(X.cols()), nf = opt.num_features;
    require(y.size() == n, "find_best_split: X and y differ in rows");
    require(nf >= 0 && nf <= p, "find_best_split: num_features exceeds the columns");
    require(static_cast<int>(opt.thinnable.size()) == nf, "find_best_split: one thinning flag per column expected");
    require(order.rows() == nf && (nf == 0 || order.cols() == n),
            "find_best_split: sorted order must be num_features x rows");

    SplitSearchResult result;
    const std::size_t min_child = static_cast<std::size_t>(nf) + 2;
    if (static_cast<std::size_t>(n) < 2 * min_child || nf == 0) return result;  // no child pair can pass

    const int threads = thread_count(opt, n, p);
    large_vector<double> filled_rows(static_cast<std::size_t>(n) * static_cast<std::size_t>(p));
    Eigen::Map<RowMatrixXd> filled(filled_rows.data(), n, p);
    fill_nas_into(X, stat_vals, catvar, threads, filled);
    require(!filled.hasNaN(), "missing value in a column without a fill value");

    ParentFit parent;
    const SearchContext ctx{{filled.data(), y.data(), n, p, p, 1}, &filled, &opt, &parent, min_child};

    std::vector<ColumnOutcome> per_column(static_cast<std::size_t>(nf));
    std::atomic<int> first_stop{nf};
    auto record = [&](int j, const ColumnOutcome& out) {
        if (out.stops) {
            int cur = first_stop.load();
            while (j < cur && !first_stop.compare_exchange_weak(cur, j)) {
            }
        }
        per_column[static_cast<std::size_t>(j)] = out;
    };
    // Task -1 fits the parent, the first handed out: the columns, tasks 0 to
    // nf - 1, start beside it and wait for it only to finish their candidates.
    // A worker scoring fast keeps up to `together` columns, their passes side
    // by side, and takes the next queued column whenever one of its columns
    // is done. It takes a second column only while one stays queued for every
    // worker, so the last columns run one per worker rather than in pairs on
    // a few.
    const int together = opt.exact ? 1 : columns_together(p);
    const std::size_t spare = threads > 1 ? static_cast<std::size_t>(threads) : 0;
    std::vector<int> tasks(static_cast<std::size_t>(nf) + 1);
    for (int t = 0; t <= nf; ++t) tasks[static_cast<std::size_t>(t)] = t - 1;
    try {
        run_task_queue(std::move(tasks), threads - 1, [&](int task, auto&&, auto&& take) {
            if (task < 0) {
                parent.make(filled, y, opt.lower, opt.upper);
                return;
            }
            if (task > first_stop.load()) return;  // the merge never reaches this column
            if (opt.exact) {
                ColumnOutcome out;
                score_column_exact(ctx, X, plan_column(X, order.row(task).data(), task, opt), out);
                record(task, out);
                return;
            }
            ScoreScratch scratch;
            std::vector<std::unique_ptr<ActiveColumn>> active;
            auto open = [&](int j) {
                auto c = std::make_unique<ActiveColumn>();
                c->j = j;
                c->plan = plan_column(X, order.row(j).data(), j, opt);
                c->fast = std::make_unique<FastColumn>(ctx, c->plan, c->outcome);
                c->fast->start(scratch);
                active.push_back(std::move(c));
            };
            open(task);
            for (;;) {
                int next = 0;
                while (static_cast<int>(active.size()) < together &&
                       take([](int t) { return t >= 0; }, next, spare)) {
                    if (next <= first_stop.load()) open(next);
                }
                if (active.empty()) return;
                run_until_a_column_is_done(active, scratch);
                for (auto it = active.begin(); it != active.end();) {
                    if (!(*it)->fast->passes_done()) {
                        ++it;
                        continue;
                    }
                    (*it)->fast->finish_candidates(scratch);
                    record((*it)->j, (*it)->outcome);
                    it = active.erase(it);
                }
            }
        });
    } catch (...) {
        parent.rethrow_failure();  // the parent's failure comes first, as it would alone
        throw;
    }
    parent.rethrow_failure();
    result.parent_beta = parent.fit().beta;

    // Merge in search order: the first strictly larger reduction wins; the
    // first candidate whose two children both exceed stopping_r2 ends the
    // search. Each column's outcome holds its first largest reduction up to
    // its first stopping candidate, so this is the scan of every candidate.
    double best = -kInf;
    for (int j = 0; j < nf; ++j) {
        const ColumnOutcome& out = per_column[static_cast<std::size_t>(j)];
        result.scored += out.scored;
        if (out.found && out.best.reduction > best) {
            best = out.best.reduction;
            result.found = true;
            const Candidate& c = out.best;
            result.best = {j, c.split_type, c.threshold, c.reduction, c.r2_left, c.r2_right};
        }
        if (out.stops) {
            result.stopped_early = true;
            return result;
        }
    }
    return result;
}

}  // namespace quelm
