/*
 * Exposes the tree engine's split search to Python. The bound lambdas that take arrays check their
 * dimensions, hand the memory to the engine as Eigen maps or raw pointers, and turn the C++
 * results into Python objects. The maps own nothing: the array handles, held by value as lambda
 * parameters, keep the memory alive during the call. The heavier calculations run with the GIL
 * released, so Python objects are created and cast outside that stretch. Shape errors are
 * std::invalid_argument, which pybind11 raises as ValueError.
 */
#include "registry.hpp"

#include "quelm/tree/split_rules.hpp"
#include "quelm/tree/split_search.hpp"

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>

namespace py = pybind11;

namespace {

using DArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using IArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// Pointer and length are enough because DArray is already contiguous float64. The map borrows that
// memory, so `a` must outlive it.
Eigen::Map<const Eigen::VectorXd> as_vector(const DArray& a, const char* name) {
    if (a.ndim() != 1) throw std::invalid_argument(std::string(name) + " must be one-dimensional");
    return {a.data(), a.shape(0)};
}

Eigen::Map<const quelm::RowMatrixXd> as_matrix(const DArray& a, const char* name) {
    if (a.ndim() != 2) throw std::invalid_argument(std::string(name) + " must be two-dimensional");
    return {a.data(), a.shape(0), a.shape(1)};
}

/// Float64 rows whose values are contiguous within a row (a block of columns
/// of a row-major matrix qualifies), read in place; anything else is copied
/// into a row-major matrix first. The tree grower hands the feature columns
/// of its node matrix, a view that would otherwise be copied at every node.
using RowsArray = py::array_t<double, py::array::forcecast>;
using RowBlock = Eigen::Map<const quelm::RowMatrixXd, 0, Eigen::OuterStride<>>;

// Takes `a` by reference because a copy, when one is needed, replaces the caller's own handle: the
// returned map points into that copy, which must live as long as the map.
RowBlock as_row_block(RowsArray& a, const char* name) {
    if (a.ndim() != 2) throw std::invalid_argument(std::string(name) + " must be two-dimensional");
    const auto item = static_cast<py::ssize_t>(sizeof(double));
    // Strides are in bytes. Three adjacent columns of a five-column C-order matrix have strides(1)
    // = 8 and strides(0) = 40; 40 is a multiple of 8 and at least 3 * 8, so they are read in
    // place. A Fortran-order matrix of 100 rows and 3 columns has strides(1) = 800 and is copied.
    // The last test also turns away reversed rows, whose stride is negative.
    const bool in_place =
        a.shape(0) == 0 || a.shape(1) == 0 ||
        (a.strides(1) == item && a.strides(0) % item == 0 && a.strides(0) >= a.shape(1) * item);
    if (!in_place) a = DArray::ensure(a);
    // Eigen counts the stride in elements, so 40 bytes become 5; after a copy it equals the column
    // count. With at most one row, or no columns, the stride reaches no further value, so the
    // column count stands in for whatever NumPy reports.
    const py::ssize_t outer = a.shape(0) > 1 && a.shape(1) > 0 ? a.strides(0) / item : a.shape(1);
    return {a.data(), a.shape(0), a.shape(1), Eigen::OuterStride<>(outer)};
}

void bind_tree(py::module_& m) {
    m.def(
        "split_mask",
        [](DArray values, int split_type, double threshold) {
            auto v = as_vector(values, "values");
            std::vector<std::uint8_t> mask;
            {
                py::gil_scoped_release release;
                mask = quelm::split_mask(v, split_type, threshold);
            }
            // Allocating the array needs the GIL, so the scope above ends the release first.
            py::array_t<bool> out(static_cast<py::ssize_t>(mask.size()));
            auto w = out.mutable_unchecked<1>();
            for (std::size_t i = 0; i < mask.size(); ++i)
                w(static_cast<py::ssize_t>(i)) = mask[i] != 0;
            return out;
        },
        py::arg("values"), py::arg("split_type"), py::arg("threshold"),
        "Left-side mask of a split: type 1 missing; type 2 present and <= threshold; type 3 "
        "missing or <= threshold.");

    m.def(
        "unique_sorted",
        [](DArray values) {
            auto v = as_vector(values, "values");
            std::vector<double> u =
                quelm::unique_sorted(v.data(), static_cast<std::size_t>(v.size()));
            // With no base object given, the constructor copies the data, so `u` may be destroyed
            // on return.
            return py::array_t<double>(static_cast<py::ssize_t>(u.size()), u.data());
        },
        py::arg("values"),
        "Distinct values of a list sorted ascending with NaN last (one NaN kept).");

    m.def(
        "should_skip",
        [](double num_unique_vals, double num_features, bool in_cv, double curr_depth,
           py::object max_depth) {
            // None crosses as NaN because the engine takes a plain double.
            const double md = max_depth.is_none() ? std::nan("") : max_depth.cast<double>();
            return quelm::should_skip(num_unique_vals, num_features, in_cv, curr_depth, md);
        },
        py::arg("num_unique_vals"), py::arg("num_features"), py::arg("in_cv"),
        py::arg("curr_depth"), py::arg("max_depth"),
        "Whether a column's candidate values are thinned.");

    m.def(
        "sse_reduction",
        [](DArray yp, DArray hp, DArray yl, DArray hl, DArray yr, DArray hr) {
            auto a = as_vector(yp, "y_parent"), b = as_vector(hp, "yhat_parent");
            auto c = as_vector(yl, "y_l_child"), d = as_vector(hl, "yhat_l_child");
            auto e = as_vector(yr, "y_r_child"), f = as_vector(hr, "yhat_r_child");
            // Held to the end of the lambda: the tuple contains only C++ values, and pybind11
            // converts it after the return, when the GIL has been taken back.
            py::gil_scoped_release release;
            const quelm::SplitScore s = quelm::sse_reduction(a, b, c, d, e, f);
            return std::make_tuple(s.reduction, s.r2_left, s.r2_right);
        },
        "(reduction, R2_left, R2_right) of a split from target and fitted values.");

    m.def(
        "score_split",
        [](DArray X, DArray y, DArray Xl, DArray yl, DArray Xr, DArray yr, double lower,
           double upper) {
            auto Xp = as_matrix(X, "X"), XL = as_matrix(Xl, "X_left"),
                 XR = as_matrix(Xr, "X_right");
            auto Yp = as_vector(y, "y"), YL = as_vector(yl, "y_left"),
                 YR = as_vector(yr, "y_right");
            py::gil_scoped_release release;
            const quelm::ClippedFit parent = quelm::clipped_fit(Xp, Yp, lower, upper);
            const quelm::ClippedFit left = quelm::clipped_fit(XL, YL, lower, upper);
            const quelm::ClippedFit right = quelm::clipped_fit(XR, YR, lower, upper);
            // The reduction is the parent's error less the children's sum: errors of 10, 3 and 4
            // give 10 - 7 = 3. It is negative when the clipped children together do worse than the
            // parent.
            return std::make_tuple(
                Eigen::VectorXd(parent.beta), parent.sse - (left.sse + right.sse),
                quelm::child_r2(left.sse, left.sst), quelm::child_r2(right.sse, right.sst));
        },
        "(parent betas, reduction, R2_left, R2_right) of one split from filled feature rows, "
        "each part fitted by least squares with intercept and its fitted values clipped to [lower, "
        "upper].");

    m.def(
        "node_order",
        [](std::vector<IArray> sorted, IArray rows, std::int64_t n_ref) -> py::object {
            std::vector<quelm::SortedColumn> columns;
            for (const IArray& s : sorted) {
                if (s.ndim() != 1)
                    throw std::invalid_argument("each sorted order must be one-dimensional");
                columns.emplace_back(s.data(), s.shape(0));
            }
            if (rows.ndim() != 1) throw std::invalid_argument("rows must be one-dimensional");
            quelm::RowMatrixXi64 out;
            bool covers;
            {
                py::gil_scoped_release release;
                covers = quelm::node_order(columns, n_ref, rows.data(), rows.shape(0), out);
            }
            if (!covers) return py::none();
            // Moving hands the matrix's buffer to the returned NumPy array instead of copying
            // every position.
            return py::cast(std::move(out));
        },
        py::arg("sorted"), py::arg("rows"), py::arg("n_ref"),
        "Per column, the node's positions in the sorted order of the reference rows "
        "(columns x rows); None when a sorted order does not hold every node row exactly once.");

    m.def(
        "find_best_split",
        [](RowsArray X, DArray y, IArray order, DArray stat_vals, std::vector<std::int64_t> catvar,
           int num_features, double lower, double upper, double stopping_r2, bool in_cv,
           int curr_depth, py::object max_depth, std::vector<bool> thinnable, bool exact,
           int n_threads) {
            // Can allocate a NumPy copy and rebind `X`, so it has to run while the GIL is still
            // held.
            auto Xm = as_row_block(X, "X");
            auto Y = as_vector(y, "y");
            auto F = as_vector(stat_vals, "stat_vals");
            if (order.ndim() != 2) throw std::invalid_argument("order must be two-dimensional");
            Eigen::Map<const quelm::RowMatrixXi64> O(order.data(), order.shape(0), order.shape(1));
            quelm::SplitSearchOptions opt;
            opt.num_features = num_features;
            opt.lower = lower;
            opt.upper = upper;
            opt.stopping_r2 = stopping_r2;
            opt.in_cv = in_cv;
            opt.curr_depth = curr_depth;
            // The cast reads a Python object, so it too comes before the GIL is released.
            opt.max_depth = max_depth.is_none() ? std::nan("") : max_depth.cast<double>();
            opt.thinnable.assign(thinnable.begin(), thinnable.end());
            opt.exact = exact;
            opt.n_threads = n_threads;
            quelm::SplitSearchResult r;
            {
                py::gil_scoped_release release;
                r = quelm::find_best_split(Xm, Y, O, F, catvar, opt);
            }
            py::dict out;
            // The fields of `best` are exported whether or not a split was found, so callers must
            // look at `found` before using them.
            out["found"] = r.found;
            out["feature_index"] = r.best.feature;
            out["split_type"] = r.best.split_type;
            out["threshold"] = r.best.threshold;
            out["SSE_red"] = r.best.reduction;
            out["R2_left"] = r.best.r2_left;
            out["R2_right"] = r.best.r2_right;
            out["betas"] = Eigen::VectorXd(r.parent_beta);
            out["scored"] = r.scored;
            out["stopped_early"] = r.stopped_early;
            return out;
        },
        py::arg("X"), py::arg("y"), py::arg("order"), py::arg("stat_vals"), py::arg("catvar"),
        py::arg("num_features"), py::arg("lower"), py::arg("upper"), py::arg("stopping_r2"),
        py::arg("in_cv"), py::arg("curr_depth"), py::arg("max_depth"), py::arg("thinnable"),
        py::arg("exact") = false, py::arg("n_threads") = 0,
        "Best split of one node (see quelm/tree/split_search.hpp); `exact` scores every candidate "
        "by direct fits.");
}

}  // namespace

// Stores the function's address at load time; nothing is bound until the module's init function
// calls it. The macro pastes its argument into a variable name, so it must be a plain identifier.
QUELM_REGISTER_BINDINGS(bind_tree);
