/*
 * Computes the sum of squared errors of a tree's predictions after one column of X is permuted,
 * predicting again only the rows whose prediction could change. The constructor predicts every row
 * once, and `classify` then lists per column the rows to predict again always and those to test
 * against the incoming value; all others keep their baseline error. `score` runs one task per
 * permutation, and `score_one` patches a copy of the baseline squared errors and adds it up. Tasks
 * share the scorer read-only, while each worker has its own `Scratch`.
 */
#include "quelm/importance/permutation_scoring.hpp"

#include "quelm/common/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace quelm {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Rows gathered before one call of the batch predictor.
constexpr std::int64_t kTileRows = 256;
// Visits and depth of the path search before every leaf is taken to read
// every column (the depth bound keeps the recursion within the stack).
constexpr std::int64_t kMaxPathVisits = 1 << 20;
constexpr std::int64_t kMaxPathDepth = 1024;

// Python-style column position (negative counts from the end), -1 outside.
inline std::int64_t resolve_column(std::int64_t c, std::int64_t width) {
    if (c < 0) c += width;
    return (c >= 0 && c < width) ? c : -1;
}

// Two cells a prediction cannot tell apart: the same bits, or both missing.
inline bool same_cell(double a, double b) {
    // Comparing bits tells 0.0 from -0.0, which == would not. Treating such a pair as different
    // only costs one more prediction.
    std::uint64_t ua;
    std::uint64_t ub;
    std::memcpy(&ua, &a, sizeof a);
    std::memcpy(&ub, &b, sizeof b);
    return ua == ub || (std::isnan(a) && std::isnan(b));
}

// The value a leaf column's transform gives x.
inline double transformed(LeafScaling scaling, double x, double shift, double scale) {
    if (scaling == LeafScaling::center_divide) return (x - shift) / scale;
    if (scaling == LeafScaling::multiply_add) {
        const double t = x * scale;
        return t + shift;
    }
    // Unscaled leaves use x as it is. Broken leaves do not get here, because `classify` lists no
    // zero terms for them.
    return x;
}

// Marks, per leaf, the columns read by a split on some path from node 0 to it.
// Returns false when the search gives up (a cycle in broken records, or a
// path deeper than any fitted tree).
bool mark_paths(const FlatTree& tree, std::int64_t cols, std::int64_t node, std::int64_t depth,
                std::vector<std::int32_t>& path_count, std::vector<std::uint8_t>& on_path,
                std::int64_t& visits) {
    const auto n_nodes = static_cast<std::int64_t>(tree.nodes.size());
    // A path that repeats no node cannot be deeper than the number of nodes, so a greater depth
    // proves a cycle. The visit count also stops graphs in which shared children multiply the
    // paths.
    if (++visits > kMaxPathVisits || depth > n_nodes || depth > kMaxPathDepth) return false;
    const FlatNode& nd = tree.nodes[static_cast<std::size_t>(node)];
    if (nd.kind == NodeKind::leaf) {
        for (std::int64_t c = 0; c < cols; ++c) {
            if (path_count[static_cast<std::size_t>(c)] > 0) {
                on_path[static_cast<std::size_t>(nd.leaf * cols + c)] = 1;
            }
        }
        return true;
    }
    if (nd.kind != NodeKind::split) return true;  // every row reaching it fails
    const std::int64_t c = resolve_column(nd.feature, cols);
    // A count rather than a flag, because one path may split on the same column twice: the count
    // then goes 1, 2, 1, 0, and leaving the inner split does not erase the outer one.
    if (c >= 0) ++path_count[static_cast<std::size_t>(c)];
    bool ok = true;
    for (const std::int64_t child : {nd.left, nd.right}) {
        if (ok && child >= 0) {
            ok = mark_paths(tree, cols, child, depth + 1, path_count, on_path, visits);
        }
    }
    if (c >= 0) --path_count[static_cast<std::size_t>(c)];
    return ok;
}

}  // namespace

// Adds in the order of NumPy's pairwise summation, since another order could round differently in
// the last bits.
double numpy_sum(const double* a, std::int64_t n) {
    if (n < 8) {
        double res = 0.0;
        for (std::int64_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = a[j];
        std::int64_t i = 8;
        // Whole groups of eight go to the eight partial sums and the rest is added singly at the
        // end: with n = 20 the loop stops at 16, and elements 16 to 19 follow.
        for (; i < n - (n % 8); i += 8) {
            for (int j = 0; j < 8; ++j) r[j] += a[i + j];
        }
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    std::int64_t n2 = n / 2;
    // The left part is cut to a multiple of eight: n = 300 gives 150, cut to 144, and leaves 156
    // for the right part.
    n2 -= n2 % 8;
    return numpy_sum(a, n2) + numpy_sum(a + n2, n - n2);
}

// Buffers of one worker, sized in `score` and reused from task to task. `sq` holds one entry per
// row of X, the others serve one tile of at most `kTileRows` rows.
struct PermutationScorer::Scratch {
    std::vector<double> sq;
    std::vector<double> tile;
    std::vector<std::int64_t> tile_rows;
    std::vector<double> out;
    std::vector<std::int64_t> leaf;
    std::vector<std::int8_t> status;
};

// Takes X row by row and keeps a second copy by column. The baseline prediction must come before
// `classify`, which reads each row's leaf and whether its prediction succeeded.
PermutationScorer::PermutationScorer(FlatTree tree, std::vector<double> X, std::int64_t rows,
                                     std::int64_t cols, std::vector<double> fill,
                                     PredictOptions options)
    : tree_(std::move(tree)), rows_(rows), cols_(cols), X_(std::move(X)), fill_(std::move(fill)),
      options_(std::move(options)) {
    validate_flat_tree(tree_);
    if (rows_ <= 0 || cols_ <= 0) throw std::invalid_argument("X has no rows or no columns");
    const auto cells = static_cast<std::size_t>(rows_ * cols_);
    if (X_.size() != cells) throw std::invalid_argument("X does not hold rows * cols values");
    if (static_cast<std::int64_t>(fill_.size()) != cols_) {
        throw std::invalid_argument("fill must hold one value per column of X");
    }
    if (options_.single_value) throw std::invalid_argument("rows are scored, not single values");

    Xc_.resize(cells);
    for (std::int64_t i = 0; i < rows_; ++i) {
        for (std::int64_t v = 0; v < cols_; ++v) Xc_[v * rows_ + i] = X_[i * cols_ + v];
    }

    base_pred_.assign(static_cast<std::size_t>(rows_), kNaN);
    leaf_.assign(static_cast<std::size_t>(rows_), -1);
    std::vector<std::int8_t> status(static_cast<std::size_t>(rows_), 0);
    const RowMatrix whole{X_.data(), rows_, cols_, cols_, 1};
    predict_rows(tree_, whole, fill_.data(), {}, options_, base_pred_.data(), leaf_.data(),
                 status.data(), 0);
    base_ok_.assign(static_cast<std::size_t>(rows_), 0);
    for (std::int64_t i = 0; i < rows_; ++i) {
        base_ok_[i] = status[i] == static_cast<std::int8_t>(RowStatus::ok);
    }
    classify();
}

double PermutationScorer::effective(std::int64_t v, double x) const {
    return std::isnan(x) ? fill_[static_cast<std::size_t>(v)] : x;
}

// Whether all zero-coefficient terms in the range stay finite for x. Zero times infinity or NaN is
// NaN, so such a term drops out of the prediction only while its transform is finite. An empty
// range gives true.
bool PermutationScorer::zero_terms_finite(std::int64_t begin, std::int64_t end, double x) const {
    for (std::int64_t e = begin; e < end; ++e) {
        // Undoes the packing leaf * stride + entry made in `classify`: with 9 entries in `cols`
        // the stride is 10, and 37 means leaf 3, entry 7.
        const std::int64_t k = zero_entries_[e];
        // Entries are stored with the leaf they belong to in the high part.
        const std::int64_t leaf = k / static_cast<std::int64_t>(tree_.cols.size() + 1);
        const std::int64_t entry = k % static_cast<std::int64_t>(tree_.cols.size() + 1);
        const double t =
            transformed(tree_.leaves[leaf].scaling, x, tree_.shift[entry], tree_.scale[entry]);
        if (!std::isfinite(t)) return false;
    }
    return true;
}

void PermutationScorer::classify() {
    const auto n_leaves = static_cast<std::int64_t>(tree_.leaves.size());
    const auto stride = static_cast<std::int64_t>(tree_.cols.size() + 1);

    // Columns each leaf depends on: splits on its paths and non-zero slopes.
    std::vector<std::uint8_t> reads(static_cast<std::size_t>(n_leaves * cols_), 0);
    std::vector<std::int32_t> path_count(static_cast<std::size_t>(cols_), 0);
    std::int64_t visits = 0;
    if (!mark_paths(tree_, cols_, 0, 0, path_count, reads, visits)) {
        // Assuming that every leaf reads every column costs extra predictions but cannot miss a
        // changed row.
        std::fill(reads.begin(), reads.end(), 1);
    }
    std::vector<std::vector<std::int64_t>> zeros(static_cast<std::size_t>(n_leaves * cols_));
    leaf_scaled_.assign(static_cast<std::size_t>(n_leaves), 0);
    for (std::int64_t L = 0; L < n_leaves; ++L) {
        const FlatLeaf& lf = tree_.leaves[L];
        if (lf.scaling == LeafScaling::broken) continue;  // its rows fail at baseline
        leaf_scaled_[L] = lf.scaling != LeafScaling::none && lf.col_begin != lf.col_end;
        for (std::int64_t k = lf.col_begin; k < lf.col_end; ++k) {
            const std::int64_t c = resolve_column(tree_.cols[k], cols_);
            if (c < 0) continue;  // its rows fail at baseline
            // A NaN coefficient also compares unequal to 0.0 and so counts as a read.
            if (tree_.coefs[k] != 0.0) {
                reads[L * cols_ + c] = 1;
            } else {
                zeros[L * cols_ + c].push_back(L * stride + k);
            }
        }
    }
    // The zero terms of leaf L and column c lie between `zero_begin_[s]` and `zero_begin_[s + 1]`,
    // with s = L * cols_ + c. Slot sizes 2, 0, 1 give the offsets 0, 2, 2, 3.
    zero_begin_.assign(static_cast<std::size_t>(n_leaves * cols_ + 1), 0);
    for (std::size_t s = 0; s < zeros.size(); ++s) {
        zero_begin_[s + 1] = zero_begin_[s] + static_cast<std::int64_t>(zeros[s].size());
        zero_entries_.insert(zero_entries_.end(), zeros[s].begin(), zeros[s].end());
    }

    always_.assign(static_cast<std::size_t>(cols_), {});
    checked_.assign(static_cast<std::size_t>(cols_), {});
    for (std::int64_t v = 0; v < cols_; ++v) {
        // What the column's values can do: an infinite value fails a scaled
        // leaf; a zero-coefficient term stays zero while its transform is
        // finite, which holds for the whole column when it holds at its
        // extremes (the transforms are monotone).
        bool any_inf = false;
        bool all_finite = true;
        // A column without finite values leaves these bounds infinite, but `all_finite` is then
        // false and they are not used.
        double lo = std::numeric_limits<double>::infinity();
        double hi = -lo;
        for (std::int64_t i = 0; i < rows_; ++i) {
            const double x = effective(v, Xc_[v * rows_ + i]);
            any_inf = any_inf || std::isinf(x);
            all_finite = all_finite && std::isfinite(x);
            if (std::isfinite(x)) {
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
        }
        // Class 2 means the leaf reads the column, class 1 that the incoming value decides, and
        // class 0 that no value of this column can change the prediction. Rows of class 0 enter
        // neither list.
        std::vector<std::int8_t> leaf_class(static_cast<std::size_t>(n_leaves), 0);
        for (std::int64_t L = 0; L < n_leaves; ++L) {
            const std::int64_t s = L * cols_ + v;
            if (reads[s]) {
                leaf_class[L] = 2;
                continue;
            }
            const bool has_zero = zero_begin_[s + 1] > zero_begin_[s];
            const bool zero_safe = all_finite &&
                                   zero_terms_finite(zero_begin_[s], zero_begin_[s + 1], lo) &&
                                   zero_terms_finite(zero_begin_[s], zero_begin_[s + 1], hi);
            leaf_class[L] = ((leaf_scaled_[L] && any_inf) || (has_zero && !zero_safe)) ? 1 : 0;
        }
        for (std::int64_t i = 0; i < rows_; ++i) {
            // A failed row may succeed with another value, so it is always predicted again. This
            // test must precede the use of `leaf_[i]` as an index, which may still be -1.
            if (!base_ok_[i]) {
                always_[v].push_back(i);
                continue;
            }
            const std::int64_t L = leaf_[i];
            const std::int64_t s = L * cols_ + v;
            const std::int8_t cls = leaf_class[L];
            // If the row's own value already makes a zero term non-finite, its baseline cannot
            // stand even for a harmless incoming value, so testing that value alone would not be
            // enough.
            if (cls == 2 || (cls == 1 && !zero_terms_finite(zero_begin_[s], zero_begin_[s + 1],
                                                            effective(v, Xc_[v * rows_ + i])))) {
                always_[v].push_back(i);
            } else if (cls == 1) {
                checked_[v].push_back(i);
            }
        }
    }
}

// Row i receives the column's value from row `perm[i]`. Indices are checked for range but not for
// repeats.
double PermutationScorer::score_one(const double* y, const std::vector<double>& base_sq,
                                    std::int64_t v, const std::int64_t* perm, Scratch& s) const {
    for (std::int64_t i = 0; i < rows_; ++i) {
        if (perm[i] < 0 || perm[i] >= rows_) {
            throw std::invalid_argument("a permutation holds a row index out of range");
        }
    }
    // The copy also clears what the worker's previous permutation left behind; only rows predicted
    // again are overwritten.
    std::copy(base_sq.begin(), base_sq.end(), s.sq.begin());
    const double* column = Xc_.data() + v * rows_;
    std::int64_t m = 0;

    auto flush = [&]() {
        if (m == 0) return;
        const RowMatrix tile{s.tile.data(), m, cols_, cols_, 1};
        predict_rows(tree_, tile, fill_.data(), {}, options_, s.out.data(), s.leaf.data(),
                     s.status.data(), 1);
        for (std::int64_t j = 0; j < m; ++j) {
            const std::int64_t i = s.tile_rows[j];
            const double d = y[i] - s.out[j];
            s.sq[i] = d * d;
        }
        m = 0;
    };
    // Copies row i and replaces only column v. The tile is flushed as soon as it is full, so there
    // is always room on entry: 600 rows are predicted as 256, 256 and, by the last `flush`, 88.
    auto predict_again = [&](std::int64_t i, std::int64_t src) {
        double* dst = s.tile.data() + m * cols_;
        std::copy(X_.data() + i * cols_, X_.data() + (i + 1) * cols_, dst);
        dst[v] = column[src];
        s.tile_rows[m] = i;
        if (++m == kTileRows) flush();
    };

    for (const std::int64_t i : always_[v]) {
        const std::int64_t src = perm[i];
        if (!same_cell(column[src], column[i])) predict_again(i, src);
    }
    for (const std::int64_t i : checked_[v]) {
        const std::int64_t src = perm[i];
        if (same_cell(column[src], column[i])) continue;
        const std::int64_t L = leaf_[i];
        const double x = effective(v, column[src]);
        const std::int64_t z = L * cols_ + v;
        // No split on the way to this leaf reads the column, so the row stays in its leaf, and
        // only an infinite value under scaling or a non-finite zero term can alter the result.
        const bool keeps = !(leaf_scaled_[L] && std::isinf(x)) &&
                           zero_terms_finite(zero_begin_[z], zero_begin_[z + 1], x);
        if (!keeps) predict_again(i, src);
    }
    // Rows still waiting in the tile must be scored before the sum is taken.
    flush();
    return numpy_sum(s.sq.data(), rows_);
}

// `perms` holds k rows of `rows_` indices, and row t permutes column `columns[t]` for
// `sums_out[t]`. Columns are checked before any work, but indices only inside each task, when
// other sums may already be written.
void PermutationScorer::score(const double* y, const std::int64_t* perms,
                              const std::int64_t* columns, std::int64_t k, double* sums_out,
                              int n_threads) const {
    if (k < 0) throw std::invalid_argument("negative number of permutations");
    for (std::int64_t t = 0; t < k; ++t) {
        if (columns[t] < 0 || columns[t] >= cols_) {
            throw std::invalid_argument("a permuted column lies outside X");
        }
    }
    if (k == 0) return;
    std::vector<double> base_sq(static_cast<std::size_t>(rows_));
    for (std::int64_t i = 0; i < rows_; ++i) {
        const double d = y[i] - base_pred_[i];
        base_sq[i] = d * d;
    }
    if (n_threads <= 0) n_threads = hardware_threads();
    // More workers than permutations would be idle: 16 threads for k = 3 become 3. As k is at
    // least 1 here, one worker always remains.
    n_threads = static_cast<int>(std::min<std::int64_t>(n_threads, k));
    std::vector<Scratch> scratch(static_cast<std::size_t>(n_threads));
    for (Scratch& s : scratch) {
        s.sq.resize(static_cast<std::size_t>(rows_));
        s.tile.resize(static_cast<std::size_t>(kTileRows * cols_));
        s.tile_rows.resize(kTileRows);
        s.out.resize(kTileRows);
        s.leaf.resize(kTileRows);
        s.status.resize(kTileRows);
    }
    // Each task writes only its own element of `sums_out` and the scratch of its worker, so the
    // sums do not depend on how tasks are shared out.
    run_tasks(0, k, n_threads - 1, [&](std::int64_t t, int worker) {
        sums_out[t] = score_one(y, base_sq, columns[t], perms + t * rows_,
                                scratch[static_cast<std::size_t>(worker)]);
    });
}

}  // namespace quelm
