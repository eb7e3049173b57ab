#include "quelm/relaxed_lasso/lasso_path.hpp"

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

struct Outcome {
    double gap;
    double tol;
    int n_iter;
    bool converged;
};

/// The sweeps both variants share: cyclic updates over the active set, the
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
            const double tmp = corr(j, w_j);
            if (positive && tmp < 0) {
                w[j] = 0.0;
            } else {
                w[j] = sign_of(tmp) * larger(std::fabs(tmp) - alpha, 0) / diag[j];
            }
            if (w[j] != w_j) move(j, w[j] - w_j);
            d_w_max = larger(d_w_max, std::fabs(w[j] - w_j));
            w_max = larger(w_max, std::fabs(w[j]));
        }
        if (w_max == 0.0 || d_w_max / w_max <= d_w_tol || n_iter == max_iter - 1) {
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

/// One Gram-variant fit (scikit-learn's enet_coordinate_descent_gram with
/// beta = 0 and screening); `alpha` is already multiplied by n.
Outcome cd_gram(double* w, double alpha, const Eigen::MatrixXd& Q, const Eigen::VectorXd& q,
                double yy, bool positive, int max_iter, double tol) {
    const int p = static_cast<int>(Q.rows());
    const double d_w_tol = tol;
    // Q is symmetric; column j is row j and contiguous in column-major storage.
    Eigen::VectorXd Qw(p);
    for (int j = 0; j < p; ++j) Qw[j] = dot(p, Q.col(j).data(), w);
    Eigen::VectorXd XtA = Eigen::VectorXd::Zero(p);
    std::vector<std::uint32_t> active(p);
    std::vector<std::uint8_t> excluded(p, 0);
    auto gap_now = [&]() {
        const double q_dot_w = dot(p, w, q.data());
        for (int j = 0; j < p; ++j) XtA[j] = q[j] - Qw[j];
        const double wQw = dot(p, w, Qw.data());
        const double R_norm2 = yy + wQw - 2.0 * q_dot_w;
        return finish_gap(p, w, alpha, XtA.data(), R_norm2, yy - q_dot_w, positive);
    };
    auto screen = [&](const Gap& g) {
        int n_active = 0;
        const double radius = std::sqrt(2 * std::fabs(g.gap)) / alpha;
        for (int j = 0; j < p; ++j) {
            if (Q(j, j) == 0) {
                w[j] = 0.0;
                excluded[j] = 1;
                continue;
            }
            const double Xj_theta = XtA[j] / larger(alpha, g.dual_norm);
            const double d_j = (1 - std::fabs(Xj_theta)) / std::sqrt(Q(j, j));
            if (d_j <= radius) {
                active[n_active++] = static_cast<std::uint32_t>(j);
                excluded[j] = 0;
            } else {
                if (w[j] != 0.0) Qw.noalias() -= w[j] * Q.col(j);
                w[j] = 0.0;
                excluded[j] = 1;
            }
        }
        return n_active;
    };

    tol *= yy;
    const Gap g = gap_now();
    if (0 <= g.gap && g.gap <= tol) return {g.gap, tol, 0, true};
    const int n_active = screen(g);
    const Eigen::VectorXd diag = Q.diagonal();
    return sweep(
        w, alpha, positive, max_iter, d_w_tol, tol, diag.data(), active, n_active,
        [&](int j, double w_j) { return q[j] - Qw[j] + w_j * Q(j, j); },
        [&](int j, double delta) { Qw.noalias() += delta * Q.col(j); }, gap_now, screen);
}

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
    out.coefs.resize(n_features_, n_alphas);
    out.dual_gaps.resize(n_alphas);
    out.n_iter.resize(n_alphas);
    out.converged.resize(n_alphas);
    Eigen::VectorXd w = w0;
    Eigen::VectorXd norm2;
    if (!use_gram_) {
        norm2.resize(n_features_);
        for (int j = 0; j < n_features_; ++j) norm2[j] = dot(n_samples_, X_.col(j).data(), X_.col(j).data());
    }
    for (int i = 0; i < n_alphas; ++i) {
        const double l1_reg = alphas[i] * n_samples_;
        const Outcome o = use_gram_ ? cd_gram(w.data(), l1_reg, Q_, q_, yy_, positive, max_iter, tol)
                                    : cd_rows(w.data(), l1_reg, X_, y_, norm2, positive, max_iter, tol);
        out.coefs.col(i) = w;
        out.dual_gaps[i] = o.gap / n_samples_;
        out.n_iter[i] = o.n_iter;
        out.converged[i] = o.converged;
    }
    return out;
}

}  // namespace quelm
