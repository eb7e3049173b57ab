#include "registry.hpp"

#include <pybind11/eigen.h>

#include "quelm/leaf/least_squares.hpp"

namespace py = pybind11;

namespace {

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
}

}  // namespace

QUELM_REGISTER_BINDINGS(bind_leaf);
