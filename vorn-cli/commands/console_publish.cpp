#include "vorn-cli/commands/console_publish.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_console_publish(const std::filesystem::path& /*root*/, const ConsolePublish& /*options*/) {
    return fail(not_built("vorn console publish"));
}

}  // namespace vorn::cli
