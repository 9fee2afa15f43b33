#include "vorn-adapter-codex/codex.h"

#include <fmt/format.h>

#include "vorn-adapter-codex/codex_config.h"
#include "vorn-adapter-codex/codex_permissions.h"
#include "vorn-adapter-codex/codex_rules.h"
#include "vorn-core/model/credential_shape.h"
#include "vorn-core/util/ascii.h"

namespace vorn::adapters {

namespace {

bool is_authorization(std::string_view name) {
    static constexpr std::string_view kName = "authorization";
    if (name.size() != kName.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (ascii::to_lower(c) != kName[i]) return false;
    }
    return true;
}

constexpr std::string_view kMcpTrustNote =
    "Codex loads a project's MCP servers from .codex/config.toml only in a trusted project";

}  // namespace

Result<nlohmann::json> codex_mcp_server_entry(const McpServerConfig& server) {
    nlohmann::json entry = nlohmann::json::object();
    if (server.transport == McpTransport::stdio) {
        entry["command"] = server.command.value_or("");
        entry["args"] = server.args;
        nlohmann::json names = nlohmann::json::array();
        for (const auto& [name, ref] : server.env) {
            if (ref.from_env != name) {
                // A name that carries a credential ("TOKEN=...") is the
                // secret itself: such names are not shown.
                if (carries_credential(name) || carries_credential(ref.from_env)) {
                    return fail(VornError::make(ErrorKind::unsupported,
                                                "Codex forwards an environment variable under its own name, so it "
                                                "cannot give the server a variable from another one")
                                    .with_hint("declare from_env as the variable's own name, and export it before "
                                               "starting Codex"));
                }
                return fail(
                    VornError::make(ErrorKind::unsupported,
                                    fmt::format("Codex forwards an environment variable under its own name, "
                                                "so it cannot give the server '{}' from '{}'",
                                                name, ref.from_env))
                        .with_hint(fmt::format("export {} itself before starting Codex, and declare from_env = \"{}\"",
                                               name, name)));
            }
            names.push_back(name);
        }
        if (!names.empty()) entry["env_vars"] = std::move(names);
        return entry;
    }
    entry["url"] = server.url.value_or("");
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, ref] : server.headers) {
        if (!ref.format) {
            headers[name] = ref.from_env;
        } else if (*ref.format == "Bearer {}" && is_authorization(name)) {
            entry["bearer_token_env_var"] = ref.from_env;
        } else {
            return fail(VornError::make(ErrorKind::unsupported,
                                        // The format is not shown: it may hold a literal token.
                                        fmt::format("Codex cannot build the header '{}' from its format from a "
                                                    "variable; it sends a variable's value as the whole header, or a "
                                                    "bearer token in Authorization",
                                                    name))
                            .with_hint("drop the format, or use Authorization with format = \"Bearer {}\""));
        }
    }
    if (!headers.empty()) entry["env_http_headers"] = std::move(headers);
    return entry;
}

bool Codex::detect(const std::filesystem::path& root) const { return any_path_exists(root, {".agents", "AGENTS.md"}); }

std::optional<std::string_view> Codex::permission_relpath_for(PolicySubjectKind subject) const {
    switch (subject) {
        case PolicySubjectKind::command:
            return ".codex/rules/vorn.rules";
        case PolicySubjectKind::mcp:
            return ".codex/config.toml";
        case PolicySubjectKind::read:
        case PolicySubjectKind::edit:
            return std::nullopt;
    }
    return std::nullopt;
}

std::vector<CapabilityType> Codex::kinds_supported() const {
    return {CapabilityType::skill, CapabilityType::tool, CapabilityType::hook, CapabilityType::mcp_server,
            CapabilityType::policy};
}

std::optional<std::string> Codex::install_note(CapabilityType type) const {
    switch (type) {
        case CapabilityType::tool:
        case CapabilityType::mcp_server:
            return std::string(kMcpTrustNote);
        case CapabilityType::hook:
            return "Codex runs a project's hooks only in a trusted project, and only after they are approved: review "
                   "them with /hooks in Codex, or start Codex with --dangerously-bypass-hook-trust in automation "
                   "that vets its own hooks";
        case CapabilityType::skill:
        case CapabilityType::policy:
            return std::nullopt;
    }
    return std::nullopt;
}

Status Codex::check_mcp_config(const std::filesystem::path& path) const { return validate_codex_config(path); }

Result<bool> Codex::has_mcp_server(const std::filesystem::path& path, std::string_view id) const {
    return codex_has_server(path, id);
}

Status Codex::write_mcp_server(const std::filesystem::path& path, std::string_view id, const nlohmann::json& entry,
                               bool tracked) const {
    return register_codex_server(path, id, entry, tracked);
}

Status Codex::remove_mcp_server(const std::filesystem::path& path, std::string_view id) const {
    return remove_codex_server(path, id);
}

Result<std::string> Codex::merge_permission_file(std::string_view path, const std::optional<std::string>& existing,
                                                 std::span<const RuleEntry> previous,
                                                 std::span<const RuleEntry> rules) const {
    if (is_rules_file(path)) return merge_codex_rules(path, existing, previous, rules);
    return merge_codex_permissions(path, existing, previous, rules);
}

}  // namespace vorn::adapters
