#pragma once

#include <Eigen/Dense>

#include <vector>

#include "quelm/relaxed_lasso/lasso_path.hpp"

namespace quelm {

/// Everything the relaxed path needs besides the straight lines: which
/// segments are refitted, from which grid index, and the refit chains.
///
/// Segment i joins grid penalties alphas[i] > alphas[i+1]; its selection
/// penalty is alphas[i].  Between the two, each coefficient follows the line
/// through its path values.  When some line crosses zero above
/// `alpha_reg_min`, the segment is refitted from the smallest grid penalty at
/// or above the highest such crossing (index `first_refit[i]`) downward, by
/// lasso fits on the columns whose path coefficients at alphas[i-1] and
/// alphas[i] are not within `zero_limits` of zero.  A refit over alphas[0..j] on one
/// column mask is the prefix of one warm-started path on that mask, so each
/// distinct mask runs a single path (`chains`).  Below a tenth of alphas[0]
/// a segment reuses its latest refit unless the penalty equals
/// `alpha_reg_min`; `source[i][j - first_refit[i]]` is the chain column entry
/// j of segment i reads.
struct RelaxedPlan {
    std::vector<double> alphas;            ///< the grid, decreasing, nb entries
    Eigen::MatrixXd path;                  ///< p x nb path coefficients
    std::vector<int> first_refit;          ///< per segment; nb when never refitted
    std::vector<int> chain_of;             ///< per segment; -1 when never refitted
    std::vector<std::vector<int>> source;  ///< per segment, chain column per refitted entry
    std::vector<Eigen::MatrixXd> chains;   ///< per mask, p x (deepest index + 1)
    int unconverged = 0;                   ///< refit fits stopped by the sweep limit
    std::vector<int> chain_lengths;        ///< penalties per chain path, in run order
    std::vector<std::vector<char>> masks;  ///< per chain, the columns it drops
    std::vector<int> chain_unconverged;    ///< per chain, fits stopped by the sweep limit
};

/// Per column k of `design`, how far from zero a path coefficient counts as
/// zero when a refit's columns are chosen: 1e-8, or 1e-8 * sqrt(y'y / x_k'x_k)
/// where that ratio is below 1.  The ratio bounds the coefficient column k
/// alone can take, so the limit follows the units of y and of the column
/// wherever they make coefficients small, and is 1e-8 otherwise.  A constant
/// target (y'y = 0) gets 0: only exact zeros count.
std::vector<double> zero_limits(const LassoDesign& design);

/// The refit plan of the relaxed path without running its chains: every
/// field but `chains` (one empty slot per chain), `chain_unconverged` (zeros)
/// and `unconverged`.  `zero_limits` holds one limit per column (see
/// `zero_limits`).  Throws std::invalid_argument on equal consecutive
/// penalties or mismatched shapes.
RelaxedPlan plan_relaxed_chains(const std::vector<double>& alphas, const Eigen::MatrixXd& path,
                                const Eigen::MatrixXd& selection, double alpha_reg_min,
                                const std::vector<double>& zero_limits);

/// Runs chain `c` of `plan` on `design` into its slot: the warm-started lasso
/// path from `w0` over the chain's penalties with its columns dropped.  Chains
/// write disjoint slots, so distinct chains may run on distinct threads.
void run_relaxed_chain(const LassoDesign& design, RelaxedPlan& plan, int c,
                       const Eigen::VectorXd& w0, bool positive, bool keep_q, int max_iter,
                       double tol);

/// Stores `run`, the path of chain `c` fitted elsewhere (as run_relaxed_chain
/// fits it), into the chain's slot with its count of unconverged fits.
void keep_relaxed_chain(RelaxedPlan& plan, int c, LassoPath run);

/// Sets `plan.unconverged` to the sum of the chains' counts.
void count_unconverged(RelaxedPlan& plan);

/// Plans and runs the refits of the relaxed path on `design`.
/// `path` is the lasso path on `alphas` (p x nb), `selection` the path whose
/// coefficients decide each refit's columns (the same path unless a penalty
/// was put in front of the grid).  `w0` starts every chain.  `keep_q` keeps
/// the Gram variant's X'y unmasked (a caller-given X'y).  Throws
/// std::invalid_argument on equal consecutive penalties or mismatched shapes.
/// The chains run on n_threads threads (0: more than one only when the first
/// chain shows they pay off); each chain is one thread's fit, so the plan is
/// the same for any count.
RelaxedPlan plan_relaxed_path(const LassoDesign& design, const std::vector<double>& alphas,
                              const Eigen::MatrixXd& path, const Eigen::MatrixXd& selection,
                              double alpha_reg_min, const Eigen::VectorXd& w0, bool positive,
                              bool keep_q, int max_iter, double tol, int n_threads = 0);

/// The relaxed coefficient array, shape (p, nb, nb - 1) in row-major order
/// (entry [k, j, i] at (k * nb + j) * (nb - 1) + i), NaN wherever j < i.
/// Line entries are evaluated as linear interpolation from the segment's
/// lower end: slope * (alphas[j] - alphas[i+1]) + path[k, i+1].
void fill_relaxed_coefs(const RelaxedPlan& plan, double* out);

/// Mean over the test rows of the squared held-out residue x'b - y of every
/// penalty pair: an nb x (nb - 1) matrix, entry (j, i) for the coefficients
/// [:, j, i] of the relaxed array, NaN wherever j < i.  X_test is n_test x p,
/// y_test n_test, both already centred like the training rows.  The residue
/// array itself is never formed: each distinct refit vector is scored once,
/// and along a line the residue is r0 + t d with r0 the residue at the
/// segment's lower end and d = X_test * slope.  The line cells are shared
/// among n_threads threads (0: chosen by the amount of work); each cell is
/// summed by one thread in row order, so the result is the same for any count.
Eigen::MatrixXd relaxed_errors(const RelaxedPlan& plan,
                               const Eigen::Ref<const Eigen::MatrixXd>& X_test,
                               const Eigen::Ref<const Eigen::VectorXd>& y_test, int n_threads = 0);

}  // namespace quelm
