/*
 * Lets Python hand LAPACK and BLAS routines to the engine as capsules and then run least-squares
 * and Lasso solves on NumPy memory without copying the inputs here. The two setters unwrap
 * function pointers and install them; the solvers depend on those routines, so the matching setter
 * has to come first. Each solver validates its arrays while it holds the GIL, gathers raw pointers
 * into plain structs, and keeps a reference to every array those pointers lead to. It then
 * releases the GIL for the numeric work and takes it back to copy the results into new arrays, in
 * input order.
 */
#include "registry.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "quelm/relaxed_lasso/blas_lasso.hpp"
#include "quelm/relaxed_lasso/lapack_least_squares.hpp"

namespace py = pybind11;

namespace {

using FArray = py::array_t<double, py::array::f_style>;
using CArray = py::array_t<double, py::array::c_style>;

// Looks up one capsule by its BLAS name and turns its pointer into a function pointer of type Fn.
// Nothing here can compare the routine's real signature with Fn, so the caller must supply a
// capsule whose function matches. A missing entry, an object that is not a capsule and a failed
// pointer lookup each raise instead of returning null.
template <class Fn>
Fn kernel(const py::dict& capsules, const char* name) {
    if (!capsules.contains(name))
        throw std::invalid_argument(std::string("no BLAS kernel ") + name);
    py::object obj = capsules[name];
    if (!PyCapsule_CheckExact(obj.ptr()))
        throw std::invalid_argument(std::string("BLAS kernel ") + name + " is not a capsule");
    // PyCapsule_GetPointer insists that the name passed equals the capsule's own name. Passing
    // back the name just read from the capsule meets that rule whatever the name is, including an
    // unnamed capsule, whose name is null.
    void* ptr = PyCapsule_GetPointer(obj.ptr(), PyCapsule_GetName(obj.ptr()));
    // A null result means the C API has already set a Python exception, so that exception is
    // passed on and not replaced by a new one.
    if (!ptr) throw py::error_already_set();
    return reinterpret_cast<Fn>(ptr);
}

/// A 1-D float64 array of `size` entries, contiguous (no conversion: the
/// caller's exact values are used).
const double* vector_of(const py::handle& h, py::ssize_t size, const char* what) {
    // The cast to py::array takes a new reference to an existing array and raises for other
    // objects, such as a list. That reference ends with this function, so the returned pointer
    // stays valid only while the caller keeps the object behind h alive.
    auto a = py::cast<py::array>(h);
    // The type test compares the dtype without converting. The C-contiguous flag rules out stepped
    // views: v[::2] of a float64 vector has a 16-byte stride, while the engine receives a bare
    // pointer with no stride.
    if (!py::isinstance<py::array_t<double>>(a) || a.ndim() != 1 || a.shape(0) != size ||
        !(a.flags() & py::array::c_style))
        throw std::invalid_argument(std::string(what) + " must be a contiguous float64 vector of " +
                                    std::to_string(size) + " entries");
    return static_cast<const double*>(a.data());
}

void bind_blas_lasso(py::module_& m) {
    m.def(
        "set_lapack_gelsd",
        [](const py::object& capsule) {
            if (!PyCapsule_CheckExact(capsule.ptr()))
                throw std::invalid_argument("dgelsd must be a capsule");
            void* ptr = PyCapsule_GetPointer(capsule.ptr(), PyCapsule_GetName(capsule.ptr()));
            if (!ptr) throw py::error_already_set();
            quelm::set_lapack_gelsd(reinterpret_cast<quelm::DgelsdFn>(ptr));
        },
        py::arg("capsule"),
        "Installs LAPACK's dgelsd (the capsule of SciPy's cython_lapack) used by\n"
        "`lapack_least_squares`; the first call wins.");

    m.def(
        "lapack_least_squares",
        [](const py::list& As, const py::list& bs, int n_threads, bool overwrite) {
            // The k-th matrix is paired with the k-th right-hand side, so unequal lists are
            // refused before an index can run past the shorter one.
            if (As.size() != bs.size())
                throw std::invalid_argument("one right-hand side per matrix expected");
            // The problem structs hold bare pointers, which do not keep NumPy memory alive. These
            // references do, even if another Python thread changes the input lists while the GIL
            // is released.
            std::vector<py::object> keep;
            std::vector<quelm::LeastSquaresProblem> problems;
            for (std::size_t k = 0; k < As.size(); ++k) {
                auto A = py::cast<py::array>(As[k]);
                // An array can carry both flags, as an m x 1 matrix does, because its elements lie
                // in the same order either way. A stepped view such as A[:, ::2] normally carries
                // neither and is rejected by the next check.
                const bool rows = A.flags() & py::array::c_style;
                const bool cols = A.flags() & py::array::f_style;
                if (!py::isinstance<py::array_t<double>>(A) || A.ndim() != 2 || !(rows || cols))
                    throw std::invalid_argument("each matrix must be contiguous float64");
                quelm::LeastSquaresProblem pr;
                pr.m = static_cast<int>(A.shape(0));
                pr.n = static_cast<int>(A.shape(1));
                pr.A = static_cast<const double*>(A.data());
                // Row-major wins when both flags are set, so column_major is true just for arrays
                // that are contiguous by columns alone.
                pr.column_major = !rows;
                // Solving in place destroys the caller's matrix, hence the demand for a writeable
                // array in column order. The test uses cols and not column_major, so an m x 1
                // matrix, which has both flags, still qualifies.
                if (overwrite) {
                    if (!cols || !A.writeable())
                        throw std::invalid_argument(
                            "a matrix to overwrite must be column-major and writeable");
                    pr.overwrite = static_cast<double*>(A.mutable_data());
                }
                // The right-hand side needs one entry per matrix row: a 6 x 2 matrix takes a b of
                // 6 entries. It is passed as const data, also when overwrite is set.
                pr.b = vector_of(bs[k], A.shape(0), "b");
                keep.push_back(A);
                keep.push_back(py::reinterpret_borrow<py::object>(bs[k]));
                problems.push_back(pr);
            }
            std::vector<quelm::LeastSquaresSolution> solved;
            {
                // From here to the end of the block no Python object may be touched; the solver
                // sees only C++ structs and the pointers collected above. The result vector is
                // declared outside so that it outlives the block.
                py::gil_scoped_release release;
                solved = quelm::lapack_least_squares(problems, n_threads);
            }
            py::list xs, infos;
            for (const auto& sol : solved) {
                // Each solution is copied into an array of its own, so the results share no memory
                // with the engine's vectors. The info code is reported beside it and does not
                // raise, which leaves the caller to inspect it for every problem.
                CArray x(static_cast<py::ssize_t>(sol.x.size()));
                std::copy(sol.x.begin(), sol.x.end(), x.mutable_data());
                xs.append(x);
                infos.append(sol.info);
            }
            return py::make_tuple(xs, infos);
        },
        py::arg("matrices"), py::arg("rhs"), py::arg("n_threads") = 1, py::arg("overwrite") = false,
        "Minimum-norm least-squares solutions of tall problems (contiguous float64 m x n,\n"
        "m >= n >= 1, and contiguous b) by the installed dgelsd, called as SciPy's lstsq\n"
        "calls it with cond = max(m, n) * eps: (solutions, LAPACK info per problem), in\n"
        "order; problems are shared among n_threads threads (0: all the process may use).\n"
        "With `overwrite`, each matrix (column-major, writeable) is solved in place and left\n"
        "overwritten, instead of copied.");

    m.def(
        "set_blas_kernels",
        [](const py::dict& capsules) {
            quelm::BlasKernels k;
            // The target type comes from the struct field through decltype, so changing a kernel's
            // declared signature also changes this cast. All five lookups must succeed before the
            // install call below; one missing or invalid capsule raises and installs none of them.
            k.ddot = kernel<decltype(k.ddot)>(capsules, "ddot");
            k.daxpy = kernel<decltype(k.daxpy)>(capsules, "daxpy");
            k.dasum = kernel<decltype(k.dasum)>(capsules, "dasum");
            k.dcopy = kernel<decltype(k.dcopy)>(capsules, "dcopy");
            k.dgemv = kernel<decltype(k.dgemv)>(capsules, "dgemv");
            quelm::set_blas_kernels(k);
        },
        py::arg("capsules"),
        "Installs the Fortran BLAS kernels ddot, daxpy, dasum, dcopy and dgemv (capsules of\n"
        "SciPy's cython_blas, by name) used by `blas_lasso_paths`; the first call wins.");

    m.def(
        "blas_lasso_paths",
        [](const py::list& folds, const std::vector<double>& alphas, int max_iter, double tol,
           int n_threads) {
            // Keep every array alive (and unconverted) while the engine reads it.
            std::vector<py::object> keep;
            std::vector<quelm::BlasLassoFold> spec;
            // Every fold chooses its own variant through its first element, so one call may mix
            // Gram folds and row folds. The choice decides what the last three elements mean and
            // which pointers are filled in.
            for (const py::handle& item : folds) {
                auto fold = py::cast<py::tuple>(item);
                if (fold.size() != 5)
                    throw std::invalid_argument(
                        "a fold is (use_gram, n_samples, first array, second array, number)");
                quelm::BlasLassoFold f;
                f.use_gram = py::cast<bool>(fold[0]);
                // In the row variant this count is checked against the rows of X. A Gram matrix
                // has no sample dimension, so there the caller's number is taken as it stands.
                f.n_samples = py::cast<int>(fold[1]);
                if (f.use_gram) {
                    // (True, n, Q row-major p x p, X'y, y'y)
                    auto Q = py::cast<py::array>(fold[2]);
                    // Both the dtype and the layout must already fit, since a converted copy would
                    // be a different array from the one the caller passed. The side of Q fixes the
                    // feature count, and X'y must have that same length.
                    if (!py::isinstance<CArray>(Q) || Q.ndim() != 2 || Q.shape(0) != Q.shape(1) ||
                        !(Q.flags() & py::array::c_style))
                        throw std::invalid_argument(
                            "the Gram matrix must be square, row-major float64");
                    f.n_features = static_cast<int>(Q.shape(0));
                    f.gram = static_cast<const double*>(Q.data());
                    f.xy = vector_of(fold[3], Q.shape(0), "X'y");
                    f.y_norm2 = py::cast<double>(fold[4]);
                    keep.push_back(Q);
                } else {
                    // (False, n, X column-major n x p, y, column sums of squares)
                    auto X = py::cast<py::array>(fold[2]);
                    if (!py::isinstance<FArray>(X) || X.ndim() != 2 ||
                        !(X.flags() & py::array::f_style) || X.shape(0) != f.n_samples)
                        throw std::invalid_argument("X must be column-major float64 with n rows");
                    f.n_features = static_cast<int>(X.shape(1));
                    f.X = static_cast<const double*>(X.data());
                    f.y = vector_of(fold[3], X.shape(0), "y");
                    // In this variant the fifth element is a vector with one entry per column of
                    // X, whereas the Gram variant reads a single number from the same place.
                    f.norm2 = vector_of(fold[4], X.shape(1), "the column sums of squares");
                    keep.push_back(X);
                }
                // References to the fourth and fifth elements are kept for both variants. In the
                // Gram case the fifth is a plain number that was already copied, so holding it
                // merely lets the two branches share this code.
                keep.push_back(py::reinterpret_borrow<py::object>(fold[3]));
                keep.push_back(py::reinterpret_borrow<py::object>(fold[4]));
                spec.push_back(f);
            }
            // This check follows the fold loop, so when a fold is malformed as well, the fold's
            // error is the one raised.
            if (max_iter < 1) throw std::invalid_argument("max_iter must be at least 1");
            std::vector<quelm::BlasLassoPath> paths;
            {
                py::gil_scoped_release release;
                paths = quelm::blas_lasso_paths(spec, alphas, max_iter, tol, n_threads);
            }
            py::list coefs, unconverged;
            const auto nb = static_cast<py::ssize_t>(alphas.size());
            for (std::size_t f = 0; f < paths.size(); ++f) {
                // The flat coefficients are copied straight into a row-major array, so they must
                // arrive feature by feature. With 3 features and 4 penalties there are 12 values,
                // and feature 2 at penalty 1 sits at 2 * 4 + 1 = 9. The feature count comes from
                // spec, which relies on paths having the same fold order.
                CArray c({static_cast<py::ssize_t>(spec[f].n_features), nb});
                std::copy(paths[f].coefs.begin(), paths[f].coefs.end(), c.mutable_data());
                coefs.append(c);
                unconverged.append(paths[f].unconverged);
            }
            return py::make_tuple(coefs, unconverged);
        },
        py::arg("folds"), py::arg("alphas"), py::arg("max_iter") = 1000, py::arg("tol") = 1e-4,
        py::arg("n_threads") = 0,
        "Lasso paths of centred folds over `alphas` (warm starts from zero), computed with the\n"
        "installed BLAS kernels: (list of coefficients features x penalties, list of unconverged\n"
        "fits), in fold order. A fold is (True, n, Q, X'y, y'y) for the Gram variant or\n"
        "(False, n, X column-major, y, column sums of squares) for the rows; arrays are\n"
        "float64 and used as given. `n_threads` 0 takes the process's CPUs; any count gives\n"
        "the same paths.");
}

}  // namespace

QUELM_REGISTER_BINDINGS(bind_blas_lasso);
