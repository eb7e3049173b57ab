#pragma once

#include <Eigen/Dense>

#include <vector>

namespace quelm {

/// One fold's held-out errors: its penalties (largest first, nb entries) and
/// the nb x (nb - 1) mean squared residues, rows the regularisation penalty,
/// columns the selection segment, both largest first (NaN where j < i).
struct FoldErrors {
    std::vector<double> alphas;
    Eigen::MatrixXd errors;
};

/// The cross-validation table's means and best cell.
struct ErrorTable {
    Eigen::MatrixXd means;    ///< m x (m - 1), plain mean over the folds (NaN if any fold is)
    double best_value = 0.0;  ///< smallest number in `means`; NaN when there is none
    int best_row = -1;        ///< first cell, in row-major order, equal to `best_value`
    int best_col = -1;
};

/// Builds the error table on the common penalties `all_alphas` (ascending, m)
/// into `table` (m x K x (m - 1) values, row-major, K folds), and its means
/// and best cell into `t`.
///
/// Per fold, the penalties and both error axes are reversed to run smallest
/// first; a 0 penalty is put in front (with a copy of the first error row)
/// unless the smallest is 0, and all_alphas[m-1] is appended (with a copy of
/// the last row) unless it is the largest.  The rows are then interpolated
/// linearly at every common penalty exactly as SciPy's `interp1d` does
/// (knots sorted stably; the interval [x[k-1], x[k]] with k the left
/// insertion point clipped to [1, len-1]; slope * (x - x_lo) + y_lo; a
/// penalty outside the knots is an error).  Selection segment j, whose upper
/// penalty is the fold's (j+1)-th smallest, fills the table columns c whose
/// common value all_alphas[c+1] lies in (previous upper penalty, its own];
/// cells with row > column are NaN.  Throws std::invalid_argument when m < 2
/// and a fold has a segment, or on a penalty outside a fold's knots.
void build_error_table(const std::vector<FoldErrors>& folds, const std::vector<double>& all_alphas,
                       double* table, ErrorTable& t);

}  // namespace quelm
