// `vorn list`: the installed capabilities.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-core/model/error.h"

namespace vorn::cli {

// Lists installed capabilities of `scope` ("project", "global" or "all"), of type `kind` when
// given.
Status cmd_list(const std::filesystem::path& root, std::string_view scope, const std::optional<std::string>& kind,
                bool json);

}  // namespace vorn::cli
