#pragma once

#include <vector>

namespace quelm {

/// Fortran BLAS entry points (the interface of SciPy's `cython_blas`).
struct BlasKernels {
    double (*ddot)(int*, double*, int*, double*, int*) = nullptr;
    void (*daxpy)(int*, double*, double*, int*, double*, int*) = nullptr;
    double (*dasum)(int*, double*, int*) = nullptr;
    void (*dcopy)(int*, double*, int*, double*, int*) = nullptr;
    void (*dgemv)(char*, int*, int*, double*, double*, int*, double*, int*, double*, double*,
                  int*) = nullptr;

    bool complete() const { return ddot && daxpy && dasum && dcopy && dgemv; }
};

/// Installs the kernels every later `blas_lasso_paths` call uses.
void set_blas_kernels(const BlasKernels& kernels);

/// One training fold of a cross-validated lasso, already centred.
///
/// Gram variant (`use_gram`): `gram` is Q = X'X (p x p, row-major), `xy` is
/// X'y and `y_norm2` is y'y. Residual variant: `X` holds the rows
/// (column-major, n x p), `y` the targets and `norm2` the columns' sums of
/// squares. Pointers are borrowed for the duration of the call.
struct BlasLassoFold {
    bool use_gram = false;
    int n_samples = 0;
    int n_features = 0;
    const double* X = nullptr;
    const double* y = nullptr;
    const double* norm2 = nullptr;
    const double* gram = nullptr;
    const double* xy = nullptr;
    double y_norm2 = 0.0;
};

/// Lasso path of one fold: coefficients (row-major, features x penalties)
/// and the number of penalties whose fit stopped at the sweep limit.
struct BlasLassoPath {
    std::vector<double> coefs;
    int unconverged = 0;
};

/// The lasso path of every fold over `alphas` (in the given order, warm
/// started from zero), folds shared among `n_threads` threads (0: all the
/// process may use). Each fit is cyclic coordinate descent with gap-safe
/// screening, operation for operation as scikit-learn's
/// `enet_coordinate_descent` and `enet_coordinate_descent_gram` run it with
/// no L2 penalty, and every vector operation goes through the installed BLAS
/// kernels, so the coefficients equal scikit-learn's bit for bit when the
/// kernels are the ones it calls. Folds land in their own slots: any thread
/// count gives the same paths.
std::vector<BlasLassoPath> blas_lasso_paths(const std::vector<BlasLassoFold>& folds,
                                            const std::vector<double>& alphas, int max_iter,
                                            double tol, int n_threads);

}  // namespace quelm
