// `vorn update`: reconciles an installed capability with its source.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"

namespace vorn::cli {

// The values of `vorn update` besides the capability id.
struct UpdateOptions {
    std::optional<std::string> scope;
    bool check = false;
    std::vector<std::string> agent;
    bool force = false;
    std::optional<std::filesystem::path> pack;
    bool plain_http = false;
    std::vector<std::filesystem::path> ca_file;
};

// Updates capability `id` from its recorded source, or accepts local edits.
Status cmd_update(const std::filesystem::path& root, std::string_view id, const UpdateOptions& options);

}  // namespace vorn::cli
