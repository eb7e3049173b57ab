// Error sums of a held-out matrix whose columns are shuffled one at a time.
//
// Permutation importance predicts the held-out rows again and again, each
// time with one column shuffled, and needs only the sum of squared errors of
// every such prediction. Python draws the shuffles (as index arrays) and the
// responses; this kernel predicts and sums, reproducing the batch predictor
// and NumPy's float64 sum bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "quelm/prediction/batch_predictor.hpp"

namespace quelm {

/// NumPy's float64 sum of a contiguous vector: runs of fewer than 8 values
/// are added in order from 0.0; runs of up to 128 values go to eight
/// accumulators (value i to accumulator i % 8) combined as
/// ((r0+r1)+(r2+r3))+((r4+r5)+(r6+r7)), then the rest in order; longer runs
/// are halved at a multiple of 8 and the halves' sums added.
double numpy_sum(const double* a, std::int64_t n);

/// A fixed held-out matrix, its baseline predictions and, per column, which
/// rows a shuffle of that column may change.
///
/// X (rows x cols, row-major) holds the encoded rows. A row keeps its
/// baseline prediction under a shuffle of column v when the value it gets
/// cannot be told from its own (the same bits, or missing for missing), or
/// when its prediction provably cannot change: its baseline walk succeeded,
/// no split on its path reads v, its leaf has no non-zero coefficient on v,
/// and the value it receives leaves the leaf's scaler check and its
/// zero-coefficient terms as they were. Every other row is
/// predicted through `predict_rows`.
class PermutationScorer {
public:
    PermutationScorer(FlatTree tree, std::vector<double> X, std::int64_t rows, std::int64_t cols,
                      std::vector<double> fill, PredictOptions options);

    std::int64_t rows() const { return rows_; }
    std::int64_t cols() const { return cols_; }

    /// For each shuffle t < k: `sums_out[t]` = the NumPy sum of (y_i - pred_i)^2
    /// over the rows, pred the prediction of X whose column columns[t] takes,
    /// in row i, the value of row perms[t * rows + i]. `y` holds `rows` values.
    /// Shuffles are spread over threads (`n_threads` <= 0: one per hardware
    /// thread); each sum is computed by one thread in a fixed order, so the
    /// result does not depend on the thread count. Throws
    /// std::invalid_argument for a column or row index out of range.
    void score(const double* y, const std::int64_t* perms, const std::int64_t* columns,
               std::int64_t k, double* sums_out, int n_threads) const;

private:
    struct Scratch;

    double effective(std::int64_t v, double x) const;
    bool zero_terms_finite(std::int64_t entries_begin, std::int64_t entries_end, double x) const;
    void classify();
    double score_one(const double* y, const std::vector<double>& base_sq, std::int64_t v,
                     const std::int64_t* perm, Scratch& s) const;

    FlatTree tree_;
    std::int64_t rows_;
    std::int64_t cols_;
    std::vector<double> X_;   ///< row-major
    std::vector<double> Xc_;  ///< column-major copy (column v at v * rows_)
    std::vector<double> fill_;
    PredictOptions options_;
    std::vector<double> base_pred_;
    std::vector<std::int64_t> leaf_;
    std::vector<std::uint8_t> base_ok_;
    /// Per leaf and column (leaf * cols_ + v): the leaf's zero-coefficient
    /// entries on v are zero_entries_[zero_begin_[.] .. zero_begin_[. + 1]).
    std::vector<std::int64_t> zero_begin_;
    std::vector<std::int64_t> zero_entries_;
    /// Per column: rows always predicted again, and rows kept unless the value
    /// they receive fails `keeps`.
    std::vector<std::vector<std::int64_t>> always_;
    std::vector<std::vector<std::int64_t>> checked_;
    std::vector<std::uint8_t> leaf_scaled_;
};

}  // namespace quelm
