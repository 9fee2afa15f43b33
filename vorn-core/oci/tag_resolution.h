// Read-only registry queries: what a pack reference names now, and which
// tags a pack repository lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/oci/registry_client.h"

namespace vorn::oci {

struct OciResolvedTag {
    std::string manifest_digest;
    std::string layer_digest;  // as written in the manifest
    std::optional<std::string> title;
    std::optional<std::string> version;
    bool operator==(const OciResolvedTag&) const = default;
};

// The pack manifest a tag or digest reference names; none when the registry
// has no such manifest.
Result<std::optional<OciResolvedTag>> resolve_pack_tag(std::string_view reference, const OciTransferOptions& options);

// The repository's tags exactly as the registry lists them (one request).
Result<std::vector<std::string>> list_pack_versions(std::string_view reference, const OciTransferOptions& options);

}  // namespace vorn::oci
