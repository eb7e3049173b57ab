#include "quelm/tree/split_search.hpp"

#include "quelm/common/columns.hpp"
#include "quelm/common/large_buffer.hpp"
#include "quelm/common/parallel.hpp"
#include "quelm/leaf/least_squares.hpp"
#include "quelm/tree/column_scan.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

namespace quelm {

using namespace split;

namespace {

/// Columns whose fast passes a worker runs side by side: two while the
/// factors of their passes (8 of (p + 2)^2 values at most) stay small, else
/// one.
int columns_together(int p) { return p + 2 <= 32 ? 2 : 1; }

int thread_count(const SplitSearchOptions& opt, int n, int p) {
    if (opt.n_threads > 0) return opt.n_threads;
    const double work = static_cast<double>(n) * opt.num_features * (p + 2) * (p + 2);
    if (work < 2e5) return 1;
    return std::min(hardware_threads(), opt.num_features + 1);  // the columns and the parent's fit
}

/// What the tasks of one search share: the node, its sorted orders and its
/// filled rows, the parent's fit, each column's outcome, and the first
/// column whose candidates end the search.
struct SearchTasks {
    const Eigen::Ref<const RowMatrixXd>& X;
    const Eigen::Ref<const Eigen::VectorXd>& y;
    const Eigen::Ref<const RowMatrixXi64>& order;
    const Eigen::Map<RowMatrixXd>& filled;
    const SplitSearchOptions& opt;
    const SearchContext& ctx;
    ParentFit& parent;
    std::vector<ColumnOutcome>& per_column;
    std::atomic<int>& first_stop;
    int together;       // columns a worker scoring fast keeps side by side
    std::size_t spare;  // tasks a worker leaves queued when it takes another column

    void record(int j, const ColumnOutcome& out) {
        if (out.stops) {
            int cur = first_stop.load();
            while (j < cur && !first_stop.compare_exchange_weak(cur, j)) {}
        }
        per_column[static_cast<std::size_t>(j)] = out;
    }
};

/// Runs one task of the search, as the task queue hands it out with `take`
/// for more. Task -1 fits the parent, the first handed out: the columns,
/// tasks 0 to nf - 1, start beside it and wait for it only to finish their
/// candidates. A worker scoring fast keeps up to `together` columns, their
/// passes side by side, and takes the next queued column whenever one of its
/// columns is done. It takes a second column only while one stays queued for
/// every worker, so the last columns run one per worker rather than in pairs
/// on a few.
template <class Take>
void run_search_task(SearchTasks& s, int task, Take&& take) {
    const SplitSearchOptions& opt = s.opt;
    const Eigen::Ref<const RowMatrixXd>& X = s.X;
    const Eigen::Ref<const RowMatrixXi64>& order = s.order;
    std::atomic<int>& first_stop = s.first_stop;
    if (task < 0) {
        s.parent.make(s.filled, s.y, opt.lower, opt.upper);
        return;
    }
    if (task > first_stop.load()) return;  // the merge never reaches this column
    if (opt.exact) {
        ColumnOutcome out;
        score_column_exact(s.ctx, X, plan_column(X, order.row(task).data(), task, opt), out);
        s.record(task, out);
        return;
    }
    ScoreScratch scratch;
    std::vector<std::unique_ptr<ActiveColumn>> active;
    auto open = [&](int j) {
        auto c = std::make_unique<ActiveColumn>();
        c->j = j;
        c->plan = plan_column(X, order.row(j).data(), j, opt);
        c->fast = std::make_unique<FastColumn>(s.ctx, c->plan, c->outcome);
        c->fast->start(scratch);
        active.push_back(std::move(c));
    };
    open(task);
    for (;;) {
        int next = 0;
        while (static_cast<int>(active.size()) < s.together &&
               take([](int t) { return t >= 0; }, next, s.spare)) {
            if (next <= first_stop.load()) open(next);
        }
        if (active.empty()) return;
        run_until_a_column_is_done(active, scratch);
        for (auto it = active.begin(); it != active.end();) {
            if (!(*it)->fast->passes_done()) {
                ++it;
                continue;
            }
            (*it)->fast->finish_candidates(scratch);
            s.record((*it)->j, (*it)->outcome);
            it = active.erase(it);
        }
    }
}

}  // namespace

bool node_order(const std::vector<SortedColumn>& sorted, std::int64_t n_ref,
                const std::int64_t* rows, std::int64_t n, RowMatrixXi64& out) {
    require(n_ref >= 0 && n >= 0, "node_order: negative size");
    std::vector<std::int64_t> local(static_cast<std::size_t>(n_ref), -1);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t r = rows[i];
        require(r >= 0 && r < n_ref, "node_order: node row outside the reference rows");
        require(local[static_cast<std::size_t>(r)] < 0, "node_order: node row listed twice");
        local[static_cast<std::size_t>(r)] = i;
    }
    out.resize(static_cast<Eigen::Index>(sorted.size()), n);
    if (n_ref == 0) {  // no reference row: only empty orders cover the (empty) node
        for (const SortedColumn& s : sorted)
            if (s.second != 0) return false;
        return true;
    }
    // Each column writes its own row of `out`; the columns are shared among
    // threads once the scans are long enough to pay for them.
    const std::int64_t columns = static_cast<std::int64_t>(sorted.size());
    double scanned = 0.0;
    for (const SortedColumn& s : sorted) scanned += static_cast<double>(s.second);
    const int threads = scanned < 1e6 ? 1 : hardware_threads();
    std::vector<std::vector<std::int64_t>> kept(static_cast<std::size_t>(threads));
    std::vector<std::vector<std::int64_t>> stamps(static_cast<std::size_t>(threads));
    std::atomic<bool> covers{true};
    run_tasks(0, columns, threads - 1, [&](std::int64_t j, int worker) {
        if (!covers.load(std::memory_order_relaxed)) return;
        const std::int64_t* s = sorted[static_cast<std::size_t>(j)].first;
        const std::int64_t length = sorted[static_cast<std::size_t>(j)].second;
        // Every row's position is written and the count moves on only for
        // the node's rows: no branch on whether a row is the node's, which
        // follows no pattern a branch predictor could learn. So the buffer
        // holds one entry more than the node's rows.
        std::vector<std::int64_t>& buf = kept[static_cast<std::size_t>(worker)];
        buf.resize(static_cast<std::size_t>(n) + 1);
        std::int64_t* b = buf.data();
        const std::int64_t* loc = local.data();
        const std::uint64_t limit = static_cast<std::uint64_t>(n_ref);
        std::int64_t count = 0;
        bool outside = false;
        for (std::int64_t t = 0; t < length; ++t) {
            const std::int64_t r = s[t];
            const bool inside = static_cast<std::uint64_t>(r) < limit;
            outside |= !inside;
            const std::int64_t pos = loc[inside ? r : 0];
            b[count] = pos;
            count += pos >= 0 ? 1 : 0;
            if (count > n) break;  // a node row listed twice
        }
        // n positions kept: they are the node's rows each once unless one
        // came twice in place of another, which a stamp per position shows.
        bool twice = false;
        if (!outside && count == n) {
            std::vector<std::int64_t>& seen = stamps[static_cast<std::size_t>(worker)];
            seen.resize(static_cast<std::size_t>(n), 0);
            for (std::int64_t i = 0; i < n; ++i) {
                std::int64_t& mark = seen[static_cast<std::size_t>(b[i])];
                twice |= mark == j + 1;
                mark = j + 1;
            }
        }
        if (outside || count != n || twice) {
            covers.store(false, std::memory_order_relaxed);
            return;
        }
        std::copy(b, b + n, out.row(static_cast<Eigen::Index>(j)).data());
    });
    return covers.load();
}

SplitSearchResult find_best_split(const Eigen::Ref<const RowMatrixXd>& X,
                                  const Eigen::Ref<const Eigen::VectorXd>& y,
                                  const Eigen::Ref<const RowMatrixXi64>& order,
                                  const Eigen::Ref<const Eigen::VectorXd>& stat_vals,
                                  const std::vector<std::int64_t>& catvar,
                                  const SplitSearchOptions& opt) {
    const int n = static_cast<int>(X.rows()), p = static_cast<int>(X.cols()), nf = opt.num_features;
    require(y.size() == n, "find_best_split: X and y differ in rows");
    require(nf >= 0 && nf <= p, "find_best_split: num_features exceeds the columns");
    require(static_cast<int>(opt.thinnable.size()) == nf,
            "find_best_split: one thinning flag per column expected");
    require(order.rows() == nf && (nf == 0 || order.cols() == n),
            "find_best_split: sorted order must be num_features x rows");

    SplitSearchResult result;
    const std::size_t min_child = static_cast<std::size_t>(nf) + 2;
    if (static_cast<std::size_t>(n) < 2 * min_child || nf == 0)
        return result;  // no child pair can pass

    const int threads = thread_count(opt, n, p);
    large_vector<double> filled_rows(static_cast<std::size_t>(n) * static_cast<std::size_t>(p));
    Eigen::Map<RowMatrixXd> filled(filled_rows.data(), n, p);
    fill_nas_into(X, stat_vals, catvar, threads, filled);
    require(!filled.hasNaN(), "missing value in a column without a fill value");

    // Whether least squares solves any column in other units is decided once
    // for the node, from each column's largest magnitude among its rows.
    std::vector<double> largest(static_cast<std::size_t>(p), 0.0);
    for (int r = 0; r < n; ++r) {
        const double* x = filled.row(r).data();
        for (int j = 0; j < p; ++j)
            largest[static_cast<std::size_t>(j)] =
                std::max(largest[static_cast<std::size_t>(j)], std::abs(x[j]));
    }
    std::vector<int> gains(static_cast<std::size_t>(p), 0);
    bool any_gain = false;
    for (std::size_t j = 0; j < gains.size(); ++j) {
        gains[j] = column_gain_exponent(largest[j]);
        any_gain = any_gain || gains[j] != 0;
    }

    ParentFit parent;
    const SearchContext ctx{
        {filled.data(), y.data(), n, p, p, 1, any_gain ? gains.data() : nullptr},
        &filled,
        &opt,
        &parent,
        min_child};

    std::vector<ColumnOutcome> per_column(static_cast<std::size_t>(nf));
    std::atomic<int> first_stop{nf};
    const int together = opt.exact ? 1 : columns_together(p);
    const std::size_t spare = threads > 1 ? static_cast<std::size_t>(threads) : 0;
    SearchTasks search{X,      y,          order,      filled,   opt,  ctx,
                       parent, per_column, first_stop, together, spare};
    std::vector<int> tasks(static_cast<std::size_t>(nf) + 1);
    for (int t = 0; t <= nf; ++t) tasks[static_cast<std::size_t>(t)] = t - 1;
    try {
        run_task_queue(std::move(tasks), threads - 1,
                       [&](int task, auto&&, auto&& take) { run_search_task(search, task, take); });
    } catch (...) {
        parent.rethrow_failure();  // the parent's failure comes first, as it would alone
        throw;
    }
    parent.rethrow_failure();
    result.parent_beta = parent.fit().beta;

    // Merge in search order: the first strictly larger reduction wins; the
    // first candidate whose two children both exceed stopping_r2 ends the
    // search. Each column's outcome holds its first largest reduction up to
    // its first stopping candidate, so this is the scan of every candidate.
    double best = -kInf;
    for (int j = 0; j < nf; ++j) {
        const ColumnOutcome& out = per_column[static_cast<std::size_t>(j)];
        result.scored += out.scored;
        if (out.found && out.best.reduction > best) {
            best = out.best.reduction;
            result.found = true;
            const Candidate& c = out.best;
            result.best = {j, c.split_type, c.threshold, c.reduction, c.r2_left, c.r2_right};
        }
        if (out.stops) {
            result.stopped_early = true;
            return result;
        }
    }
    return result;
}

}  // namespace quelm
