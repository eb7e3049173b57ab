#include "quelm/common/columns.hpp"

#include "quelm/common/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quelm {

std::vector<std::int64_t> non_constant_cols(const MatrixView& X) {
    const Eigen::Index n = X.rows();
    const Eigen::Index p = X.cols();
    if (n == 0) throw std::invalid_argument("non_constant_cols: the matrix has no rows");

    std::vector<std::int64_t> result;
    if (n == 1) {
        for (Eigen::Index j = 0; j < p; ++j) result.push_back(j);
        return result;
    }
    // Columns not yet seen to vary; a row scan keeps the access order of a
    // C-ordered matrix while still dropping a column at its first difference.
    std::vector<Eigen::Index> still_constant;
    for (Eigen::Index j = 0; j < p; ++j) still_constant.push_back(j);
    std::vector<bool> varies(static_cast<std::size_t>(p), false);
    for (Eigen::Index i = 1; i < n && !still_constant.empty(); ++i) {
        std::size_t kept = 0;
        for (Eigen::Index j : still_constant) {
            if (X(i, j) != X(0, j)) {
                varies[static_cast<std::size_t>(j)] = true;
            } else {
                still_constant[kept++] = j;
            }
        }
        still_constant.resize(kept);
    }
    for (Eigen::Index j = 0; j < p; ++j) {
        if (varies[static_cast<std::size_t>(j)]) result.push_back(j);
    }
    return result;
}

RowMatrix fill_nas(const MatrixView& X, const Eigen::Ref<const Eigen::VectorXd>& fill_values,
                   const std::vector<std::int64_t>& catvar, int threads) {
    RowMatrix filled(X.rows(), X.cols());
    fill_nas_into(X, fill_values, catvar, threads, filled);
    return filled;
}

void fill_nas_into(const MatrixView& X, const Eigen::Ref<const Eigen::VectorXd>& fill_values,
                   const std::vector<std::int64_t>& catvar, int threads,
                   Eigen::Ref<RowMatrix> filled) {
    const Eigen::Index n = X.rows();
    const Eigen::Index p = X.cols();
    if (filled.rows() != n || filled.cols() != p)
        throw std::invalid_argument("fill_nas: the output's shape differs from the input's");
    if (p - static_cast<Eigen::Index>(catvar.size()) <= 0) {
        filled = X;
        return;
    }

    std::vector<bool> categorical(static_cast<std::size_t>(p), false);
    for (std::int64_t c : catvar) {
        const std::int64_t pos = c < 0 ? c + p : c;
        if (pos < 0 || pos >= p) {
            throw std::out_of_range("categorical position " + std::to_string(c) +
                                    " is out of bounds for " + std::to_string(p) + " columns");
        }
        categorical[static_cast<std::size_t>(pos)] = true;
    }
    // Non-categorical columns in ascending order; the k-th takes fill_values[k].
    std::vector<Eigen::Index> columns;
    for (Eigen::Index j = 0; j < p; ++j) {
        if (!categorical[static_cast<std::size_t>(j)]) columns.push_back(j);
    }
    // Rows [r0, r1) copied, then filled row by row in the storage order of the copy.
    auto fill_rows = [&](Eigen::Index r0, Eigen::Index r1) {
        filled.middleRows(r0, r1 - r0) = X.middleRows(r0, r1 - r0);
        for (Eigen::Index i = r0; i < r1; ++i) {
            for (std::size_t k = 0; k < columns.size(); ++k) {
                double& value = filled(i, columns[k]);
                if (!std::isnan(value)) continue;
                if (static_cast<Eigen::Index>(k) >= fill_values.size()) {
                    throw std::out_of_range("no fill value for column " +
                                            std::to_string(columns[k]));
                }
                value = fill_values(static_cast<Eigen::Index>(k));
            }
        }
    };
    // Blocks of rows go to threads only when no block can fail, so a missing
    // fill value is always reported at its first row.
    constexpr Eigen::Index kBlockRows = 8192;
    const bool can_fail = fill_values.size() < static_cast<Eigen::Index>(columns.size());
    if (threads <= 1 || can_fail || n * p < (Eigen::Index(1) << 20)) {
        fill_rows(0, n);
        return;
    }
    const Eigen::Index blocks = (n + kBlockRows - 1) / kBlockRows;
    run_tasks(0, blocks, threads - 1, [&](std::int64_t b, int) {
        const Eigen::Index r0 = b * kBlockRows;
        fill_rows(r0, std::min(n, r0 + kBlockRows));
    });
}

}  // namespace quelm
