#include "quelm/leaf/order_statistics.hpp"

#include "quelm/common/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace quelm {

namespace {

// Rows per tile of the column-major copy: a tile of a row-major matrix stays
// in cache while it is read column by column.
constexpr Eigen::Index kTileRows = 64;

int statistics_threads(Eigen::Index n, Eigen::Index p, int requested) {
    if (requested > 0) return requested;
    // Below a few hundred thousand entries, starting threads costs more than
    // the selections save.
    if (static_cast<double>(n) * static_cast<double>(p) < 2e5) return 1;
    return hardware_threads();
}

}  // namespace

bool column_order_statistics(const MatrixView& X, const std::vector<std::int64_t>& ranks,
                             Eigen::Ref<RowMatrix> out, int n_threads) {
    const Eigen::Index n = X.rows();
    const Eigen::Index p = X.cols();
    const Eigen::Index k = static_cast<Eigen::Index>(ranks.size());
    if (n < 1) throw std::invalid_argument("column_order_statistics: X has no rows");
    if (out.rows() != k || out.cols() != p)
        throw std::invalid_argument("column_order_statistics: out must be len(ranks) x p");
    for (Eigen::Index i = 0; i < k; ++i) {
        const std::int64_t r = ranks[static_cast<std::size_t>(i)];
        if (r < 0 || r >= n || (i > 0 && r <= ranks[static_cast<std::size_t>(i - 1)]))
            throw std::invalid_argument(
                "column_order_statistics: ranks must be ascending within [0, n)");
    }
    const int threads = statistics_threads(n, p, n_threads);

    // Column-major copy, checked on the way: the selections reorder it in place.
    // left uninitialised: every entry is written before it is read
    std::unique_ptr<double[]> cols(new double[static_cast<std::size_t>(n * p)]);
    std::atomic<bool> unsupported{false};
    run_tasks(0, (n + kTileRows - 1) / kTileRows, threads - 1, [&](Eigen::Index tile, int) {
        if (unsupported.load(std::memory_order_relaxed)) return;
        const Eigen::Index i0 = tile * kTileRows;
        const Eigen::Index i1 = std::min(n, i0 + kTileRows);
        // Checked on the bits, without branches: an all-ones exponent is NaN
        // or infinity; the sign bit alone is -0.0.
        constexpr std::uint64_t kExponent = 0x7ff0000000000000ULL;
        constexpr std::uint64_t kNegativeZero = 0x8000000000000000ULL;
        bool bad = false;
        for (Eigen::Index j = 0; j < p; ++j) {
            double* col = cols.get() + j * n;
            for (Eigen::Index i = i0; i < i1; ++i) {
                const double v = X(i, j);
                std::uint64_t bits;
                std::memcpy(&bits, &v, sizeof bits);
                bad |= ((bits & kExponent) == kExponent) | (bits == kNegativeZero);
                col[i] = v;
            }
        }
        if (bad) unsupported.store(true, std::memory_order_relaxed);
    });
    if (unsupported.load()) return false;

    run_tasks(0, p, threads - 1, [&](Eigen::Index j, int) {
        // Successive selections: each rank is placed within the part left of
        // it unsorted by the previous one. The smallest or the largest of that
        // part (a rank right after the previous one, or the last rank) takes
        // one scan instead of a selection.
        double* const begin = cols.get() + j * n;
        double* const last = begin + n;
        double* first = begin;
        for (Eigen::Index r = 0; r < k; ++r) {
            double* nth = begin + ranks[static_cast<std::size_t>(r)];
            if (nth == first) {
                std::iter_swap(first, std::min_element(first, last));
            } else if (nth == last - 1) {
                std::iter_swap(nth, std::max_element(first, last));
            } else {
                std::nth_element(first, nth, last);
            }
            out(r, j) = *nth;
            first = nth + 1;
        }
    });
    return true;
}

}  // namespace quelm
