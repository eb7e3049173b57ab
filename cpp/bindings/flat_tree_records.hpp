// The flattened tree as it crosses from Python: one-dimensional NumPy arrays
// of structured records (the dtypes `NODE_DTYPE` and `LEAF_DTYPE` of
// quelm_free/prediction/flat_tree.py), whose records are these structs field
// for field and are read in place, plus the leaves' columns concatenated.
#pragma once

#include <pybind11/numpy.h>

#include <cstdint>

#include "quelm/prediction/batch_predictor.hpp"

namespace quelm::bindings {

/// One node: its kind (`NodeKind`), its split and its children, or its leaf.
struct NodeRecord {
    std::int64_t kind;
    std::int64_t split_type;
    std::int64_t feature;
    std::int64_t left;
    std::int64_t right;
    std::int64_t leaf;
    double threshold;
};

/// One leaf model: its columns cols[col_begin, col_end), their transform
/// (`LeafScaling`) and the width of its scaler, then its numbers.
struct LeafRecord {
    std::int64_t col_begin;
    std::int64_t col_end;
    std::int64_t scaling;
    std::int64_t width;
    double intercept;
    double ybar;
    double fpval;
    double p_true;
    double n;
    double lower;
    double upper;
};

static_assert(sizeof(NodeRecord) == 7 * 8 && sizeof(LeafRecord) == 11 * 8,
              "the records are packed, as NumPy lays out their dtypes");

/// Records of their registered dtype, in C order. The bindings take them
/// without conversion (`noconvert`), so an array of any other dtype is
/// refused where NumPy would cast it, a positional matrix or records with
/// other field names among them.
template <typename T>
using Records = pybind11::array_t<T, pybind11::array::c_style>;

template <typename T>
using Values = pybind11::array_t<T, pybind11::array::c_style | pybind11::array::forcecast>;

/// The engine's tree from its node and leaf records and the leaves'
/// concatenated columns, coefficients and scaler transforms. Throws
/// std::invalid_argument on an unknown node kind or leaf transform, or on a
/// tree that does not hold together (`validate_flat_tree`).
FlatTree flat_tree_from_records(const Records<NodeRecord>& nodes, const Records<LeafRecord>& leaves,
                                const Values<std::int64_t>& cols, const Values<double>& coefs,
                                const Values<double>& shift, const Values<double>& scale);

}  // namespace quelm::bindings
