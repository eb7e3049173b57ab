// Column rules shared by every node of every tree: which columns vary, and
// how missing entries are filled for the linear models.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace quelm {

/// Read-only view of a float64 matrix with any strides (C or Fortran order,
/// or a slice), so numpy arrays cross without a copy.
using MatrixView =
    Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>;
using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

/// Positions of the columns of X (n x p) that are not constant, ascending.
///
/// Column j is non-constant when some row i >= 1 has X(i, j) != X(0, j)
/// (exact comparison, no tolerance; -0.0 equals 0.0). NaN policy: NaN differs
/// from every value, itself included, so with n >= 2 a column holding a NaN
/// anywhere is non-constant. With n == 1 every column counts as non-constant.
/// Rows are scanned in order and a column leaves the scan at its first
/// differing row, so only truly constant columns are read to the last row.
/// Throws std::invalid_argument when n == 0.
std::vector<std::int64_t> non_constant_cols(const MatrixView& X);

/// Copy of X (n x p) with the NaN entries of the non-categorical columns
/// replaced by their fill values.
///
/// `catvar` lists categorical column positions (repeats allowed; a negative
/// position counts from the end, as numpy indexing does). When p minus the
/// number of entries of `catvar` is not above 0 the copy comes back unfilled.
/// Otherwise the k-th non-categorical position in ascending order takes
/// fill_values[k] wherever it holds NaN; categorical columns are left as they
/// are. Throws std::out_of_range for a categorical position outside the
/// columns, or when a column that needs filling has no fill value. Up to
/// `threads` threads share the rows of a large matrix; the copy is the same
/// on any number.
RowMatrix fill_nas(const MatrixView& X, const Eigen::Ref<const Eigen::VectorXd>& fill_values,
                   const std::vector<std::int64_t>& catvar, int threads = 1);

/// `fill_nas` written into `out` (n x p, row-major), memory the caller owns.
void fill_nas_into(const MatrixView& X, const Eigen::Ref<const Eigen::VectorXd>& fill_values,
                   const std::vector<std::int64_t>& catvar, int threads, Eigen::Ref<RowMatrix> out);

}  // namespace quelm
