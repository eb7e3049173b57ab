#include "registry.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "quelm/importance/permutation_scoring.hpp"

namespace py = pybind11;

namespace {

template <typename T>
using CArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

template <typename T>
void require_dims(const CArray<T>& a, py::ssize_t ndim, const char* name) {
    if (a.ndim() != ndim) {
        throw std::invalid_argument(std::string(name) + " must have " + std::to_string(ndim) +
                                    " dimension(s)");
    }
}

template <typename T>
std::vector<T> as_vector(const CArray<T>& a) {
    return std::vector<T>(a.data(), a.data() + a.size());
}

// The flattened tree in the layout `predict_flat_tree` takes.
quelm::FlatTree tree_from_arrays(const CArray<std::int64_t>& nodes,
                                 const CArray<double>& thresholds,
                                 const CArray<std::int64_t>& leaves_i,
                                 const CArray<double>& leaves_f, const CArray<std::int64_t>& cols,
                                 const CArray<double>& coefs, const CArray<double>& shift,
                                 const CArray<double>& scale) {
    require_dims(nodes, 2, "nodes");
    require_dims(leaves_i, 2, "leaves_i");
    require_dims(leaves_f, 2, "leaves_f");
    if (nodes.shape(1) != 6 || leaves_i.shape(1) != 4 || leaves_f.shape(1) != 7 ||
        thresholds.size() != nodes.shape(0) || leaves_f.shape(0) != leaves_i.shape(0)) {
        throw std::invalid_argument("the tree arrays do not fit together");
    }
    quelm::FlatTree tree;
    for (py::ssize_t k = 0; k < nodes.shape(0); ++k) {
        const std::int64_t* row = nodes.data(k, 0);
        if (row[0] < 0 || row[0] > 3) throw std::invalid_argument("unknown node kind");
        tree.nodes.push_back({static_cast<quelm::NodeKind>(row[0]), row[1], row[2], row[3],
                              row[4], row[5], thresholds.data()[k]});
    }
    for (py::ssize_t k = 0; k < leaves_i.shape(0); ++k) {
        const std::int64_t* li = leaves_i.data(k, 0);
        const double* lf = leaves_f.data(k, 0);
        if (li[2] < -1 || li[2] > 2) throw std::invalid_argument("unknown leaf scaling");
        tree.leaves.push_back({li[0], li[1], static_cast<quelm::LeafScaling>(li[2]), li[3], lf[0],
                               lf[1], lf[2], lf[3], lf[4], lf[5], lf[6]});
    }
    tree.cols = as_vector(cols);
    tree.coefs = as_vector(coefs);
    tree.shift = as_vector(shift);
    tree.scale = as_vector(scale);
    quelm::validate_flat_tree(tree);
    return tree;
}

std::unique_ptr<quelm::PermutationScorer> make_scorer(
    const CArray<std::int64_t>& nodes, const CArray<double>& thresholds,
    const CArray<std::int64_t>& leaves_i, const CArray<double>& leaves_f,
    const CArray<std::int64_t>& cols, const CArray<double>& coefs, const CArray<double>& shift,
    const CArray<double>& scale, const CArray<double>& X, const CArray<double>& fill,
    bool silent, double gamma, bool leaf_clip, bool leaf_clip_upper_first,
    const CArray<double>& clips) {
    quelm::FlatTree tree =
        tree_from_arrays(nodes, thresholds, leaves_i, leaves_f, cols, coefs, shift, scale);
    require_dims(X, 2, "X");
    if (X.shape(0) == 0 || X.shape(1) == 0) throw std::invalid_argument("X is empty");
    require_dims(fill, 1, "fill");
    require_dims(clips, 2, "clips");
    if (clips.size() != 0 && clips.shape(1) != 3) {
        throw std::invalid_argument("clips must be (k, 3)");
    }
    quelm::PredictOptions opt;
    opt.blend = silent ? quelm::BlendRule::silent : quelm::BlendRule::interactive;
    opt.gamma = gamma;
    opt.leaf_clip = leaf_clip;
    opt.leaf_clip_upper_first = leaf_clip_upper_first;
    for (py::ssize_t k = 0; k < clips.shape(0); ++k) {
        const double* c = clips.data(k, 0);
        opt.clips.push_back(quelm::ClipStep{c[0], c[1], c[2] != 0.0});
    }
    std::vector<double> values = as_vector(X);
    std::vector<double> fill_values = as_vector(fill);
    const std::int64_t rows = X.shape(0);
    const std::int64_t width = X.shape(1);
    py::gil_scoped_release release;
    return std::make_unique<quelm::PermutationScorer>(std::move(tree), std::move(values), rows,
                                                      width, std::move(fill_values), opt);
}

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
    if (perms.shape(0) > 0 && perms.shape(1) != scorer.rows()) {
        throw std::invalid_argument("each permutation must hold one index per row");
    }
    py::array_t<double> sums(perms.shape(0));
    double* out = sums.mutable_data();
    {
        py::gil_scoped_release release;
        scorer.score(y.data(), perms.data(), columns.data(), perms.shape(0), out, n_threads);
    }
    return sums;
}

void bind_importance(py::module_& m) {
    py::class_<quelm::PermutationScorer>(
        m, "PermutationScorer",
        "Squared-error sums of a held-out matrix with one column shuffled at a time.\n\n"
        "Built from the flattened tree and options of `predict_flat_tree`, the encoded\n"
        "rows X (n, p) float64 and the fill values (p,).")
        .def(py::init(&make_scorer), py::arg("nodes"), py::arg("thresholds"),
             py::arg("leaves_i"), py::arg("leaves_f"), py::arg("cols"), py::arg("coefs"),
             py::arg("shift"), py::arg("scale"), py::arg("X"),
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
