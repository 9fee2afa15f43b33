// `vorn delete` and `vorn untrack`.
#pragma once

#include <filesystem>

#include "vorn-cli/command.h"
#include "vorn-core/model/error.h"

namespace vorn::cli {

// Deletes the files vorn installed for `id` and stops tracking it. Every
// refusal, for every selected harness, comes before the first removal.
Status cmd_delete(const std::filesystem::path& root, const cmd::Delete& del);

// Stops tracking `id` and leaves its harness files.
Status cmd_untrack(const std::filesystem::path& root, const cmd::Untrack& untrack);

}  // namespace vorn::cli
