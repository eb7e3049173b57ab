/*
 * Builds a reusable permutation scorer from a flattened tree and a held-out matrix, then scores
 * shuffled columns against targets supplied later. Construction copies the arrays into C++
 * storage, because the scorer lives on after the Python arguments may be gone. Each score call
 * only borrows its inputs, checks their shapes against the stored row count and fills one sum per
 * permutation. The heavy part of both steps runs without the GIL.
 */
#include "registry.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "flat_tree_records.hpp"
#include "quelm/importance/permutation_scoring.hpp"

namespace py = pybind11;

namespace {

using quelm::bindings::flat_tree_from_records;
using quelm::bindings::LeafRecord;
using quelm::bindings::NodeRecord;
using quelm::bindings::Records;

// With forcecast, an argument of another dtype or layout becomes a row-major temporary of type T.
// The code below can therefore walk data() as one contiguous block.
template <typename T>
using CArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// Checks the number of dimensions alone; callers compare lengths themselves. It has to run before
// shape(1) is read, since asking for a missing axis raises a less helpful error.
template <typename T>
void require_dims(const CArray<T>& a, py::ssize_t ndim, const char* name) {
    if (a.ndim() != ndim) {
        throw std::invalid_argument(std::string(name) + " must have " + std::to_string(ndim) +
                                    " dimension(s)");
    }
}

// Flattens the array in row-major order into an owned copy. For a matrix of width 3, the value at
// row 2, column 1 lands at 2 * 3 + 1 = 7.
template <typename T>
std::vector<T> as_vector(const CArray<T>& a) {
    return std::vector<T>(a.data(), a.data() + a.size());
}

std::unique_ptr<quelm::PermutationScorer> make_scorer(
    const Records<NodeRecord>& nodes, const Records<LeafRecord>& leaves,
    const CArray<std::int64_t>& cols, const CArray<double>& coefs, const CArray<double>& shift,
    const CArray<double>& scale, const CArray<double>& X, const CArray<double>& fill, bool silent,
    double gamma, bool leaf_clip, bool leaf_clip_upper_first, const CArray<double>& clips) {
    quelm::FlatTree tree = flat_tree_from_records(nodes, leaves, cols, coefs, shift, scale);
    require_dims(X, 2, "X");
    if (X.shape(0) == 0 || X.shape(1) == 0) throw std::invalid_argument("X is empty");
    require_dims(fill, 1, "fill");
    require_dims(clips, 2, "clips");
    // An empty clips array of shape (0, 0) passes without the width test and adds no step. One
    // that holds values must have exactly three columns.
    if (clips.size() != 0 && clips.shape(1) != 3) {
        throw std::invalid_argument("clips must be (k, 3)");
    }
    quelm::PredictOptions opt;
    opt.blend = silent ? quelm::BlendRule::silent : quelm::BlendRule::interactive;
    opt.gamma = gamma;
    opt.leaf_clip = leaf_clip;
    opt.leaf_clip_upper_first = leaf_clip_upper_first;
    for (py::ssize_t k = 0; k < clips.shape(0); ++k) {
        // The row is contiguous because clips is row-major, so c[0] to c[2] are the lower bound,
        // the upper bound and the order flag. The flag travels as a double, and any nonzero value
        // counts as true.
        const double* c = clips.data(k, 0);
        opt.clips.push_back(quelm::ClipStep{c[0], c[1], c[2] != 0.0});
    }
    // Copies are made while the GIL is still held and the arrays are certain to exist. Afterwards
    // the scorer is built from moved C++ values alone.
    std::vector<double> values = as_vector(X);
    std::vector<double> fill_values = as_vector(fill);
    const std::int64_t rows = X.shape(0);
    const std::int64_t width = X.shape(1);
    // The release lasts until the function returns and so covers the scorer's construction. Being
    // the last local declared, it is destroyed first, which restores the GIL before the other
    // locals go away.
    py::gil_scoped_release release;
    return std::make_unique<quelm::PermutationScorer>(std::move(tree), std::move(values), rows,
                                                      width, std::move(fill_values), opt);
}

// Row t of perms belongs to columns[t], and its result goes to sums[t]. For a scorer with 100 rows
// and 5 shuffles, perms is (5, 100), columns has 5 entries and so does the result.
py::array_t<double> score(const quelm::PermutationScorer& scorer, const CArray<double>& y,
                          const CArray<std::int64_t>& perms, const CArray<std::int64_t>& columns,
                          int n_threads) {
    require_dims(y, 1, "y");
    require_dims(perms, 2, "perms");
    require_dims(columns, 1, "columns");
    if (y.shape(0) != scorer.rows()) throw std::invalid_argument("y must hold one value per row");
    if (perms.shape(0) != columns.shape(0)) {
        throw std::invalid_argument("perms and columns differ in length");
    }
    // With no permutations the second dimension carries no meaning, so an empty array of shape (0,
    // 0) is accepted and yields an empty result.
    if (perms.shape(0) > 0 && perms.shape(1) != scorer.rows()) {
        throw std::invalid_argument("each permutation must hold one index per row");
    }
    py::array_t<double> sums(perms.shape(0));
    // The output pointer is taken while the GIL is held; the scoring below then writes through it
    // without touching the Python object.
    double* out = sums.mutable_data();
    {
        py::gil_scoped_release release;
        scorer.score(y.data(), perms.data(), columns.data(), perms.shape(0), out, n_threads);
    }
    return sums;
}

void bind_importance(py::module_& m) {
    // Nodes and leaves are marked noconvert so that record arrays are not silently converted to
    // another layout. The numeric arguments may be converted to the types that make_scorer
    // expects.
    py::class_<quelm::PermutationScorer>(
        m, "PermutationScorer",
        "Squared-error sums of a held-out matrix with one column shuffled at a time.\n\n"
        "Built from the flattened tree and options of `predict_flat_tree`, the encoded\n"
        "rows X (n, p) float64 and the fill values (p,).")
        .def(py::init(&make_scorer), py::arg("nodes").noconvert(), py::arg("leaves").noconvert(),
             py::arg("cols"), py::arg("coefs"), py::arg("shift"), py::arg("scale"), py::arg("X"),
             py::arg("fill"), py::arg("silent"), py::arg("gamma"), py::arg("leaf_clip"),
             py::arg("leaf_clip_upper_first"), py::arg("clips"))
        .def("score", &score, py::arg("y"), py::arg("perms"), py::arg("columns"),
             py::arg("n_threads") = 0,
             "Sum of (y - prediction)**2 as NumPy sums it, one per permutation: row t of\n"
             "perms (k, n) int64 gives, for each row i, the row whose value column\n"
             "columns[t] takes. n_threads <= 0: one per hardware thread.");
    m.def(
        "numpy_sum",
        [](const CArray<double>& a) {
            require_dims(a, 1, "a");
            return quelm::numpy_sum(a.data(), a.shape(0));
        },
        py::arg("a"), "Sum of a float64 vector in NumPy's pairwise order.");
}

}  // namespace

QUELM_REGISTER_BINDINGS(bind_importance);
