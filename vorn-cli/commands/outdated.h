// `vorn outdated`: upstream update status of installed capabilities.
#pragma once

#include <filesystem>
#include <span>

#include "vorn-core/model/error.h"
#include "vorn-core/report/outdated.h"

namespace vorn::oci {
struct OciTransferOptions;
}

namespace vorn::cli {

// What the tag of the installed pack version (`registry`:`source.version`)
// names now, compared with the recorded artifact digest. Never fails.
PackTagIntegrity verify_pack_tag(const PackProvenance& source, const std::string& registry,
                                 const oci::OciTransferOptions& options);

// Prints the upstream update status of every installed capability.
Status cmd_outdated(const std::filesystem::path& root, bool plain_http, std::span<const std::filesystem::path> ca_file,
                    bool json);

}  // namespace vorn::cli
