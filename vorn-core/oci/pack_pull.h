// Fetching a pack artifact from a registry into a new, verified `.vornpack`
// file: streamed into an owner-only temporary file beside the output, checked
// three ways, then moved to the output without replacing anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-core/model/error.h"
#include "vorn-core/oci/registry_client.h"

namespace vorn::json {
class Writer;
}

namespace vorn::oci {

struct OciPullResult {
    std::string name;
    std::string version;
    std::string artifact_digest;
    std::string manifest_digest;
    std::optional<std::string> tag_reference;  // only for a reference with a tag
    std::string reference;
    std::string output;

    // name, version, artifactDigest, manifestDigest, [tagReference], reference, output
    void write_json(json::Writer& w) const;
};

Result<OciPullResult> pull_pack(std::string_view reference, const std::filesystem::path& output,
                                const OciTransferOptions& options);

}  // namespace vorn::oci
