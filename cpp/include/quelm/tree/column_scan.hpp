// The split search's column scan: a column's candidates in search order, and
// their scores, either from running fits over the column's sorted rows (the
// passes of one or more columns side by side) or from direct fits of each
// candidate's children.
#pragma once

#include "quelm/common/large_buffer.hpp"
#include "quelm/tree/running_fit.hpp"
#include "quelm/tree/split_search.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quelm {
namespace split {

/// One candidate in search order with its score.
struct Candidate {
    int split_type;
    double threshold;
    bool valid = false;  // passed the child-size rule and was scored
    double reduction = 0.0;
    double r2_left = 0.0;
    double r2_right = 0.0;
};

/// Rows and candidate thresholds of one column.
struct ColumnPlan {
    int column = 0;
    const std::int64_t* present = nullptr;  // node rows with a value, ascending by value
    std::size_t m = 0;
    const std::int64_t* missing = nullptr;  // node rows without a value
    std::size_t nm = 0;
    large_vector<double> present_values;  // their values, ascending
    large_vector<double> thresholds;
    bool has_missing = false;
    bool offers_candidates = false;
};

/// Plans column `j` of the node `X` from `ord`, the node's rows by ascending
/// value of the column with missing values last. Throws
/// std::invalid_argument when `ord` is not such an order.
ColumnPlan plan_column(const Eigen::Ref<const RowMatrixXd>& X, const std::int64_t* ord, int j,
                       const SplitSearchOptions& opt);

/// The parent's clipped fit, made by one of the search's tasks while the
/// columns are scored beside it. A candidate's reduction needs the parent's
/// sum of squares; a column that gets there before the fit is made waits.
class ParentFit {
public:
    /// Makes the fit and wakes the columns waiting for it. A failure is kept
    /// (`rethrow_failure`); the waiting columns then read NaN.
    void make(const Eigen::Ref<const RowMatrixXd>& filled,
              const Eigen::Ref<const Eigen::VectorXd>& y, double lower, double upper) {
        try {
            fit_ = clipped_fit(filled, y, lower, upper);
        } catch (...) {
            failure_ = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            made_.store(true, std::memory_order_release);
        }
        made_cv_.notify_all();
    }

    /// The parent's sum of squared residues, once the fit is made.
    double sse() const {
        if (!made_.load(std::memory_order_acquire)) {
            std::unique_lock<std::mutex> lock(mutex_);
            made_cv_.wait(lock, [&] { return made_.load(std::memory_order_acquire); });
        }
        return failure_ ? std::numeric_limits<double>::quiet_NaN() : fit_.sse;
    }

    /// Rethrows what made the fit fail, if anything did.
    void rethrow_failure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

    const ClippedFit& fit() const { return fit_; }

private:
    ClippedFit fit_;
    std::exception_ptr failure_;
    std::atomic<bool> made_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable made_cv_;
};

struct SearchContext {
    NodeData data;  // filled values
    const Eigen::Map<RowMatrixXd>* filled;
    const SplitSearchOptions* opt;
    const ParentFit* parent;
    std::size_t min_child;
};

/// Scores candidate `c` from the sums of its two children.
void finish(Candidate& c, const SearchContext& ctx, const ChildScore& left,
            const ChildScore& right);

/// Whether `c`'s two children both exceed `stopping_r2`, which ends the search.
inline bool stops(const Candidate& c, double stopping_r2) {
    return c.valid && std::min(c.r2_left, c.r2_right) > stopping_r2;
}

/// What the merge needs of one column's candidates in search order: the
/// first with the largest reduction and how many were scored, both up to
/// and including the first candidate that ends the search.
struct ColumnOutcome {
    bool found = false;
    Candidate best{0, 0.0};
    std::int64_t scored = 0;
    bool stops = false;

    /// Takes the column's next candidate in search order; false once a
    /// candidate has ended the search (later ones are then not taken).
    bool take(const Candidate& c, double stopping_r2) {
        if (stops) return false;
        if (!c.valid) return true;
        ++scored;
        if (c.reduction > best_reduction) {
            best_reduction = c.reduction;
            found = true;
            best = c;
        }
        stops = split::stops(c, stopping_r2);
        return !stops;
    }

private:
    double best_reduction = -kInf;
};

/// Fast scoring: both children of every threshold from running factors over
/// the sorted order (right children by a backward pass, left children by a
/// forward pass), the missing rows a block of their own.
///
/// Per type (2, then 3 when the column has missing values) a column has a
/// backward pass for the right children and a forward pass for the left ones.
/// Passes are independent, so the passes of one or more columns run side by
/// side: each adds its rows and scores its candidates in its own order
/// exactly as it would alone; only their row additions are interleaved.
class FastColumn;

/// One pass over a column's present rows: the fit, its direction, and where
/// it is (`step` candidates done; present rows [0, i) added going forward,
/// [i, m) going backward).
struct Pass {
    FastColumn* col;
    RunningFit fit;
    bool forward;
    bool with_missing;  // the missing rows are in this child
    const std::uint8_t* valid;
    ChildScore* scores;
    std::size_t i;
    std::size_t step = 0;

    static constexpr std::size_t kAhead = 8;  // rows between a prefetch and the row's use
    std::size_t candidate() const;
    bool done() const;
    /// The next row to add before the current candidate, or -1 when it can be scored.
    std::int64_t take_row();
    void score_current(ScoreScratch& scratch);
};

class FastColumn {
public:
    FastColumn(const SearchContext& ctx, const ColumnPlan& node_plan, ColumnOutcome& outcome)
        : ctx_(ctx), outcome_(outcome), thresholds_(node_plan.thresholds), m_(node_plan.m),
          nm_(node_plan.nm), n_(static_cast<std::size_t>(ctx.data.n)),
          T_(node_plan.thresholds.size()) {
        d_ = ctx.data;
        present_ = node_plan.present;
        missing_ = node_plan.missing;
        // Present rows [0, pos[k]) hold the values <= threshold k.
        pos_.resize(T_);
        for (std::size_t k = 0, i = 0; k < T_; ++k) {
            while (i < m_ && node_plan.present_values[i] <= node_plan.thresholds[k]) ++i;
            pos_[k] = i;
        }
        has_missing_ = node_plan.has_missing;
    }

    /// Asks for row r's features and target ahead of their use: the passes
    /// read the node's rows in this column's order, scattered over memory.
    void prefetch(std::int64_t r) const { prefetch_row(d_, r); }

    /// Makes this column's passes. The missingness candidate (type 1) is
    /// scored here when no pass can carry its present child, else once the
    /// passes are done (see `finish_candidates`).
    void start(ScoreScratch& scratch);

    /// The passes `start` made, to be run to their ends.
    std::vector<Pass>& passes() { return passes_; }

    /// Whether every pass has reached its end.
    bool passes_done() const;

    /// The node's filled rows and targets.
    const NodeData& data() const { return d_; }

    /// Hands the missingness candidate, when `start` left it, then the scored
    /// candidates of types 2 and 3 to the column's outcome, in search order.
    void finish_candidates(ScoreScratch& scratch);

private:
    friend struct Pass;
    const SearchContext& ctx_;
    ColumnOutcome& outcome_;
    const large_vector<double>& thresholds_;
    std::size_t m_, nm_, n_, T_;
    bool has_missing_ = false;
    NodeData d_{};
    const std::int64_t* present_ = nullptr;
    const std::int64_t* missing_ = nullptr;
    large_vector<std::size_t> pos_;
    large_vector<std::uint8_t> valid_;
    large_vector<ChildScore> left_scores_, right_scores_;
    std::vector<Pass> passes_;
    // The missingness candidate left to `finish_candidates`: the missing
    // rows' fit, and the pass whose fit holds the present rows from the
    // first, in order, up to the last threshold.
    std::optional<RunningFit> pending_missing_fit_;
    std::size_t present_pass_ = 0;

    /// Scores the missingness candidate from the fits of its two children
    /// and hands it to the column's outcome; false when it ends the search.
    bool take_missingness(RunningFit& missing, RunningFit& present, ScoreScratch& scratch) {
        const double lo = ctx_.opt->lower, hi = ctx_.opt->upper;
        Candidate c{1, 0.0};
        finish(c, ctx_, missing.score(d_, {missing_, nm_, nullptr, 0}, lo, hi, scratch),
               present.score(d_, {present_, m_, nullptr, 0}, lo, hi, scratch));
        return outcome_.take(c, ctx_.opt->stopping_r2);
    }
};

/// A column being scored: its plan, its passes and its outcome so far.
struct ActiveColumn {
    int j = 0;
    ColumnPlan plan;
    ColumnOutcome outcome;
    std::unique_ptr<FastColumn> fast;
};

/// Runs the passes of the active columns side by side until every pass of
/// some column is done: each round adds one row to every pass that needs one
/// before its current candidate, all together; a pass that needs none scores
/// its candidate and moves on. A column without passes is done at once.
void run_until_a_column_is_done(std::vector<std::unique_ptr<ActiveColumn>>& active,
                                ScoreScratch& scratch);

/// Exact scoring: each candidate's children partitioned by value, gathered
/// and fitted directly, and handed to the column's outcome in search order.
/// Stops at the column's first candidate that ends the search.
void score_column_exact(const SearchContext& ctx, const Eigen::Ref<const RowMatrixXd>& X,
                        const ColumnPlan& plan, ColumnOutcome& outcome);

}  // namespace split
}  // namespace quelm
