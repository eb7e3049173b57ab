#include "quelm/tree/running_fit.hpp"

#include "quelm/common/columns.hpp"
#include "quelm/leaf/least_squares.hpp"
#include "quelm/tree/split_rules.hpp"

#include <Eigen/Dense>

namespace quelm {

namespace split {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
// Relative slack of the proof that no fitted value leaves the clip bounds;
// far above the rounding of a dot product of a few thousand terms.
constexpr double kBoundSlack = 1e-11;
// Share of the fitted range within which a row counts as near a clip bound.
constexpr double kListMargin = 0.05;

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

}  // namespace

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
    // Columns in units far from the intercept's (the node decided which):
    // the factor of [1, X_S G, y], whose columns are R's times the gains G
    // (exact for powers of two), is read instead, and the slopes come back
    // multiplied by G (as `lstsq_intercept` does).
    bool gained = false;
    if (d.gains != nullptr) {
        for (int i = 0; i < s; ++i) {
            const int e = d.gains[cols[i]];
            if (e == 0) continue;
            if (!gained) factor();
            gained = true;
            T.col(i + 1).head(i + 2) *= std::ldexp(1.0, e);
        }
        if (gained) U = {T.data(), 1, T.outerStride()};
    }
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
            for (int j = i + 1; j < q1; ++j)
                acc += std::abs(T11(i, j)) * z[static_cast<std::size_t>(j)];
            z[static_cast<std::size_t>(i)] = acc / std::abs(T11(i, i));
            zmax = std::max(zmax, z[static_cast<std::size_t>(i)]);
        }
        const double inv_bound = std::sqrt(static_cast<double>(q1)) * zmax;
        full_rank = std::isfinite(inv_bound) && 1.0 / inv_bound > cut_bound;
        if (!full_rank) {
            const double inv_norm =
                T11.triangularView<Eigen::Upper>().solve(Eigen::MatrixXd::Identity(q1, q1)).norm();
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

    if (gained)
        for (int i = 0; i < s; ++i) beta(i + 1) *= std::ldexp(1.0, d.gains[cols[i]]);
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
        scale +=
            (std::abs(b[j]) + std::abs(ref_[j])) * std::max(std::abs(lo_[j]), std::abs(hi_[j]));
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
    const double span =
        std::isfinite(upper - lower) ? std::max(upper - lower, gmax - gmin) : gmax - gmin;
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
            if (g > cut_hi_)
                above_.push_back({g, idx[u]});
            else if (std::isnan(g))
                unprovable_ = true;
            else if (g < cut_lo_)
                below_.push_back({g, idx[u]});
        }
    };
    relist(rows.a, rows.na);
    relist(rows.b, rows.nb);
    std::sort(above_.begin(), above_.end(),
              [](const Listed& a, const Listed& b) { return a.first > b.first; });
    std::sort(below_.begin(), below_.end(),
              [](const Listed& a, const Listed& b) { return a.first < b.first; });
    return {sse, sst};
}

}  // namespace split

ClippedFit clipped_fit(const Eigen::Ref<const RowMatrixXd>& X,
                       const Eigen::Ref<const Eigen::VectorXd>& y, double lower, double upper) {
    const Eigen::Index n = X.rows();
    split::require(y.size() == n, "clipped_fit: X and y differ in rows");
    split::require(n >= 1, "clipped_fit: no rows");
    split::require(!X.hasNaN(), "clipped_fit: missing value in a column without a fill value");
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
        for (Eigen::Index t = 0; t < s; ++t)
            Xs.col(t) = X.col(out.columns[static_cast<std::size_t>(t)]);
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

}  // namespace quelm
