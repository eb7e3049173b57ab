/*
 * Turns the structured NumPy records of a flattened tree into the engine's own FlatTree, and
 * registers the record dtypes with pybind11. Nodes and leaves are range-checked and copied one by
 * one, the shared value arrays are copied whole, and the finished tree is validated before it is
 * returned.
 */
#include "flat_tree_records.hpp"

#include "registry.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace quelm::bindings {

namespace {

template <typename T>
void require_records(const Records<T>& a, const char* name) {
    if (a.ndim() != 1) throw std::invalid_argument(std::string(name) + " must be one-dimensional");
}

// Copies all elements in C order whatever the number of dimensions, so the tree does not depend on
// the array's lifetime.
template <typename T>
std::vector<T> as_vector(const Values<T>& a) {
    return std::vector<T>(a.data(), a.data() + a.size());
}

}  // namespace

FlatTree flat_tree_from_records(const Records<NodeRecord>& nodes, const Records<LeafRecord>& leaves,
                                const Values<std::int64_t>& cols, const Values<double>& coefs,
                                const Values<double>& shift, const Values<double>& scale) {
    require_records(nodes, "nodes");
    require_records(leaves, "leaves");
    FlatTree tree;
    const NodeRecord* node = nodes.data();
    tree.nodes.resize(static_cast<std::size_t>(nodes.shape(0)));
    for (FlatNode& n : tree.nodes) {
        const NodeRecord& r = *node++;
        // Checked before the cast below, so that no unknown number becomes a NodeKind.
        if (r.kind < 0 || r.kind > 3) throw std::invalid_argument("unknown node kind");
        n = {static_cast<NodeKind>(r.kind),
             r.split_type,
             r.feature,
             r.left,
             r.right,
             r.leaf,
             r.threshold};
    }
    const LeafRecord* leaf = leaves.data();
    tree.leaves.resize(static_cast<std::size_t>(leaves.shape(0)));
    for (FlatLeaf& l : tree.leaves) {
        const LeafRecord& r = *leaf++;
        if (r.scaling < -1 || r.scaling > 2) throw std::invalid_argument("unknown leaf scaling");
        // The values are matched to fields by position, so a swap of two doubles would still
        // compile.
        l = {r.col_begin, r.col_end,   static_cast<LeafScaling>(r.scaling),
             r.width,     r.intercept, r.ybar,
             r.fpval,     r.p_true,    r.n,
             r.lower,     r.upper};
    }
    tree.cols = as_vector(cols);
    tree.coefs = as_vector(coefs);
    tree.shift = as_vector(shift);
    tree.scale = as_vector(scale);
    // Runs last because it needs the nodes, leaves and value arrays together.
    validate_flat_tree(tree);
    return tree;
}

}  // namespace quelm::bindings

namespace {

// Records arguments cannot be matched to arrays until these dtypes are registered. Registration is
// global to pybind11, so the module parameter stays unnamed.
void bind_flat_tree_records(py::module_&) {
    PYBIND11_NUMPY_DTYPE(quelm::bindings::NodeRecord, kind, split_type, feature, left, right, leaf,
                         threshold);
    PYBIND11_NUMPY_DTYPE(quelm::bindings::LeafRecord, col_begin, col_end, scaling, width, intercept,
                         ybar, fpval, p_true, n, lower, upper);
}

}  // namespace

QUELM_REGISTER_BINDINGS(bind_flat_tree_records);
