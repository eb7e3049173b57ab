#include "quelm/relaxed_lasso/fold_centring.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "quelm/common/parallel.hpp"

namespace quelm {

namespace {

constexpr std::size_t kPairwiseBlock = 128;
// Rows gathered per block: a block of a row-major fold stays in the first
// cache level while its columns are read one after the other.
constexpr std::size_t kRowBlock = 64;
// Folds are shared among threads from this many gathered values on.
constexpr double kThreadedValues = 1 << 18;

/// NumPy's pairwise sum of n contiguous doubles, as its add reduction runs it
/// along a contiguous axis: blocks of up to 128 values with eight running
/// sums, longer runs halved at a multiple of eight. The reduction adds the
/// result to 0.0.
double pairwise(const double* a, std::size_t n) {
    if (n < 8) {
        double res = 0.0;
        for (std::size_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    if (n <= kPairwiseBlock) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = a[j];
        std::size_t i = 8;
        for (; i < n - n % 8; i += 8)
            for (int j = 0; j < 8; ++j) r[j] += a[i + j];
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise(a, n2) + pairwise(a + n2, n - n2);
}

void check_positions(const std::int64_t* rows, std::size_t count, std::int64_t n) {
    for (std::size_t i = 0; i < count; ++i) {
        if (rows[i] < -n || rows[i] >= n)
            throw std::out_of_range("index " + std::to_string(rows[i]) +
                                    " is out of bounds for axis 0 with size " + std::to_string(n));
    }
}

/// Copies the listed rows of X into `out`, less `shift` per column when
/// given: row i, column j goes to out[i * row_step + j * col_step]. `sums`,
/// when given, takes each column's copied values added in row order.
void gather_rows(const MatrixView& X, const std::int64_t* rows, std::size_t count,
                 const double* shift, double* sums, double* out, std::size_t row_step,
                 std::size_t col_step) {
    const std::int64_t n = X.rows();
    const std::size_t p = static_cast<std::size_t>(X.cols());
    std::int64_t at[kRowBlock];
    for (std::size_t i0 = 0; i0 < count; i0 += kRowBlock) {
        const std::size_t len = std::min(kRowBlock, count - i0);
        for (std::size_t i = 0; i < len; ++i)
            at[i] = rows[i0 + i] < 0 ? rows[i0 + i] + n : rows[i0 + i];
        for (std::size_t j = 0; j < p; ++j) {
            const Eigen::Index col = static_cast<Eigen::Index>(j);
            double* block = out + i0 * row_step + j * col_step;
            if (sums) {
                double s = sums[j];
                for (std::size_t i = 0; i < len; ++i) {
                    const double v = X(at[i], col);
                    block[i * row_step] = v;
                    s += v;
                }
                sums[j] = s;
            } else if (shift) {
                const double m = shift[j];
                for (std::size_t i = 0; i < len; ++i) block[i * row_step] = X(at[i], col) - m;
            } else {
                for (std::size_t i = 0; i < len; ++i) block[i * row_step] = X(at[i], col);
            }
        }
    }
}

void centre_fold(const MatrixView& X, const Eigen::Ref<const Eigen::VectorXd>& y,
                 const FoldSplit& s, const CentredFold& o, std::vector<double>& means) {
    const double y_mean = centre_training_rows(X, y, s, o.X_train, o.y_train, means);
    centre_test_rows(X, y, s, means, y_mean, o.X_test, static_cast<std::size_t>(X.cols()), 1,
                     o.y_test);
}

}  // namespace

double centre_training_rows(const MatrixView& X, const Eigen::Ref<const Eigen::VectorXd>& y,
                            const FoldSplit& s, double* X_train, double* y_train,
                            std::vector<double>& means) {
    const std::int64_t n = X.rows();
    const std::size_t p = static_cast<std::size_t>(X.cols());
    const std::size_t m = s.n_train;
    const double count = static_cast<double>(m);
    // A one-column fold is contiguous along its rows, so NumPy sums it pairwise.
    means.assign(p, 0.0);
    gather_rows(X, s.train, m, nullptr, p == 1 ? nullptr : means.data(), X_train, 1, m);
    if (p == 1) means[0] = 0.0 + pairwise(X_train, m);
    for (double& v : means) v /= count;
    for (std::size_t j = 0; j < p; ++j) {
        double* column = X_train + j * m;
        const double mean = means[j];
        for (std::size_t i = 0; i < m; ++i) column[i] -= mean;
    }
    for (std::size_t i = 0; i < m; ++i)
        y_train[i] = y(s.train[i] < 0 ? s.train[i] + n : s.train[i]);
    const double y_mean = (0.0 + pairwise(y_train, m)) / count;
    for (std::size_t i = 0; i < m; ++i) y_train[i] -= y_mean;
    return y_mean;
}

void centre_test_rows(const MatrixView& X, const Eigen::Ref<const Eigen::VectorXd>& y,
                      const FoldSplit& s, const std::vector<double>& means, double y_mean,
                      double* X_test, std::size_t row_step, std::size_t col_step, double* y_test) {
    const std::int64_t n = X.rows();
    gather_rows(X, s.test, s.n_test, means.data(), nullptr, X_test, row_step, col_step);
    for (std::size_t i = 0; i < s.n_test; ++i)
        y_test[i] = y(s.test[i] < 0 ? s.test[i] + n : s.test[i]) - y_mean;
}

void check_fold_positions(const std::vector<FoldSplit>& splits, std::int64_t n) {
    for (const FoldSplit& s : splits) {
        if (s.n_train == 0)
            throw std::invalid_argument("centre_folds: a fold has no training rows");
        check_positions(s.train, s.n_train, n);
        check_positions(s.test, s.n_test, n);
    }
}

void centre_folds(const MatrixView& X, const Eigen::Ref<const Eigen::VectorXd>& y,
                  const std::vector<FoldSplit>& splits, const std::vector<CentredFold>& out,
                  int threads) {
    if (out.size() != splits.size())
        throw std::invalid_argument("centre_folds: one output per fold expected");
    if (y.size() != X.rows()) throw std::invalid_argument("centre_folds: X and y differ in rows");
    check_fold_positions(splits, X.rows());
    double values = 0.0;
    for (const FoldSplit& s : splits)
        values += static_cast<double>(s.n_train + s.n_test) * static_cast<double>(X.cols() + 1);
    const std::int64_t folds = static_cast<std::int64_t>(splits.size());
    const int used = values < kThreadedValues
                         ? 1
                         : static_cast<int>(std::min<std::int64_t>(std::max(threads, 1), folds));
    std::vector<std::vector<double>> means(static_cast<std::size_t>(used));
    run_tasks(0, folds, used - 1, [&](std::int64_t f, int worker) {
        centre_fold(X, y, splits[static_cast<std::size_t>(f)], out[static_cast<std::size_t>(f)],
                    means[static_cast<std::size_t>(worker)]);
    });
}

}  // namespace quelm
