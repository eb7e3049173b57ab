#include "quelm/relaxed_lasso/fold_errors.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "quelm/common/parallel.hpp"
#include "quelm/relaxed_lasso/lasso_path.hpp"
#include "quelm/relaxed_lasso/relaxed_path.hpp"

namespace quelm {

std::vector<FoldScore> relaxed_folds_errors(const std::vector<FoldRows>& folds,
                                            const std::vector<double>& alphas, int n_threads) {
    for (const FoldRows& fold : folds) {
        if (fold.y_train.size() != fold.X_train.rows() || fold.y_test.size() != fold.X_test.rows() ||
            fold.X_test.cols() != fold.X_train.cols())
            throw std::invalid_argument("a fold's rows and targets do not match");
    }
    const int count = static_cast<int>(folds.size());
    std::vector<FoldScore> scores(folds.size());
    if (count == 0) return scores;
    const int threads = n_threads > 0 ? n_threads : hardware_threads();
    const int nb = static_cast<int>(alphas.size());
    const Eigen::VectorXd w0 = Eigen::VectorXd::Zero(folds[0].X_train.cols());

    // Three rounds, each a set of independent tasks writing their own slots:
    // the folds' lasso paths and refit plans, then the refit chains of all
    // folds together (the chains of one fold vary widely in cost, so pooling
    // them keeps the threads busy), then the folds' held-out errors.
    std::vector<LassoDesign> designs(folds.size());
    std::vector<RelaxedPlan> plans(folds.size());
    std::vector<int> path_unconverged(folds.size(), 0);
    run_tasks(0, count, std::min(threads, count) - 1, [&](std::int64_t f, int) {
        const FoldRows& fold = folds[f];
        const Eigen::MatrixXd X_train = fold.X_train;
        designs[f] = fold.use_gram ? LassoDesign::gram_of(X_train, fold.y_train)
                                   : LassoDesign::rows(X_train, fold.y_train);
        const LassoPath path = designs[f].path(alphas.data(), nb, w0, false, 1000, 1e-4);
        for (bool ok : path.converged) path_unconverged[f] += ok ? 0 : 1;
        plans[f] = plan_relaxed_chains(alphas, path.coefs, path.coefs, 0.0,
                                       designs[f].n_features());
    });

    std::vector<std::pair<int, int>> chains;  // (fold, chain)
    for (int f = 0; f < count; ++f) {
        for (int c = 0; c < static_cast<int>(plans[f].masks.size()); ++c) chains.emplace_back(f, c);
    }
    const auto n_chains = static_cast<std::int64_t>(chains.size());
    run_tasks(0, n_chains, static_cast<int>(std::min<std::int64_t>(threads, n_chains)) - 1,
              [&](std::int64_t t, int) {
                  const auto [f, c] = chains[static_cast<std::size_t>(t)];
                  run_relaxed_chain(designs[f], plans[f], c, w0, false, false, 1000, 1e-4);
              });

    run_tasks(0, count, std::min(threads, count) - 1, [&](std::int64_t f, int) {
        count_unconverged(plans[f]);
        scores[f].unconverged = path_unconverged[f] + plans[f].unconverged;
        const Eigen::MatrixXd X_test = folds[f].X_test;
        scores[f].errors = relaxed_errors(plans[f], X_test, folds[f].y_test, 1);
    });
    return scores;
}

}  // namespace quelm
