#include "quelm/relaxed_lasso/lasso_path.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>


namespace quelm {

namespace {

inline double sign_of(double f) {
    if (f == 0) return 0.0;
    return f > 0 ? 1.0 : -1.0;
}

inline double larger(double x, double y) { return x > y ? x : y; }


/// Sequential dot product (fixed summation order).
inline double dot(int n, const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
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
/// positive).
inline double coordinate_update(double tmp, double alpha, double diag, bool positive) {
    if (positive && tmp < 0) return 0.0;
    return sign_of(tmp) * larger(std::fabs(tmp) - alpha, 0) / diag;
}

/// Whether a finished sweep tests the duality gap: its largest update is
/// small relative to its largest coefficient, or it was the last one allowed.
inline bool gap_test_due(double w_max, double d_w_max, double d_w_tol, int n_iter, int max_iter) {
    return w_max == 0.0 || d_w_max / w_max <= d_w_tol || n_iter == max_iter - 1;
}

struct Outcome {
    double gap;
    double tol;
    int n_iter;
    bool converged;
};

/// The sweeps of a residual-variant fit (GramLane runs the same steps for the
/// Gram variant, one update at a time): cyclic updates over the active set, the
/// duality-gap test once the largest update is small relative to the largest
/// coefficient (or at the last sweep), and re-screening after a failed test.
/// `diag[j]` is ||X_j||^2; `corr(j, w_j)` returns X_j'(R + w_j X_j);
/// `move(j, delta)` applies a coefficient change to the residual state.
template <class Corr, class Move, class GapNow, class Screen>
Outcome sweep(double* w, double alpha, bool positive, int max_iter, double d_w_tol, double tol,
              const double* diag, const std::vector<std::uint32_t>& active, int n_active,
              Corr corr, Move move, GapNow gap_now, Screen screen) {
    Gap g{0.0, 0.0};
    int n_iter = 0;
    for (n_iter = 0; n_iter < max_iter; ++n_iter) {
        double w_max = 0.0, d_w_max = 0.0;
        for (int f = 0; f < n_active; ++f) {
            const int j = static_cast<int>(active[f]);
            if (diag[j] == 0.0) continue;
            const double w_j = w[j];
            w[j] = coordinate_update(corr(j, w_j), alpha, diag[j], positive);
            if (w[j] != w_j) move(j, w[j] - w_j);
            d_w_max = larger(d_w_max, std::fabs(w[j] - w_j));
            w_max = larger(w_max, std::fabs(w[j]));
        }
        if (gap_test_due(w_max, d_w_max, d_w_tol, n_iter, max_iter)) {
            g = gap_now();
            if (g.gap <= tol) return {g.gap, tol, n_iter + 1, true};
            n_active = screen(g);
        }
    }
    return {g.gap, tol, max_iter, false};
}

/// One residual-variant fit (scikit-learn's enet_coordinate_descent with
/// beta = 0 and screening); `alpha` is already multiplied by n.
Outcome cd_rows(double* w, double alpha, const Eigen::MatrixXd& X, const Eigen::VectorXd& y,
                const Eigen::VectorXd& norm2, bool positive, int max_iter, double tol) {
    const int n = static_cast<int>(X.rows());
    const int p = static_cast<int>(X.cols());
    const double d_w_tol = tol;
    Eigen::VectorXd R = y;
    for (int j = 0; j < p; ++j) {
        if (w[j] != 0.0) R.noalias() -= w[j] * X.col(j);
    }
    Eigen::VectorXd XtA(p);
    std::vector<std::uint32_t> active(p);
    std::vector<std::uint8_t> excluded(p, 0);
    auto gap_now = [&]() {
        for (int j = 0; j < p; ++j) XtA[j] = dot(n, X.col(j).data(), R.data());
        return finish_gap(p, w, alpha, XtA.data(), dot(n, R.data(), R.data()),
                          dot(n, R.data(), y.data()), positive);
    };
    auto drop = [&](int j) {
        if (w[j] != 0.0) R.noalias() += w[j] * X.col(j);
        w[j] = 0.0;
        excluded[j] = 1;
    };
    auto screen = [&](const Gap& g, bool first) {
        int n_active = 0;
        const double radius = std::sqrt(2 * g.gap) / alpha;
        for (int j = 0; j < p; ++j) {
            if (first) {
                if (norm2[j] == 0) {
                    w[j] = 0.0;
                    excluded[j] = 1;
                    continue;
                }
            } else if (excluded[j]) {
                continue;
            }
            const double Xj_theta = XtA[j] / larger(alpha, g.dual_norm);
            const double d_j = (1 - std::fabs(Xj_theta)) / std::sqrt(norm2[j]);
            if (d_j <= radius) {
                active[n_active++] = static_cast<std::uint32_t>(j);
                excluded[j] = 0;
            } else {
                drop(j);
            }
        }
        return n_active;
    };

    tol *= dot(n, y.data(), y.data());
    const Gap g = gap_now();
    if (g.gap <= tol) return {g.gap, tol, 0, true};
    const int n_active = screen(g, true);
    return sweep(
        w, alpha, positive, max_iter, d_w_tol, tol, norm2.data(), active, n_active,
        [&](int j, double w_j) { return dot(n, X.col(j).data(), R.data()) + w_j * norm2[j]; },
        [&](int j, double delta) { R.noalias() -= delta * X.col(j); }, gap_now,
        [&](const Gap& h) { return screen(h, false); });
}

/// One Gram-variant path (scikit-learn's enet_coordinate_descent_gram with
/// beta = 0 and screening, penalty after penalty from a warm start), held as
/// a state that advances one coordinate update at a time, so that several
/// paths can take turns on one thread (see run_gram_paths).
class GramLane {
public:
    /// Starts the path of `design` over alphas[0 .. n_alphas) from w0 into
    /// `out`; false when it is complete already (every penalty converged
    /// before any sweep).
    bool start(const LassoDesign& design, const double* alphas, int n_alphas, const double* w0,
               bool positive, int max_iter, double tol, LassoPath& out) {
        p_ = design.n_features();
        n_samples_ = design.n_samples();
        Q_ = design.gram_matrix().data();
        q_ = design.gram_target().data();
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
        Qw_.resize(p_);
        XtA_.resize(p_);
        active_.resize(p_);
        diag_.resize(p_);
        root_diag_.resize(p_);
        for (int j = 0; j < p_; ++j) {
            diag_[j] = Q_[static_cast<std::size_t>(j) * p_ + j];
            root_diag_[j] = std::sqrt(diag_[j]);
        }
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
        const double* __restrict Qj = Q_ + static_cast<std::size_t>(j) * p_;
        double* __restrict Qw = Qw_.data();
        const double w_j = w_[j];
        const double w_new = coordinate_update(q_[j] - Qw[j] + w_j * Qj[j], alpha_, diag, positive_);
        w_[j] = w_new;
        if (w_new != w_j) {
            const double delta = w_new - w_j;
            for (int k = 0; k < p_; ++k) Qw[k] += delta * Qj[k];
        }
        d_w_max_ = larger(d_w_max_, std::fabs(w_new - w_j));
        w_max_ = larger(w_max_, std::fabs(w_new));
    }

    /// Ends a sweep whose coordinates are all done: the gap test when it is
    /// due, re-screening after a failed one, and the move to the next penalty
    /// when this one converged or reached the sweep limit. True when the
    /// whole path is complete.
    bool end_sweep() {
        if (gap_test_due(w_max_, d_w_max_, d_w_tol_, n_iter_, max_iter_)) {
            g_ = gap_now();
            if (g_.gap <= tol_) {
                record(n_iter_ + 1, true);
                return !open();
            }
            n_active_ = screen(g_);
        }
        if (++n_iter_ == max_iter_) {
            record(max_iter_, false);
            return !open();
        }
        f_ = 0;
        w_max_ = 0.0;
        d_w_max_ = 0.0;
        return false;
    }

private:
    /// Begins penalties from i_ on until one needs sweeps (true) or none is
    /// left (false).
    bool open() {
        for (; i_ < n_alphas_; ++i_) {
            alpha_ = alphas_[i_] * n_samples_;
            // Q is symmetric; column j is row j and contiguous in column-major storage.
            for (int j = 0; j < p_; ++j) Qw_[j] = dot(p_, Q_ + static_cast<std::size_t>(j) * p_, w_.data());
            tol_ = d_w_tol_ * yy_;
            g_ = gap_now();
            if (0 <= g_.gap && g_.gap <= tol_) {
                out_->coefs.col(i_) = Eigen::Map<const Eigen::VectorXd>(w_.data(), p_);
                out_->dual_gaps[i_] = g_.gap / n_samples_;
                out_->n_iter[i_] = 0;
                out_->converged[i_] = true;
                continue;
            }
            n_active_ = screen(g_);
            n_iter_ = 0;
            f_ = 0;
            w_max_ = 0.0;
            d_w_max_ = 0.0;
            return true;
        }
        return false;
    }

    void record(int n_iter, bool converged) {
        out_->coefs.col(i_) = Eigen::Map<const Eigen::VectorXd>(w_.data(), p_);
        out_->dual_gaps[i_] = g_.gap / n_samples_;
        out_->n_iter[i_] = n_iter;
        out_->converged[i_] = converged;
        ++i_;
    }

    Gap gap_now() {
        const double* w = w_.data();
        const double q_dot_w = dot(p_, w, q_);
        for (int j = 0; j < p_; ++j) XtA_[j] = q_[j] - Qw_[j];
        const double wQw = dot(p_, w, Qw_.data());
        const double R_norm2 = yy_ + wQw - 2.0 * q_dot_w;
        return finish_gap(p_, w, alpha_, XtA_.data(), R_norm2, yy_ - q_dot_w, positive_);
    }

    int screen(const Gap& g) {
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

    // the problem
    int p_ = 0, n_samples_ = 0;
    const double* Q_ = nullptr;
    const double* q_ = nullptr;
    double yy_ = 0.0;
    const double* alphas_ = nullptr;
    int n_alphas_ = 0;
    bool positive_ = false;
    int max_iter_ = 0;
    double d_w_tol_ = 0.0;
    LassoPath* out_ = nullptr;
    // the state
    std::vector<double> w_, Qw_, XtA_, diag_, root_diag_;  // root_diag_: sqrt of diag_, once
    std::vector<std::uint32_t> active_;
    int i_ = 0, n_active_ = 0, f_ = 0, n_iter_ = 0;
    double alpha_ = 0.0, tol_ = 0.0, w_max_ = 0.0, d_w_max_ = 0.0;
    Gap g_{0.0, 0.0};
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

LassoPath LassoDesign::path(const double* alphas, int n_alphas, const Eigen::VectorXd& w0,
                            bool positive, int max_iter, double tol) const {
    if (w0.size() != n_features_) throw std::invalid_argument("start has the wrong length");
    LassoPath out;
    if (use_gram_) {
        GramLane lane;
        if (lane.start(*this, alphas, n_alphas, w0.data(), positive, max_iter, tol, out)) {
            do {
                while (lane.left() > 0) lane.step();
            } while (!lane.end_sweep());
        }
        return out;
    }
    out.coefs.resize(n_features_, n_alphas);
    out.dual_gaps.resize(n_alphas);
    out.n_iter.resize(n_alphas);
    out.converged.resize(n_alphas);
    Eigen::VectorXd w = w0;
    Eigen::VectorXd norm2(n_features_);
    for (int j = 0; j < n_features_; ++j) norm2[j] = dot(n_samples_, X_.col(j).data(), X_.col(j).data());
    for (int i = 0; i < n_alphas; ++i) {
        const double l1_reg = alphas[i] * n_samples_;
        const Outcome o = cd_rows(w.data(), l1_reg, X_, y_, norm2, positive, max_iter, tol);
        out.coefs.col(i) = w;
        out.dual_gaps[i] = o.gap / n_samples_;
        out.n_iter[i] = o.n_iter;
        out.converged[i] = o.converged;
    }
    return out;
}

namespace {
// Paths held at once by run_gram_paths. Two overlap their division chains
// well; more mix their branch histories and scheduling turns and gain less.
constexpr int kLanes = 2;
}  // namespace

void run_gram_paths(const std::function<bool(GramPathJob&)>& next,
                    const std::function<void(GramPathJob&)>& done) {
    GramPathJob jobs[kLanes];
    GramLane lanes[kLanes];
    int live[kLanes];
    int n_live = 0;
    bool free_place[kLanes];
    // Fills place l with a job that needs sweeps; jobs complete from the
    // start are handed back at once. False when next() has nothing.
    auto fill = [&](int l) {
        while (next(jobs[l])) {
            GramPathJob& job = jobs[l];
            if (job.w0.size() != job.design.n_features() || !job.design.uses_gram())
                throw std::invalid_argument("a Gram path job needs a Gram design and a start of its width");
            if (lanes[l].start(job.design, job.alphas, job.n_alphas, job.w0.data(), job.positive,
                               job.max_iter, job.tol, job.path))
                return true;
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

}  // namespace quelm
