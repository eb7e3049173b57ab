#pragma once

namespace quelm {

/// Version of the engine; the test suite compares it with the package version
/// so a stale build is never mixed with newer Python sources.
const char* engine_version();

}  // namespace quelm
