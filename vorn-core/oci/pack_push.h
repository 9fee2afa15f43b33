// Publishing a `.vornpack` under a registry tag: all local checks first, an
// unchanged tag left alone, a tag moved only when asked, the result read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vorn-core/model/error.h"
#include "vorn-core/oci/registry_client.h"

namespace vorn::json {
class Writer;
}

namespace vorn::oci {

enum class OciPushStatus : std::uint8_t { pushed, unchanged };

struct OciPushResult {
    OciPushStatus status = OciPushStatus::pushed;
    std::string name;
    std::string version;
    std::string artifact_digest;
    std::string manifest_digest;
    std::string tag_reference;
    std::string reference;

    // status, name, version, artifactDigest, manifestDigest, tagReference, reference
    void write_json(json::Writer& w) const;
};

std::string_view status_name(OciPushStatus status);

Result<OciPushResult> push_pack(const std::filesystem::path& artifact, std::string_view reference, bool force,
                                const OciTransferOptions& options);

}  // namespace vorn::oci
