/*
 * Connects Python to the Lasso path, the relaxed refits along it, and the cross-validation steps
 * built on them. A caller can centre folds with centre_folds and pass the arrays to
 * relaxed_folds_errors, or give row positions to relaxed_folds_errors_at, which gathers the rows
 * as it goes. The per-fold errors can then be merged by error_table. The bindings share one
 * pattern: NumPy outputs are allocated and pointers collected under the GIL, the engine runs
 * without it, and Python results are assembled afterwards.
 */
#include "registry.hpp"

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>
#include <vector>

#include "quelm/common/parallel.hpp"
#include "quelm/relaxed_lasso/error_table.hpp"
#include "quelm/relaxed_lasso/fold_centring.hpp"
#include "quelm/relaxed_lasso/fold_errors.hpp"
#include "quelm/relaxed_lasso/lasso_path.hpp"
#include "quelm/relaxed_lasso/relaxed_path.hpp"

namespace py = pybind11;

namespace {

using FMatrix = Eigen::Ref<const Eigen::MatrixXd>;  // column-major, converted when needed
using Vector = Eigen::Ref<const Eigen::VectorXd>;
using CArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using FArray = py::array_t<double, py::array::f_style | py::array::forcecast>;
using Positions = py::array_t<std::int64_t, py::array::c_style>;  // int64 only, never cast

/// The lasso problem of X and y: Gram variant with the given or computed Q
/// and X'y, or residual variant.
quelm::LassoDesign make_design(const FMatrix& X, const Vector& y, bool use_gram,
                               const std::optional<Eigen::MatrixXd>& gram,
                               const std::optional<Eigen::VectorXd>& xy) {
    // In the residual variant a supplied Gram matrix or X'y plays no part in the design.
    if (!use_gram) return quelm::LassoDesign::rows(X, y);
    // An absent optional becomes a null pointer. The pointers lead into the binding's own
    // arguments, which are passed here by reference and therefore outlive this function and the
    // design it returns.
    return quelm::LassoDesign::gram_of(X, y, gram ? &*gram : nullptr, xy ? &*xy : nullptr);
}

// Without a given start the descent begins at p zeros. The vector is returned by value, so the
// caller's optional is left untouched.
Eigen::VectorXd start_of(const std::optional<Eigen::VectorXd>& coef_init, Eigen::Index p) {
    return coef_init ? *coef_init : Eigen::VectorXd::Zero(p);
}

// Allocates the result without setting its values; fill_relaxed_coefs has to write it. For 3
// features and 4 penalties the shape is (3, 4, 3), which is 36 values. It creates a NumPy array
// and so must be called with the GIL held.
py::array_t<double> relaxed_array(const quelm::RelaxedPlan& plan) {
    const py::ssize_t p = plan.path.rows();
    const py::ssize_t nb = static_cast<py::ssize_t>(plan.alphas.size());
    py::array_t<double> out({p, nb, nb - 1});
    return out;
}

/// One fold's arrays read in place as the fold scoring reads them: training
/// rows column-major, test rows row-major (the callers' arrays are converted
/// to these layouts first).
quelm::FoldRows fold_rows(const FArray& X_train, const CArray& y_train, const CArray& X_test,
                          const CArray& y_test, bool use_gram) {
    // The dimension check comes before any shape(1) is read below. The lengths of the targets are
    // carried along in the views but are not compared with the row counts at this point.
    if (X_train.ndim() != 2 || X_test.ndim() != 2 || y_train.ndim() != 1 || y_test.ndim() != 1)
        throw std::invalid_argument("fold rows must be 2-D and targets 1-D");
    // The result consists of pointers and sizes, with no copy of the rows. The four arrays must
    // therefore stay alive until scoring has finished.
    return {{X_train.data(), X_train.shape(0), X_train.shape(1)},
            {y_train.data(), y_train.shape(0)},
            {X_test.data(), X_test.shape(0), X_test.shape(1)},
            {y_test.data(), y_test.shape(0)},
            use_gram};
}

void bind_relaxed_lasso(py::module_& m) {
    m.def(
        "lasso_path",
        [](const FMatrix& X, const Vector& y, const std::vector<double>& alphas, bool use_gram,
           std::optional<Eigen::MatrixXd> gram, std::optional<Eigen::VectorXd> xy,
           std::optional<Eigen::VectorXd> coef_init, bool positive, int max_iter, double tol) {
            // Declared outside the block so that the result survives it, while the design is
            // released at its end, before Python objects are made.
            quelm::LassoPath path;
            {
                py::gil_scoped_release release;
                // The optionals were converted to Eigen objects when the call began, so neither
                // the design nor the start vector needs Python while the GIL is released.
                const auto design = make_design(X, y, use_gram, gram, xy);
                path = design.path(alphas.data(), static_cast<int>(alphas.size()),
                                   start_of(coef_init, X.cols()), positive, max_iter, tol);
            }
            return py::make_tuple(path.coefs, path.dual_gaps, path.n_iter, path.converged);
        },
        py::arg("X"), py::arg("y"), py::arg("alphas"), py::arg("use_gram"),
        py::arg("gram") = py::none(), py::arg("xy") = py::none(), py::arg("coef_init") = py::none(),
        py::arg("positive") = false, py::arg("max_iter") = quelm::kLassoMaxIter,
        py::arg("tol") = quelm::kLassoTol,
        "Lasso path by coordinate descent (no intercept) over `alphas` with warm starts.\n"
        "Returns (coefs p x k, dual_gaps, n_iter, converged).");

    m.def(
        "relaxed_path",
        [](const FMatrix& X, const Vector& y, const std::vector<double>& alphas,
           const Eigen::MatrixXd& path, const Eigen::MatrixXd& selection, double alpha_reg_min,
           bool use_gram, std::optional<Eigen::MatrixXd> gram, std::optional<Eigen::VectorXd> xy,
           std::optional<Eigen::VectorXd> coef_init, bool positive) {
            // The work is split in three: plan the refits without the GIL, allocate the output
            // with it, then fill that output without it. The output's shape depends on the plan,
            // so the allocation cannot come earlier.
            quelm::RelaxedPlan plan;
            {
                py::gil_scoped_release release;
                // The design ends with this block, before the fill step runs. The plan must
                // therefore hold everything the fill needs and may not point back into the design.
                const auto design = make_design(X, y, use_gram, gram, xy);
                // Whether X'y was supplied is passed separately, because the design itself was
                // built from a pointer. Unlike lasso_path, this binding offers no iteration limit
                // or tolerance and uses the engine's constants for both.
                plan = quelm::plan_relaxed_path(
                    design, alphas, path, selection, alpha_reg_min, start_of(coef_init, X.cols()),
                    positive, xy.has_value(), quelm::kLassoMaxIter, quelm::kLassoTol);
            }
            py::array_t<double> out = relaxed_array(plan);
            {
                // The pointer is fetched before the release on the next line, so the array object
                // itself is used under the GIL and the fill sees plain memory.
                double* data = out.mutable_data();
                py::gil_scoped_release release;
                quelm::fill_relaxed_coefs(plan, data);
            }
            return py::make_tuple(out, plan.unconverged, plan.chain_lengths);
        },
        py::arg("X"), py::arg("y"), py::arg("alphas"), py::arg("path"), py::arg("selection"),
        py::arg("alpha_reg_min"), py::arg("use_gram"), py::arg("gram") = py::none(),
        py::arg("xy") = py::none(), py::arg("coef_init") = py::none(), py::arg("positive") = false,
        "Relaxed coefficients (p, nb, nb - 1), NaN where j < i, from the lasso path `path`.\n"
        "Returns (coefs, unconverged refit count, penalties per refit chain).");

    m.def(
        "relaxed_fold_errors",
        [](const FArray& X_train, const CArray& y_train, const CArray& X_test, const CArray& y_test,
           const std::vector<double>& alphas, bool use_gram, int n_threads) {
            // A single fold is scored as a list of one, which keeps it on the same engine routine
            // as relaxed_folds_errors. The views point into the four array arguments, which last
            // for the whole call.
            const std::vector<quelm::FoldRows> folds{
                fold_rows(X_train, y_train, X_test, y_test, use_gram)};
            std::vector<quelm::FoldScore> scores;
            {
                py::gil_scoped_release release;
                scores = quelm::relaxed_folds_errors(folds, alphas, n_threads);
            }
            // One fold in means one score out, so index 0 is the whole result. The error matrix is
            // moved because scores is not used again.
            return py::make_tuple(std::move(scores[0].errors), scores[0].unconverged);
        },
        py::arg("X_train"), py::arg("y_train"), py::arg("X_test"), py::arg("y_test"),
        py::arg("alphas"), py::arg("use_gram"), py::arg("n_threads") = 0,
        "Mean squared held-out residue of every penalty pair of the relaxed path fitted on\n"
        "centred training rows: (errors nb x (nb - 1), NaN where j < i; unconverged fits).\n"
        "`n_threads` (0: the hardware's) share the path's refit chains; any count gives the\n"
        "same errors.");

    m.def(
        "centre_folds",
        [](const quelm::MatrixView& X, const Vector& y, const std::vector<Positions>& train,
           const std::vector<Positions>& test, int n_threads) {
            // Training list f and test list f describe the same fold, so the two lists must have
            // equal length.
            if (train.size() != test.size())
                throw std::invalid_argument("one test list per training list is needed");
            const py::ssize_t p = X.cols();
            std::vector<quelm::FoldSplit> splits;
            std::vector<quelm::CentredFold> out;
            py::list folds;
            // All output arrays are created in this loop, under the GIL, before any row is
            // gathered. The engine later receives parallel lists in which splits[f] says which
            // rows to read and out[f] where to write them.
            for (std::size_t f = 0; f < train.size(); ++f) {
                // Only the dimension is tested here. The Positions type already refuses arrays
                // that would need a cast, so the pointers below refer to the caller's own int64
                // values.
                if (train[f].ndim() != 1 || test[f].ndim() != 1)
                    throw std::invalid_argument("row positions must be 1-D");
                const py::ssize_t m = train[f].shape(0), t = test[f].shape(0);
                // The layouts match what fold_rows expects, so these arrays can go on to the
                // scoring bindings without conversion. With 80 training and 20 test rows of 5
                // features, the shapes are (80, 5), (80,), (20, 5) and (20,).
                FArray X_train({m, p});
                CArray y_train(m), X_test({t, p}), y_test(t);
                splits.push_back({train[f].data(), static_cast<std::size_t>(m), test[f].data(),
                                  static_cast<std::size_t>(t)});
                // The stored pointers outlive this pass of the loop although the array variables
                // do not. The tuple appended to folds below keeps the arrays alive, so it has to
                // be added before the pass ends.
                out.push_back({X_train.mutable_data(), y_train.mutable_data(),
                               X_test.mutable_data(), y_test.mutable_data()});
                folds.append(py::make_tuple(X_train, y_train, X_test, y_test));
            }
            {
                py::gil_scoped_release release;
                // Zero or a negative thread count is replaced by the hardware count here, whereas
                // the scoring bindings hand n_threads to the engine as it is.
                quelm::centre_folds(X, y, splits, out,
                                    n_threads > 0 ? n_threads : quelm::hardware_threads());
            }
            return folds;
        },
        py::arg("X"), py::arg("y"), py::arg("train"), py::arg("test"), py::arg("n_threads") = 0,
        "Every fold's (X_train, y_train, X_test, y_test) gathered from X and y by int64 row\n"
        "positions and centred on the training rows' means, equal to NumPy's X[train],\n"
        "X_train.mean(axis=0) and so on (X_train column-major, the other matrix row-major);\n"
        "folds are shared among `n_threads` threads (0: the hardware's), any count giving\n"
        "the same arrays.");

    m.def(
        "relaxed_folds_errors",
        [](const std::vector<FArray>& X_train, const std::vector<CArray>& y_train,
           const std::vector<CArray>& X_test, const std::vector<CArray>& y_test,
           const std::vector<double>& alphas, const std::vector<bool>& use_gram, int n_threads) {
            const std::size_t K = X_train.size();
            // The five lists are read with one shared index, so each is measured against the
            // number of training matrices. A short list would otherwise be read past its end.
            if (y_train.size() != K || X_test.size() != K || y_test.size() != K ||
                use_gram.size() != K)
                throw std::invalid_argument(
                    "one array of each kind and one variant per fold are needed");
            std::vector<quelm::FoldRows> folds;
            folds.reserve(K);
            // Each entry is a view into arrays owned by the argument vectors. Any conversion to
            // the required layout happened when the call began, so with converted input all folds'
            // copies exist at the same time.
            for (std::size_t f = 0; f < K; ++f)
                folds.push_back(
                    fold_rows(X_train[f], y_train[f], X_test[f], y_test[f], use_gram[f]));
            std::vector<quelm::FoldScore> scores;
            {
                py::gil_scoped_release release;
                scores = quelm::relaxed_folds_errors(folds, alphas, n_threads);
            }
            py::list errors, unconverged;
            // Scores are taken by non-const reference so that each error matrix can be moved out
            // and not copied. The matrices and the counts stay in the order of the input folds.
            for (auto& s : scores) {
                errors.append(py::cast(std::move(s.errors)));
                unconverged.append(s.unconverged);
            }
            return py::make_tuple(errors, unconverged);
        },
        py::arg("X_train"), py::arg("y_train"), py::arg("X_test"), py::arg("y_test"),
        py::arg("alphas"), py::arg("use_gram"), py::arg("n_threads") = 0,
        "`relaxed_fold_errors` of every fold in one call, the folds shared among threads:\n"
        "(list of errors nb x (nb - 1), list of unconverged fits), in fold order. Training\n"
        "rows are column-major float64, the other arrays row-major (others are converted);\n"
        "`n_threads` 0 takes the hardware's;\n"
        "any count gives the same errors.");

    m.def(
        "relaxed_folds_errors_at",
        [](const quelm::MatrixView& X, const Vector& y, const std::vector<Positions>& train,
           const std::vector<Positions>& test, const std::vector<double>& alphas,
           const std::vector<bool>& use_gram, int n_threads, std::size_t train_budget) {
            // The same pairing rule as in centre_folds holds here, checked before the splits are
            // built.
            if (train.size() != test.size())
                throw std::invalid_argument("one test list per training list is needed");
            std::vector<quelm::FoldSplit> splits;
            // Just the positions are recorded, with no gathered rows allocated. The splits borrow
            // the position arrays, and the train and test arguments keep those arrays alive until
            // the engine returns.
            for (std::size_t f = 0; f < train.size(); ++f) {
                if (train[f].ndim() != 1 || test[f].ndim() != 1)
                    throw std::invalid_argument("row positions must be 1-D");
                splits.push_back({train[f].data(), static_cast<std::size_t>(train[f].shape(0)),
                                  test[f].data(), static_cast<std::size_t>(test[f].shape(0))});
            }
            std::vector<quelm::FoldScore> scores;
            {
                py::gil_scoped_release release;
                // This overload takes X and y whole and does the gathering itself, with
                // train_budget bounding the training copies held at one time. A smaller budget
                // lowers the memory needed but can leave fewer folds in progress at once.
                scores = quelm::relaxed_folds_errors(X, y, splits, use_gram, alphas, n_threads,
                                                     train_budget);
            }
            py::list errors, unconverged;
            for (auto& s : scores) {
                errors.append(py::cast(std::move(s.errors)));
                unconverged.append(s.unconverged);
            }
            return py::make_tuple(errors, unconverged);
        },
        py::arg("X"), py::arg("y"), py::arg("train"), py::arg("test"), py::arg("alphas"),
        py::arg("use_gram"), py::arg("n_threads") = 0, py::arg("train_budget") = 0,
        "`relaxed_folds_errors` of the folds of X and y given by int64 row positions, each\n"
        "fold's rows gathered and centred as `centre_folds` does when a task needs them and\n"
        "let go after; at most `train_budget` bytes of training copies at once (always one\n"
        "fold's). Same errors as `relaxed_folds_errors` on `centre_folds`' arrays.");

    m.def(
        "error_table",
        [](const std::vector<std::vector<double>>& fold_alphas,
           const std::vector<Eigen::MatrixXd>& fold_errors, const std::vector<double>& all_alphas) {
            // Penalty list f gives the axes of error matrix f, so a table can be built only if
            // every fold has both.
            if (fold_alphas.size() != fold_errors.size())
                throw std::invalid_argument("one penalty list per fold is needed");
            std::vector<quelm::FoldErrors> folds(fold_alphas.size());
            for (std::size_t f = 0; f < folds.size(); ++f)
                folds[f] = {fold_alphas[f], fold_errors[f]};
            const py::ssize_t m = static_cast<py::ssize_t>(all_alphas.size());
            const py::ssize_t K = static_cast<py::ssize_t>(folds.size());
            // Axis 0 and axis 2 follow the common penalties and axis 1 the folds: 5 penalties and
            // 3 folds give (5, 3, 4). With no penalties m - 1 would be -1, which is not a valid
            // dimension, so it is held at 0.
            py::array_t<double> table({m, K, std::max<py::ssize_t>(m - 1, 0)});
            double* out = table.mutable_data();
            quelm::ErrorTable t;
            {
                py::gil_scoped_release release;
                // The table is written directly into NumPy memory through out, while the means and
                // the best cell come back in t. A best_row of -1 must be checked before the row
                // and column are used as indices.
                quelm::build_error_table(folds, all_alphas, out, t);
            }
            return py::make_tuple(table, t.means, t.best_value, t.best_row, t.best_col);
        },
        py::arg("fold_alphas"), py::arg("fold_errors"), py::arg("all_alphas"),
        "Cross-validation error table (m x folds x (m - 1)) on the ascending common penalties,\n"
        "its mean over the folds and its best cell: (table, means, best, row, col); row -1\n"
        "when the means hold no number.");
}

}  // namespace

QUELM_REGISTER_BINDINGS(bind_relaxed_lasso);
