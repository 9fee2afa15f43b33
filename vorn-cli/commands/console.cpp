#include "vorn-cli/commands/console.h"

#include "vorn-cli/commands/mod.h"

namespace vorn::cli {

Status cmd_console_serve(const SocketAddress& /*addr*/, const std::optional<std::filesystem::path>& /*data*/,
                         bool /*public_read*/, std::span<const std::string> /*trust*/,
                         const std::optional<std::string>& /*public_url*/, bool /*demo*/) {
    return fail(not_built("vorn console serve"));
}

Status cmd_console_key_create(std::string_view /*name*/, const std::optional<std::string>& /*repository*/,
                              const std::optional<std::filesystem::path>& /*data*/) {
    return fail(not_built("vorn console key create"));
}

Status cmd_console_key_list(const std::optional<std::filesystem::path>& /*data*/, bool /*json*/) {
    return fail(not_built("vorn console key list"));
}

Status cmd_console_key_revoke(std::string_view /*name*/, const std::optional<std::filesystem::path>& /*data*/) {
    return fail(not_built("vorn console key revoke"));
}

}  // namespace vorn::cli
