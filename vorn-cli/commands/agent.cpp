#include "vorn-cli/commands/agent.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vorn-cli/adapter.h"
#include "vorn-cli/display.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/model/config.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/model/paths.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

std::string_view scope_word(bool global) { return global ? "global" : "project"; }

// The harness `id` names, or the usage error that sends the user to the list.
Result<AdapterKind> known_harness(std::string_view id) {
    if (const auto kind = adapter_kind_from_id(id)) return *kind;
    return fail(VornError::usage(fmt::format("unknown harness '{}'", id))
                    .with_hint("run 'vorn harness list' to see available harnesses"));
}

bool holds(const std::vector<std::string>& agents, std::string_view id) {
    return std::find(agents.begin(), agents.end(), id) != agents.end();
}

}  // namespace

Status cmd_agent_list(const fs::path& root, bool global) {
    const VornConfig config = VORN_TRY(global ? read_global_config(VORN_TRY(home_dir())) : read_config(root));
    std::vector<std::vector<std::string>> rows;
    for (const AdapterKind kind : all_adapter_kinds()) {
        const AgentAdapter& adapter = adapter_for(kind);
        std::vector<std::string_view> types;
        for (const CapabilityType type : adapter.kinds_supported()) types.push_back(type_name(type));
        rows.push_back({std::string(adapter.id()), fmt::format("{}", fmt::join(adapter.supported_agents(), ", ")),
                        fmt::format("{}", fmt::join(types, ", ")), holds(config.agents, adapter.id()) ? "yes" : "",
                        config.default_agent == adapter.id() ? "yes" : ""});
    }
    out_line(render_table({"HARNESS", "HARNESSES SUPPORTED", "CAPABILITIES", "REGISTERED", "DEFAULT"}, rows));
    out_line("");
    out_line(fmt::format("  REGISTERED = available for Vorn operations in this {} config", scope_word(global)));
    out_line(fmt::format("  DEFAULT = used when --harness is omitted ({})", scope_word(global)));
    return {};
}

Status cmd_agent_add(const fs::path& root, std::string_view id) {
    const AgentAdapter& adapter = adapter_for(VORN_TRY(known_harness(id)));
    VornConfig config = VORN_TRY(read_config(root));
    if (const std::error_code ec = adapter.ensure_project_dir(root))
        return fail(VornError::make(
            ErrorKind::io,
            fmt::format("failed to create {}: {}", (root / std::string(adapter.dir_prefix())).string(), ec.message())));
    if (holds(config.agents, adapter.id())) {
        out_line(fmt::format("harness '{}' is already registered", id));
        return {};
    }
    config.agents.emplace_back(adapter.id());
    VORN_TRY(write_config(root, config));
    out_line(fmt::format("registered harness '{}' ({})", adapter.id(), adapter.display_name()));
    return {};
}

Status cmd_agent_remove(const fs::path& root, std::string_view id) {
    const AgentAdapter& adapter = adapter_for(VORN_TRY(known_harness(id)));
    VornConfig config = VORN_TRY(read_config(root));
    const bool registered = holds(config.agents, adapter.id());
    std::erase(config.agents, std::string(adapter.id()));
    VORN_TRY(write_config(root, config));
    out_line(registered ? fmt::format("unregistered harness '{}'", adapter.id())
                        : fmt::format("removed harness '{}'", adapter.id()));
    return {};
}

Status cmd_agent_set_default(const fs::path& root, std::string_view id, bool global) {
    const AgentAdapter& adapter = adapter_for(VORN_TRY(known_harness(id)));
    if (global) {
        const fs::path home = VORN_TRY(home_dir());
        VornConfig config = VORN_TRY(read_global_config(home));
        config.default_agent = std::string(adapter.id());
        VORN_TRY(write_global_config(home, config));
    } else {
        VornConfig config = VORN_TRY(read_config(root));
        config.default_agent = std::string(adapter.id());
        VORN_TRY(write_config(root, config));
    }
    out_line(fmt::format("set default harness '{}' ({})", adapter.id(), scope_word(global)));
    return {};
}

}  // namespace vorn::cli
