// The `vorn console serve` and `vorn console key` commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vorn-core/model/error.h"
#include "vorn-core/util/socket_address.h"

namespace vorn::cli {

// The console data folder: `data` as given, else the default folder under
// the home folder (HOME is needed even when XDG_DATA_HOME is set).
Result<std::filesystem::path> data_dir(const std::optional<std::filesystem::path>& data);

// Runs the console server on `addr` until it is stopped; the uploads in
// flight hold at most `upload_memory_mib` MiB at once.
Status cmd_console_serve(const SocketAddress& addr, const std::optional<std::filesystem::path>& data, bool public_read,
                         std::span<const std::string> trust, const std::optional<std::string>& public_url, bool demo,
                         std::uint64_t upload_memory_mib);
// Creates a console key and prints it once.
Status cmd_console_key_create(std::string_view name, const std::optional<std::string>& repository,
                              const std::optional<std::filesystem::path>& data);
// Prints the stored console keys.
Status cmd_console_key_list(const std::optional<std::filesystem::path>& data, bool json);
// Deletes a console key; kind `not_found` for a name that is not stored.
Status cmd_console_key_revoke(std::string_view name, const std::optional<std::filesystem::path>& data);

}  // namespace vorn::cli
