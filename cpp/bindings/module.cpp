/*
 * Creates the Python module and runs every registered binding function on it.
 */
#include "registry.hpp"

PYBIND11_MODULE(_engine, m) {
    m.doc() = "quelm_free C++ engine: the hot loops of the model tree";
    for (auto fn : quelm::bindings::registry()) fn(m);
}
