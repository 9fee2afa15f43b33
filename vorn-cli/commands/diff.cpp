#include "vorn-cli/commands/diff.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vorn-cli/adapter.h"
#include "vorn-cli/commands/mod.h"
#include "vorn-cli/display.h"
#include "vorn-cli/lifecycle/install_scope.h"
#include "vorn-core/harness/harness_entry_status.h"
#include "vorn-core/harness/hook_command.h"
#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/lock/resolver.h"
#include "vorn-core/model/credential_shape.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/report/check.h"
#include "vorn-core/report/materialize.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/sources/release.h"
#include "vorn-core/sources/tree_diff.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/url.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

struct Upstream {
    ReleaseTag release;
    VersionRequest request;
};

// The release `--upstream` compares against: the request given, else the one
// recorded with a git source; none follows the default branch.
Result<std::optional<Upstream>> upstream_release(std::string_view name, const CapabilityLockEntry& entry,
                                                 const std::optional<std::string>& request) {
    const auto* git = entry.source.get<GitSource>();
    if (git == nullptr) {
        if (request) {
            return fail(VornError::usage(
                fmt::format("'{}' was not installed from git, so a version requirement does not apply", name)));
        }
        return std::optional<Upstream>();
    }
    const std::optional<std::string> text = request ? request : git->requested;
    if (!text) return std::optional<Upstream>();
    VersionRequest parsed = VORN_TRY(VersionRequest::parse(*text));
    ReleaseTag release = VORN_TRY(resolve_git_release(git->url, name, parsed));
    return std::optional<Upstream>(Upstream{std::move(release), std::move(parsed)});
}

// The tree to compare the installed copy with, in upstream mode.
Result<MaterializedTree> upstream_tree(const fs::path& scope_root, std::string_view name,
                                       const CapabilityLockEntry& entry, const AgentAdapter& adapter,
                                       const std::optional<Upstream>& upstream) {
    const std::string_view kind = entry.source.kind();
    if (kind == "catalog") {
        return fail(VornError::make(ErrorKind::unsupported, "upstream diff is not available for catalog capabilities")
                        .with_hint("run 'vorn outdated' to compare against the built-in catalog"));
    }
    if (kind != "git") {
        return fail(
            VornError::make(ErrorKind::unsupported, "upstream diff only available for git-sourced capabilities"));
    }
    const SourceRevision revision =
        upstream ? SourceRevision::release(upstream->release.tag) : SourceRevision::latest();
    return materialize_source(scope_root, name, entry, adapter, revision);
}

// The recorded baseline: from the content cache, else rebuilt from the
// recorded source, verified against the recorded hash and then cached.
Result<MaterializedTree> baseline_tree(const fs::path& scope_root, std::string_view name,
                                       const CapabilityLockEntry& entry, const TargetLockEntry& target,
                                       const AgentAdapter& adapter) {
    if (target.sha256.empty()) {
        return fail(VornError::corrupt(fmt::format("lock entry for '{}' has no materialized baseline hash", name)));
    }
    const fs::path home = VORN_TRY(home_dir());
    if (auto cached = VORN_TRY(read_verified(home, target.sha256))) return MaterializedTree{{}, *cached};

    MaterializedTree tree = VORN_TRY(materialize_source(scope_root, name, entry, adapter, SourceRevision::recorded()));
    const std::string hash = VORN_TRY(hash_tree(tree.path));
    if (VORN_TRY(matches_recorded(tree.path, target.sha256, hash))) {
        tree.path = VORN_TRY(populate(home, target.sha256, tree.path));
        return tree;
    }
    if (const auto* local = entry.source.get<LocalSource>()) {
        std::error_code ec;
        const fs::path recorded(local->path);
        if (recorded.is_relative() && !fs::exists(scope_root / recorded, ec)) {
            return fail(VornError::make(ErrorKind::not_found, local_source_gone_message(name, local->path)));
        }
    }
    return fail(VornError::corrupt(
        fmt::format("recorded baseline verification failed for '{}': expected {}, got {}; the source does not "
                    "reproduce the recorded baseline",
                    name, target.sha256, hash)));
}

// The members of an MCP entry whose values the harness hands to the server
// as its environment or request headers.
constexpr std::array<std::string_view, 4> kValueTables = {"env", "environment", "headers", "http_headers"};
constexpr std::array<std::string_view, 2> kEnvironmentTables = {"env", "environment"};
// The members whose values name the variables that hold the values sent.
constexpr std::array<std::string_view, 1> kVariableNameTables = {"env_http_headers"};

// `text` with each reference to a variable in a form the harnesses read
// ("${NAME}", "${env:NAME}", "{env:NAME}") as "{}", and how many there were.
std::pair<std::string, std::size_t> references_as_placeholders(std::string_view text) {
    std::string out;
    std::size_t count = 0;
    while (!text.empty()) {
        std::size_t open = 0;
        if (text.starts_with("${env:")) {
            open = 6;
        } else if (text.starts_with("${")) {
            open = 2;
        } else if (text.starts_with("{env:")) {
            open = 5;
        }
        if (open > 0) {
            std::size_t end = open;
            while (end < text.size() && (ascii::is_alnum(text[end]) || text[end] == '_')) ++end;
            if (end > open && end < text.size() && text[end] == '}') {
                out += "{}";
                ++count;
                text.remove_prefix(end + 1);
                continue;
            }
        }
        out.push_back(text.front());
        text.remove_prefix(1);
    }
    return {std::move(out), count};
}

// Whether an environment or header value as written is one vorn could have
// written: an environment value is one variable reference; a header value
// holds one, and with it standing for the value the rest is a format that
// carries no credential ("Bearer ${TOKEN}").
bool is_written_reference(std::string_view value, bool header) {
    const auto [format, references] = references_as_placeholders(value);
    if (references != 1) return false;
    return header ? !format_carries_credential(format) : format == "{}";
}

// `list` with each argument that carries a credential shown as "<hidden>",
// when it is a list of texts (a command line).
void hide_credential_arguments(nlohmann::json& list) {
    std::vector<std::string> args;
    for (const nlohmann::json& item : list) {
        if (!item.is_string()) return;
        args.push_back(item.get<std::string>());
    }
    for (const std::size_t at : arguments_carrying_credential(args)) list[at] = "<hidden>";
}

// A text as the diff shows it: an address that carries a credential without
// its user name, password and query, or as "<hidden>" when it still carries
// one without them (a token in a path or a host); a text that carries one as one
// command-line word as "<hidden>"; else with each of its words (split at
// blanks, judged together as a command line) that carries one as "<hidden>".
std::string shown_text(const std::string& text) {
    if (url_carries_credential(text)) {
        // A token in a path or a host stays after the redaction.
        std::string redacted = redact_url_and_query(text);
        return url_carries_credential(redacted) ? std::string("<hidden>") : redacted;
    }
    if (argument_carrying_credential(std::span<const std::string>(&text, 1))) return "<hidden>";
    const std::vector<std::string_view> words = ascii::split_at_spaces(text);
    const std::vector<std::string> line(words.begin(), words.end());
    std::string out;
    std::size_t copied = 0;
    for (const std::size_t at : arguments_carrying_credential(line)) {
        const std::size_t start = static_cast<std::size_t>(words[at].data() - text.data());
        out.append(text, copied, start - copied);
        out += "<hidden>";
        copied = start + words[at].size();
    }
    out.append(text, copied);
    return out;
}

// Adds `value` to `object` under `name` as `shown_text` shows it: a name
// that carries a credential is not shown either, and each such member keeps
// a name of its own.
void add_member(nlohmann::json& object, const std::string& name, nlohmann::json value) {
    const std::string hidden = shown_text(name);
    std::string shown = hidden;
    for (std::size_t n = 2; shown != name && object.contains(shown); ++n) shown = fmt::format("{} {}", hidden, n);
    object[shown] = std::move(value);
}

// `entry` as the diff shows it, every text of it at any depth through the
// same rules: an environment or header value that is not a variable
// reference as vorn writes it is a literal someone put there, and may be a
// secret, and so is a literal text under a name that names a credential
// ("bearer_token"); both are shown as "<hidden>". A command line's arguments
// that carry a credential are "<hidden>", judged together; any other text,
// member names included, is shown by `shown_text`.
nlohmann::json shown_entry(nlohmann::json entry) {
    if (entry.is_string()) return shown_text(entry.get_ref<const std::string&>());
    if (entry.is_array()) {
        hide_credential_arguments(entry);
        for (nlohmann::json& item : entry) item = shown_entry(std::move(item));
        return entry;
    }
    if (!entry.is_object()) return entry;
    nlohmann::json shown = nlohmann::json::object();
    for (auto& [key, value] : entry.items()) {
        const auto among = [&key](const auto& names) { return std::ranges::find(names, key) != names.end(); };
        if (among(kValueTables) && value.is_object()) {
            const bool header = !among(kEnvironmentTables);
            nlohmann::json values = nlohmann::json::object();
            for (auto& [variable, text] : value.items()) {
                const bool reference =
                    text.is_string() && is_written_reference(text.get_ref<const std::string&>(), header);
                add_member(values, variable, reference ? std::move(text) : nlohmann::json("<hidden>"));
            }
            value = std::move(values);
        } else if (among(kVariableNameTables) && value.is_object()) {
            for (auto& [header, variable] : value.items()) variable = shown_entry(std::move(variable));
        } else if (value.is_string() && names_credential(key) &&
                   !is_plain_setting(key, value.get_ref<const std::string&>()) &&
                   !is_written_reference(value.get_ref<const std::string&>(), false)) {
            value = "<hidden>";
        } else {
            value = shown_entry(std::move(value));
        }
        add_member(shown, key, std::move(value));
    }
    return shown;
}

// One side of an entry's patch: the entry, else a line that says what is
// known of it; none for an entry that is gone.
std::optional<std::string> recorded_text(const HarnessEntryChange& change) {
    if (change.recorded) return json::to_pretty(shown_entry(*change.recorded)) + "\n";
    if (change.baseline_hash.empty()) return std::string("# the rules vorn installed here\n");
    return fmt::format("# the entry as installed (sha256:{})\n", change.baseline_hash);
}

std::optional<std::string> current_text(const HarnessEntryChange& change) {
    if (change.current) return json::to_pretty(shown_entry(*change.current)) + "\n";
    // A permission list records no baseline entry: only that its rules changed.
    if (change.baseline_hash.empty()) return std::string("# the rules here now differ from them\n");
    if (change.status == kMissing) return std::nullopt;
    return std::string("# changed, and not readable as an entry\n");
}

// A drifted entry as one member of a diff's "changes": `path` names the file
// and the entry as `vorn check` does; "old" and "new" hold the entry as
// installed and as it is now (null where it cannot be shown or is gone).
nlohmann::ordered_json entry_change_json(const HarnessEntryChange& change) {
    const auto hash_of = [](const std::optional<nlohmann::json>& value) -> nlohmann::ordered_json {
        if (!value) return nullptr;
        Result<std::string> hash = managed_mcp_entry_baseline(*value);
        return hash ? nlohmann::ordered_json(*hash) : nlohmann::ordered_json(nullptr);
    };
    const auto value_of = [](const std::optional<nlohmann::json>& value) -> nlohmann::ordered_json {
        if (!value) return nullptr;
        return nlohmann::ordered_json::parse(json::to_compact(shown_entry(*value)));
    };
    nlohmann::ordered_json j;
    j["path"] = change.location;
    // A permission list that lost a rule is still there: modified.
    j["status"] = change.status == kMissing && !change.baseline_hash.empty() ? "removed" : "modified";
    j["old_hash"] =
        change.baseline_hash.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(change.baseline_hash);
    j["new_hash"] = hash_of(change.current);
    j["old"] = value_of(change.recorded);
    j["new"] = value_of(change.current);
    return j;
}

}  // namespace

std::string style_diff(std::string_view text, bool colour) {
    if (!colour) return std::string(text);
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view piece(text.data() + start, end - start);
        std::string_view code;
        if (piece.size() >= 3 && (piece.starts_with("+++") || piece.starts_with("---"))) {
            code = "36";
        } else if (piece.starts_with("+")) {
            code = "32";
        } else if (piece.starts_with("-")) {
            code = "31";
        }
        if (code.empty()) {
            out += piece;
        } else {
            out += fmt::format("\x1b[{}m{}\x1b[0m", code, piece);
        }
        start = end;
    }
    return out;
}

Status cmd_diff(const fs::path& root, std::string_view capability_id, const std::optional<std::string>& agent,
                bool upstream, bool json) {
    const NameAndRequest split = VORN_TRY(split_version_request(capability_id));
    const std::string& name = split.name;
    if (split.request && !upstream) {
        return fail(VornError::usage("a version requirement only applies with --upstream")
                        .with_hint(fmt::format("run 'vorn diff {}@{} --upstream'", name, *split.request)));
    }
    auto resolved = VORN_TRY(resolve_entry(name, root));
    if (!resolved) {
        return fail(VornError::make(ErrorKind::not_found, fmt::format("capability is not installed: {}", name)));
    }
    const bool global = resolved->scope == Scope::global;
    const fs::path scope_root = global ? VORN_TRY(home_dir()) : root;
    const CapabilityLockEntry& entry = resolved->entry;
    const Lockfile lockfile = VORN_TRY(require_scoped_lockfile(scope_root, resolved->scope));
    const ScopeHooks recorded = scope_hooks_of(lockfile.capabilities);

    std::vector<std::string> given;
    if (agent) given.push_back(*agent);
    const std::vector<std::string> harnesses = VORN_TRY(harnesses_of_installed(
        name, given, VORN_TRY(resolve_agent_selection(scope_root, given, global)), entry.targets));

    std::optional<Upstream> release;
    if (upstream) {
        release = VORN_TRY(upstream_release(name, entry, split.request));
        if (release) {
            err_line(fmt::format("comparing against {}, the newest release matching {}", release->release.tag,
                                 release->request.display()));
        }
    }

    json::Writer w;
    w.begin_array();
    std::string patch;
    for (const std::string& harness : harnesses) {
        auto target = entry.targets.find(harness);
        if (target == entry.targets.end()) {
            return fail(VornError::make(ErrorKind::not_found,
                                        fmt::format("'{}' is not installed for target '{}'", name, harness)));
        }
        const auto kind = adapter_kind_from_id(harness);
        if (!kind) return fail(VornError::usage(fmt::format("unknown target '{}'", harness)));
        const AgentAdapter& adapter = adapter_for(*kind);

        fs::path installed;
        if (target->second.installed_path.empty()) {
            installed = scope_root / std::string(adapter.dir_prefix()) / std::string(type_folder(entry.type)) / name;
        } else {
            installed = VORN_TRY(require_scoped_path(scope_root, target->second.installed_path));
        }
        MaterializedTree tree = upstream ? VORN_TRY(upstream_tree(scope_root, name, entry, adapter, release))
                                         : VORN_TRY(baseline_tree(scope_root, name, entry, target->second, adapter));

        TempFolder copy = VORN_TRY(TempFolder::create());
        std::error_code ec;
        if (fs::is_directory(installed, ec)) VORN_TRY(copy_tree(installed, copy.path()));
        const TreeComparison comparison = VORN_TRY(compare(tree.path, copy.path()));
        // The hook registrations and MCP entry the install wrote into shared
        // harness files, against their baselines (an upstream source records
        // none of them).
        HarnessFileCache cache;
        const std::vector<HarnessEntryChange> entries =
            upstream ? std::vector<HarnessEntryChange>()
                     : harness_entry_changes(scope_root, name, entry, target->second, adapter, cache, recorded);
        if (json) {
            nlohmann::ordered_json changes = to_json(comparison.changes);
            for (const HarnessEntryChange& change : entries) changes.push_back(entry_change_json(change));
            w.begin_object();
            w.key("capability").string(name);
            w.key("target").string(harness);
            if (release) w.key("upstream").string(release->release.tag);
            w.key("changes").value(changes);
            w.end_object();
        } else {
            patch += comparison.patch;
            for (const HarnessEntryChange& change : entries)
                patch += VORN_TRY(compare_texts(change.location, recorded_text(change), current_text(change)));
        }
    }
    w.end_array();

    std::string out;
    if (json) {
        out = w.take() + "\n";
    } else if (!patch.empty()) {
        out = style_diff(patch, colour_wanted());
    } else if (upstream) {
        out = release ? fmt::format("no upstream changes in {}\n", release->release.tag) : "no upstream changes\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return {};
}

}  // namespace vorn::cli
