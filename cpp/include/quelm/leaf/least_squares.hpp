// Ordinary least squares with an intercept, solved the way numpy's `lstsq`
// solves it: through the singular value decomposition, with small singular
// values cut off, giving the minimum-norm solution on rank deficiency.
#pragma once

#include <Eigen/Core>

#include <cmath>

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
/// Feature columns in other units: a column whose largest magnitude lies
/// outside [2^-20, 2^20] is solved multiplied by the power of two that brings
/// that magnitude into [1, 2), and its slope is multiplied back by the same
/// power (`column_gain_exponent`). The cut-off above, relative to the largest
/// singular value, would otherwise read the columns against each other and
/// against the intercept column in whatever units they come: a column in
/// large units would drop the intercept's direction, one in small units its
/// own. Columns within that range are solved as they stand, so for them the
/// rank follows numpy's exactly.
///
/// NaN policy: no missing values are accepted; a non-finite entry in X or y, a
/// row-count mismatch or an empty X throws std::invalid_argument.
/// Deterministic: single-threaded, fixed summation order.
LstsqResult lstsq_intercept(const Eigen::Ref<const Eigen::MatrixXd>& X,
                            const Eigen::Ref<const Eigen::VectorXd>& y);

/// Exponent e of the gain 2^e by which a least-squares fit with intercept
/// multiplies a feature column, from the column's largest magnitude `x_max`:
/// 0 when 2^-20 <= x_max <= 2^20 (or x_max is 0, below 2^-512 or not a
/// number), else the e that brings x_max into [1, 2). Powers of two change no
/// digit, so the fit in the new units is the fit in the old ones with that
/// column's slope scaled; the bounds keep the data's own units wherever they
/// sit within twenty binary orders of the intercept's 1, or so far below that
/// a slope scaled back might not be finite.
inline int column_gain_exponent(double x_max) {
    constexpr int kUnitsWindow = 20;
    constexpr int kSmallestUnits = -512;
    if (!(x_max >= std::ldexp(1.0, kSmallestUnits))) return 0;
    if (x_max >= std::ldexp(1.0, -kUnitsWindow) && x_max <= std::ldexp(1.0, kUnitsWindow)) return 0;
    return -std::ilogb(x_max);
}

}  // namespace quelm
