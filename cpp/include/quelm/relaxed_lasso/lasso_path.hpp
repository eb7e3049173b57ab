#pragma once

#include <Eigen/Dense>

#include <functional>
#include <vector>

namespace quelm {

/// Sweep limit and tolerance of the lasso fits the relaxed path makes, as
/// scikit-learn's Lasso sets them by default.
constexpr int kLassoMaxIter = 1000;
constexpr double kLassoTol = 1e-4;

/// Coefficients of a lasso path, one column per penalty.
struct LassoPath {
    Eigen::MatrixXd coefs;        ///< features x penalties
    Eigen::VectorXd dual_gaps;    ///< per penalty, the duality gap divided by the number of rows
    std::vector<int> n_iter;      ///< per penalty, coordinate-descent sweeps
    std::vector<bool> converged;  ///< per penalty, false when the sweep limit stopped it
};

/// The lasso problem  min_w ||y - X w||^2 / (2 n) + alpha ||w||_1  (no intercept),
/// held either as the rows (residual variant, X column-major n x p) or as the
/// Gram matrix Q = X'X with q = X'y (Gram variant).
///
/// `path` runs cyclic coordinate descent over a sequence of penalties with
/// warm starts, exactly in the manner of scikit-learn's `lasso_path`
/// (`enet_coordinate_descent` / `enet_coordinate_descent_gram` with gap-safe
/// screening): the tolerance is scaled by y'y, a sweep whose largest update
/// is small relative to the largest coefficient triggers the duality-gap test,
/// and at most `max_iter` sweeps run per penalty (invalid_argument unless
/// `max_iter` is at least 1).  NaN in the data propagates.
class LassoDesign {
public:
    /// Residual variant on a copy of X (n x p) and y (n).
    static LassoDesign rows(const Eigen::Ref<const Eigen::MatrixXd>& X,
                            const Eigen::Ref<const Eigen::VectorXd>& y);
    /// Gram variant: Q (p x p), q (p) and y (only y'y is used).
    static LassoDesign gram(Eigen::MatrixXd Q, Eigen::VectorXd q, double yy, int n_samples);
    /// Gram variant computed from the rows: Q = X'X, q = X'y, except that a
    /// non-null `given_Q` or `given_q` is used in place of the computed one.
    static LassoDesign gram_of(const Eigen::Ref<const Eigen::MatrixXd>& X,
                               const Eigen::Ref<const Eigen::VectorXd>& y,
                               const Eigen::MatrixXd* given_Q = nullptr,
                               const Eigen::VectorXd* given_q = nullptr);

    /// The same problem with the columns flagged in `drop` set to zero.  In the
    /// Gram variant their rows and columns of Q are zeroed; their entries of q
    /// are zeroed too unless `keep_q` (q then stays as the caller gave it).
    LassoDesign masked(const std::vector<char>& drop, bool keep_q) const;

    /// Path over `alphas` (in the given order) from the start `w0` (p values).
    LassoPath path(const double* alphas, int n_alphas, const Eigen::VectorXd& w0, bool positive,
                   int max_iter, double tol) const;

    int n_features() const { return n_features_; }
    /// Residual variant: X and y.
    const Eigen::MatrixXd& rows_matrix() const { return X_; }
    const Eigen::VectorXd& rows_target() const { return y_; }
    /// Gram variant: Q, X'y and y'y.
    const Eigen::MatrixXd& gram_matrix() const { return Q_; }
    const Eigen::VectorXd& gram_target() const { return q_; }
    double yy() const { return yy_; }
    /// Squared norm of column k: x_k'x_k (the Gram variant reads Q's diagonal).
    double column_norm2(int k) const { return use_gram_ ? Q_(k, k) : X_.col(k).squaredNorm(); }
    int n_samples() const { return n_samples_; }
    bool uses_gram() const { return use_gram_; }

private:
    bool use_gram_ = false;
    int n_samples_ = 0;
    int n_features_ = 0;
    Eigen::MatrixXd X_;  // residual variant
    Eigen::VectorXd y_;  // residual variant
    Eigen::MatrixXd Q_;  // Gram variant
    Eigen::VectorXd q_;  // Gram variant
    double yy_ = 0.0;    // y'y
};

/// One path to fit: `LassoDesign::path` of `design`
/// over `alphas[0 .. n_alphas)` from `w0`, its result left in `path`. `tag` is
/// the caller's, to tell jobs apart.
struct PathJob {
    LassoDesign design;
    const double* alphas = nullptr;
    int n_alphas = 0;
    Eigen::VectorXd w0;
    bool positive = false;
    int max_iter = kLassoMaxIter;
    double tol = kLassoTol;
    LassoPath path;
    int tag = 0;
};

/// Fits paths of either variant on the calling thread, several at a time.
/// Each coordinate update waits on the one before it in its own fit (a dot
/// product summed in order or the update of X'Xw, then a division), so a
/// single fit leaves the processor idle most of the time; the fits held at
/// once advance in turns, one coordinate each, and the processor overlaps
/// their independent updates. Every fit does exactly
/// the arithmetic it does alone, in the same order, so its result is the
/// same to the bit.
///
/// `next(job)` fills a free job and returns true, or returns false when it
/// has none to give now; it is asked whenever a fit finishes, and once per
/// free place at the start. `done(job)` receives each finished job (and may
/// make more available to `next`). Returns when no fit is left running and
/// `next` gave nothing.
void run_paths(const std::function<bool(PathJob&)>& next,
               const std::function<void(PathJob&)>& done);

}  // namespace quelm
