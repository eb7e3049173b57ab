// Each bind_<area>.cpp registers one area of the engine with the module.
// Registration runs from static initialisers, so adding an area touches no
// shared file: define a function and a QUELM_REGISTER_BINDINGS line.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace quelm::bindings {

using BindFn = void (*)(pybind11::module_&);

inline std::vector<BindFn>& registry() {
    static std::vector<BindFn> fns;
    return fns;
}

struct Registrar {
    explicit Registrar(BindFn fn) { registry().push_back(fn); }
};

}  // namespace quelm::bindings

#define QUELM_REGISTER_BINDINGS(fn) \
    static ::quelm::bindings::Registrar quelm_registrar_##fn { &fn }
