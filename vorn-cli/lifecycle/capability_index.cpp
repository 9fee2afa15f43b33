/*
 * Builds a generated skill for each harness from the lockfile, so that an agent can look up which
 * tools and MCP servers are installed and how to run them. `regenerate_capability_index` filters
 * the locked entries with `indexable`, turns them into text with `render_capability_index`, and
 * writes that text through the harness's adapter like an ordinary skill. An index whose text on
 * disk is already right is left alone, and one with nothing to list is removed unless another
 * harness still uses its folder. The lockfile is read at the start and written as the last step,
 * so a failure in between leaves the recorded state as it was.
 */
#include "vorn-cli/lifecycle/capability_index.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "vorn-cli/adapter.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/model/config.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

// Recorded in the lockfile but not part of the SKILL.md text. Changing it alone updates the lock
// entry and leaves an index file with unchanged text unwritten.
constexpr std::string_view kVersion = "1.0.0";
// Part of the SKILL.md front matter, so a change of wording makes every index still listing
// something differ from its file and be written again.
constexpr std::string_view kDescription =
    "Index of project tools and MCP servers installed via Vorn. Consult when a task involves one of the "
    "capabilities listed below, to find the exact invocation command.";
// Counted in code points, not bytes.
constexpr std::size_t kMaxInline = 300;

// Escapes text for a double-quoted YAML value. Each input character is looked at once, so an added
// backslash is not escaped again: `a"b\` becomes `a\"b\\`. Line breaks pass through unchanged, so
// the text must have none.
std::string quoted_description(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

// Appends nothing, not even the heading, unless `parameters` is an object whose `properties` is a
// non-empty object. Other odd shapes inside the schema are tolerated and do not fail the index.
void arguments_block(std::string& out, const nlohmann::json& parameters) {
    if (!parameters.is_object()) return;
    auto props = parameters.find("properties");
    if (props == parameters.end() || !props->is_object() || props->empty()) return;
    std::vector<std::string> required;
    // Entries that are not strings are skipped, and without a `required` array every argument is
    // shown as optional.
    if (auto req = parameters.find("required"); req != parameters.end() && req->is_array())
        for (const auto& r : *req)
            if (r.is_string()) required.push_back(r.get<std::string>());
    out += "Arguments (JSON object on argv[1]):\n";
    // nlohmann::json keeps object members in byte order of their names.
    for (const auto& [name, value] : props->items()) {
        // Stays "any" when the property is not an object or its `type` is not a single string, as
        // with `["a", "b"]`.
        std::string type = "any";
        std::string description;
        if (value.is_object()) {
            if (auto t = value.find("type"); t != value.end() && t->is_string()) type = t->get<std::string>();
            if (auto d = value.find("description");
                d != value.end() && d->is_string() && !d->get_ref<const std::string&>().empty())
                description = fmt::format(": {}", sanitize_inline(d->get_ref<const std::string&>()));
        }
        // Compared with the name as the schema has it; only the printed form is flattened and cut.
        const bool is_required = std::find(required.begin(), required.end(), name) != required.end();
        out += fmt::format("- `{}` ({}, {}){}\n", sanitize_inline(name), type, is_required ? "required" : "optional",
                           description);
    }
}

// A missing, oversized or unreadable file and one that is not regular all give nullopt. The caller
// takes that as "not up to date" and writes the index again, so no error is reported here.
std::optional<std::string> read_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    auto bytes = read_regular_file(path, kMaxDocumentBytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

TargetLockEntry index_target(const fs::path& root, const fs::path& folder, std::string digest) {
    TargetLockEntry target;
    target.installed_path = relative_or_absolute_fs(folder, root);
    target.sha256 = std::move(digest);
    target.ownership = TargetOwnership::generated;
    return target;
}

}  // namespace

std::string sanitize_inline(std::string_view text) {
    std::string flat(text);
    // Each byte is replaced on its own, so "\r\n" becomes two spaces. This comes before the trim,
    // which then also removes breaks at either end.
    for (char& c : flat)
        if (c == '\n' || c == '\r') c = ' ';
    const std::string_view trimmed = utf8::trim(flat);
    std::size_t count = 0;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte "é"
        // counts once.
        if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) continue;
        // Reached only at the first byte of character 301, so the cut falls between characters and
        // a text of exactly 300 is returned whole.
        if (count == kMaxInline) return std::string(trimmed.substr(0, i)) + "\u2026";
        ++count;
    }
    return std::string(trimmed);
}

// The pointers refer into `capabilities` and hold only while the map lives and those entries are
// not erased. The map's own order gives the order by name.
std::vector<std::pair<std::string, const CapabilityLockEntry*>> indexable(
    const std::map<std::string, CapabilityLockEntry>& capabilities, CapabilityType type, std::string_view harness) {
    std::vector<std::pair<std::string, const CapabilityLockEntry*>> kept;
    for (const auto& [name, entry] : capabilities)
        if (name != kCapabilityIndexId && entry.type == type && entry.targets.contains(std::string(harness)))
            kept.emplace_back(name, &entry);
    return kept;
}

// Works only from its arguments and keeps the order of both lists. That makes the text repeatable,
// which the comparison with the file on disk depends on.
std::string render_capability_index(std::string_view dir_prefix,
                                    const std::vector<std::pair<std::string, const CapabilityLockEntry*>>& tools,
                                    const std::vector<std::pair<std::string, const CapabilityLockEntry*>>& servers) {
    std::string out = fmt::format("---\nname: {}\ndescription: \"{}\"\n---\n\n# Installed capabilities\n",
                                  kCapabilityIndexId, quoted_description(kDescription));
    if (!tools.empty()) {
        out += "\n## Tools\n";
        for (const auto& [name, entry] : tools) {
            out += fmt::format("\n### {} \u2014 {}\n", sanitize_inline(name), sanitize_inline(entry->description));
            // An entry without a recorded implementation is still listed, with a hint in place of
            // the command.
            if (!entry->implementation)
                out += "Run: invocation details unavailable \u2014 reinstall this tool to populate them.\n";
            else
                out += fmt::format("Run: `{} {}/tools/{}/{} '<json-args>'`\n", entry->implementation->language,
                                   dir_prefix, name, entry->implementation->entrypoint);
            if (entry->parameters) arguments_block(out, *entry->parameters);
        }
    }
    if (!servers.empty()) {
        out += "\n## MCP Servers\nThese are already loaded by the harness; call their tools directly.\n";
        for (const auto& [name, entry] : servers) {
            out += fmt::format("\n### {} \u2014 {}\n", sanitize_inline(name), sanitize_inline(entry->description));
            if (!entry->server) {
                out += "Details unavailable \u2014 reinstall this server to populate them.\n";
                continue;
            }
            out += fmt::format("Transport: {}\n", transport_name(entry->server->transport));
            const auto& metadata = entry->server->metadata;
            // Both the metadata and the summary in it may be absent; a blank summary is treated
            // the same and leaves out the line.
            const std::optional<std::string> summary = metadata ? metadata->tools_summary : std::nullopt;
            if (summary && !utf8::is_blank(*summary)) out += fmt::format("Tools: {}\n", sanitize_inline(*summary));
        }
    }
    return out;
}

Status check_capability_index(const fs::path& root) {
    // The list of adapters is dropped; only a failure to get the configuration or the list
    // matters.
    VORN_TRY(registered_adapters(VORN_TRY(check_config(root))));
    return {};
}

Status regenerate_capability_index(const fs::path& root, Scope scope) {
    Lockfile lockfile = VORN_TRY(require_scoped_lockfile(root, scope));
    const std::vector<AdapterKind> registered = VORN_TRY(registered_adapters(root));
    const std::string index_id(kCapabilityIndexId);
    // Points into `lockfile.capabilities`, so that entry must not be erased or replaced before the
    // loops below are done.
    const CapabilityLockEntry* previous = nullptr;
    if (auto it = lockfile.capabilities.find(index_id); it != lockfile.capabilities.end()) previous = &it->second;

    std::map<std::string, TargetLockEntry> targets;
    // Indexes with nothing left to list; removed after the loop unless a
    // harness sharing the folder (codex and open-agents in ".agents") keeps it.
    std::vector<AdapterKind> emptied;
    for (AdapterKind kind : registered) {
        const AgentAdapter& adapter = adapter_for(kind);
        const std::string harness(adapter.id());
        const auto tools = indexable(lockfile.capabilities, CapabilityType::tool, harness);
        const auto servers = indexable(lockfile.capabilities, CapabilityType::mcp_server, harness);
        // Only a harness recorded earlier has a target to keep or an index to remove.
        const bool recorded = previous && previous->targets.contains(harness);
        if (tools.empty() && servers.empty()) {
            // An index skill records no hooks, so its removal has no note.
            if (recorded) emptied.push_back(kind);
            continue;
        }
        const std::string content = render_capability_index(adapter.dir_prefix(), tools, servers);
        const fs::path folder = root / std::string(adapter.dir_prefix()) / "skills" / index_id;
        if (recorded) {
            auto current = read_file(folder / "SKILL.md");
            // Compares the file with the new text, not with the recorded hash, so an edited file
            // is noticed and replaced.
            if (current && hash_bytes(*current) == hash_bytes(content)) {
                // The target is copied as recorded. It has to be added here too, since whatever is
                // missing from `targets` drops out of the lock entry.
                targets.insert_or_assign(harness, previous->targets.at(harness));
                continue;
            }
        }
        // Described as a normal skill with its text held in memory, so the adapter decides which
        // files to write.
        ResolvedCapability skill;
        skill.id = index_id;
        skill.version = std::string(kVersion);
        skill.description = std::string(kDescription);
        skill.files.push_back(NamedContents{"SKILL.md", content});
        skill.source_dir = root;
        skill.kind = CapabilityKind{CapabilityKind::Skill{}};
        skill.capability_type = CapabilityType::skill;
        for (const PlannedFile& file : VORN_TRY(adapter.plan(skill, root))) VORN_TRY(write_planned_file(root, file));
        // Runs after the files are written, because the digest is taken from the folder as it then
        // stands.
        std::string digest = VORN_TRY(store_tree(VORN_TRY(home_dir()), folder));
        targets.insert_or_assign(harness, index_target(root, folder, std::move(digest)));
    }

    // Needs the complete `targets`. If codex has nothing left but open-agents still lists a tool,
    // both use `.agents/skills/vorn-capabilities`, and removing it for codex would delete the
    // other's index.
    for (AdapterKind kind : emptied) {
        const AgentAdapter& adapter = adapter_for(kind);
        // Made by the same function as `installed_path` in `index_target`, so the two strings can
        // be compared directly.
        const std::string folder =
            relative_or_absolute_fs(root / std::string(adapter.dir_prefix()) / "skills" / index_id, root);
        bool shared = false;
        for (const auto& [harness, target] : targets) shared = shared || target.installed_path == folder;
        // An index skill records no hooks, so its removal has no note.
        if (!shared) VORN_TRY(adapter.remove(index_id, root, InstalledParts{CapabilityType::skill, {}, false}));
    }

    if (targets.empty()) {
        // With no entry to erase there is nothing to record, and the lockfile is not written.
        if (lockfile.capabilities.erase(index_id) == 0) return {};
        return write_scoped_lockfile(root, scope, lockfile);
    }
    // Built anew, so it holds just the targets gathered in this run.
    CapabilityLockEntry entry;
    entry.type = CapabilityType::skill;
    entry.version = std::string(kVersion);
    entry.version_scheme = VersionScheme::declared;
    entry.description = std::string(kDescription);
    entry.source = LocalSource{};
    entry.targets = std::move(targets);
    // Replaces the entry that `previous` points to, so `previous` is not to be used for the old
    // values after this.
    lockfile.capabilities.insert_or_assign(index_id, std::move(entry));
    return write_scoped_lockfile(root, scope, lockfile);
}

}  // namespace vorn::cli
