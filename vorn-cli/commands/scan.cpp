#include "vorn-cli/commands/scan.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_scan(const std::filesystem::path& /*root*/, bool /*adopt*/, std::span<const std::filesystem::path> /*paths*/,
                bool /*json*/) {
    return fail(not_built("vorn scan"));
}

}  // namespace vorn::cli
