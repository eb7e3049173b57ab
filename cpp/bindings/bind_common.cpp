#include "registry.hpp"

#include <algorithm>

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "quelm/common/columns.hpp"
#include "quelm/common/parallel.hpp"
#include "quelm/common/version.hpp"
#include "quelm/common/wide_kernels.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace py = pybind11;

namespace {

void bind_common(py::module_& m) {
    m.def("engine_version", &quelm::engine_version, "Version text of the compiled engine.");
    m.def("hardware_threads", &quelm::hardware_threads,
          "Threads the engine's pools are sized to: the CPUs the process may use.");
    m.def("use_wide_vectors", &quelm::use_wide_vectors, py::arg("on"),
          "Turns the engine's AVX2 kernels off (False) or back on where the machine has them\n"
          "(True); returns whether they were in use. Results are the same either way.");

    // The engine's largest temporaries are mapped and unmapped on their own,
    // but the split search frees its smaller scratch into the threads' malloc
    // arenas, and a leaf fit frees copies of its rows into the main one; the
    // arenas would otherwise keep the largest of them for the rest of the
    // process. When to call this is the caller's policy.
    m.def(
        "release_free_heap",
        []() {
            py::gil_scoped_release release;
#if defined(__GLIBC__)
            malloc_trim(0);
#endif
        },
        "Hand the heap pages that hold only freed memory back to the system (glibc; elsewhere "
        "nothing).");

    // glibc keeps free memory at the top of each thread's arena up to its trim
    // threshold, which it raises to twice the largest block it has unmapped
    // (up to 64 MiB): after a large fit, every thread that allocated keeps
    // tens of megabytes that malloc_trim cannot reach. A fixed threshold
    // bounds what each arena keeps.
    m.def(
        "bound_free_heap",
        [](std::size_t kept_bytes) {
#if defined(__GLIBC__)
            mallopt(M_TRIM_THRESHOLD,
                    static_cast<int>(std::min<std::size_t>(kept_bytes, 1u << 30)));
#else
            (void)kept_bytes;
#endif
        },
        py::arg("kept_bytes"),
        "Free memory each malloc arena keeps at its top before giving the rest back to the\n"
        "system (glibc's trim threshold, fixed from now on; elsewhere nothing).");

    m.def(
        "non_constant_cols",
        [](const quelm::MatrixView& X) {
            std::vector<std::int64_t> cols;
            {
                py::gil_scoped_release release;
                cols = quelm::non_constant_cols(X);
            }
            py::array_t<std::int64_t> out(static_cast<py::ssize_t>(cols.size()));
            std::copy(cols.begin(), cols.end(), out.mutable_data());
            return out;
        },
        py::arg("X"),
        "Ascending int64 positions of the columns of the float64 matrix X that are not "
        "constant (NaN differs from everything; one row counts every column).");

    m.def(
        "fill_nas",
        [](const quelm::MatrixView& X, const Eigen::Ref<const Eigen::VectorXd>& fill_values,
           const std::vector<std::int64_t>& catvar, int n_threads) {
            py::gil_scoped_release release;
            return quelm::fill_nas(X, fill_values, catvar,
                                   n_threads > 0 ? n_threads : quelm::hardware_threads());
        },
        py::arg("X"), py::arg("fill_values"), py::arg("catvar"), py::arg("n_threads") = 0,
        "Copy of the float64 matrix X whose NaN in non-categorical columns take the fill "
        "value of their position among those columns; `n_threads` 0 takes the hardware's,\n"
        "any count gives the same copy.");
}

}  // namespace

QUELM_REGISTER_BINDINGS(bind_common);
