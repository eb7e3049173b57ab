/*
 * Fits a lasso path for each fold by cyclic coordinate descent, stopping on the duality gap and
 * using that gap to drop columns. set_blas_kernels has to run before blas_lasso_paths, as the
 * vector products go through the installed kernels. Each fold is one task with its own Fitter,
 * coefficients and output slot. Within a fold the penalties run in the order given, each fit
 * starting from the previous solution. A fold is solved either on its rows, keeping the residual
 * current, or on its Gram matrix, keeping Q w current.
 */
#include "quelm/relaxed_lasso/blas_lasso.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "quelm/common/parallel.hpp"

// Every expression below keeps the operation order of scikit-learn's
// coordinate descent (this file is built without floating-point contraction),
// and every vector operation is a call of the installed kernels: the paths
// then equal scikit-learn's bit for bit.

namespace quelm {

namespace {

// Installed once, read by every worker; the kernels are plain function
// pointers into an already loaded library.
std::atomic<const BlasKernels*> g_kernels{nullptr};
BlasKernels g_storage;

// Returns y whenever the comparison fails, so a NaN x is dropped but a NaN y comes through;
// std::fmax would drop either.
double fmax_(double x, double y) { return x > y ? x : y; }

double fsign(double f) {
    if (f == 0) return 0;
    if (f > 0) return 1.0;
    return -1.0;
}

// Reads a[0] unconditionally, so n must be at least 1; check_fold ensures this for the number of
// features.
double abs_max(int n, const double* a) {
    double m = std::fabs(a[0]);
    for (int i = 1; i < n; ++i) {
        const double d = std::fabs(a[i]);
        if (d > m) m = d;
    }
    return m;
}

// Both values belong to the same w: screening needs the gap for its radius and the dual norm to
// scale the correlations.
struct Gap {
    double gap;
    double dual_norm;
};

/// Final terms of both gaps (no L2 penalty: beta = 0, kept in the formula).
double close_gap(double R_norm2, double dual_norm, double alpha, double l1_norm, double R_dot_y) {
    const double beta = 0.0;
    const double w_norm2 = 0.0;
    double gap, const_;
    // Above alpha the residual is not dual feasible and is shrunk by alpha / dual_norm. With alpha
    // = 1, dual_norm = 2 and R_norm2 = 4, const_ is 0.5, A_norm2 is 1 and the gap starts at 2.5;
    // an l1_norm of 3 and R_dot_y of 5 then add 3 - 2.5, giving 3.
    if (dual_norm > alpha) {
        const_ = alpha / dual_norm;
        const double A_norm2 = R_norm2 * (const_ * const_);
        gap = 0.5 * (R_norm2 + A_norm2);
    } else {
        const_ = 1.0;
        gap = R_norm2;
    }
    gap += alpha * l1_norm - const_ * R_dot_y + 0.5 * beta * (1 + const_ * const_) * w_norm2;
    return gap;
}

// Wraps the kernels and holds the two solvers with their work vectors. Both solvers overwrite
// these vectors, so an instance belongs to one thread at a time.
class Fitter {
public:
    explicit Fitter(const BlasKernels& k) : k_(k) {}

    // BLAS takes its arguments by address and its pointers are not const here; the casts only
    // adapt the types, as the inputs are read and not written.
    double dot(int n, const double* x, const double* y) const {
        int inc = 1;
        return k_.ddot(&n, const_cast<double*>(x), &inc, const_cast<double*>(y), &inc);
    }
    void axpy(int n, double a, const double* x, double* y) const {
        int inc = 1;
        k_.daxpy(&n, &a, const_cast<double*>(x), &inc, y, &inc);
    }
    double asum(int n, const double* x) const {
        int inc = 1;
        return k_.dasum(&n, const_cast<double*>(x), &inc);
    }
    void copy(int n, const double* x, double* y) const {
        int inc = 1;
        k_.dcopy(&n, const_cast<double*>(x), &inc, y, &inc);
    }
    /// y := a op(A) x + b y, A column-major m x n with leading dimension lda.
    void gemv(char trans, int m, int n, double a, const double* A, int lda, const double* x,
              double b, double* y) const {
        int inc = 1;
        k_.dgemv(&trans, &m, &n, &a, const_cast<double*>(A), &lda, const_cast<double*>(x), &inc, &b,
                 y, &inc);
    }

    /// `enet_coordinate_descent` (dense rows, cyclic, screening, beta = 0);
    /// returns whether the gap test passed.
    bool rows(double* w, double alpha, const BlasLassoFold& f, int max_iter, double tol) {
        const int n = f.n_samples, p = f.n_features;
        const double beta = 0.0;
        const double* X = f.X;
        const double* y = f.y;
        const double* norm2 = f.norm2;
        prepare(n, p);
        double* R = R_.data();
        double* XtA = XtA_.data();
        // Kept apart because tol is multiplied by y'y below to bound the gap, while the step test
        // compares relative changes with the unscaled value.
        const double d_w_tol = tol;

        // Leaves X'R in XtA, which screen reads, so it has to run on the current residual before
        // each screening. The copied w is multiplied by zero and adds nothing.
        auto gap_now = [&]() -> Gap {
            copy(p, w, XtA);
            gemv('T', n, p, 1.0, X, n, R, -beta, XtA);
            const double dual_norm = abs_max(p, XtA);
            const double R_norm2 = dot(n, R, R);
            const double l1_norm = asum(p, w);
            return {close_gap(R_norm2, dual_norm, alpha, l1_norm, dot(n, R, y)), dual_norm};
        };

        // The first screening also drops the all-zero columns; later ones
        // revisit only the columns still in.
        auto screen = [&](const Gap& g, bool first) {
            int n_active = 0;
            for (int j = 0; j < p; ++j) {
                if (first) {
                    if (norm2[j] == 0) {
                        w[j] = 0;
                        excluded_[j] = 1;
                        continue;
                    }
                } else if (excluded_[j]) {
                    continue;
                }
                const double Xj_theta = XtA[j] / fmax_(alpha, g.dual_norm);
                const double d_j = (1 - std::fabs(Xj_theta)) / std::sqrt(norm2[j] + beta);
                // A column is dropped when its distance exceeds the radius set by the gap. With
                // alpha and the dual norm at 1, XtA[j] = 0.5 and norm2 = 4, the distance is 0.5 /
                // 2 = 0.25; a gap of 0.02 gives radius 0.2, so the column goes.
                if (d_j <= std::sqrt(2 * g.gap) / alpha) {
                    active_[n_active++] = j;
                    excluded_[j] = 0;
                } else {
                    // Adds the dropped column's share back, since R must remain y - X w once its
                    // weight is zero.
                    axpy(n, w[j], X + static_cast<std::ptrdiff_t>(j) * n, R);
                    w[j] = 0;
                    excluded_[j] = 1;
                }
            }
            return n_active;
        };

        // R = y - X w for the incoming w, which may be the solution of the previous penalty; that
        // can pass the gap test without a single sweep.
        copy(n, y, R);
        gemv('N', n, p, -1.0, X, n, w, 1.0, R);
        tol *= dot(n, y, y);
        Gap g = gap_now();
        if (g.gap <= tol) return true;

        int n_active = screen(g, true);

        for (int n_iter = 0; n_iter < max_iter; ++n_iter) {
            double w_max = 0.0, d_w_max = 0.0;
            for (int f_iter = 0; f_iter < n_active; ++f_iter) {
                const int j = active_[f_iter];
                if (norm2[j] == 0.0) continue;
                const double* Xj = X + static_cast<std::ptrdiff_t>(j) * n;
                const double w_j = w[j];
                const double tmp = dot(n, Xj, R) + w_j * norm2[j];
                // Soft threshold of the column's correlation with the residual, its own share put
                // back. With alpha = 1 and norm2 = 4, tmp = 3 gives (3 - 1) / 4 = 0.5, while tmp =
                // -0.5 gives 0.
                w[j] = fsign(tmp) * fmax_(std::fabs(tmp) - alpha, 0) / (norm2[j] + beta);
                // Updated at once, so the next column in the sweep already sees the new weight.
                if (w[j] != w_j) axpy(n, w_j - w[j], Xj, R);
                const double d_w_j = std::fabs(w[j] - w_j);
                d_w_max = fmax_(d_w_max, d_w_j);
                w_max = fmax_(w_max, std::fabs(w[j]));
            }
            // The gap costs a product with the full matrix, so it is computed only when the sweep
            // moved little, when all swept weights are zero, or on the last iteration. Testing
            // w_max first keeps 0 / 0 out of the ratio.
            if (w_max == 0.0 || d_w_max / w_max <= d_w_tol || n_iter == max_iter - 1) {
                g = gap_now();
                if (g.gap <= tol) return true;
                n_active = screen(g, false);
            }
        }
        // The iterations ran out; w keeps the last iterate, which the caller still stores and
        // starts from.
        return false;
    }

    /// `enet_coordinate_descent_gram` (cyclic, screening, beta = 0).
    bool gram(double* w, double alpha, const BlasLassoFold& f, int max_iter, double tol) {
        const int p = f.n_features;
        const double beta = 0.0;
        const double* Q = f.gram;  // row-major; row j starts at Q + j * p
        const double* q = f.xy;
        const double y_norm2 = f.y_norm2;
        prepare(p, p);
        double* Qw = R_.data();  // Q w takes the residual's place
        double* XtA = XtA_.data();
        const double d_w_tol = tol;
        auto diag = [&](int j) { return Q[static_cast<std::ptrdiff_t>(j) * p + j]; };
        auto row = [&](int j) { return Q + static_cast<std::ptrdiff_t>(j) * p; };

        // Works from the moments without touching rows: with y'y = 10, q'w = 4 and w'Qw = 3, the
        // squared residual norm is 10 + 3 - 8 = 5 and R'y is 6.
        auto gap_now = [&]() -> Gap {
            const double q_dot_w = dot(p, w, q);
            for (int j = 0; j < p; ++j) XtA[j] = q[j] - Qw[j] - beta * w[j];
            const double dual_norm = abs_max(p, XtA);
            const double wQw = dot(p, w, Qw);
            const double R_norm2 = y_norm2 + wQw - 2.0 * q_dot_w;
            const double l1_norm = asum(p, w);
            return {close_gap(R_norm2, dual_norm, alpha, l1_norm, y_norm2 - q_dot_w), dual_norm};
        };
        auto screen = [&](const Gap& g) {
            int n_active = 0;
            // Rounding in those differences can push a tiny gap below zero, and the absolute value
            // keeps the root from becoming NaN.
            const double radius = std::sqrt(2 * std::fabs(g.gap)) / alpha;
            // Every call tests all columns again, so one dropped earlier can return to the active
            // set.
            for (int j = 0; j < p; ++j) {
                if (diag(j) == 0) {
                    w[j] = 0;
                    excluded_[j] = 1;
                    continue;
                }
                const double Xj_theta = XtA[j] / fmax_(alpha, g.dual_norm);
                const double d_j = (1 - std::fabs(Xj_theta)) / std::sqrt(diag(j) + beta);
                if (d_j <= radius) {
                    active_[n_active++] = j;
                    excluded_[j] = 0;
                } else {
                    // Takes the column's share out of Q w before its weight is cleared. Row j
                    // stands in for column j because a Gram matrix is symmetric.
                    axpy(p, -w[j], row(j), Qw);
                    w[j] = 0;
                    excluded_[j] = 1;
                }
            }
            return n_active;
        };

        // Q w as NumPy's dot computes it for a row-major Q: the transposed
        // product of the column-major view.
        gemv('T', p, p, 1.0, Q, p, w, 0.0, Qw);
        tol *= y_norm2;
        Gap g = gap_now();
        // A gap that came out negative does not count as converged before any sweep has run.
        if (0 <= g.gap && g.gap <= tol) return true;
        int n_active = screen(g);

        for (int n_iter = 0; n_iter < max_iter; ++n_iter) {
            double w_max = 0.0, d_w_max = 0.0;
            for (int f_iter = 0; f_iter < n_active; ++f_iter) {
                const int j = active_[f_iter];
                if (diag(j) == 0.0) continue;
                const double w_j = w[j];
                // The same quantity as in rows, taken from Q w. With q = 5, Qw = 4, w_j = 0.5 and
                // a diagonal of 2, tmp is 2; for alpha = 1 the weight is (2 - 1) / 2 = 0.5 again,
                // a fixed point.
                const double tmp = q[j] - Qw[j] + w_j * diag(j);
                w[j] = fsign(tmp) * fmax_(std::fabs(tmp) - alpha, 0) / (diag(j) + beta);
                // The sign is opposite to the update in rows, because Q w grows with w while the
                // residual shrinks.
                if (w[j] != w_j) axpy(p, w[j] - w_j, row(j), Qw);
                const double d_w_j = std::fabs(w[j] - w_j);
                if (d_w_j > d_w_max) d_w_max = d_w_j;
                if (std::fabs(w[j]) > w_max) w_max = std::fabs(w[j]);
            }
            if (w_max == 0.0 || d_w_max / w_max <= d_w_tol || n_iter == max_iter - 1) {
                g = gap_now();
                if (g.gap <= tol) return true;
                n_active = screen(g);
            }
        }
        return false;
    }

private:
    /// Work vectors of one fit: the residual (or Q w) of length m, the rest of length p.
    void prepare(int m, int p) {
        // Resets everything a previous penalty left, including the exclusions, which hold for one
        // alpha only. The weights live with the caller and survive.
        R_.assign(static_cast<std::size_t>(m), 0.0);
        XtA_.assign(static_cast<std::size_t>(p), 0.0);
        active_.assign(static_cast<std::size_t>(p), 0);
        excluded_.assign(static_cast<std::size_t>(p), 0);
    }

    const BlasKernels& k_;
    std::vector<double> R_, XtA_;
    std::vector<int> active_;
    std::vector<std::uint8_t> excluded_;
};

// Only null pointers and empty shapes are caught; the array lengths have to match the counts on
// the caller's word.
void check_fold(const BlasLassoFold& f) {
    if (f.n_features < 1 || f.n_samples < 1)
        throw std::invalid_argument("a fold has no row or no column");
    if (f.use_gram ? (!f.gram || !f.xy) : (!f.X || !f.y || !f.norm2))
        throw std::invalid_argument("a fold lacks the arrays of its variant");
}

}  // namespace

void set_blas_kernels(const BlasKernels& kernels) {
    if (!kernels.complete()) throw std::invalid_argument("every BLAS kernel is needed");
    if (g_kernels.load()) return;  // installed already; later calls change nothing
    g_storage = kernels;
    // Published after the copy is complete, so a thread that reads a non-null pointer finds every
    // kernel filled in.
    g_kernels.store(&g_storage);
}

std::vector<BlasLassoPath> blas_lasso_paths(const std::vector<BlasLassoFold>& folds,
                                            const std::vector<double>& alphas, int max_iter,
                                            double tol, int n_threads) {
    const BlasKernels* kernels = g_kernels.load();
    if (!kernels) throw std::runtime_error("BLAS kernels have not been installed");
    // All folds are checked before the first task starts, so a bad one throws on the calling
    // thread with nothing computed.
    for (const BlasLassoFold& f : folds) check_fold(f);
    std::vector<BlasLassoPath> out(folds.size());
    const auto count = static_cast<std::int64_t>(folds.size());
    if (count == 0) return out;
    const int threads = n_threads > 0 ? n_threads : hardware_threads();
    const int nb = static_cast<int>(alphas.size());
    run_tasks(0, count, static_cast<int>(std::min<std::int64_t>(threads, count)) - 1,
              [&](std::int64_t t, int) {
                  const BlasLassoFold& f = folds[static_cast<std::size_t>(t)];
                  BlasLassoPath& path = out[static_cast<std::size_t>(t)];
                  const int p = f.n_features;
                  // One row per feature, one column per penalty: with 3 penalties, feature 2 at
                  // penalty 1 is entry 2 * 3 + 1 = 7.
                  path.coefs.assign(static_cast<std::size_t>(p) * nb, 0.0);
                  std::vector<double> w(static_cast<std::size_t>(p), 0.0);
                  Fitter fit(*kernels);
                  for (int i = 0; i < nb; ++i) {
                      // The solvers minimise half the squared residual norm without dividing by
                      // the samples, so the penalty is multiplied instead: 0.1 on 200 samples
                      // becomes 20. Gram folds need n_samples for this too.
                      const double l1_reg = alphas[i] * 1.0 * f.n_samples;
                      const bool ok = f.use_gram ? fit.gram(w.data(), l1_reg, f, max_iter, tol)
                                                 : fit.rows(w.data(), l1_reg, f, max_iter, tol);
                      path.unconverged += ok ? 0 : 1;
                      for (int k = 0; k < p; ++k)
                          path.coefs[static_cast<std::size_t>(k) * nb + i] = w[k];
                  }
              });
    return out;
}

}  // namespace quelm
