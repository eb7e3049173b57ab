#include "quelm/leaf/least_squares.hpp"

#include "quelm/common/large_buffer.hpp"

#include <Eigen/QR>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quelm {

LstsqResult lstsq_intercept(const Eigen::Ref<const Eigen::MatrixXd>& X,
                            const Eigen::Ref<const Eigen::VectorXd>& y) {
    const Eigen::Index n = X.rows();
    const Eigen::Index p = X.cols();
    if (n < 1) throw std::invalid_argument("lstsq_intercept: X has no rows");
    if (y.size() != n)
        throw std::invalid_argument("lstsq_intercept: X and y have different numbers of rows");
    if (!X.allFinite() || !y.allFinite())
        throw std::invalid_argument("lstsq_intercept: X and y must hold finite values only");

    const Eigen::Index k = p + 1;
    // The n x k copies live in buffers given back to the system once freed: a
    // node's design can be tens of megabytes.
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(k);
    large_vector<double> design(cells);
    Eigen::Map<Eigen::MatrixXd> A(design.data(), n, k);
    A.col(0).setOnes();
    A.rightCols(p) = X;
    // Columns in units far from the intercept's are solved times a power of
    // two that brings them near 1 (their slopes scaled back below). The
    // design's entries then stay below 2^20 in magnitude, so its factors are
    // finite for any finite input.
    Eigen::VectorXi gains(p);
    bool any_gain = false;
    for (Eigen::Index j = 0; j < p; ++j) {
        gains(j) = column_gain_exponent(X.col(j).cwiseAbs().maxCoeff());
        if (gains(j) != 0) {
            A.col(j + 1) *= std::ldexp(1.0, gains(j));
            any_gain = true;
        }
    }
    const Eigen::Ref<const Eigen::MatrixXd> D(A);  // the design as solved

    // Singular values and right singular vectors of A, and the left singular
    // vectors already applied to y (U^T y). A tall A is reduced to its k x k
    // triangular factor first (A = Q R, so A and R share singular values and
    // U^T y = U_R^T (Q^T y)); a wide A is decomposed directly. Jacobi SVD is
    // accurate to the relative precision of the small singular values, which
    // the rank cut-off reads.
    Eigen::VectorXd s;
    Eigen::MatrixXd V;
    Eigen::VectorXd uty;
    if (n >= k) {
        // The QR factorisation runs on the columns equilibrated by powers of
        // two (largest magnitude of each near 1), so that its sums of squares
        // neither overflow nor underflow; scaling a column by a power of two
        // leaves Q unchanged and scales the column of R exactly, which is
        // undone before the SVD.
        Eigen::VectorXd col_scale(k);
        for (Eigen::Index j = 0; j < k; ++j) {
            const double c_max = D.col(j).cwiseAbs().maxCoeff();
            col_scale(j) = c_max > 0.0 ? std::ldexp(1.0, std::min(-std::ilogb(c_max), 1000)) : 1.0;
        }
        large_vector<double> factor(cells);
        Eigen::Map<Eigen::MatrixXd> scaled(factor.data(), n, k);
        scaled = D * col_scale.asDiagonal();
        Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXd>> qr(scaled);
        const Eigen::VectorXd qty = qr.householderQ().transpose() * y;
        Eigen::MatrixXd R = qr.matrixQR().topRows(k).triangularView<Eigen::Upper>();
        R = R * col_scale.cwiseInverse().asDiagonal();
        Eigen::JacobiSVD<Eigen::MatrixXd> svd(R, Eigen::ComputeFullU | Eigen::ComputeFullV);
        s = svd.singularValues();
        V = svd.matrixV();
        uty = svd.matrixU().transpose() * qty.head(k);
    } else {
        Eigen::JacobiSVD<Eigen::MatrixXd> svd(D, Eigen::ComputeThinU | Eigen::ComputeThinV);
        s = svd.singularValues();
        V = svd.matrixV();
        uty = svd.matrixU().transpose() * y;
    }
    const double s_max = s.size() > 0 ? s(0) : 0.0;  // singular values are descending
    const double cutoff =
        std::numeric_limits<double>::epsilon() * static_cast<double>(std::max(n, k)) * s_max;

    int rank = 0;
    for (Eigen::Index i = 0; i < s.size(); ++i) {
        if (s(i) > cutoff)
            ++rank;
        else
            break;
    }

    LstsqResult out;
    out.beta = Eigen::VectorXd::Zero(k);
    for (int i = 0; i < rank; ++i) out.beta.noalias() += (uty(i) / s(i)) * V.col(i);

    double sse = 0.0;
    for (Eigen::Index r = 0; r < n; ++r) {
        const double e = y(r) - A.row(r).dot(out.beta);
        sse += e * e;
    }
    out.sse = sse;
    out.rank = rank;
    // Slopes fitted on the columns times their gains, back on the columns.
    if (any_gain)
        for (Eigen::Index j = 0; j < p; ++j) out.beta(j + 1) *= std::ldexp(1.0, gains(j));
    return out;
}

}  // namespace quelm
