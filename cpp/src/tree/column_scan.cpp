/*
 * Finds the split candidates of a node's columns and scores each by the clipped linear fits of its
 * two children. plan_column turns a sorted row order into thresholds; a planned column can then be
 * scored in two ways. On the fast route, start sets up passes that grow running fits row by row,
 * run_until_a_column_is_done advances the passes of several columns together, and
 * finish_candidates, which needs its column's passes done, offers the results in search order.
 * score_column_exact instead refits both children from scratch for each candidate.
 */
#include "quelm/tree/column_scan.hpp"

#include "quelm/tree/split_rules.hpp"

#include <cmath>
#include <stdexcept>

namespace quelm {
namespace split {

namespace {

/// Candidates of a column in search order, not yet scored.
std::vector<Candidate> column_candidates(const ColumnPlan& plan) {
    std::vector<Candidate> c;
    if (!plan.offers_candidates) return c;
    if (plan.has_missing) c.push_back({1, 0.0});
    const int types = plan.has_missing ? 2 : 1;
    // With missing values and thresholds 1.5 and 2.5 the order is type 1, type 2 at 1.5 and 2.5,
    // then type 3 at 1.5 and 2.5. finish_candidates must keep this order, since taking candidates
    // can stop early.
    for (int t = 0; t < types; ++t)
        for (double thr : plan.thresholds) c.push_back({2 + t, thr});
    return c;
}

}  // namespace

// Validates the order while copying the column's values through it, then derives thresholds from
// the distinct values. The plan keeps pointers into ord, not a copy, so ord must outlive the plan.
ColumnPlan plan_column(const Eigen::Ref<const RowMatrixXd>& X, const std::int64_t* ord, int j,
                       const SplitSearchOptions& opt) {
    const std::size_t n = static_cast<std::size_t>(X.rows());
    large_vector<double> vals(n);
    large_vector<std::uint8_t> seen(n, 0);
    std::size_t m = 0;
    bool in_missing = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t r = ord[i];
        // n entries that are all in range and never repeat can only be a permutation.
        require(r >= 0 && static_cast<std::size_t>(r) < n && !seen[static_cast<std::size_t>(r)],
                "sorted order is not a permutation of the node's rows");
        seen[static_cast<std::size_t>(r)] = 1;
        const double v = X(r, j);
        vals[i] = v;
        if (std::isnan(v)) {
            in_missing = true;
        } else {
            require(!in_missing && (i == 0 || v >= vals[i - 1]),
                    "sorted order does not sort the node's values (missing values last)");
            ++m;
        }
    }
    ColumnPlan plan;
    plan.column = j;
    plan.present = ord;
    plan.m = m;
    plan.missing = ord + m;
    plan.nm = n - m;
    if (n == 0) return plan;
    large_vector<double> uniq;
    uniq.reserve(n);
    unique_sorted_into(vals.data(), vals.size(), uniq);
    // The missing tail is cut only after the distinct values are collected, because a NaN at the
    // end of uniq is what reveals missing values below.
    vals.resize(m);
    plan.present_values = std::move(vals);
    // Taken before the NaN entry is popped, so missing values count as one distinct value in
    // should_skip.
    const double num_unique = static_cast<double>(uniq.size());
    // A constant or entirely missing column separates nothing. One present value plus missing ones
    // gets past this check and offers the missingness split with no thresholds.
    if (uniq.size() < 2) return plan;
    plan.offers_candidates = true;
    if (std::isnan(uniq.back())) {
        plan.has_missing = true;
        uniq.pop_back();
    }
    if (opt.thinnable[static_cast<std::size_t>(j)] &&
        should_skip(num_unique, opt.num_features, opt.in_cv, opt.curr_depth, opt.max_depth)) {
        large_vector<double> kept;
        kept.reserve(uniq.size() / 2 + 1);
        // Keeps every second value from the first: 1, 2, 3, 4, 5 becomes 1, 3, 5, which gives
        // thresholds 2 and 4.
        for (std::size_t i = 0; i < uniq.size(); i += 2) kept.push_back(uniq[i]);
        uniq.swap(kept);
    }
    plan.thresholds.reserve(uniq.size() - 1);
    for (std::size_t i = 0; i + 1 < uniq.size(); ++i)
        plan.thresholds.push_back((uniq[i] + uniq[i + 1]) / 2.0);
    return plan;
}

void finish(Candidate& c, const SearchContext& ctx, const ChildScore& left,
            const ChildScore& right) {
    c.valid = true;
    c.reduction = ctx.parent->sse() - (left.sse + right.sse);
    c.r2_left = child_r2(left.sse, left.sst);
    c.r2_right = child_r2(right.sse, right.sst);
}

// Forward passes go from the lowest threshold up and backward passes from the highest down, so a
// pass's child only ever gains rows. The index is out of range once the pass is done.
std::size_t Pass::candidate() const { return forward ? step : col->T_ - 1 - step; }

bool Pass::done() const { return step == col->T_; }

// Returns the next row the current candidate's child still lacks, or -1 when it can be scored.
// With m_ = 10 and pos_ = {3, 7}, a forward pass adds positions 0 to 2 before its first score; a
// backward pass starts at i = 10 and adds 9 down to 7.
std::int64_t Pass::take_row() {
    const std::size_t target = col->pos_[candidate()];
    if (forward && i < target) {
        if (i + kAhead < col->m_) col->prefetch(col->present_[i + kAhead]);
        return col->present_[i++];
    }
    if (!forward && i > target) {
        if (i > kAhead) col->prefetch(col->present_[i - 1 - kAhead]);
        return col->present_[--i];
    }
    return -1;
}

void Pass::score_current(ScoreScratch& scratch) {
    const std::size_t k = candidate();
    if (valid[k]) {
        const FastColumn& c = *col;
        const double lo = c.ctx_.opt->lower, hi = c.ctx_.opt->upper;
        // The spans passed to score must name exactly the rows already added to the fit, because
        // score may revisit them one by one to apply the clip bounds.
        const std::size_t extra = with_missing ? c.nm_ : 0;
        scores[k] =
            forward ? fit.score(c.d_, {c.present_, c.pos_[k], c.missing_, extra}, lo, hi, scratch)
                    : fit.score(c.d_, {c.present_ + c.pos_[k], c.m_ - c.pos_[k], c.missing_, extra},
                                lo, hi, scratch);
    }
    // Candidates with too small a child advance as well; their score slots stay unwritten and are
    // not read later.
    ++step;
}

bool FastColumn::passes_done() const {
    for (const Pass& ps : passes_)
        if (!ps.done()) return false;
    return true;
}

void FastColumn::start(ScoreScratch& scratch) {
    std::vector<Pass>& passes = passes_;
    const NodeData& d = d_;
    auto add = [&](RunningFit& f, std::int64_t r) { f.add_row(d.row(r), d.y(r), r); };
    RunningFit missing_fit(d.p);
    for (std::size_t i = 0; i < nm_; ++i) add(missing_fit, missing_[i]);

    const int types = T_ == 0 ? 0 : has_missing_ ? 2 : 1;
    valid_.assign(static_cast<std::size_t>(types) * T_, 0);
    bool any[2] = {false, false};  // a valid candidate of type 2, of type 3
    for (int t = 0; t < types; ++t) {
        const bool missing_left = has_missing_ && t == 1;  // type 3
        std::uint8_t* v = &valid_[static_cast<std::size_t>(t) * T_];
        for (std::size_t k = 0; k < T_; ++k) {
            // With n_ = 10, nm_ = 2, pos_[k] = 3 and a minimum child of 4, type 2 puts 3 rows left
            // and is invalid, while type 3 puts 5 on each side and is valid.
            const std::size_t n_left = pos_[k] + (missing_left ? nm_ : 0);
            v[k] = n_left >= ctx_.min_child && n_ - n_left >= ctx_.min_child;
            any[t] = any[t] || v[k];
        }
    }

    // The missingness split's present child adds the present rows in order
    // from the first: the forward pass of type 2 adds the same rows in the
    // same order up to the last threshold, so its fit, carried on to the last
    // row, is that child's fit. Without that pass the fit is made here.
    const bool scored = has_missing_ && nm_ >= ctx_.min_child && m_ >= ctx_.min_child;
    const bool pending = scored && any[0];
    if (scored && !pending) {
        RunningFit left = missing_fit, right(d.p);
        for (std::size_t i = 0; i < m_; ++i) add(right, present_[i]);
        // A missingness split that ends the search leaves nothing to score after it.
        if (!take_missingness(left, right, scratch)) return;
    }
    if (T_ == 0) return;

    // Sized before any pass is made: passes hold raw pointers into these arrays and valid_, so
    // none may be resized while passes run.
    left_scores_.resize(static_cast<std::size_t>(types) * T_);
    right_scores_.resize(static_cast<std::size_t>(types) * T_);
    for (int t = 0; t < types; ++t) {
        if (!any[t]) continue;
        const bool missing_left = has_missing_ && t == 1;   // type 3
        const bool missing_right = has_missing_ && t == 0;  // type 2
        const std::size_t off = static_cast<std::size_t>(t) * T_;
        const std::uint8_t* v = &valid_[off];
        // The backward pass fits the right child and the forward pass the left. Whichever side
        // receives the missing rows starts from missing_fit, so those rows are added just once.
        passes.push_back({this, missing_right ? missing_fit : RunningFit(d.p), false, missing_right,
                          v, &right_scores_[off], m_});
        // Read between the two insertions, so it is the index of the type 2 forward pass pushed
        // next, whose fit holds present rows only.
        if (t == 0 && pending) present_pass_ = passes.size();
        passes.push_back({this, missing_left ? missing_fit : RunningFit(d.p), true, missing_left, v,
                          &left_scores_[off], 0});
    }
    if (pending) pending_missing_fit_ = std::move(missing_fit);
}

// Scores were filled in pass order, but stopping depends on search order, so candidates are
// replayed here: missingness first, then each type by ascending threshold.
void FastColumn::finish_candidates(ScoreScratch& scratch) {
    if (pending_missing_fit_) {
        Pass& carried = passes_[present_pass_];
        RunningFit& present = carried.fit;
        present.forget_reference();
        // The finished forward pass stopped at the last threshold's position; the present rows
        // beyond it complete the child.
        for (std::size_t i = carried.i; i < m_; ++i) {
            const std::int64_t r = present_[i];
            present.add_row(d_.row(r), d_.y(r), r);
        }
        const bool goes_on = take_missingness(*pending_missing_fit_, present, scratch);
        pending_missing_fit_.reset();
        if (!goes_on) return;
    }
    // No threshold, or the missingness split ended the search: no candidate
    // of type 2 or 3 counts.
    if (T_ == 0 || outcome_.stops) return;
    const int types = has_missing_ ? 2 : 1;
    for (int t = 0; t < types; ++t) {
        const std::size_t off = static_cast<std::size_t>(t) * T_;
        for (std::size_t k = 0; k < T_; ++k) {
            Candidate c{2 + t, thresholds_[k]};
            if (valid_[off + k]) finish(c, ctx_, left_scores_[off + k], right_scores_[off + k]);
            if (!outcome_.take(c, ctx_.opt->stopping_r2)) return;
        }
    }
}

// Resumable: passes keep their position between calls, so unfinished columns carry on next time.
// At least one column must be active, as the loop ends only when one is done.
void run_until_a_column_is_done(std::vector<std::unique_ptr<ActiveColumn>>& active,
                                ScoreScratch& scratch) {
    RunningFit* fits[RunningFit::kMaxTogether];
    const double* xs[RunningFit::kMaxTogether];
    double ys[RunningFit::kMaxTogether];
    std::int64_t rows_added[RunningFit::kMaxTogether];
    std::size_t passes = 0;
    for (const auto& c : active) passes += c->fast->passes().size();
    if (passes > static_cast<std::size_t>(RunningFit::kMaxTogether))
        throw std::logic_error("run_until_a_column_is_done: too many passes");
    for (;;) {
        int count = 0;
        bool column_done = false;
        for (const auto& c : active) {
            for (Pass& ps : c->fast->passes()) {
                // Scores every candidate that is ready, then contributes at most one row, so count
                // never exceeds the number of passes checked above.
                while (!ps.done()) {
                    const std::int64_t r = ps.take_row();
                    if (r >= 0) {
                        const NodeData& d = c->fast->data();
                        fits[count] = &ps.fit;
                        xs[count] = d.row(r);
                        ys[count] = d.y(r);
                        rows_added[count] = r;
                        ++count;
                        break;
                    }
                    ps.score_current(scratch);
                }
            }
            column_done = column_done || c->fast->passes_done();
        }
        // Must come before the return: take_row has already moved each pass past its row, so
        // leaving first would lose these rows from the fits.
        if (count > 0) RunningFit::add_rows_together(fits, xs, ys, rows_added, count);
        if (column_done) return;
    }
}

void score_column_exact(const SearchContext& ctx, const Eigen::Ref<const RowMatrixXd>& X,
                        const ColumnPlan& plan, ColumnOutcome& outcome) {
    const NodeData& d = ctx.data;
    const int n = d.n, j = plan.column;
    std::vector<std::int64_t> left_rows, right_rows;
    for (Candidate& c : column_candidates(plan)) {
        left_rows.clear();
        right_rows.clear();
        // Rows are routed by the raw values in X, where missing ones are still visible, while the
        // fits below read the filled matrix.
        for (int r = 0; r < n; ++r)
            (goes_left(X(r, j), c.split_type, c.threshold) ? left_rows : right_rows).push_back(r);
        if (left_rows.size() < ctx.min_child || right_rows.size() < ctx.min_child)
            continue;  // not scored
        auto fit_rows = [&](const std::vector<std::int64_t>& rows) {
            RowMatrixXd Xc(static_cast<Eigen::Index>(rows.size()), d.p);
            Eigen::VectorXd yc(static_cast<Eigen::Index>(rows.size()));
            for (std::size_t t = 0; t < rows.size(); ++t) {
                Xc.row(static_cast<Eigen::Index>(t)) = ctx.filled->row(rows[t]);
                yc(static_cast<Eigen::Index>(t)) = d.y(rows[t]);
            }
            const ClippedFit f = clipped_fit(Xc, yc, ctx.opt->lower, ctx.opt->upper);
            return ChildScore{f.sse, f.sst};
        };
        finish(c, ctx, fit_rows(left_rows), fit_rows(right_rows));
        // A false return ends the search in this column, so later candidates are not fitted at
        // all.
        if (!outcome.take(c, ctx.opt->stopping_r2)) break;
    }
}

}  // namespace split
}  // namespace quelm
