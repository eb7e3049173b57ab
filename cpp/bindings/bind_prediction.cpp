/*
 * Runs a batch of rows through a flattened tree and returns the prediction, the leaf index and a
 * status for each row. The arguments are first turned into a FlatTree, a strided view of X and a
 * set of options, all checked with the GIL held. The outputs are allocated next, and the
 * prediction then writes straight into their memory with the GIL released. X is read in place
 * where its strides allow, so its array must stay alive until that call ends.
 */
#include "registry.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "flat_tree_records.hpp"
#include "quelm/prediction/batch_predictor.hpp"

namespace py = pybind11;

namespace {

using quelm::bindings::flat_tree_from_records;
using quelm::bindings::LeafRecord;
using quelm::bindings::NodeRecord;
using quelm::bindings::Records;

// Arguments of this type may be converted copies, but they are sure to be row-major and
// contiguous. X is declared differently below so that its own layout can survive.
template <typename T>
using CArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// The column count is compared for 2-D requests alone; for other dimensions cols is ignored.
// Unlike a test on size, this also rejects an empty clips array of shape (0, 0), while (0, 3)
// passes.
template <typename T>
void require_shape(const CArray<T>& a, py::ssize_t ndim, py::ssize_t cols, const char* name) {
    if (a.ndim() != ndim || (ndim == 2 && a.shape(1) != cols)) {
        throw std::invalid_argument(std::string(name) + " has the wrong shape");
    }
}

// X is taken by value so that the local handle can be replaced by a converted array without
// affecting the caller's object.
py::tuple predict_flat_tree(const Records<NodeRecord>& nodes, const Records<LeafRecord>& leaves,
                            const CArray<std::int64_t>& cols, const CArray<double>& coefs,
                            const CArray<double>& shift, const CArray<double>& scale,
                            py::array_t<double, py::array::forcecast> X, const CArray<double>& fill,
                            const CArray<double>& single_missing_row, bool silent, double gamma,
                            bool leaf_clip, bool leaf_clip_upper_first, const CArray<double>& clips,
                            bool single_value, int n_threads) {
    const quelm::FlatTree tree = flat_tree_from_records(nodes, leaves, cols, coefs, shift, scale);
    if (X.ndim() != 2) throw std::invalid_argument("X must be a 2-D matrix");
    // The engine steps in whole doubles, while NumPy strides are in bytes. A float64 field inside
    // 12-byte records has stride 12, and 12 % 8 = 4 cannot be expressed, so such an input is
    // copied to a contiguous array. This must happen before the view below takes its pointer.
    if (X.strides(0) % static_cast<py::ssize_t>(sizeof(double)) != 0 ||
        X.strides(1) % static_cast<py::ssize_t>(sizeof(double)) != 0) {
        X = CArray<double>::ensure(X);
    }
    quelm::RowMatrix rows;
    rows.data = X.data();
    rows.rows = X.shape(0);
    rows.cols = X.shape(1);
    // Byte strides become element strides. A 5 x 3 row-major matrix has strides (24, 8), giving 3
    // and 1; the column-major form has (8, 40), giving 1 and 5. A reversed view gives negative
    // steps and needs no copy.
    rows.row_stride = X.strides(0) / static_cast<py::ssize_t>(sizeof(double));
    rows.col_stride = X.strides(1) / static_cast<py::ssize_t>(sizeof(double));
    // The fill array is passed on as a bare pointer without a length, so its size has to be
    // settled here.
    if (fill.ndim() != 1 || fill.shape(0) != rows.cols) {
        throw std::invalid_argument("fill must hold one value per column of X");
    }
    require_shape(clips, 2, 3, "clips");

    quelm::PredictOptions opt;
    opt.blend = silent ? quelm::BlendRule::silent : quelm::BlendRule::interactive;
    opt.gamma = gamma;
    opt.leaf_clip = leaf_clip;
    opt.leaf_clip_upper_first = leaf_clip_upper_first;
    opt.single_value = single_value;
    // Element access through unchecked does no bounds test. The shape check on clips above is what
    // makes the indices 0 to 2 valid.
    auto cl = clips.unchecked<2>();
    for (py::ssize_t k = 0; k < clips.shape(0); ++k) {
        opt.clips.push_back(quelm::ClipStep{cl(k, 0), cl(k, 1), cl(k, 2) != 0.0});
    }
    // The values are copied into a vector, which carries its own length into the prediction call;
    // an empty array gives an empty vector.
    const std::vector<double> missing_row(single_missing_row.data(),
                                          single_missing_row.data() + single_missing_row.size());

    // New NumPy arrays are not initialised, so each row's three entries have meaning only once
    // predict_rows has written them. With zero rows all three are empty.
    py::array_t<double> out(rows.rows);
    py::array_t<std::int64_t> leaf(rows.rows);
    py::array_t<std::int8_t> status(rows.rows);
    double* out_p = out.mutable_data();
    std::int64_t* leaf_p = leaf.mutable_data();
    std::int8_t* status_p = status.mutable_data();
    const double* fill_p = fill.data();
    {
        // The pointers were taken beforehand, so this block works on plain memory and C++ objects.
        // The arrays behind them are held by this function's arguments and locals.
        py::gil_scoped_release release;
        quelm::predict_rows(tree, rows, fill_p, missing_row, opt, out_p, leaf_p, status_p,
                            n_threads);
    }
    return py::make_tuple(out, leaf, status);
}

// The record arrays are bound with noconvert, so their dtype must already match. X, fill and the
// leaf columns accept convertible input.
void bind_prediction(py::module_& m) {
    m.def("predict_flat_tree", &predict_flat_tree, py::arg("nodes").noconvert(),
          py::arg("leaves").noconvert(), py::arg("cols"), py::arg("coefs"), py::arg("shift"),
          py::arg("scale"), py::arg("X"), py::arg("fill"), py::arg("single_missing_row"),
          py::arg("silent"), py::arg("gamma"), py::arg("leaf_clip"),
          py::arg("leaf_clip_upper_first"), py::arg("clips"), py::arg("single_value"),
          py::arg("n_threads") = 0,
          "Predicts every row of X through a flattened tree.\n\n"
          "nodes (m,) node records: kind (0 split, 1 leaf, 2 no threshold, 3 unreadable\n"
          "split), split_type, feature, left, right, leaf, threshold.\n"
          "leaves (L,) leaf records: col_begin, col_end, scaling (-1 broken, 0 none,\n"
          "1 (x-shift)/scale, 2 x*scale+shift), scaler width (-1 unchecked), intercept,\n"
          "ybar, Fpval, p_true, n, yLB, yUB.\n"
          "cols, coefs, shift, scale: the leaves' columns, concatenated.\n"
          "fill (X.shape[1],): fill value per column, NaN = never filled.\n"
          "clips (k, 3): lower, upper, upper_first, applied after the leaf clip.\n"
          "Returns (prediction, leaf index or -1, row status).");
}

}  // namespace

QUELM_REGISTER_BINDINGS(bind_prediction);
