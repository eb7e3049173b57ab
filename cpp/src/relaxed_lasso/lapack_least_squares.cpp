/*
 * Solves a batch of dense least-squares problems through a LAPACK dgelsd routine supplied at run
 * time as a function pointer. The pointer must be installed before the first batch. A batch is
 * checked in full, then its problems are shared among threads, each writing only its own result
 * slot. Numerical failure is reported per problem through info, while bad input throws.
 */
#include "quelm/relaxed_lasso/lapack_least_squares.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "quelm/common/large_buffer.hpp"
#include "quelm/common/parallel.hpp"

namespace quelm {

namespace {

std::atomic<DgelsdFn> g_gelsd{nullptr};

LeastSquaresSolution solve(DgelsdFn gelsd, const LeastSquaresProblem& pr) {
    int m = pr.m, n = pr.n, nrhs = 1, lda = pr.m, ldb = std::max(pr.m, pr.n);
    double rcond = std::max(m, n) * std::numeric_limits<double>::epsilon();
    // gelsd overwrites its matrix: it works on a column-major copy, unless
    // the caller hands over a matrix of its own to be overwritten.
    large_vector<double> a;
    // The matrix in overwrite must already be filled, column by column; pr.A is not read here.
    if (pr.overwrite) {
    } else if (pr.column_major) {
        a.assign(pr.A, pr.A + static_cast<std::size_t>(m) * n);
    } else {
        a.resize(static_cast<std::size_t>(m) * n);
        // Transposes row-major input: with m = 3 and n = 2, entry (2, 0) moves from index 4 to
        // index 2.
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j)
                a[static_cast<std::size_t>(j) * m + i] = pr.A[static_cast<std::size_t>(i) * n + j];
    }
    // On entry b is the right-hand side, on exit the solution; m entries suffice for ldb because
    // callers ensure m >= n.
    large_vector<double> b(pr.b, pr.b + m);
    std::vector<double> s(static_cast<std::size_t>(std::min(m, n)));
    int rank = 0, info = 0;
    // Workspace query, as SciPy makes it before every call.
    double work_size = 0.0;
    int iwork_size = 0, query = -1;
    double* matrix = pr.overwrite ? pr.overwrite : a.data();
    gelsd(&m, &n, &nrhs, matrix, &lda, b.data(), &ldb, s.data(), &rcond, &rank, &work_size, &query,
          &iwork_size, &info);
    LeastSquaresSolution out;
    if (info != 0) {
        // A failed query leaves x empty.
        out.info = info;
        return out;
    }
    int lwork = static_cast<int>(work_size);
    large_vector<double> work(static_cast<std::size_t>(std::max(lwork, 1)));
    std::vector<int> iwork(static_cast<std::size_t>(std::max(iwork_size, 1)));
    gelsd(&m, &n, &nrhs, matrix, &lda, b.data(), &ldb, s.data(), &rcond, &rank, work.data(), &lwork,
          iwork.data(), &info);
    out.info = info;
    // x is filled even when info is nonzero, so check info first.
    out.x.assign(b.begin(), b.begin() + n);
    return out;
}

}  // namespace

void set_lapack_gelsd(DgelsdFn gelsd) {
    DgelsdFn none = nullptr;
    // Only the first non-null pointer is kept; later calls change nothing.
    g_gelsd.compare_exchange_strong(none, gelsd);
}

std::vector<LeastSquaresSolution> lapack_least_squares(
    const std::vector<LeastSquaresProblem>& problems, int n_threads) {
    const DgelsdFn gelsd = g_gelsd.load();
    if (!gelsd) throw std::logic_error("lapack_least_squares: no dgelsd installed");
    for (const LeastSquaresProblem& pr : problems) {
        if (pr.n < 1 || pr.m < pr.n || !pr.A || !pr.b)
            throw std::invalid_argument("lapack_least_squares: each problem needs m >= n >= 1");
    }
    std::vector<LeastSquaresSolution> out(problems.size());
    const int count = static_cast<int>(problems.size());
    const int threads = std::min(count, n_threads > 0 ? n_threads : hardware_threads());
    // The calling thread counts as one: 3 problems with n_threads = 8 give 3 threads, hence 2
    // helpers.
    run_tasks(0, count, std::max(threads, 1) - 1, [&](std::int64_t k, int) {
        out[static_cast<std::size_t>(k)] = solve(gelsd, problems[static_cast<std::size_t>(k)]);
    });
    return out;
}

}  // namespace quelm
