#include "quelm/leaf/order_statistics.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quelm {

namespace {

int statistics_threads(Eigen::Index n, Eigen::Index p, int requested) {
    if (requested > 0) return static_cast<int>(std::min<Eigen::Index>(requested, std::max<Eigen::Index>(p, 1)));
    // A selection over one column of 50k rows takes about a third of a
    // millisecond; below a few of those, starting threads costs more than it saves.
    if (static_cast<double>(n) * static_cast<double>(p) < 2e5) return 1;
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min<Eigen::Index>(hw, p));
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
            throw std::invalid_argument("column_order_statistics: ranks must be ascending within [0, n)");
    }

    std::atomic<Eigen::Index> next_col{0};
    std::atomic<bool> unsupported{false};
    std::exception_ptr failure;
    std::mutex failure_mutex;

    auto worker = [&]() {
        try {
            std::vector<double> buf(static_cast<std::size_t>(n));
            for (Eigen::Index j = next_col.fetch_add(1); j < p && !unsupported.load(std::memory_order_relaxed);
                 j = next_col.fetch_add(1)) {
                for (Eigen::Index i = 0; i < n; ++i) {
                    const double v = X(i, j);
                    if (!std::isfinite(v) || (v == 0.0 && std::signbit(v))) {
                        unsupported.store(true, std::memory_order_relaxed);
                        return;
                    }
                    buf[static_cast<std::size_t>(i)] = v;
                }
                // Successive selections: each rank is placed within the part
                // left of it unsorted by the previous one.
                auto first = buf.begin();
                for (Eigen::Index r = 0; r < k; ++r) {
                    auto nth = buf.begin() + ranks[static_cast<std::size_t>(r)];
                    std::nth_element(first, nth, buf.end());
                    out(r, j) = *nth;
                    first = nth + 1;
                }
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(failure_mutex);
            if (!failure) failure = std::current_exception();
            unsupported.store(true);
        }
    };

    const int threads = statistics_threads(n, p, n_threads);
    if (threads <= 1) {
        worker();
    } else {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
        for (auto& th : pool) th.join();
    }
    if (failure) std::rethrow_exception(failure);
    return !unsupported.load();
}

}  // namespace quelm
