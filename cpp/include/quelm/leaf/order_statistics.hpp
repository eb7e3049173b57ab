// Order statistics of the columns of a node's matrix, for the robust scaler.
#pragma once

#include "quelm/common/columns.hpp"

#include <cstdint>
#include <vector>

namespace quelm {

/// For every column j of X (n x p) and every rank r in `ranks`, the value of
/// rank r (0-based) among the n entries of column j, i.e. sorted(X(:, j))[r].
///
/// Writes out (ranks.size() x p, row-major): out(k, j) is the value of rank
/// ranks[k] in column j. Values of equal rank are unique bit for bit as long
/// as no entry is NaN, infinite or -0.0 (-0.0 ties with 0.0 and either could
/// come out), so when X holds such an entry the function returns false and
/// leaves `out` unspecified; it returns true otherwise.
/// `ranks` must be strictly ascending and within [0, n); n must be >= 1 and
/// out must be ranks.size() x p, else std::invalid_argument.
/// X is first copied column by column in row tiles, then each column is
/// reordered by selections; both steps are spread over n_threads threads
/// (<= 0: chosen from the size). A column is handled by one thread and an
/// order statistic is a single value, so the result does not depend on it.
bool column_order_statistics(const MatrixView& X, const std::vector<std::int64_t>& ranks,
                             Eigen::Ref<RowMatrix> out, int n_threads = 0);

}  // namespace quelm
