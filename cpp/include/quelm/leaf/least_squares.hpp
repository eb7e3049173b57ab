// Ordinary least squares with an intercept, solved the way numpy's `lstsq`
// solves it: through the singular value decomposition, with small singular
// values cut off, giving the minimum-norm solution on rank deficiency.
#pragma once

#include <Eigen/Core>

namespace quelm {

/// Result of `lstsq_intercept`.
/// - `beta`: p + 1 coefficients, the intercept first, then one slope per column of X.
/// - `sse`:  sum over rows of (y_i - [1, x_i] . beta)^2, recomputed from the residuals
///           in row order (for a full-rank tall system this is the solver's residual
///           sum up to rounding; for a rank-deficient or square/wide system it is the
///           only residual sum there is).
/// - `rank`: effective rank of the design [1, X] under the cut-off below.
struct LstsqResult {
    Eigen::VectorXd beta;
    double sse;
    int rank;
};

/// Least squares with intercept: [1, X] beta ~ y; minimum-norm solution with
/// numpy lstsq's default cut-off (singular values below eps*max(rows, cols)*s_max dropped).
///
/// Shapes: X is n x p (p may be 0: the model is then the mean of y), y has n values,
/// n >= 1. With A = [1, X] (n x (p+1)) and its thin SVD A = U S V^T, singular values
/// s_i <= eps * max(n, p+1) * s_max count as zero (LAPACK gelsd's rule, which numpy's
/// `lstsq(rcond=None)` uses), and beta = sum over kept i of V_i (U_i^T y) / s_i.
/// A tall A (n >= p+1) is first reduced to the triangular factor of its QR
/// decomposition, whose SVD gives the same S and V; cost O(n p^2).
///
/// NaN policy: no missing values are accepted; a non-finite entry in X or y, a
/// row-count mismatch or an empty X throws std::invalid_argument.
/// Deterministic: single-threaded, fixed summation order.
LstsqResult lstsq_intercept(const Eigen::Ref<const Eigen::MatrixXd>& X,
                            const Eigen::Ref<const Eigen::VectorXd>& y);

}  // namespace quelm
