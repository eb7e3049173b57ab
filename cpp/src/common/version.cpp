/*
 * Returns the engine's version as a string literal with static storage.
 */
#include "quelm/common/version.hpp"

namespace quelm {

const char* engine_version() { return "2.1.4"; }

}  // namespace quelm
