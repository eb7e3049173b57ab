#pragma once

#include <vector>

namespace quelm {

/// LAPACK's dgelsd (the interface of SciPy's `cython_lapack`).
using DgelsdFn = void (*)(int* m, int* n, int* nrhs, double* a, int* lda, double* b, int* ldb,
                          double* s, double* rcond, int* rank, double* work, int* lwork, int* iwork,
                          int* info);

/// Installs the dgelsd every later `lapack_least_squares` call uses; the first
/// call wins.
void set_lapack_gelsd(DgelsdFn gelsd);

/// One tall least-squares problem: A (m x n, m >= n >= 1, row-major or, with
/// `column_major`, column-major) and b (m). Pointers are borrowed for the
/// duration of the call.
struct LeastSquaresProblem {
    int m = 0;
    int n = 0;
    const double* A = nullptr;
    const double* b = nullptr;
    bool column_major = false;
    /// When set, A itself (column-major), which the solve overwrites instead
    /// of working on a copy.
    double* overwrite = nullptr;
};

/// Solution of one problem: the n coefficients, and LAPACK's info (0 on
/// success; the coefficients are then meaningless otherwise).
struct LeastSquaresSolution {
    std::vector<double> x;
    int info = 0;
};

/// The minimum-norm solution of every problem by dgelsd with singular values
/// below rcond = max(m, n) * eps of the largest one cut off, called exactly
/// as SciPy's `lstsq` calls it: column-major copies of A and b, the workspace
/// sizes of a workspace query for the problem's shape. Problems are shared
/// among `n_threads` threads (1: this thread alone; 0: all the process may
/// use); each lands in its own slot. The installed dgelsd runs with whatever
/// BLAS threading its library is set to.
std::vector<LeastSquaresSolution> lapack_least_squares(
    const std::vector<LeastSquaresProblem>& problems, int n_threads);

}  // namespace quelm
