/*
 * Returns the build's VORN_VERSION macro as a view, without copying it.
 */
#include "vorn-cli/version.h"

namespace vorn::cli {

std::string_view version() { return VORN_VERSION; }

}  // namespace vorn::cli
