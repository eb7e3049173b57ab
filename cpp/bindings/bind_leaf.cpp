/*
 * Exposes two leaf computations to Python: a least-squares fit with an intercept and the selection
 * of ranked values per column. Both declare their results before releasing the GIL, compute
 * without it, and build Python objects once it is held again.
 */
#include "registry.hpp"

#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include "quelm/leaf/least_squares.hpp"
#include "quelm/leaf/order_statistics.hpp"

namespace py = pybind11;

namespace {

// Matrix arguments arrive as Eigen views. For lstsq_intercept the view is column-major, so a
// row-major NumPy matrix is converted to a temporary first.
void bind_leaf(py::module_& m) {
    m.def(
        "lstsq_intercept",
        [](const Eigen::Ref<const Eigen::MatrixXd>& X, const Eigen::Ref<const Eigen::VectorXd>& y) {
            quelm::LstsqResult r;
            {
                py::gil_scoped_release release;
                r = quelm::lstsq_intercept(X, y);
            }
            return py::make_tuple(r.beta, r.sse, r.rank);
        },
        py::arg("X"), py::arg("y"),
        "Least squares of y on [1, X] with numpy lstsq's cut-off; returns (beta, sse, rank).");
    // The declared py::object return type is needed because the two outcomes differ: None or a
    // matrix.
    m.def(
        "column_order_statistics",
        [](const quelm::MatrixView& X, const std::vector<std::int64_t>& ranks,
           int n_threads) -> py::object {
            quelm::RowMatrix out(static_cast<Eigen::Index>(ranks.size()), X.cols());
            bool ok;
            {
                py::gil_scoped_release release;
                ok = quelm::column_order_statistics(X, ranks, out, n_threads);
            }
            // On refusal the partly filled matrix is dropped, and None lets the caller choose
            // another method. Otherwise the matrix is moved into the result.
            if (!ok) return py::none();
            return py::cast(std::move(out));
        },
        py::arg("X"), py::arg("ranks"), py::arg("n_threads") = 0,
        "Values of the given ascending ranks in every column of X, shape (len(ranks), p); "
        "None when X holds a NaN, an infinity or -0.0.");
}

}  // namespace

QUELM_REGISTER_BINDINGS(bind_leaf);
