#include "registry.hpp"

#include "quelm/common/version.hpp"

namespace {

void bind_common(pybind11::module_& m) {
    m.def("engine_version", &quelm::engine_version, "Version text of the compiled engine.");
}

}  // namespace

QUELM_REGISTER_BINDINGS(bind_common);
