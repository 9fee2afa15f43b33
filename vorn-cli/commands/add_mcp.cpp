#include "vorn-cli/commands/add_mcp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "vorn-cli/commands/add.h"
#include "vorn-cli/commands/mod.h"
#include "vorn-cli/display.h"
#include "vorn-cli/lifecycle/install.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/lock/resolver.h"
#include "vorn-core/lock/source.h"
#include "vorn-core/model/credential_shape.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/sources/catalog.h"
#include "vorn-core/sources/git.h"
#include "vorn-core/sources/registry.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/url.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

// A text from outside as it is shown on a line: control characters escaped.
std::string shown(std::string_view text) { return utf8::escape_debug(text, false); }

// The longest variable name the prompt takes.
constexpr std::size_t kMaxEnvNameLength = 64;

// The line shown for an answer that is not taken as a variable name; it says
// what a name looks like and never repeats the answer.
constexpr std::string_view kNotAVariableName =
    "that is not a variable name: a name is upper-case letters, digits and '_', not starting with a digit, at "
    "most 64 characters (such as MY_API_KEY); enter the name of the environment variable that holds the value";

// Whether `name` has the conventional form of an environment variable name,
// [A-Z_][A-Z0-9_]* of at most 64 characters. Tokens pasted by mistake are
// mostly in lower or mixed case, so this form alone refuses most of them; the
// token shapes refuse the rest.
bool is_conventional_env_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxEnvNameLength || ascii::is_digit(name.front())) return false;
    for (char c : name)
        if (!ascii::is_upper(c) && !ascii::is_digit(c) && c != '_') return false;
    return true;
}

// One line of standard input without interpretation; an empty text at end of
// input; none when reading fails.
std::optional<std::string> read_answer() {
    char* buffer = nullptr;
    std::size_t capacity = 0;
    const ssize_t n = ::getline(&buffer, &capacity, stdin);
    std::optional<std::string> line;
    if (n >= 0)
        line = std::string(buffer, static_cast<std::size_t>(n));
    else if (!std::ferror(stdin))
        line = std::string();
    std::free(buffer);
    return line;
}

Status add_from_folder_or_git(const fs::path& root, const std::string& source, const AddMcp& add) {
    AddRequest request;
    request.source = fs::path(source);
    request.type = CapabilityType::mcp_server;
    request.agent = add.agent;
    request.global = add.global;
    return add_capability(root, request);
}

bool names_existing_entry(const std::string& source) {
    std::error_code ec;
    const fs::file_status status = fs::status(fs::path(source), ec);
    return !ec && fs::exists(status);
}

// The note about optional headers the registry documents for a server but the
// installed manifest leaves out.
std::string skipped_headers_note(std::string_view id, const std::vector<std::string>& headers) {
    std::vector<std::string> names;
    // A name that carries a credential is not shown.
    for (const std::string& header : headers) names.push_back(shown(shown_name(header)));
    const bool one = names.size() == 1;
    return fmt::format(
        "note: '{}' also documents the optional {} {}; add {} to [server.headers] by hand if you "
        "need {}",
        utf8::escape_debug(id), one ? "header" : "headers", fmt::join(names, ", "), one ? "it" : "them",
        one ? "it" : "them");
}

}  // namespace

std::vector<std::string> prompted_env_names(const McpServerConfig& server) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& [key, ref] : server.env)
        if (seen.insert(ref.from_env).second) names.push_back(ref.from_env);
    for (const auto& [header, ref] : server.headers)
        if (seen.insert(ref.from_env).second) names.push_back(ref.from_env);
    return names;
}

void rename_env_variable(McpServerConfig& server, std::string_view old_name, const std::string& new_name) {
    if (server.env.erase(std::string(old_name)) > 0) server.env[new_name] = EnvRef{new_name};
    for (auto& [header, ref] : server.headers)
        if (ref.from_env == old_name) ref.from_env = new_name;
}

std::optional<std::string> apply_env_answer(McpServerConfig& server, std::string_view name, std::string_view answer) {
    const std::string_view chosen = utf8::trim(answer);
    if (chosen.empty() || chosen == name) return std::nullopt;
    // The answer is never shown: a value pasted here is often the secret.
    if (!is_conventional_env_name(chosen) || holds_token(chosen)) return std::string(kNotAVariableName);
    rename_env_variable(server, name, std::string(chosen));
    return std::nullopt;
}

Status prompt_env_overrides(CapabilityManifest& manifest, bool yes) {
    if (yes || ::isatty(STDIN_FILENO) != 1 || !manifest.server) return {};
    for (const std::string& name : prompted_env_names(*manifest.server)) {
        // The same question until the answer keeps the name or gives a valid
        // one; the end of input after a refused answer ends the command.
        std::optional<std::string> refused;
        while (true) {
            std::fflush(stdout);
            std::fputs(fmt::format("{}: reads {} from your environment. Press enter to keep it, or type a different "
                                   "variable name: ",
                                   shown(manifest.id), shown(name))
                           .c_str(),
                       stderr);
            std::fflush(stderr);
            const std::optional<std::string> answer = read_answer();
            if (!answer) return {};
            if (answer->empty() && refused) return fail(VornError::make(ErrorKind::refused, std::move(*refused)));
            refused = apply_env_answer(*manifest.server, name, *answer);
            if (!refused) break;
            err_line(*refused);
        }
    }
    return {};
}

Status add_catalog_server(const fs::path& project_root, const CapabilityManifest& manifest, std::string_view id,
                          const std::optional<std::string>& registry, std::span<const std::string> agent, bool global) {
    const InstallScope scope = VORN_TRY(open_install_scope(project_root, agent, global));
    // The id names a folder and a vorn.lock record, and may come from a registry.
    VORN_TRY(validate_new_capability_id(manifest.id));
    const ResolvedCapability resolved = VORN_TRY(resolve_capability(manifest));
    VORN_TRY(note_global_collision(scope, resolved.id, std::string("catalog"), &terminal_progress()));

    InstallRequest request;
    request.root = scope.root;
    request.global = scope.global;
    request.resolved = resolved;
    request.manifest = manifest;
    request.harnesses = scope.harnesses;
    request.source =
        CatalogSource{std::string(id), manifest.version,
                      registry ? std::optional<std::string>(url_without_credentials(*registry)) : std::nullopt};
    request.progress = &terminal_progress();
    request.keep_local_edits = true;
    request.keep_recorded_origin = true;
    VORN_TRY(install_capability_accepting(request));

    if (registry)
        out_line(fmt::format("installed {} from {} ({} {})", resolved.id, redact_url(*registry), shown(id),
                             manifest.version));
    else
        out_line(fmt::format("installed {} from the built-in catalog (catalog {})", resolved.id, manifest.version));
    return {};
}

Status cmd_add_mcp(const fs::path& root, const AddMcp& add) {
    const std::vector<std::string>& sources = add.sources;
    const std::vector<std::string>& agent = add.agent;
    const bool global = add.global;
    const bool yes = add.yes;
    const std::string_view registry = add.registry;
    if (sources.empty()) return fail(VornError::usage("at least one catalog id, path, or git URL is required"));
    for (const std::string& source : sources) {
        if (is_git_url(source) || names_existing_entry(source)) {
            VORN_TRY(add_from_folder_or_git(root, source, add));
            continue;
        }

        if (std::optional<CapabilityManifest> entry = VORN_TRY(catalog::lookup(source))) {
            VORN_TRY(prompt_env_overrides(*entry, yes));
            VORN_TRY(add_catalog_server(root, *entry, source, std::nullopt, agent, global));
            continue;
        }

        auto fetched = block_on_oci([&] { return registry::fetch(registry, source); });
        // Without an answer from the registry the id may as well be a mistyped catalog id.
        if (!fetched && registry::is_unreachable(fetched.error()))
            return fail(VornError::make(ErrorKind::source,
                                        fmt::format("'{}' is not in the built-in MCP catalog, and the MCP registry "
                                                    "could not be asked: {}",
                                                    source, fetched.error().message))
                            .with_hint("see 'vorn mcp catalog'"));
        const std::optional<RegistryServer> server = VORN_TRY(std::move(fetched));
        if (!server)
            return fail(VornError::make(ErrorKind::not_found,
                                        fmt::format("'{}' is not a path, a git URL, a built-in catalog id, or a "
                                                    "server in the MCP registry",
                                                    source))
                            .with_hint(fmt::format("run 'vorn mcp search {}' to find its full registry name, or "
                                                   "'vorn add mcp --help' for the built-in ids",
                                                   source)));
        const std::string id = registry::default_capability_id(server->name);
        CapabilityManifest manifest = VORN_TRY(registry::to_manifest(*server, id));
        VORN_TRY(prompt_env_overrides(manifest, yes));
        VORN_TRY(add_catalog_server(root, manifest, server->name, std::string(registry), agent, global));
        const std::vector<std::string> skipped = registry::skipped_optional_headers(*server);
        if (!skipped.empty()) err_line(skipped_headers_note(id, skipped));
    }
    return {};
}

}  // namespace vorn::cli
