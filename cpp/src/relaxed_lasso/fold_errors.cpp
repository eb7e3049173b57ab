#include "quelm/relaxed_lasso/fold_errors.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "quelm/common/large_buffer.hpp"
#include "quelm/common/parallel.hpp"
#include "quelm/relaxed_lasso/fold_centring.hpp"
#include "quelm/relaxed_lasso/lasso_path.hpp"
#include "quelm/relaxed_lasso/relaxed_path.hpp"

namespace quelm {

namespace {

/// Scores the `count` folds that `folds` describes: folds.design(f) makes a
/// fold's lasso problem and folds.errors(f, plan) its held-out errors.
template <class Folds>
std::vector<FoldScore> score_folds(int count, Eigen::Index p, Folds& folds,
                                   const std::vector<double>& alphas, int n_threads) {
    std::vector<FoldScore> scores(static_cast<std::size_t>(count));
    if (count == 0) return scores;
    const int threads = n_threads > 0 ? n_threads : hardware_threads();
    const int nb = static_cast<int>(alphas.size());
    const Eigen::VectorXd w0 = Eigen::VectorXd::Zero(p);

    // Tasks of three kinds, each writing its own slots: a fold's lasso path
    // and refit plan, then (pushed when that path is done) each of the fold's
    // refit chains, then (pushed by the fold's last chain) its held-out
    // errors. One queue holds them all, so chains of early folds run while
    // later folds still fit their paths and no stage waits for its slowest
    // task.
    std::vector<LassoDesign> designs(static_cast<std::size_t>(count));
    std::vector<RelaxedPlan> plans(static_cast<std::size_t>(count));
    std::vector<int> path_unconverged(static_cast<std::size_t>(count), 0);
    std::vector<std::atomic<int>> chains_left(static_cast<std::size_t>(count));
    enum Kind { kPath, kChain, kErrors };
    struct Task {
        Kind kind;
        int fold;
        int chain;
    };
    std::vector<Task> initial;
    for (int f = 0; f < count; ++f) initial.push_back({kPath, f, 0});

    auto errors = [&](int f) {
        count_unconverged(plans[f]);
        scores[f].unconverged = path_unconverged[f] + plans[f].unconverged;
        scores[f].errors = folds.errors(f, plans[f]);
    };
    auto make_design = [&](int f) { return folds.design(f); };
    // A fold's path is done: plan its refit chains and queue them.
    auto after_path = [&](int f, const LassoPath& path, auto&& push) {
        for (bool ok : path.converged) path_unconverged[f] += ok ? 0 : 1;
        plans[f] =
            plan_relaxed_chains(alphas, path.coefs, path.coefs, 0.0, zero_limits(designs[f]));
        // A chain that drops no column refits on the fold's own design
        // from the same start: it is the head of the path just fitted.
        RelaxedPlan& plan = plans[f];
        std::vector<int> to_run;
        for (int c = 0; c < static_cast<int>(plan.masks.size()); ++c) {
            const auto& mask = plan.masks[c];
            if (std::find(mask.begin(), mask.end(), 1) != mask.end()) {
                to_run.push_back(c);
                continue;
            }
            const int length = plan.chain_lengths[c];
            plan.chains[c] = path.coefs.leftCols(length);
            for (int j = 0; j < length; ++j) plan.chain_unconverged[c] += path.converged[j] ? 0 : 1;
        }
        // Longest chains first, so that short ones fill the gaps at the end.
        std::stable_sort(to_run.begin(), to_run.end(), [&](int a, int b) {
            return plan.chain_lengths[a] > plan.chain_lengths[b];
        });
        chains_left[f].store(static_cast<int>(to_run.size()));
        if (to_run.empty()) push(Task{kErrors, f, 0});
        for (int c : to_run) push(Task{kChain, f, c});
    };
    auto after_chain = [&](int f, auto&& push) {
        if (chains_left[f].fetch_sub(1) == 1) push(Task{kErrors, f, 0});
    };
    // Paths and chains are fitted several at a time (run_paths), the handler
    // taking more of them from the queue when no thread is free for them.
    auto on_lanes = [](const Task& t) { return t.kind != kErrors; };
    run_task_queue(std::move(initial), threads - 1, [&](const Task& t, auto&& push, auto&& take) {
        if (t.kind == kErrors) {
            errors(t.fold);
            return;
        }
        std::vector<Task> held;
        bool first = true;
        run_paths(
            [&](PathJob& job) {
                Task u = t;
                if (!first && !take(on_lanes, u)) return false;
                first = false;
                job.tag = static_cast<int>(held.size());
                held.push_back(u);
                if (u.kind == kPath) {
                    job.design = make_design(u.fold);
                    job.n_alphas = nb;
                } else {
                    job.design = designs[u.fold].masked(plans[u.fold].masks[u.chain], false);
                    job.n_alphas = plans[u.fold].chain_lengths[u.chain];
                }
                job.alphas = alphas.data();
                job.w0 = w0;
                return true;
            },
            [&](PathJob& job) {
                const Task& u = held[job.tag];
                if (u.kind == kPath) {
                    designs[u.fold] = std::move(job.design);
                    after_path(u.fold, job.path, push);
                } else {
                    keep_relaxed_chain(plans[u.fold], u.chain, std::move(job.path));
                    after_chain(u.fold, push);
                }
            });
    });
    return scores;
}

/// Folds held as centred arrays by the caller.
struct GivenFolds {
    const std::vector<FoldRows>& folds;

    LassoDesign design(int f) const {
        const FoldRows& fold = folds[static_cast<std::size_t>(f)];
        return fold.use_gram ? LassoDesign::gram_of(fold.X_train, fold.y_train)
                             : LassoDesign::rows(fold.X_train, fold.y_train);
    }

    Eigen::MatrixXd errors(int f, const RelaxedPlan& plan) const {
        const FoldRows& fold = folds[static_cast<std::size_t>(f)];
        const auto& rows = fold.X_test;
        large_vector<double> copy(static_cast<std::size_t>(rows.rows()) *
                                  static_cast<std::size_t>(rows.cols()));
        Eigen::Map<Eigen::MatrixXd> X_test(copy.data(), rows.rows(), rows.cols());
        X_test = rows;
        return relaxed_errors(plan, X_test, fold.y_test, 1);
    }
};

/// Folds given by row positions in one table: a fold's rows are gathered
/// and centred when a task needs them and let go when it is done.
struct GatheredFolds {
    const MatrixView& X;
    const Eigen::Ref<const Eigen::VectorXd>& y;
    const std::vector<FoldSplit>& splits;
    const std::vector<bool>& use_gram;
    std::size_t train_budget;
    std::vector<std::vector<double>> means;
    std::vector<double> y_means;
    // Bytes of training rows gathered at once: folds whose copies would pass
    // the budget wait for one to be let go (one fold is always let through).
    std::mutex mutex;
    std::condition_variable freed;
    std::size_t gathered = 0;

    LassoDesign design(int f) {
        const FoldSplit& s = splits[static_cast<std::size_t>(f)];
        const std::size_t m = s.n_train;
        const std::size_t bytes = m * static_cast<std::size_t>(X.cols()) * sizeof(double);
        {
            std::unique_lock<std::mutex> lock(mutex);
            freed.wait(lock, [&] { return gathered == 0 || gathered + bytes <= train_budget; });
            gathered += bytes;
        }
        struct Release {
            GatheredFolds& folds;
            std::size_t bytes;
            ~Release() {
                {
                    std::lock_guard<std::mutex> lock(folds.mutex);
                    folds.gathered -= bytes;
                }
                folds.freed.notify_all();
            }
        } release{*this, bytes};
        large_vector<double> X_train(m * static_cast<std::size_t>(X.cols()));
        large_vector<double> y_train(m);
        y_means[static_cast<std::size_t>(f)] = centre_training_rows(
            X, y, s, X_train.data(), y_train.data(), means[static_cast<std::size_t>(f)]);
        const Eigen::Map<const Eigen::MatrixXd> rows(X_train.data(), static_cast<Eigen::Index>(m),
                                                     X.cols());
        const Eigen::Map<const Eigen::VectorXd> target(y_train.data(),
                                                       static_cast<Eigen::Index>(m));
        return use_gram[static_cast<std::size_t>(f)] ? LassoDesign::gram_of(rows, target)
                                                     : LassoDesign::rows(rows, target);
    }

    Eigen::MatrixXd errors(int f, const RelaxedPlan& plan) const {
        const FoldSplit& s = splits[static_cast<std::size_t>(f)];
        const std::size_t t = s.n_test;
        large_vector<double> X_test(t * static_cast<std::size_t>(X.cols()));
        large_vector<double> y_test(t);
        centre_test_rows(X, y, s, means[static_cast<std::size_t>(f)],
                         y_means[static_cast<std::size_t>(f)], X_test.data(), 1, t, y_test.data());
        const Eigen::Map<const Eigen::MatrixXd> rows(X_test.data(), static_cast<Eigen::Index>(t),
                                                     X.cols());
        const Eigen::Map<const Eigen::VectorXd> target(y_test.data(), static_cast<Eigen::Index>(t));
        return relaxed_errors(plan, rows, target, 1);
    }
};

}  // namespace

std::vector<FoldScore> relaxed_folds_errors(const std::vector<FoldRows>& folds,
                                            const std::vector<double>& alphas, int n_threads) {
    for (const FoldRows& fold : folds) {
        if (fold.y_train.size() != fold.X_train.rows() ||
            fold.y_test.size() != fold.X_test.rows() || fold.X_test.cols() != fold.X_train.cols())
            throw std::invalid_argument("a fold's rows and targets do not match");
    }
    GivenFolds given{folds};
    return score_folds(static_cast<int>(folds.size()), folds.empty() ? 0 : folds[0].X_train.cols(),
                       given, alphas, n_threads);
}

std::vector<FoldScore> relaxed_folds_errors(const MatrixView& X,
                                            const Eigen::Ref<const Eigen::VectorXd>& y,
                                            const std::vector<FoldSplit>& splits,
                                            const std::vector<bool>& use_gram,
                                            const std::vector<double>& alphas, int n_threads,
                                            std::size_t train_budget) {
    if (y.size() != X.rows()) throw std::invalid_argument("X and y differ in rows");
    if (use_gram.size() != splits.size())
        throw std::invalid_argument("one variant per fold is needed");
    check_fold_positions(splits, X.rows());
    GatheredFolds gathered{X, y, splits, use_gram, train_budget, {}, {}, {}, {}, 0};
    gathered.means.resize(splits.size());
    gathered.y_means.resize(splits.size());
    return score_folds(static_cast<int>(splits.size()), X.cols(), gathered, alphas, n_threads);
}

}  // namespace quelm
