// The harness adapter interface: what every harness adapter answers, the
// records that planning passes around (`ResolvedCapability`, `PlannedFile`,
// `EmittedFile`), capability resolution, and the default operations shared
// by all adapters (planning, MCP entries, removal).
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-core/harness/hook_command.h"
#include "vorn-core/harness/permission_writer.h"
#include "vorn-core/harness/policy_coverage.h"
#include "vorn-core/harness/policy_hook.h"
#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/model/error.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/model/mcp_server.h"
#include "vorn-core/model/policy.h"
#include "vorn-core/model/tool.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-hooks-spec/hook_spec.h"

namespace vorn {

// A hook payload: the `[hook]` section of a manifest, or a hook settings
// fragment in a harness's own shape with the files it runs.
struct HookPayload {
    struct Standard {
        HookConfig hook;
        bool operator==(const Standard&) const = default;
    };
    struct Native {
        nlohmann::json fragment;
        std::vector<NamedContents> files;
        bool operator==(const Native&) const = default;
    };
    std::variant<Standard, Native> value;
    bool operator==(const HookPayload&) const = default;
};

// The type-specific payload of a resolved capability.
struct CapabilityKind {
    struct Skill {
        bool operator==(const Skill&) const = default;
    };
    struct Tool {
        ImplementationConfig implementation;
        nlohmann::json parameters;
        bool operator==(const Tool&) const = default;
    };
    struct Hook {
        HookPayload payload;
        bool operator==(const Hook&) const = default;
    };
    struct McpServer {
        McpServerConfig server;
        bool operator==(const McpServer&) const = default;
    };
    struct Policy {
        PolicyConfig policy;
        bool operator==(const Policy&) const = default;
    };
    std::variant<Skill, Tool, Hook, McpServer, Policy> value;
    bool operator==(const CapabilityKind&) const = default;
};

// A capability read from its source folder and checked for its type. Owns
// copies of everything it holds.
struct ResolvedCapability {
    std::string id;
    std::string version;
    std::string description;
    std::vector<NamedContents> files;  // install name ("/"-separated), contents
    std::filesystem::path source_dir;
    CapabilityKind kind;
    CapabilityType capability_type = CapabilityType::skill;  // planning dispatches on this
    // Installed in the global scope, whose settings the harness reads from any
    // folder: hook commands and the hook folder name the installed files by
    // absolute path.
    bool global_scope = false;
    // The hook registrations the scope's lockfile records for this capability
    // in the harness being planned: its settings file is merged replacing them.
    std::vector<ManagedHook> recorded_hooks;
    // The hook registrations the scope's lockfile records: an entry running
    // a command another capability records is never replaced as this one's.
    ScopeHooks scope_hooks;
};

// One file a plan asks its caller to write.
struct PlannedFile {
    std::string path;        // relative to the planning root, "/" separators
    FileContents contents;   // the whole file: made by the plan, or a source file's
    bool overwrite = false;  // may replace an existing file (shared or in place)
    bool operator==(const PlannedFile&) const = default;
};

// One line of advice from rendering a standard hook.
struct HookRenderDiagnostic {
    std::string message;
    bool operator==(const HookRenderDiagnostic&) const = default;
};

// A planned file after it was written.
struct EmittedFile {
    std::string path;
    std::string sha256;
    std::string contents_sha256;
    bool operator==(const EmittedFile&) const = default;
};

// The layout of a harness's hook settings file.
enum class HookSettingsShape : std::uint8_t { grouped, flat };

// "grouped", "flat".
std::string_view shape_name(HookSettingsShape shape);

// The input of rendering a standard hook for one harness.
struct StandardHookRequest {
    std::string id;
    HookConfig hook;
    std::vector<NamedContents> files;
    std::filesystem::path root;
    bool record_managed_hooks = false;
    bool absolute_paths = false;              // the global scope: see `ResolvedCapability::global_scope`
    std::vector<ManagedHook> recorded_hooks;  // see `ResolvedCapability::recorded_hooks`
    ScopeHooks scope_hooks;                   // see `ResolvedCapability::scope_hooks`
};

// A rendered standard hook: the wrapper, the capability's files and the
// merged settings file; the registration's lockfile records when asked for.
struct RenderedHook {
    std::vector<PlannedFile> files;
    std::vector<ManagedHook> managed_hooks;
    std::vector<HookRenderDiagnostic> diagnostics;
};

// What vorn recorded as installed for one capability in one harness. Removal
// takes out exactly these parts: the capability's folder of its type (unless
// `folder` is false, as when another harness still records that folder), the
// recorded hook registrations, and the MCP entry of its id only when one was
// recorded.
struct InstalledParts {
    CapabilityType type = CapabilityType::skill;
    std::vector<ManagedHook> hooks;
    bool mcp_entry = false;
    bool folder = true;
    // The hook registrations the scope's lockfile records: another
    // capability's are never removed with this one.
    ScopeHooks scope_hooks;
};

// One harness. Adapters are constants without state; the operations that
// write files say so.
class AgentAdapter {
public:
    virtual ~AgentAdapter() = default;

    // The harness id ("claude").
    virtual std::string_view id() const = 0;
    // The name shown to users ("Claude").
    virtual std::string_view display_name() const = 0;
    // The harness folder under which capability folders are planned.
    virtual std::string_view dir_prefix() const = 0;
    // The MCP configuration file, relative to the root.
    virtual std::string_view mcp_config_relpath() const = 0;
    // The agents that read this harness folder.
    virtual std::vector<std::string_view> supported_agents() const = 0;
    virtual const CompatibilityMatrix& hook_compatibility() const = 0;
    // The hook settings file, relative to the root.
    virtual std::string_view hook_settings_relpath() const = 0;
    virtual HookSettingsShape hook_settings_shape() const = 0;
    // The canonical event a new hook capability's scaffold registers, which
    // `native_hook_event` renders in the harness's own name; empty for none.
    virtual std::string_view scaffold_hook_event() const = 0;

    // "run.sh".
    virtual std::string_view hook_filename() const;
    // The wrapper script that runs a standard hook's command.
    virtual Result<std::string> hook_file_content(const HookConfig& hook) const;
    virtual Result<RenderedHook> render_standard_hook(const StandardHookRequest& request) const;
    // The settings fragment that registers `command` on `native_event`.
    virtual nlohmann::json command_hook_fragment(std::string_view native_event, std::string_view command) const;
    // The settings file's new bytes with `fragment` merged into `existing`,
    // replacing the `recorded` registrations and the entries of their events
    // that run a file inside `own.folder` (`merge_fragment`).
    virtual Result<std::string> merge_hook_fragment(const std::optional<std::string>& existing,
                                                    const nlohmann::json& fragment,
                                                    const std::vector<ManagedHook>& recorded = {},
                                                    const HookFolder& own = {}) const;
    // Takes the recorded registrations, and the entries of their events that
    // run a file inside `own.folder`, out of the settings file below
    // `own.root` (writes it); the note saying so when the file changed.
    virtual Result<std::optional<std::string>> remove_hook_settings(const HookFolder& own,
                                                                    const std::vector<ManagedHook>& hooks) const;

    // Whether the harness is present in `root`. Never fails.
    virtual bool detect(const std::filesystem::path& root) const = 0;

    // Where native permission rules go, if the harness has such a file.
    virtual std::optional<std::string_view> permissions_settings_relpath() const;
    virtual std::optional<std::string_view> permission_relpath_for(PolicySubjectKind subject) const;
    // Why a rule cannot be enforced as written although its kind can; none
    // by default. Fails only on a rule that does not validate.
    virtual Result<std::optional<std::string>> policy_rule_gap(const PolicyRule& rule) const;
    // The native entry texts of `rule`, or none when the harness has no
    // native form for it (the default). Fails on a rule that does not validate.
    virtual Result<std::optional<NativePermissionRules>> native_permission_rules(const PolicyRule& rule) const;
    // Whether `rule` needs the runtime hook; `none` by default.
    virtual Result<PolicyHookUse> policy_hook_use(const PolicyRule& rule) const;
    // What a rule of `subject` that the hook judges only on request
    // (`on_runtime_hook`) still leaves unseen once the hook is registered,
    // in place of the coverage matrix's caveat; none by default (the
    // matrix's caveat stands).
    virtual std::optional<std::string_view> policy_hooked_caveat(PolicySubjectKind subject) const;
    // The hook settings fragment that runs `command` on the tool calls of the
    // hooked subject kinds, or none when the harness cannot hook any of them
    // (the default).
    virtual std::optional<nlohmann::json> policy_hook_fragment(std::string_view command,
                                                               std::span<const PolicySubjectKind> subjects) const;
    // How far the harness enforces each kind of policy rule: eight rows,
    // deny then ask, each with command, read, edit, mcp. By default nothing
    // is enforced (`not_implemented_matrix`).
    virtual std::vector<PolicyCoverageEntry> policy_compatibility() const;
    // Reads a hook call of `vorn policy evaluate`. By default every call is
    // refused: "<display name> does not run policy hooks" (kind `unsupported`).
    virtual Result<PolicyHookRequest> policy_hook_request(const nlohmann::json& call) const;
    // The answer to a judged call in the harness's format; by default
    // `default_policy_hook_answer`.
    virtual HookAnswer policy_hook_answer(std::string_view event, const PolicyHookOutcome& outcome) const;

    // The new bytes of this harness's permission file at `path` (relative to
    // the scope root, as recorded; it picks the form and starts every
    // message): `existing` (none when the file does not exist) without the
    // `previous` entries and with the `rules` entries. An empty result from a
    // rules file or an OpenCode file means the file holds nothing of its own
    // any more and is to be deleted; a Claude settings result has no final
    // line feed. Touches no file. Fails with kind `corrupt` on content it
    // cannot read or edit, `refused` where the file already sets the same
    // place to something else; by default the harness has no permission file
    // (kind `unsupported`).
    virtual Result<std::string> merge_permission_file(std::string_view path, const std::optional<std::string>& existing,
                                                      std::span<const RuleEntry> previous,
                                                      std::span<const RuleEntry> rules) const;

    // The capability types the harness takes, in its order.
    virtual std::vector<CapabilityType> kinds_supported() const = 0;
    virtual bool supports(CapabilityType type) const;
    // The harness's native event for a canonical event name or alias.
    virtual Result<std::string> native_hook_event(std::string_view name) const;
    // The canonical event for a name the harness's matrix knows.
    virtual Result<std::string> canonical_hook_event(std::string_view name) const;
    // Creates root/dir_prefix (and missing parents); the only operation that
    // creates a folder.
    virtual std::error_code ensure_project_dir(const std::filesystem::path& root) const;

    // The text that stands for environment variable `name` in an MCP entry.
    virtual std::string mcp_env_reference(std::string_view name) const;
    // The `env` and `headers` maps of `server` as an entry writes them, each
    // variable through `mcp_env_reference`.
    nlohmann::json mcp_env_object(const McpServerConfig& server) const;
    nlohmann::json mcp_headers_object(const McpServerConfig& server) const;
    // The MCP configuration entry of `server`; keys in byte order.
    virtual nlohmann::json mcp_server_entry(const McpServerConfig& server) const;
    // Whether an http entry names its type.
    virtual bool mcp_http_declares_type() const;
    // The entry callers use; an adapter may refuse a server it cannot express.
    virtual Result<nlohmann::json> mcp_server_entry_checked(const McpServerConfig& server) const;
    // The harness's MCP configuration file at `path` (its own form; plain
    // JSON under `mcpServers` by default, see harness/mcp_config.h):
    // succeeds when it is missing, blank or well formed; writes nothing.
    virtual Status check_mcp_config(const std::filesystem::path& path) const;
    // Whether the file holds an entry `id`; false when the path does not exist.
    virtual Result<bool> has_mcp_server(const std::filesystem::path& path, std::string_view id) const;
    // Writes `entry` under `id`, replacing an entry of that id in place and
    // creating the file and its folders when missing; an existing entry that
    // is not `tracked` is refused (kind `refused`) and the file left alone.
    virtual Status write_mcp_server(const std::filesystem::path& path, std::string_view id, const nlohmann::json& entry,
                                    bool tracked) const;
    // Removes the entry `id` when present; a missing file or entry changes
    // nothing.
    virtual Status remove_mcp_server(const std::filesystem::path& path, std::string_view id) const;
    // A note printed when a capability of `type` is added for this harness.
    virtual std::optional<std::string> install_note(CapabilityType type) const;

    // The files of `capability` for this harness below `root`. Writes
    // nothing; reads the hook settings file for hooks.
    virtual Result<std::vector<PlannedFile>> plan(const ResolvedCapability& capability,
                                                  const std::filesystem::path& root) const;
    // Removes what `parts` records for capability `id` below `root`: hook
    // registrations, the MCP entry, the capability folder; then prunes the
    // folders it leaves empty (`prune_emptied_folders`). Nothing is rolled back on failure. Returns the
    // notes for the caller to show (a hook settings file that was updated).
    virtual Result<std::vector<std::string>> remove(std::string_view id, const std::filesystem::path& root,
                                                    const InstalledParts& parts) const;
    virtual Result<std::vector<PlannedFile>> plan_skill(const ResolvedCapability& capability,
                                                        const std::filesystem::path& root) const;
    virtual Result<std::vector<PlannedFile>> plan_tool(const ResolvedCapability& capability,
                                                       const std::filesystem::path& root) const;
    virtual Result<std::vector<PlannedFile>> plan_hook(const ResolvedCapability& capability,
                                                       const std::filesystem::path& root) const;
    virtual Result<std::vector<PlannedFile>> plan_native_hook(const ResolvedCapability& capability,
                                                              const HookPayload::Native& native,
                                                              const std::filesystem::path& root) const;
    virtual Result<std::vector<PlannedFile>> plan_mcp_server(const ResolvedCapability& capability,
                                                             const std::filesystem::path& root) const;
    virtual Result<std::vector<PlannedFile>> plan_policy(const ResolvedCapability& capability,
                                                         const std::filesystem::path& root) const;
    // Removes root/harness_dir/kind_dir/id (a link there is unlinked, never
    // followed; links above it are followed when its folder resolves inside
    // `root`, else kind `refused`) and prunes the folders it leaves empty
    // (`prune_emptied_folders`).
    virtual Status remove_dir(const std::filesystem::path& root, std::string_view harness_dir,
                              std::string_view kind_dir, std::string_view id) const;
};

// Whether one of `candidates` (paths relative to `root`) exists, links
// followed; any failure to look a path up counts as absent.
bool any_path_exists(const std::filesystem::path& root, std::initializer_list<std::string_view> candidates);

// Reads a manifest's source files and checks the section its type needs.
// Section errors have kind `usage`; file errors pass through.
Result<ResolvedCapability> resolve_capability(const CapabilityManifest& manifest);

// Writes one planned file below `root`, creating its folders. A path that is
// not a relative path of plain names is refused (kind `refused`).
Result<EmittedFile> write_planned_file(const std::filesystem::path& root, const PlannedFile& file);

// "policy.toml" and "server.toml": id, version, type, description, then the
// payload table; always ending with a line feed.
Result<std::string> serialize_policy(const ResolvedCapability& capability, const PolicyConfig& policy);
Result<std::string> serialize_mcp_server(const ResolvedCapability& capability, const McpServerConfig& server);

// The wrapper a standard hook's registration runs with `sh`: it enters the
// working folder and hands the command to bash.
Result<std::string> render_hook_script(const HookConfig& hook);

// `value` in single quotes for a POSIX shell; a NUL byte is refused.
Result<std::string> shell_single_quote(std::string_view value);

// Whether a shell reads `word` as itself: a non-empty word of
// [A-Za-z0-9._/@%+=:,-], which needs no quotes.
bool is_plain_shell_word(std::string_view word);

// `value` as one word of a shell command line: unchanged when it is a plain
// word, else single-quoted.
Result<std::string> shell_word(std::string_view value);

// A copy of `value` with "{{hook_dir}}" replaced by `hook_dir` in every
// string (member names are left alone).
nlohmann::json replace_hook_dir_placeholder(const nlohmann::json& value, std::string_view hook_dir);

}  // namespace vorn
