#include "quelm/relaxed_lasso/lasso_path.hpp"

#include "quelm/common/wide_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace quelm {

namespace {

inline double larger(double x, double y) { return x > y ? x : y; }

/// Sequential dot product (fixed summation order).
inline double dot(int n, const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

/// X'r for the p columns of a column-major n x p matrix X, each product
/// summed exactly as dot() sums it; four columns at a time, so that their
/// independent sums overlap instead of each waiting on its own additions.
inline void column_dots(int n, int p, const double* X, const double* r, double* out) {
    int j = 0;
    for (; j + 4 <= p; j += 4) {
        const double* a0 = X + static_cast<std::size_t>(j) * n;
        const double* a1 = a0 + n;
        const double* a2 = a1 + n;
        const double* a3 = a2 + n;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (int i = 0; i < n; ++i) {
            const double ri = r[i];
            s0 += a0[i] * ri;
            s1 += a1[i] * ri;
            s2 += a2[i] * ri;
            s3 += a3[i] * ri;
        }
        out[j] = s0;
        out[j + 1] = s1;
        out[j + 2] = s2;
        out[j + 3] = s3;
    }
    for (; j < p; ++j) out[j] = dot(n, X + static_cast<std::size_t>(j) * n, r);
}

inline double abs_sum(int n, const double* a) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += std::fabs(a[i]);
    return s;
}

/// max(a) or max(|a|) over n >= 1 entries, first entry as the start.
inline double dual_norm_of(int n, const double* a, bool positive) {
    double m = positive ? a[0] : std::fabs(a[0]);
    for (int i = 1; i < n; ++i) {
        const double d = positive ? a[i] : std::fabs(a[i]);
        if (d > m) m = d;
    }
    return m;
}

struct Gap {
    double gap;
    double dual_norm;
};

/// Duality gap from the residual norm R'R, the product R'y and X'R (in XtA).
inline Gap finish_gap(int p, const double* w, double alpha, const double* XtA, double R_norm2,
                      double R_dot_y, bool positive) {
    const double dual_norm = dual_norm_of(p, XtA, positive);
    double gap, scale;
    if (dual_norm > alpha) {
        scale = alpha / dual_norm;
        const double A_norm2 = R_norm2 * (scale * scale);
        gap = 0.5 * (R_norm2 + A_norm2);
    } else {
        scale = 1.0;
        gap = R_norm2;
    }
    gap += alpha * abs_sum(p, w) - scale * R_dot_y;
    return {gap, dual_norm};
}

/// The coordinate's new value from tmp = X_j'(R + w_j X_j): soft-thresholded
/// at alpha and scaled by diag = ||X_j||^2 (zero for a negative tmp when
/// positive). This is sign(tmp) * max(|tmp| - alpha, 0) / diag with sign(0) = 0
/// and sign(NaN) = -1, the sign put on by negation instead of a multiplication
/// by +-1: the same value (the max is never NaN), one step shorter on the
/// chain from one coordinate update to the next.
inline double coordinate_update(double tmp, double alpha, double diag, bool positive) {
    if (positive && tmp < 0) return 0.0;
    const double m = larger(std::fabs(tmp) - alpha, 0);
    const double signed_m = tmp > 0 ? m : (tmp == 0 ? 0.0 * m : -m);
    return signed_m / diag;
}

/// Whether a finished sweep tests the duality gap: its largest update is
/// small relative to its largest coefficient, or it was the last one allowed.
inline bool gap_test_due(double w_max, double d_w_max, double d_w_tol, int n_iter, int max_iter) {
    return w_max == 0.0 || d_w_max / w_max <= d_w_tol || n_iter == max_iter - 1;
}

/// One path of cyclic coordinate descent held as a state that advances one
/// coordinate update at a time, so that several paths can take turns on one
/// thread (see run_paths). The sweeps are scikit-learn's: cyclic updates over
/// the active set, the duality-gap test once the largest update is small
/// relative to the largest coefficient (or at the last sweep), re-screening
/// after a failed test, then the next penalty from the coefficients reached.
///
/// `Problem` holds the variant's residual state and provides, with the
/// lane's fields set: `prepare(design)` once per path (filling `diag_` with
/// ||X_j||^2), `begin_penalty()` (state for `w_`, then the gap),
/// `settled(gap)` (converged before any sweep), `corr(j, w_j)` =
/// X_j'(R + w_j X_j), `move(j, delta)`, `gap_now()` and `screen(gap, first)`.
template <class Problem>
class Lane {
public:
    /// Starts the path of `design` over alphas[0 .. n_alphas) from w0 into
    /// `out`; false when it is complete already (every penalty converged
    /// before any sweep).
    bool start(const LassoDesign& design, const double* alphas, int n_alphas, const double* w0,
               bool positive, int max_iter, double tol, LassoPath& out) {
        if (max_iter < 1) throw std::invalid_argument("max_iter must be at least 1");
        p_ = design.n_features();
        n_samples_ = design.n_samples();
        yy_ = design.yy();
        alphas_ = alphas;
        n_alphas_ = n_alphas;
        positive_ = positive;
        max_iter_ = max_iter;
        d_w_tol_ = tol;
        out_ = &out;
        out.coefs.resize(p_, n_alphas);
        out.dual_gaps.resize(n_alphas);
        out.n_iter.assign(n_alphas, 0);
        out.converged.assign(n_alphas, false);
        w_.assign(w0, w0 + p_);
        XtA_.resize(p_);
        active_.resize(p_);
        diag_.resize(p_);
        self().prepare(design);
        root_diag_.resize(p_);
        for (int j = 0; j < p_; ++j) root_diag_[j] = std::sqrt(diag_[j]);
        i_ = 0;
        return open();
    }

    /// Coordinates left in the current sweep.
    int left() const { return n_active_ - f_; }

    /// The next coordinate update of the current sweep.
    void step() {
        const int j = static_cast<int>(active_[f_++]);
        const double diag = diag_[j];
        if (diag == 0.0) return;
        const double w_j = w_[j];
        const double w_new = coordinate_update(self().corr(j, w_j), alpha_, diag, positive_);
        w_[j] = w_new;
        if (w_new != w_j) self().move(j, w_new - w_j);
        d_w_max_ = larger(d_w_max_, std::fabs(w_new - w_j));
        w_max_ = larger(w_max_, std::fabs(w_new));
    }

    /// Ends a sweep whose coordinates are all done: the gap test when it is
    /// due, re-screening after a failed one, and the move to the next penalty
    /// when this one converged or reached the sweep limit. True when the
    /// whole path is complete.
    bool end_sweep() {
        if (gap_test_due(w_max_, d_w_max_, d_w_tol_, n_iter_, max_iter_)) {
            g_ = self().gap_now();
            if (g_.gap <= tol_) return next_penalty(n_iter_ + 1, true);
            n_active_ = self().screen(g_, false);
        }
        if (++n_iter_ == max_iter_) return next_penalty(max_iter_, false);
        f_ = 0;
        w_max_ = 0.0;
        d_w_max_ = 0.0;
        return false;
    }

protected:
    /// Begins penalties from i_ on until one needs sweeps (true) or none is
    /// left (false).
    bool open() {
        for (; i_ < n_alphas_; ++i_) {
            alpha_ = alphas_[i_] * n_samples_;
            tol_ = d_w_tol_ * yy_;
            g_ = self().begin_penalty();
            if (self().settled(g_.gap)) {
                record(0, true);
                continue;
            }
            n_active_ = self().screen(g_, true);
            n_iter_ = 0;
            f_ = 0;
            w_max_ = 0.0;
            d_w_max_ = 0.0;
            return true;
        }
        return false;
    }

    /// Stores the current penalty's result.
    void record(int n_iter, bool converged) {
        out_->coefs.col(i_) = Eigen::Map<const Eigen::VectorXd>(w_.data(), p_);
        out_->dual_gaps[i_] = g_.gap / n_samples_;
        out_->n_iter[i_] = n_iter;
        out_->converged[i_] = converged;
    }

    /// Stores the current penalty's result and opens the next; true when
    /// none is left.
    bool next_penalty(int n_iter, bool converged) {
        record(n_iter, converged);
        ++i_;
        return !open();
    }

    Problem& self() { return static_cast<Problem&>(*this); }

    // the problem
    int p_ = 0, n_samples_ = 0;
    double yy_ = 0.0;
    const double* alphas_ = nullptr;
    int n_alphas_ = 0;
    bool positive_ = false;
    int max_iter_ = 0;
    double d_w_tol_ = 0.0;
    LassoPath* out_ = nullptr;
    // the state
    std::vector<double> w_, XtA_, diag_, root_diag_;  // root_diag_: sqrt of diag_, once
    std::vector<std::uint32_t> active_;
    int i_ = 0, n_active_ = 0, f_ = 0, n_iter_ = 0;
    double alpha_ = 0.0, tol_ = 0.0, w_max_ = 0.0, d_w_max_ = 0.0;
    Gap g_{0.0, 0.0};
};

/// Gram variant (scikit-learn's enet_coordinate_descent_gram with beta = 0
/// and screening): the state is Qw = X'X w.
class GramLane : public Lane<GramLane> {
    friend class Lane<GramLane>;

    void prepare(const LassoDesign& design) {
        Q_ = design.gram_matrix().data();
        q_ = design.gram_target().data();
        Qw_.resize(p_);
        for (int j = 0; j < p_; ++j) diag_[j] = Q_[static_cast<std::size_t>(j) * p_ + j];
    }

    Gap begin_penalty() {
        // Q is symmetric; column j is row j and contiguous in column-major storage.
        for (int j = 0; j < p_; ++j)
            Qw_[j] = dot(p_, Q_ + static_cast<std::size_t>(j) * p_, w_.data());
        return gap_now();
    }

    bool settled(double gap) const { return 0 <= gap && gap <= tol_; }

    double corr(int j, double w_j) const {
        return q_[j] - Qw_[j] + w_j * Q_[static_cast<std::size_t>(j) * p_ + j];
    }

    void move(int j, double delta) {
        const double* __restrict Qj = Q_ + static_cast<std::size_t>(j) * p_;
        double* __restrict Qw = Qw_.data();
        for (int k = 0; k < p_; ++k) Qw[k] += delta * Qj[k];
    }

    Gap gap_now() {
        const double* w = w_.data();
        const double q_dot_w = dot(p_, w, q_);
        for (int j = 0; j < p_; ++j) XtA_[j] = q_[j] - Qw_[j];
        const double wQw = dot(p_, w, Qw_.data());
        const double R_norm2 = yy_ + wQw - 2.0 * q_dot_w;
        return finish_gap(p_, w, alpha_, XtA_.data(), R_norm2, yy_ - q_dot_w, positive_);
    }

    /// Every column is screened afresh; one with a zero diagonal stays at zero.
    int screen(const Gap& g, bool) {
        int n_active = 0;
        const double radius = std::sqrt(2 * std::fabs(g.gap)) / alpha_;
        for (int j = 0; j < p_; ++j) {
            if (diag_[j] == 0) {
                w_[j] = 0.0;
                continue;
            }
            const double Xj_theta = XtA_[j] / larger(alpha_, g.dual_norm);
            const double d_j = (1 - std::fabs(Xj_theta)) / root_diag_[j];
            if (d_j <= radius) {
                active_[n_active++] = static_cast<std::uint32_t>(j);
            } else {
                if (w_[j] != 0.0) {
                    const double* Qj = Q_ + static_cast<std::size_t>(j) * p_;
                    const double wj = w_[j];
                    for (int k = 0; k < p_; ++k) Qw_[k] -= wj * Qj[k];
                }
                w_[j] = 0.0;
            }
        }
        return n_active;
    }

    const double* Q_ = nullptr;
    const double* q_ = nullptr;
    std::vector<double> Qw_;
};

/// Residual variant (scikit-learn's enet_coordinate_descent with beta = 0 and
/// screening): the state is the residual R = y - X w.
class RowsLane : public Lane<RowsLane> {
    friend class Lane<RowsLane>;

    void prepare(const LassoDesign& design) {
        X_ = &design.rows_matrix();
        y_ = &design.rows_target();
        n_ = static_cast<int>(X_->rows());
        excluded_.resize(p_);
        for (int j = 0; j < p_; ++j) diag_[j] = dot(n_, X_->col(j).data(), X_->col(j).data());
    }

    Gap begin_penalty() {
        R_ = *y_;
        for (int j = 0; j < p_; ++j) {
            if (w_[j] != 0.0) R_.noalias() -= w_[j] * X_->col(j);
        }
        std::fill(excluded_.begin(), excluded_.end(), 0);
        return gap_now();
    }

    bool settled(double gap) const { return gap <= tol_; }

    double corr(int j, double w_j) const {
        return dot(n_, X_->col(j).data(), R_.data()) + w_j * diag_[j];
    }

    void move(int j, double delta) { R_.noalias() -= delta * X_->col(j); }

    Gap gap_now() {
        column_dots(n_, p_, X_->data(), R_.data(), XtA_.data());
        return finish_gap(p_, w_.data(), alpha_, XtA_.data(), dot(n_, R_.data(), R_.data()),
                          dot(n_, R_.data(), y_->data()), positive_);
    }

    /// The first screening of a penalty leaves out the zero columns for good;
    /// later ones screen only the columns still in.
    int screen(const Gap& g, bool first) {
        int n_active = 0;
        const double radius = std::sqrt(2 * g.gap) / alpha_;
        for (int j = 0; j < p_; ++j) {
            if (first) {
                if (diag_[j] == 0) {
                    w_[j] = 0.0;
                    excluded_[j] = 1;
                    continue;
                }
            } else if (excluded_[j]) {
                continue;
            }
            const double Xj_theta = XtA_[j] / larger(alpha_, g.dual_norm);
            const double d_j = (1 - std::fabs(Xj_theta)) / root_diag_[j];
            if (d_j <= radius) {
                active_[n_active++] = static_cast<std::uint32_t>(j);
                excluded_[j] = 0;
            } else {
                if (w_[j] != 0.0) R_.noalias() += w_[j] * X_->col(j);
                w_[j] = 0.0;
                excluded_[j] = 1;
            }
        }
        return n_active;
    }

    const Eigen::MatrixXd* X_ = nullptr;
    const Eigen::VectorXd* y_ = nullptr;
    int n_ = 0;
    Eigen::VectorXd R_;
    std::vector<std::uint8_t> excluded_;
};

/// A lane of either variant, as its design asks.
class PathLane {
public:
    bool start(const PathJob& job, LassoPath& out) {
        gram_ = job.design.uses_gram();
        return gram_ ? gram_lane_.start(job.design, job.alphas, job.n_alphas, job.w0.data(),
                                        job.positive, job.max_iter, job.tol, out)
                     : rows_lane_.start(job.design, job.alphas, job.n_alphas, job.w0.data(),
                                        job.positive, job.max_iter, job.tol, out);
    }
    int left() const { return gram_ ? gram_lane_.left() : rows_lane_.left(); }
    void step() {
        if (gram_)
            gram_lane_.step();
        else
            rows_lane_.step();
    }
    bool end_sweep() { return gram_ ? gram_lane_.end_sweep() : rows_lane_.end_sweep(); }

private:
    bool gram_ = false;
    GramLane gram_lane_;
    RowsLane rows_lane_;
};

}  // namespace

LassoDesign LassoDesign::rows(const Eigen::Ref<const Eigen::MatrixXd>& X,
                              const Eigen::Ref<const Eigen::VectorXd>& y) {
    if (X.rows() != y.size()) throw std::invalid_argument("X and y have different row counts");
    if (X.cols() < 1) throw std::invalid_argument("X has no column");
    LassoDesign d;
    d.use_gram_ = false;
    d.n_samples_ = static_cast<int>(X.rows());
    d.n_features_ = static_cast<int>(X.cols());
    d.X_ = X;
    d.y_ = y;
    d.yy_ = dot(d.n_samples_, d.y_.data(), d.y_.data());
    return d;
}

LassoDesign LassoDesign::gram(Eigen::MatrixXd Q, Eigen::VectorXd q, double yy, int n_samples) {
    if (Q.rows() != Q.cols() || Q.rows() != q.size())
        throw std::invalid_argument("Gram matrix and X'y do not match");
    if (Q.cols() < 1) throw std::invalid_argument("X has no column");
    LassoDesign d;
    d.use_gram_ = true;
    d.n_samples_ = n_samples;
    d.n_features_ = static_cast<int>(Q.cols());
    d.Q_ = std::move(Q);
    d.q_ = std::move(q);
    d.yy_ = yy;
    return d;
}

LassoDesign LassoDesign::gram_of(const Eigen::Ref<const Eigen::MatrixXd>& X,
                                 const Eigen::Ref<const Eigen::VectorXd>& y,
                                 const Eigen::MatrixXd* given_Q, const Eigen::VectorXd* given_q) {
    if (X.rows() != y.size()) throw std::invalid_argument("X and y have different row counts");
    const int n = static_cast<int>(X.rows());
    // Blocked products (single-threaded, so the same on every run); the lower
    // triangle is mirrored so that Q is exactly symmetric.
    Eigen::MatrixXd Q;
    if (given_Q) {
        Q = *given_Q;
    } else {
        Q = Eigen::MatrixXd::Zero(X.cols(), X.cols());
        Q.selfadjointView<Eigen::Lower>().rankUpdate(X.transpose());
        Q.triangularView<Eigen::StrictlyUpper>() = Q.transpose();
    }
    Eigen::VectorXd q;
    if (given_q) {
        q = *given_q;
    } else {
        q.noalias() = X.transpose() * y;
    }
    return gram(std::move(Q), std::move(q), dot(n, y.data(), y.data()), n);
}

LassoDesign LassoDesign::masked(const std::vector<char>& drop, bool keep_q) const {
    LassoDesign d = *this;
    for (int j = 0; j < n_features_; ++j) {
        if (!drop[j]) continue;
        if (use_gram_) {
            d.Q_.row(j).setZero();
            d.Q_.col(j).setZero();
            if (!keep_q) d.q_[j] = 0.0;
        } else {
            d.X_.col(j).setZero();
        }
    }
    return d;
}

namespace {

// The sweeps below are compiled twice: for the baseline instruction set and,
// chosen at run time, for AVX2, with everything they call inlined into each
// copy. The loops that vectorise are elementwise (the moves of the residual
// state) and the sums run in a fixed order, so both copies compute the same
// bits; the wide one takes fewer instructions per coordinate update.
#if defined(__GNUC__) && defined(__x86_64__)
#define QUELM_SWEEPS_FLAT [[gnu::flatten]]
#define QUELM_SWEEPS_WIDE [[gnu::target("avx2"), gnu::flatten]]
#define QUELM_HAS_WIDE_SWEEPS 1
#else
#define QUELM_SWEEPS_FLAT
#define QUELM_SWEEPS_WIDE
#define QUELM_HAS_WIDE_SWEEPS 0
#endif

// `Copy` keeps the two copies' bodies apart: each is inlined into its own
// entry point, and one left out of line would not be shared between them.
template <int Copy>
inline void path_body(const LassoDesign& design, const double* alphas, int n_alphas,
                      const Eigen::VectorXd& w0, bool positive, int max_iter, double tol,
                      LassoPath& out) {
    auto run = [&](auto& lane) {
        if (lane.start(design, alphas, n_alphas, w0.data(), positive, max_iter, tol, out)) {
            do {
                while (lane.left() > 0) lane.step();
            } while (!lane.end_sweep());
        }
    };
    if (design.uses_gram()) {
        GramLane lane;
        run(lane);
    } else {
        RowsLane lane;
        run(lane);
    }
}

QUELM_SWEEPS_FLAT void path_plain(const LassoDesign& design, const double* alphas, int n_alphas,
                                  const Eigen::VectorXd& w0, bool positive, int max_iter,
                                  double tol, LassoPath& out) {
    path_body<0>(design, alphas, n_alphas, w0, positive, max_iter, tol, out);
}

#if QUELM_HAS_WIDE_SWEEPS
QUELM_SWEEPS_WIDE void path_wide(const LassoDesign& design, const double* alphas, int n_alphas,
                                 const Eigen::VectorXd& w0, bool positive, int max_iter, double tol,
                                 LassoPath& out) {
    path_body<1>(design, alphas, n_alphas, w0, positive, max_iter, tol, out);
}
#endif

}  // namespace

LassoPath LassoDesign::path(const double* alphas, int n_alphas, const Eigen::VectorXd& w0,
                            bool positive, int max_iter, double tol) const {
    if (w0.size() != n_features_) throw std::invalid_argument("start has the wrong length");
    LassoPath out;
#if QUELM_HAS_WIDE_SWEEPS
    if (wide_vectors()) {
        path_wide(*this, alphas, n_alphas, w0, positive, max_iter, tol, out);
        return out;
    }
#endif
    path_plain(*this, alphas, n_alphas, w0, positive, max_iter, tol, out);
    return out;
}

namespace {
// Paths held at once by run_paths. Two overlap their division chains
// well; more mix their branch histories and scheduling turns and gain less.
constexpr int kLanes = 2;

// `Copy` as for path_body.
template <int Copy>
inline void run_paths_body(const std::function<bool(PathJob&)>& next,
                           const std::function<void(PathJob&)>& done) {
    PathJob jobs[kLanes];
    PathLane lanes[kLanes];
    int live[kLanes];
    int n_live = 0;
    bool free_place[kLanes];
    // Fills place l with a job that needs sweeps; jobs complete from the
    // start are handed back at once. False when next() has nothing.
    auto fill = [&](int l) {
        while (next(jobs[l])) {
            PathJob& job = jobs[l];
            if (job.w0.size() != job.design.n_features())
                throw std::invalid_argument("a path job needs a start of its design's width");
            if (lanes[l].start(job, job.path)) return true;
            done(job);
        }
        return false;
    };
    auto fill_free = [&]() {
        for (int l = 0; l < kLanes; ++l) {
            if (!free_place[l]) continue;
            if (!fill(l)) return;
            free_place[l] = false;
            live[n_live++] = l;
        }
    };
    for (int l = 0; l < kLanes; ++l) free_place[l] = true;
    fill_free();
    while (n_live > 0) {
        // As many rounds as every held path has coordinates left in its sweep,
        // one update of each path per round.
        int rounds = lanes[live[0]].left();
        for (int x = 1; x < n_live; ++x) rounds = std::min(rounds, lanes[live[x]].left());
        for (int r = 0; r < rounds; ++r) {
            for (int x = 0; x < n_live; ++x) lanes[live[x]].step();
        }
        bool finished = false;
        for (int x = 0; x < n_live;) {
            const int l = live[x];
            if (lanes[l].left() == 0 && lanes[l].end_sweep()) {
                done(jobs[l]);
                finished = true;
                free_place[l] = true;
                live[x] = live[--n_live];
                continue;
            }
            ++x;
        }
        if (finished) fill_free();
    }
}

QUELM_SWEEPS_FLAT void run_paths_plain(const std::function<bool(PathJob&)>& next,
                                       const std::function<void(PathJob&)>& done) {
    run_paths_body<0>(next, done);
}

#if QUELM_HAS_WIDE_SWEEPS
QUELM_SWEEPS_WIDE void run_paths_wide(const std::function<bool(PathJob&)>& next,
                                      const std::function<void(PathJob&)>& done) {
    run_paths_body<1>(next, done);
}
#endif

}  // namespace

void run_paths(const std::function<bool(PathJob&)>& next,
               const std::function<void(PathJob&)>& done) {
#if QUELM_HAS_WIDE_SWEEPS
    if (wide_vectors()) {
        run_paths_wide(next, done);
        return;
    }
#endif
    run_paths_plain(next, done);
}

}  // namespace quelm
