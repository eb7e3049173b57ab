#pragma once

namespace quelm {

/// Version of the engine; the Python package checks it at import so a stale
/// build is never mixed with newer Python sources.
const char* engine_version();

}  // namespace quelm
