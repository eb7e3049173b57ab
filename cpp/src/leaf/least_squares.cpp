#include "quelm/leaf/least_squares.hpp"

#include <Eigen/SVD>

#include <algorithm>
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
    Eigen::MatrixXd A(n, k);
    A.col(0).setOnes();
    A.rightCols(p) = X;

    // Jacobi SVD (QR-preconditioned for tall matrices) is accurate to the
    // relative precision of the small singular values, which the rank cut-off reads.
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd& s = svd.singularValues();  // descending
    const double s_max = s.size() > 0 ? s(0) : 0.0;
    const double cutoff = std::numeric_limits<double>::epsilon() *
                          static_cast<double>(std::max(n, k)) * s_max;

    int rank = 0;
    for (Eigen::Index i = 0; i < s.size(); ++i) {
        if (s(i) > cutoff) ++rank; else break;
    }

    LstsqResult out;
    out.beta = Eigen::VectorXd::Zero(k);
    const Eigen::MatrixXd& U = svd.matrixU();
    const Eigen::MatrixXd& V = svd.matrixV();
    for (int i = 0; i < rank; ++i) {
        const double coef = U.col(i).dot(y) / s(i);
        out.beta.noalias() += coef * V.col(i);
    }

    double sse = 0.0;
    for (Eigen::Index r = 0; r < n; ++r) {
        const double e = y(r) - A.row(r).dot(out.beta);
        sse += e * e;
    }
    out.sse = sse;
    out.rank = rank;
    return out;
}

}  // namespace quelm
