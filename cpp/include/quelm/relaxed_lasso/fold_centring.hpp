#pragma once

#include <Eigen/Dense>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quelm/common/columns.hpp"

namespace quelm {

/// One fold's row positions in the table: training rows, then test rows. A
/// negative position counts from the end, as NumPy indexing does.
struct FoldSplit {
    const std::int64_t* train;
    std::size_t n_train;
    const std::int64_t* test;
    std::size_t n_test;
};

/// Where a fold's centred arrays are written: a column-major n_train x p
/// matrix (the layout the fold's lasso and least-squares fits read, so
/// neither copies it), a row-major n_test x p matrix, and the two targets.
struct CentredFold {
    double* X_train;
    double* y_train;
    double* X_test;
    double* y_test;
};

/// Gathers one fold's training rows of X into `X_train` (column-major,
/// n_train x p) and their targets into `y_train`, centred as centre_folds
/// centres them; `means` receives the column means. Returns the target mean.
/// Positions are not checked (see check_fold_positions).
double centre_training_rows(const MatrixView& X, const Eigen::Ref<const Eigen::VectorXd>& y,
                            const FoldSplit& split, double* X_train, double* y_train,
                            std::vector<double>& means);

/// Gathers one fold's test rows of X less the training `means` (row i,
/// column j to X_test[i * row_step + j * col_step]) and their targets less
/// `y_mean`, as centre_folds centres them. Positions are not checked.
void centre_test_rows(const MatrixView& X, const Eigen::Ref<const Eigen::VectorXd>& y,
                      const FoldSplit& split, const std::vector<double>& means, double y_mean,
                      double* X_test, std::size_t row_step, std::size_t col_step, double* y_test);

/// Throws std::out_of_range for a position outside the n rows and
/// std::invalid_argument for a fold without training rows.
void check_fold_positions(const std::vector<FoldSplit>& splits, std::int64_t n);

/// Gathers every fold's training and test rows of X (n x p, any strides) and
/// y, and centres them on the training rows' means, each value as NumPy
/// computes it from row-major copies of the gathered rows: the column means summed
/// row after row from 0.0 (pairwise, as a contiguous axis, when p is 1), the
/// target mean pairwise, each divided by the number of training rows, then
/// subtracted. Up to `threads` threads take the folds, each fold whole, so
/// the arrays are the same on any thread count. Throws std::out_of_range for
/// a position outside the rows and std::invalid_argument for a fold without
/// training rows, before anything is written.
void centre_folds(const MatrixView& X, const Eigen::Ref<const Eigen::VectorXd>& y,
                  const std::vector<FoldSplit>& splits, const std::vector<CentredFold>& out,
                  int threads = 1);

}  // namespace quelm
