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
    const int gain_exp = p > 0 ? feature_gain_exponent(X.cwiseAbs().maxCoeff()) : 0;
    if (gain_exp != 0) A.rightCols(p) *= std::ldexp(1.0, gain_exp);

    // A design whose largest entry is beyond 2^512 is solved as g A with g a
    // power of two that brings it near 1 (beta then scales back by g): the
    // factors of A stay finite for any finite input. Singular values all scale
    // by g, so the rank cut-off, relative to the largest, decides as before.
    const double a_max = A.cwiseAbs().maxCoeff();
    const int g_exp = a_max > std::ldexp(1.0, 512) ? -std::ilogb(a_max) : 0;
    Eigen::MatrixXd A_scaled;
    if (g_exp != 0) A_scaled = A * std::ldexp(1.0, g_exp);
    const Eigen::Ref<const Eigen::MatrixXd> D = g_exp != 0
                                                    ? Eigen::Ref<const Eigen::MatrixXd>(A_scaled)
                                                    : Eigen::Ref<const Eigen::MatrixXd>(A);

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
    if (g_exp != 0) out.beta *= std::ldexp(1.0, g_exp);

    double sse = 0.0;
    for (Eigen::Index r = 0; r < n; ++r) {
        const double e = y(r) - A.row(r).dot(out.beta);
        sse += e * e;
    }
    out.sse = sse;
    out.rank = rank;
    // Slopes fitted on the columns times 2^gain_exp, back on the columns.
    if (gain_exp != 0) out.beta.tail(p) *= std::ldexp(1.0, gain_exp);
    return out;
}

}  // namespace quelm
