#include "quelm/relaxed_lasso/relaxed_path.hpp"

#include "quelm/common/large_buffer.hpp"
#include "quelm/common/parallel.hpp"
#include "quelm/common/wide_kernels.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <stdexcept>

namespace quelm {

namespace {

inline double sign_of(double f) {
    if (f == 0) return 0.0;
    return f > 0 ? 1.0 : -1.0;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// Adds to sums[c] the squares (lo[row] + t[c] * slope[row])^2 over the rows,
/// in row order, for the 8 cells c < 8 (t[c] = 0 past the cells in use).
void line_square_sums8(const double* lo, const double* slope, int n, const double* t,
                       double* sums) {
    constexpr int B = 8;
    for (int row = 0; row < n; ++row) {
        const double r0 = lo[row];
        const double d = slope[row];
        for (int c = 0; c < B; ++c) {
            const double e = r0 + t[c] * d;
            sums[c] += e * e;
        }
    }
}

// Cells scored together: 16 with 256-bit vectors, which keeps four
// independent vector sums in flight per row; 8 otherwise.
constexpr int kWideBlock = 16;
constexpr int kNarrowBlock = 8;

/// Test rows whose path residues are held at once by relaxed_errors: a
/// multiple of the row panel of Eigen's matrix product, so that each block's
/// product computes every row exactly as the product over all rows does
/// (only the last rows of the whole product take the kernel's remainder
/// path, and they end the last block here too).
constexpr Eigen::Index kResidueRows =
    Eigen::internal::gebp_traits<double, double>::mr *
    std::max<Eigen::Index>(1, 4096 / Eigen::internal::gebp_traits<double, double>::mr);

/// Grid index from which segment i is refitted, or nb when its lines hold
/// all the way down.
int first_refit_index(const std::vector<double>& alphas, const Eigen::MatrixXd& path, int i,
                      double alpha_reg_min) {
    const int nb = static_cast<int>(alphas.size());
    const double a0 = alphas[i], a1 = alphas[i + 1];
    const double det = a0 - a1;
    double highest = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < path.rows(); ++k) {
        const double c0 = path(k, i), c1 = path(k, i + 1);
        const double slope = (c0 - c1) / det;
        const double intercept = (a0 * c1 - a1 * c0) / det;
        if (sign_of(c0) * sign_of(intercept) < 0) {
            // zero at the lower end: the crossing is that penalty, not a rounding of it
            const double crossing = c1 == 0 ? a1 : -intercept / slope;
            if (crossing > alpha_reg_min && crossing > highest) highest = crossing;
        }
    }
    if (!(highest > -std::numeric_limits<double>::infinity())) return nb;
    double limit = std::numeric_limits<double>::infinity();
    for (double a : alphas) {
        if (a >= highest && a < limit) limit = a;
    }
    int m = i;
    for (int j = i; j < nb; ++j) {
        if (alphas[j] > limit) ++m;
    }
    return m;
}

/// Threads for the line cells of relaxed_errors: the requested count when
/// positive, else one per 2^20 squared residues (n_test x line cells), at most
/// the hardware's and 8.
int segment_threads(const RelaxedPlan& plan, int n, int requested) {
    if (requested > 0) return requested;
    const int nb = static_cast<int>(plan.alphas.size());
    double cells = 0;
    for (int i = 0; i + 1 < nb; ++i) cells += std::max(0, plan.first_refit[i] - i);
    const double work = cells * n;
    const int by_work = static_cast<int>(std::min(8.0, work / 1048576.0));
    const int hw = hardware_threads();
    return std::max(1, std::min(by_work, hw));
}

/// Runs run_chain(c) for every c < count on n_threads threads in all. With
/// n_threads 0 the calling thread runs the first chain alone, and only when
/// that took long enough for threads to pay off are the others shared with
/// helper threads. Which thread runs a chain never changes its result. An
/// exception from any chain is rethrown after all threads have joined.
template <class RunChain>
void run_chains(int count, int n_threads, RunChain run_chain) {
    if (count <= 0) return;
    const auto started = std::chrono::steady_clock::now();
    run_chain(0);
    if (count == 1) return;
    int helpers = n_threads - 1;
    if (n_threads <= 0) {
        const double first_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // about 0.2 ms of fitting per helper thread; below that a thread costs more than it saves
        const double expected = first_seconds * (count - 1);
        const int hw = hardware_threads();
        helpers = std::min(std::min(hw, 8) - 1, static_cast<int>(expected / 2e-4) - 1);
    }
    run_tasks(1, count, helpers, [&](std::int64_t c, int) { run_chain(static_cast<int>(c)); });
}

}  // namespace

std::vector<double> zero_limits(const LassoDesign& design) {
    constexpr double kZeroLimit = 1e-8;
    const double yy = design.yy();
    std::vector<double> limits(static_cast<std::size_t>(design.n_features()), kZeroLimit);
    for (int k = 0; k < design.n_features(); ++k) {
        const double xx = design.column_norm2(k);
        // yy < xx implies xx > 0; NaN fails the test and keeps the plain limit.
        if (yy < xx) limits[static_cast<std::size_t>(k)] = kZeroLimit * std::sqrt(yy / xx);
    }
    return limits;
}

RelaxedPlan plan_relaxed_chains(const std::vector<double>& alphas, const Eigen::MatrixXd& path,
                                const Eigen::MatrixXd& selection, double alpha_reg_min,
                                const std::vector<double>& zero_limits) {
    const int p = static_cast<int>(zero_limits.size());
    const int nb = static_cast<int>(alphas.size());
    if (nb < 2) throw std::invalid_argument("the relaxed path needs at least two penalties");
    if (path.rows() != p || path.cols() != nb || selection.rows() != p || selection.cols() != nb)
        throw std::invalid_argument("path coefficients do not match the grid and the columns");
    for (int i = 0; i + 1 < nb; ++i) {
        if (alphas[i] == alphas[i + 1]) throw std::invalid_argument("equal consecutive penalties");
    }
    RelaxedPlan plan;
    plan.alphas = alphas;
    plan.path = path;
    plan.first_refit.assign(nb - 1, nb);
    plan.chain_of.assign(nb - 1, -1);
    plan.source.resize(nb - 1);

    const double min_alpha_recompute = alphas[0] * 0.1;
    std::map<std::vector<char>, int> chain_ids;
    std::vector<int> depth;
    for (int i = 0; i + 1 < nb; ++i) {
        const int m = first_refit_index(alphas, path, i, alpha_reg_min);
        if (m >= nb) continue;
        plan.first_refit[i] = m;
        std::vector<char> drop(p, 0);
        const int from = i > 0 ? i - 1 : 0;
        for (int k = 0; k < p; ++k) {
            const double limit = zero_limits[static_cast<std::size_t>(k)];
            bool zero = true;
            for (int c = from; c <= i; ++c) zero = zero && std::fabs(selection(k, c)) <= limit;
            drop[k] = zero;
        }
        int latest = -1;
        for (int j = m; j < nb; ++j) {
            if (latest < 0 || alphas[j] >= min_alpha_recompute || alphas[j] == alpha_reg_min)
                latest = j;
            plan.source[i].push_back(latest);
        }
        auto found = chain_ids.find(drop);
        int id;
        if (found == chain_ids.end()) {
            id = static_cast<int>(plan.masks.size());
            chain_ids.emplace(drop, id);
            plan.masks.push_back(drop);
            depth.push_back(latest);
        } else {
            id = found->second;
            if (latest > depth[id]) depth[id] = latest;
        }
        plan.chain_of[i] = id;
    }
    for (int d : depth) plan.chain_lengths.push_back(d + 1);
    plan.chains.resize(plan.masks.size());
    plan.chain_unconverged.assign(plan.masks.size(), 0);
    return plan;
}

void run_relaxed_chain(const LassoDesign& design, RelaxedPlan& plan, int c,
                       const Eigen::VectorXd& w0, bool positive, bool keep_q, int max_iter,
                       double tol) {
    const LassoDesign masked = design.masked(plan.masks[c], keep_q);
    keep_relaxed_chain(
        plan, c,
        masked.path(plan.alphas.data(), plan.chain_lengths[c], w0, positive, max_iter, tol));
}

void keep_relaxed_chain(RelaxedPlan& plan, int c, LassoPath run) {
    int unconverged = 0;
    for (bool ok : run.converged) unconverged += ok ? 0 : 1;
    plan.chain_unconverged[c] = unconverged;
    plan.chains[c] = std::move(run.coefs);
}

void count_unconverged(RelaxedPlan& plan) {
    plan.unconverged = 0;
    for (int u : plan.chain_unconverged) plan.unconverged += u;
}

RelaxedPlan plan_relaxed_path(const LassoDesign& design, const std::vector<double>& alphas,
                              const Eigen::MatrixXd& path, const Eigen::MatrixXd& selection,
                              double alpha_reg_min, const Eigen::VectorXd& w0, bool positive,
                              bool keep_q, int max_iter, double tol, int n_threads) {
    RelaxedPlan plan =
        plan_relaxed_chains(alphas, path, selection, alpha_reg_min, zero_limits(design));
    // Chains are independent fits; each lands in its own slot, so sharing
    // them among threads changes no result.
    run_chains(static_cast<int>(plan.masks.size()), n_threads, [&](int c) {
        run_relaxed_chain(design, plan, c, w0, positive, keep_q, max_iter, tol);
    });
    count_unconverged(plan);
    return plan;
}

void fill_relaxed_coefs(const RelaxedPlan& plan, double* out) {
    const int nb = static_cast<int>(plan.alphas.size());
    const int p = static_cast<int>(plan.path.rows());
    const int ns = nb - 1;
    const std::size_t total = static_cast<std::size_t>(p) * nb * ns;
    for (std::size_t t = 0; t < total; ++t) out[t] = kNaN;
    const auto& a = plan.alphas;
    for (int i = 0; i < ns; ++i) {
        const int m = plan.first_refit[i];
        for (int k = 0; k < p; ++k) {
            const double lo = plan.path(k, i + 1);
            const double slope = (plan.path(k, i) - lo) / (a[i] - a[i + 1]);
            for (int j = i; j < m; ++j)
                out[(static_cast<std::size_t>(k) * nb + j) * ns + i] =
                    slope * (a[j] - a[i + 1]) + lo;
            for (int j = m; j < nb; ++j) {
                const Eigen::MatrixXd& chain = plan.chains[plan.chain_of[i]];
                out[(static_cast<std::size_t>(k) * nb + j) * ns + i] =
                    chain(k, plan.source[i][j - m]);
            }
        }
    }
}

Eigen::MatrixXd relaxed_errors(const RelaxedPlan& plan,
                               const Eigen::Ref<const Eigen::MatrixXd>& X_test,
                               const Eigen::Ref<const Eigen::VectorXd>& y_test, int n_threads) {
    const int nb = static_cast<int>(plan.alphas.size());
    const int p = static_cast<int>(plan.path.rows());
    const int n = static_cast<int>(X_test.rows());
    if (X_test.cols() != p || y_test.size() != n)
        throw std::invalid_argument("test rows do not match the path");
    const auto& a = plan.alphas;
    Eigen::MatrixXd errors = Eigen::MatrixXd::Constant(nb, nb - 1, kNaN);

    // Residues of the path points, a block of test rows at a time (each
    // block but the last kResidueRows long, the last one longer): column i of
    // a block is X_test * path[:, i] - y_test on its rows.
    //
    // Along the line of segment i the residue is r0 + t d, with r0 the residue
    // at the lower end, d its change per unit of penalty and t = alpha - alphas[i+1].
    // Every cell sums its squares in row order, its running sum carried from
    // one block to the next. Cells are taken a block at a time with their
    // sums held in locals across the rows, which leaves each cell's
    // arithmetic and its order unchanged. Segments write disjoint cells, so
    // they are shared among threads without changing any result.
    const Eigen::Index cols = plan.path.cols();
    const Eigen::Index block_rows = n < 2 * kResidueRows ? n : kResidueRows;
    // The longest block: the last one, under twice the others.
    const std::size_t held_rows = static_cast<std::size_t>(
        std::max<Eigen::Index>(n < 2 * kResidueRows ? n : 2 * kResidueRows - 1, 1));
    large_vector<double> residues(held_rows * static_cast<std::size_t>(cols));
    std::vector<double> line_sums(static_cast<std::size_t>(nb) * (nb - 1), 0.0);
    const bool wide = wide_vectors();
    const int block = wide ? kWideBlock : kNarrowBlock;
    const double* lo_all = nullptr;
    const double* hi_all = nullptr;
    int rows_now = 0;
    auto score_segment = [&](int i, large_vector<double>& slope) {
        const int m = plan.first_refit[i];
        if (m <= i) return;
        const double width = a[i] - a[i + 1];
        const double* lo = lo_all + static_cast<std::size_t>(i + 1) * rows_now;
        const double* hi = hi_all + static_cast<std::size_t>(i) * rows_now;
        for (int row = 0; row < rows_now; ++row) slope[row] = (hi[row] - lo[row]) / width;
        double* cell_sums = line_sums.data() + static_cast<std::size_t>(i) * nb;
        for (int j0 = i; j0 < m; j0 += block) {
            const int width_block = std::min(block, m - j0);
            double t[kWideBlock], sums[kWideBlock];
            for (int c = 0; c < block; ++c) {
                t[c] = c < width_block ? a[j0 + c] - a[i + 1] : 0.0;
                sums[c] = c < width_block ? cell_sums[j0 + c] : 0.0;
            }
            if (wide)
                line_square_sums16_wide(lo, slope.data(), rows_now, t, sums);
            else
                line_square_sums8(lo, slope.data(), rows_now, t, sums);
            for (int c = 0; c < width_block; ++c) cell_sums[j0 + c] = sums[c];
        }
    };
    const int threads = segment_threads(plan, n, n_threads);
    // Work vectors are made here so that nothing in a worker can throw.
    std::vector<large_vector<double>> slopes(static_cast<std::size_t>(threads),
                                             large_vector<double>(held_rows));
    for (Eigen::Index r0 = 0; r0 < n;) {
        const Eigen::Index len = n - r0 < 2 * block_rows ? n - r0 : block_rows;
        Eigen::Map<Eigen::MatrixXd> at_path(residues.data(), len, cols);
        at_path.noalias() = X_test.middleRows(r0, len) * plan.path;
        at_path.colwise() -= y_test.segment(r0, len);
        lo_all = hi_all = residues.data();
        rows_now = static_cast<int>(len);
        run_tasks(0, nb - 1, threads - 1, [&](std::int64_t i, int worker) {
            score_segment(static_cast<int>(i), slopes[static_cast<std::size_t>(worker)]);
        });
        r0 += len;
    }
    for (int i = 0; i + 1 < nb; ++i) {
        for (int j = i; j < plan.first_refit[i]; ++j)
            errors(j, i) = line_sums[static_cast<std::size_t>(i) * nb + j] / n;
    }

    // Refit entries: each distinct chain column is scored once.
    std::vector<std::map<int, double>> scored(plan.chains.size());
    Eigen::VectorXd r(n);
    for (int i = 0; i + 1 < nb; ++i) {
        const int m = plan.first_refit[i];
        if (m >= nb) continue;
        const int c = plan.chain_of[i];
        for (int j = m; j < nb; ++j) {
            const int col = plan.source[i][j - m];
            auto hit = scored[c].find(col);
            if (hit == scored[c].end()) {
                r.noalias() = X_test * plan.chains[c].col(col);
                r -= y_test;
                hit = scored[c].emplace(col, r.squaredNorm() / n).first;
            }
            errors(j, i) = hit->second;
        }
    }
    return errors;
}

}  // namespace quelm
