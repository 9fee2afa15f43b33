/*
 * Resolves harness ids, kinds and file paths to five adapter objects that live for the whole
 * program. Ids from the command line or the configuration become an AdapterKind, which then
 * indexes a table of pointers; the path lookups choose an adapter directly. The returned
 * references point at these constants, so callers neither own nor free them.
 */
#include "vorn-cli/adapter.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vorn-adapter-claude/claude.h"
#include "vorn-adapter-codex/codex.h"
#include "vorn-adapter-cursor/cursor.h"
#include "vorn-adapter-open-agents/open_agents.h"
#include "vorn-adapter-opencode/opencode.h"
#include "vorn-core/harness/mcp_config.h"
#include "vorn-core/harness/permission_writer.h"
#include "vorn-core/model/config.h"

namespace vorn {

namespace {

const adapters::OpenAgents OPEN_AGENTS;
const adapters::Claude CLAUDE;
const adapters::Codex CODEX;
const adapters::Cursor CURSOR;
const adapters::OpenCode OPENCODE;

// Indexed by the numeric value of AdapterKind, so the order must match the enum: codex has value 2
// and is the third pointer. A new kind needs an entry here and in kKinds.
const std::array<const AgentAdapter*, 5> kAdapters{&OPEN_AGENTS, &CLAUDE, &CODEX, &CURSOR, &OPENCODE};

constexpr std::array<AdapterKind, 5> kKinds{AdapterKind::open_agents, AdapterKind::claude, AdapterKind::codex,
                                            AdapterKind::cursor, AdapterKind::opencode};

}  // namespace

std::optional<AdapterKind> adapter_kind_from_id(std::string_view id) {
    // Switching on the length first leaves at most two comparisons; a new id must go under the
    // case of its own length or it is never found.
    switch (id.size()) {
        case 5:
            if (id == "codex") return AdapterKind::codex;
            break;
        case 6:
            if (id == "claude") return AdapterKind::claude;
            if (id == "cursor") return AdapterKind::cursor;
            break;
        case 8:
            if (id == "opencode") return AdapterKind::opencode;
            break;
        case 11:
            if (id == "open-agents") return AdapterKind::open_agents;
            if (id == "claude-code") return AdapterKind::claude;
            break;
        default:
            break;
    }
    return std::nullopt;
}

std::span<const AdapterKind> all_adapter_kinds() { return kKinds; }

const AgentAdapter& adapter_for(AdapterKind kind) { return *kAdapters[static_cast<std::size_t>(kind)]; }

const AgentAdapter& adapter_for_mcp_config(const std::filesystem::path& path) {
    const std::string_view key = servers_key(path);
    if (key == "mcp_servers") return CODEX;
    if (key == "mcp") return OPENCODE;
    // The fallback also serves the paths of other harnesses, such as .cursor/mcp.json, because
    // they share this form.
    return CLAUDE;
}

const AgentAdapter& adapter_for_permission_file(std::string_view path) {
    if (is_rules_file(path) || is_codex_config(path)) return CODEX;
    if (is_opencode_config(path)) return OPENCODE;
    return CLAUDE;
}

Result<std::vector<AdapterKind>> registered_adapters(const std::filesystem::path& root) {
    return registered_adapters(VORN_TRY(read_config(root)));
}

Result<std::vector<AdapterKind>> registered_adapters(const VornConfig& config) {
    std::vector<AdapterKind> kinds;
    for (const std::string& id : config.agents) {
        std::optional<AdapterKind> kind = adapter_kind_from_id(id);
        if (!kind) {
            // The first unknown id ends the call, so no partial list is returned.
            return fail(VornError::usage(fmt::format("unknown registered agent '{}'", id))
                            .with_hint("run 'vorn harness list' to inspect config"));
        }
        // Compares kinds and not ids, so "claude" followed by "claude-code" gives one entry, at
        // the position of the first.
        if (std::ranges::find(kinds, *kind) == kinds.end()) kinds.push_back(*kind);
    }
    return kinds;
}

}  // namespace vorn
