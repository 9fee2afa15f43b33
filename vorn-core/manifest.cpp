/*
 * Converts between CapabilityType and its text through one name table, which printing, parsing and
 * document reading share.
 */
#include "vorn-core/manifest.h"

#include <array>

#include "vorn-core/util/doc_read.h"

namespace vorn {

namespace {
// Indexed by the enumerator's value, so the order must match CapabilityType: index 3 is both
// "policy" and CapabilityType::policy.
constexpr std::array<std::string_view, 5> kTypeNames = {"skill", "tool", "hook", "policy", "mcp-server"};
}  // namespace

std::string_view type_name(CapabilityType type) { return kTypeNames[static_cast<std::size_t>(type)]; }

std::optional<CapabilityType> parse_capability_type(std::string_view text) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
        if (kTypeNames[i] == text) return static_cast<CapabilityType>(i);
    }
    if (text == "mcp") return CapabilityType::mcp_server;
    return std::nullopt;
}

Result<CapabilityType> read_capability_type(const doc::Cursor& c) {
    return static_cast<CapabilityType>(VORN_TRY(doc::read_variant(c, "CapabilityType", kTypeNames)));
}

}  // namespace vorn
