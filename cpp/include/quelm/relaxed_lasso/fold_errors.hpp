#pragma once

#include <Eigen/Dense>

#include <cstddef>
#include <vector>

#include "quelm/common/columns.hpp"
#include "quelm/relaxed_lasso/fold_centring.hpp"

namespace quelm {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

/// One fold of a relaxed-lasso cross-validation: its centred training rows
/// (a column-major view, read by the fits as it is) and test rows (a row-major
/// view), both owned by the caller, so no second copy of a fold is made, and
/// the variant of its lasso fits (Gram or residual).
struct FoldRows {
    Eigen::Map<const Eigen::MatrixXd> X_train;
    Eigen::Map<const Eigen::VectorXd> y_train;
    Eigen::Map<const RowMatrix> X_test;
    Eigen::Map<const Eigen::VectorXd> y_test;
    bool use_gram;
};

/// A fold's held-out errors: nb x (nb - 1) mean squared residues of every
/// penalty pair of the relaxed path (NaN where j < i), and the number of lasso
/// fits the sweep limit stopped.
struct FoldScore {
    Eigen::MatrixXd errors;
    int unconverged = 0;
};

/// Scores every fold on the penalty grid `alphas` (largest first): the lasso
/// path from zero on the fold's training rows, the relaxed refits, and the
/// mean squared test residue of each penalty pair, as a single fold's scoring
/// does it.  The folds' paths, the refit chains of all folds and the folds'
/// errors are independent tasks shared among n_threads threads (0: the
/// hardware's); each task is computed by one thread in a fixed order and
/// lands in its own slot, so the scores are the same on any thread count.  The first failure of a
/// fold is rethrown after all threads have joined.
std::vector<FoldScore> relaxed_folds_errors(const std::vector<FoldRows>& folds,
                                            const std::vector<double>& alphas, int n_threads = 0);

/// relaxed_folds_errors of folds given by row positions in one table X (n x p,
/// any strides) and y: each fold's rows are gathered and centred as
/// centre_folds centres them when its path starts (its lasso problem made,
/// the training copy is let go) and its test rows when its errors are
/// scored, so no fold's copy outlives its use and the scores are those of
/// the centred arrays. At most `train_budget` bytes of training copies are
/// held at once (always one fold's). `use_gram` gives each fold's variant.
/// Throws as centre_folds does for bad positions, before any work.
std::vector<FoldScore> relaxed_folds_errors(const MatrixView& X,
                                            const Eigen::Ref<const Eigen::VectorXd>& y,
                                            const std::vector<FoldSplit>& splits,
                                            const std::vector<bool>& use_gram,
                                            const std::vector<double>& alphas, int n_threads,
                                            std::size_t train_budget);

}  // namespace quelm
