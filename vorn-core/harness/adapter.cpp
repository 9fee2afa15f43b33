// The default operations of `AgentAdapter` that every harness shares:
// planning of installed files, the documents and wrapper they hold, MCP
// entries in the common shape, and writing a planned file.
#include "vorn-core/harness/adapter.h"

#include <algorithm>

#include <fmt/format.h>
#include <sys/stat.h>

#include "vorn-core/harness/mcp_config.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/sha256.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/toml_writer.h"

namespace vorn {

namespace fs = std::filesystem;

std::string_view shape_name(HookSettingsShape shape) {
    return shape == HookSettingsShape::grouped ? "grouped" : "flat";
}

bool any_path_exists(const fs::path& root, std::initializer_list<std::string_view> candidates) {
    for (std::string_view candidate : candidates) {
        struct stat st {};
        if (::stat((root / candidate).c_str(), &st) == 0) return true;
    }
    return false;
}

std::string_view AgentAdapter::hook_filename() const { return "run.sh"; }

Result<std::string> AgentAdapter::hook_file_content(const HookConfig& hook) const { return render_hook_script(hook); }

std::optional<std::string_view> AgentAdapter::permissions_settings_relpath() const { return std::nullopt; }

// One file serves all subject kinds by default, so overriding permissions_settings_relpath alone
// changes both answers. An adapter that splits its rules by subject overrides this one as well.
std::optional<std::string_view> AgentAdapter::permission_relpath_for(PolicySubjectKind) const {
    return permissions_settings_relpath();
}

bool AgentAdapter::supports(CapabilityType type) const {
    // kinds_supported returns a new vector on each call. It is held here so that find and end()
    // refer to the same one.
    auto kinds = kinds_supported();
    return std::ranges::find(kinds, type) != kinds.end();
}

std::error_code AgentAdapter::ensure_project_dir(const fs::path& root) const {
    std::error_code ec;
    fs::create_directories(root / dir_prefix(), ec);
    return ec;
}

// Doubled braces are literal braces to fmt, so the name TOKEN gives "${TOKEN}".
std::string AgentAdapter::mcp_env_reference(std::string_view name) const { return fmt::format("${{{}}}", name); }

// A stdio entry has no "type" and always has "args", even when empty. "env" and "headers" appear
// only when they hold something.
nlohmann::json AgentAdapter::mcp_server_entry(const McpServerConfig& server) const {
    nlohmann::json entry = nlohmann::json::object();
    if (server.transport == McpTransport::stdio) {
        entry["command"] = server.command.value_or("");
        entry["args"] = server.args;
        if (!server.env.empty()) entry["env"] = mcp_env_object(server);
        return entry;
    }
    // An adapter whose harness takes no type on http entries turns this off through
    // mcp_http_declares_type, without rewriting the whole entry.
    if (mcp_http_declares_type()) entry["type"] = "http";
    entry["url"] = server.url.value_or("");
    if (!server.headers.empty()) entry["headers"] = mcp_headers_object(server);
    return entry;
}

nlohmann::json AgentAdapter::mcp_env_object(const McpServerConfig& server) const {
    nlohmann::json env = nlohmann::json::object();
    // The key is the variable the server sees and from_env the one it is taken from: API_KEY from
    // ACME_KEY gives "API_KEY": "${ACME_KEY}". The environment is not read here, so the entry
    // carries the reference and not the value.
    for (const auto& [name, ref] : server.env) env[name] = mcp_env_reference(ref.from_env);
    return env;
}

nlohmann::json AgentAdapter::mcp_headers_object(const McpServerConfig& server) const {
    nlohmann::json headers = nlohmann::json::object();
    // The header's own render gets the reference text, so a header, too, names its variable
    // instead of holding the value.
    for (const auto& [name, ref] : server.headers) headers[name] = ref.render(mcp_env_reference(ref.from_env));
    return headers;
}

bool AgentAdapter::mcp_http_declares_type() const { return true; }

// This and the next three operations work on the same file in the same JSON form. An adapter with
// another format has to override them together, or one would misread what another wrote.
Status AgentAdapter::check_mcp_config(const fs::path& path) const { return validate_json_config(path); }

Result<bool> AgentAdapter::has_mcp_server(const fs::path& path, std::string_view id) const {
    return json_has_server(path, id);
}

Status AgentAdapter::write_mcp_server(const fs::path& path, std::string_view id, const nlohmann::json& entry,
                                      bool tracked) const {
    return register_json_server(path, id, entry, tracked);
}

Status AgentAdapter::remove_mcp_server(const fs::path& path, std::string_view id) const {
    return remove_json_server(path, id);
}

Result<std::string> AgentAdapter::merge_permission_file(std::string_view path, const std::optional<std::string>&,
                                                        std::span<const RuleEntry>, std::span<const RuleEntry>) const {
    return fail(VornError::make(ErrorKind::unsupported,
                                fmt::format("{} has no native permission file to edit at {}", display_name(), path)));
}

// The default refuses nothing. An override can return an error, which mcp_server_entry has no way
// to do.
Result<nlohmann::json> AgentAdapter::mcp_server_entry_checked(const McpServerConfig& server) const {
    return mcp_server_entry(server);
}

std::optional<std::string> AgentAdapter::install_note(CapabilityType) const { return std::nullopt; }

Result<std::vector<PlannedFile>> AgentAdapter::plan(const ResolvedCapability& capability, const fs::path& root) const {
    // The choice rests on capability_type, not on the variant in kind, so the two must agree. The
    // hook, policy and MCP planners check the variant and fail with kind internal when they do
    // not.
    switch (capability.capability_type) {
        case CapabilityType::skill:
            return plan_skill(capability, root);
        case CapabilityType::tool:
            return plan_tool(capability, root);
        case CapabilityType::hook:
            return plan_hook(capability, root);
        case CapabilityType::policy:
            return plan_policy(capability, root);
        case CapabilityType::mcp_server:
            return plan_mcp_server(capability, root);
    }
    // Reached only by a value outside the enumeration, since each named type returns above.
    return fail(VornError::make(ErrorKind::internal, "unknown capability type"));
}

namespace {

// root / harness folder / type folder / id
fs::path capability_folder(const AgentAdapter& adapter, const fs::path& root, CapabilityType type,
                           std::string_view id) {
    return root / adapter.dir_prefix() / type_folder(type) / id;
}

std::vector<PlannedFile> plan_source_files(const AgentAdapter& adapter, const ResolvedCapability& capability,
                                           const fs::path& root, CapabilityType type) {
    fs::path folder = capability_folder(adapter, root, type, capability.id);
    std::vector<PlannedFile> planned;
    planned.reserve(capability.files.size());
    for (const auto& [name, contents] : capability.files) {
        // The folder starts with root, so taking root off again leaves a path below it. A ".." in
        // a file name is kept as it is, and write_planned_file later refuses it. The false marks
        // an installed file, which is not written through a link.
        planned.push_back({relative_or_absolute_fs(folder / name, root), contents, false});
    }
    return planned;
}

// id, version, type and description: the head of policy.toml and server.toml.
toml::Table document_head(const ResolvedCapability& capability) {
    toml::Table doc;
    doc.set("id", capability.id);
    doc.set("version", capability.version);
    doc.set("type", std::string(type_name(capability.capability_type)));
    doc.set("description", capability.description);
    return doc;
}

Result<std::string> render_document(const toml::Table& doc) {
    std::string text = VORN_TRY(toml::render(doc));
    // The line feed is added only when the text lacks one, so rendering never doubles it.
    if (!text.ends_with('\n')) text += '\n';
    return text;
}

// A relative path made only of plain names: no empty, "." or ".." component.
bool plain_relative_path(std::string_view path) {
    // The leading slash is tested on its own because joining an absolute path to the root would
    // discard the root.
    if (path.empty() || path.front() == '/') return false;
    return std::ranges::none_of(split_path_text(path), [](std::string_view part) {
        // The system reads a path only up to a NUL byte, so a name holding one would reach a
        // different file from the one checked here.
        return part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos;
    });
}

}  // namespace

Result<std::vector<PlannedFile>> AgentAdapter::plan_skill(const ResolvedCapability& capability,
                                                          const fs::path& root) const {
    // A skill is nothing but its files, so an empty one is an error, whereas plan_tool accepts a
    // tool without files.
    if (capability.files.empty()) return fail(VornError::usage("no source files to emit"));
    return plan_source_files(*this, capability, root, CapabilityType::skill);
}

Result<std::vector<PlannedFile>> AgentAdapter::plan_tool(const ResolvedCapability& capability,
                                                         const fs::path& root) const {
    if (capability.files.empty()) {
        // A plan lists files, not folders. The empty .gitkeep makes the tool's folder exist after
        // writing and lets git, which does not track empty folders, keep it.
        fs::path keep = capability_folder(*this, root, CapabilityType::tool, capability.id) / ".gitkeep";
        return std::vector<PlannedFile>{{relative_or_absolute_fs(keep, root), "", false}};
    }
    return plan_source_files(*this, capability, root, CapabilityType::tool);
}

Result<std::vector<PlannedFile>> AgentAdapter::plan_hook(const ResolvedCapability& capability,
                                                         const fs::path& root) const {
    const auto* hook = std::get_if<CapabilityKind::Hook>(&capability.kind.value);
    if (hook == nullptr) {
        return fail(VornError::make(ErrorKind::internal, "plan_hook called on non-hook capability"));
    }
    // A native payload already has the harness's own shape, so it skips the wrapper rendering and
    // goes to the adapter's plan_native_hook.
    if (const auto* native = std::get_if<HookPayload::Native>(&hook->payload.value)) {
        return plan_native_hook(capability, *native, root);
    }
    // The variant has two alternatives and Native was ruled out above, so this get cannot find the
    // wrong one.
    const auto& standard = std::get<HookPayload::Standard>(hook->payload.value);
    // The values are matched to the fields by position, so the order must follow
    // StandardHookRequest. The false is record_managed_hooks: planning asks for no registration
    // records and passes on only the files.
    StandardHookRequest request{
        capability.id, standard.hook,           capability.files,          root,
        false,         capability.global_scope, capability.recorded_hooks, capability.scope_hooks};
    RenderedHook rendered = VORN_TRY(render_standard_hook(request));
    // files is a member of a local, which return would copy; the explicit move avoids copying the
    // whole plan.
    return std::move(rendered.files);
}

Result<std::vector<PlannedFile>> AgentAdapter::plan_mcp_server(const ResolvedCapability& capability,
                                                               const fs::path& root) const {
    const auto* server = std::get_if<CapabilityKind::McpServer>(&capability.kind.value);
    if (server == nullptr) {
        return fail(VornError::make(ErrorKind::internal, "plan_mcp_server called on non-mcp-server capability"));
    }
    // The plan holds only server.toml. The entry in the harness's own MCP configuration is a
    // separate step through write_mcp_server.
    std::string contents = VORN_TRY(serialize_mcp_server(capability, server->server));
    fs::path target = capability_folder(*this, root, CapabilityType::mcp_server, capability.id) / "server.toml";
    return std::vector<PlannedFile>{{relative_or_absolute_fs(target, root), std::move(contents), false}};
}

Result<std::vector<PlannedFile>> AgentAdapter::plan_policy(const ResolvedCapability& capability,
                                                           const fs::path& root) const {
    // get_if gives null when kind holds another payload, which turns a mismatch with
    // capability_type into an error instead of an exception.
    const auto* policy = std::get_if<CapabilityKind::Policy>(&capability.kind.value);
    if (policy == nullptr) {
        return fail(VornError::make(ErrorKind::internal, "plan_policy called on non-policy capability"));
    }
    std::string contents = VORN_TRY(serialize_policy(capability, policy->policy));
    fs::path target = capability_folder(*this, root, CapabilityType::policy, capability.id) / "policy.toml";
    return std::vector<PlannedFile>{{relative_or_absolute_fs(target, root), std::move(contents), false}};
}

Result<std::string> serialize_policy(const ResolvedCapability& capability, const PolicyConfig& policy) {
    toml::Table doc = document_head(capability);
    // The payload goes in after the shared head, which keeps id, version, type and description
    // first in the document.
    add_policy_toml(doc, policy);
    return render_document(doc);
}

Result<std::string> serialize_mcp_server(const ResolvedCapability& capability, const McpServerConfig& server) {
    toml::Table doc = document_head(capability);
    add_mcp_server_toml(doc, server);
    return render_document(doc);
}

// The harness starts the wrapper as `sh <path>`, so the wrapper itself must
// be plain POSIX shell (dash has no pipefail); the hook's own command runs
// in bash with pipefail as its author expects.
Result<std::string> render_hook_script(const HookConfig& hook) {
    // Both values are quoted before they enter the script, so spaces and shell characters in them
    // stay text: the folder "my dir" becomes 'my dir'. A value that cannot be quoted fails the
    // rendering, and no script is made.
    std::string dir = VORN_TRY(shell_single_quote(hook.working_directory));
    std::string command = VORN_TRY(shell_single_quote(hook.command));
    // With set -e a failed cd ends the script, so the command never runs in the wrong folder. The
    // "--" keeps a folder named "-x" from being read as an option. exec replaces sh with bash, so
    // the harness gets the command's own exit status.
    return fmt::format("#!/bin/sh\nset -eu\ncd -- {}\nexec bash -euo pipefail -c {}\n", dir, command);
}

nlohmann::json replace_hook_dir_placeholder(const nlohmann::json& value, std::string_view hook_dir) {
    static constexpr std::string_view kPlaceholder = "{{hook_dir}}";
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        std::string out;
        std::size_t start = 0;
        // The search resumes after the placeholder in the source text, so a hook_dir that itself
        // contains the placeholder is not expanded again. For "sh {{hook_dir}}/run.sh" and "/h",
        // the match at 3 appends "sh " and "/h", start becomes 15, and the tail "/run.sh" gives
        // "sh /h/run.sh".
        for (std::size_t at; (at = text.find(kPlaceholder, start)) != std::string::npos;
             start = at + kPlaceholder.size()) {
            out.append(text, start, at - start);
            out += hook_dir;
        }
        // Copies what follows the last match, or the whole string when there was none. start may
        // equal the length, which appends nothing.
        out.append(text, start);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& item : value) out.push_back(replace_hook_dir_placeholder(item, hook_dir));
        return out;
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, item] : value.items()) out[key] = replace_hook_dir_placeholder(item, hook_dir);
        return out;
    }
    // Numbers, booleans and null hold no text to replace and are returned as they are.
    return value;
}

Result<EmittedFile> write_planned_file(const fs::path& root, const PlannedFile& file) {
    // The check comes before anything touches the disk, so a refused path leaves no folder behind.
    if (!plain_relative_path(file.path)) {
        return fail(VornError::make(ErrorKind::refused,
                                    fmt::format("refusing to write outside the install directory: '{}'", file.path)));
    }
    fs::path target = root / file.path;
    std::error_code ec;
    // Folders that already exist are not an error here.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(io_error_at("create the folder of", target, ec));
    // A shared file (hook settings) is replaced whole, through a link the
    // scope check allowed; an installed file is written where it is, never
    // through a link. The bytes are hashed as they are written.
    Sha256 hash;
    // The source hashes each piece as it passes it to the writer, so large contents need no second
    // read. It must run exactly once per file, because a second run would add the same bytes to
    // the hash again.
    const ByteSource bytes = [&](const ByteSink& sink) {
        return file.contents.read([&](std::string_view piece) {
            hash.update(piece);
            // The sink's answer goes back to the reader unchanged, so the hashing step does not
            // hide it.
            return sink(piece);
        });
    };
    // A failed write returns from here, so an EmittedFile exists only for a file whose write
    // succeeded.
    if (file.overwrite)
        VORN_TRY(write_file_atomically(target, bytes, AtomicWriteOptions{.links = LinkAtTarget::follow}));
    else
        VORN_TRY(write_text_file(target, bytes));
    // The hash is finished only after the write, since it has seen no bytes until the writer runs
    // the source.
    const std::string digest = hash.finish_hex();
    // Both digest fields get the same value here, because the bytes written are the planned
    // contents unchanged.
    return EmittedFile{file.path, digest, digest};
}

}  // namespace vorn
