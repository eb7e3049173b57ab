// Best split of one tree node: every column, every midpoint threshold of its
// (possibly thinned) distinct values, and the three ways of routing missing
// values; each candidate scored by the drop in the clipped sum of squared
// errors of least-squares fits with intercept in its two children.
#pragma once

#include "quelm/tree/running_fit.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <utility>
#include <vector>

namespace quelm {

struct SplitSearchOptions {
    /// Columns scanned (0 .. num_features-1); children need num_features + 2 rows.
    int num_features = 0;
    double lower = 0.0;         ///< lower clip bound of fitted values
    double upper = 0.0;         ///< upper clip bound of fitted values
    double stopping_r2 = 0.95;  ///< a candidate whose two children both exceed it ends the search
    bool in_cv = false;         ///< thinning rule of cross-validation trees
    int curr_depth = 0;
    double max_depth = 0.0;               ///< NaN when unset
    std::vector<std::uint8_t> thinnable;  ///< per scanned column: 0 for categorical columns
    bool exact = false;                   ///< score each candidate by direct fits on its rows
    int n_threads = 0;                    ///< 0: chosen from the node size
};

struct SplitCandidate {
    int feature = -1;
    int split_type = 0;
    double threshold = 0.0;  ///< 0 for type 1 (the record carries the placeholder)
    double reduction = 0.0;
    double r2_left = 0.0;
    double r2_right = 0.0;
};

struct SplitSearchResult {
    bool found = false;  ///< false: no candidate passed the child-size rule
    SplitCandidate best;
    /// The node's own least-squares coefficients (empty when not fitted).
    Eigen::VectorXd parent_beta;
    std::int64_t scored = 0;  ///< candidates scored (passed the size rule)
    bool stopped_early = false;
};

/// Sorted order of a node's rows, filtered from the tree's sorted order of
/// its reference rows so that no node sorts anything.
/// Shapes: `sorted` one (pointer, length) array per column, the reference
/// row numbers by ascending value (missing values last); `rows` the node's n
/// reference row numbers. Fills `out` (columns x n): row j lists the node's
/// positions (0..n-1 in `rows`) in the order of column j. Returns false when
/// a sorted array does not hold every node row exactly once (or holds a row
/// outside 0..n_ref-1). Throws std::invalid_argument when `rows` holds a row
/// outside 0..n_ref-1 or a row twice.
using SortedColumn = std::pair<const std::int64_t*, std::int64_t>;
bool node_order(const std::vector<SortedColumn>& sorted, std::int64_t n_ref,
                const std::int64_t* rows, std::int64_t n, RowMatrixXi64& out);

/// Best split of a node.
/// Shapes: `X` n x p node features with NaN for missing values; `y` n targets;
/// `order` num_features x n, row j the node's row positions (0..n-1) by
/// ascending value of column j with missing values last; `stat_vals` and
/// `catvar` the training fill values and categorical positions, applied as
/// `fill_nas` applies them (an unfilled column must hold no missing value).
/// Search order: column ascending; for a column with missing values type 1,
/// then type 2 and type 3 each over ascending thresholds; otherwise type 2
/// only. Thresholds are midpoints of consecutive distinct present values
/// (every second value kept when the column is thinned). The first candidate
/// with the largest reduction wins (strict >). Deterministic for any thread count.
///
/// Scoring. The node is fitted once (`clipped_fit`). With `exact`, each
/// candidate's children are gathered and fitted directly. Otherwise both
/// children of every threshold come from running triangular factors over the
/// column's sorted rows (right children by a backward pass, left children by
/// a forward pass; the missing rows a block of their own that starts one
/// pass per type): columns constant in a child are found from running
/// ranges, the rank follows lstsq's cut-off on the factor's singular values
/// (each column whose largest magnitude in the node lies outside
/// [2^-20, 2^20] read in units near 1, as `lstsq_intercept` reads it),
/// and the clipped sum of squared errors stays exact: a bound from the
/// column ranges proves which rows cannot be clipped, and only the others
/// are evaluated. Membership is decided by value <= threshold.
SplitSearchResult find_best_split(const Eigen::Ref<const RowMatrixXd>& X,
                                  const Eigen::Ref<const Eigen::VectorXd>& y,
                                  const Eigen::Ref<const RowMatrixXi64>& order,
                                  const Eigen::Ref<const Eigen::VectorXd>& stat_vals,
                                  const std::vector<std::int64_t>& catvar,
                                  const SplitSearchOptions& options);

}  // namespace quelm
