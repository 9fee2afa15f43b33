#include "vorn-core/lock/harness_entry.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-core/model/record_fields.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/scoped_path.h"
#include "vorn-core/util/sha256.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

// The entries of one event's array: a group's "hooks" array when it has one,
// else the group itself.
std::vector<const nlohmann::json*> hook_event_entries(const nlohmann::json& groups) {
    std::vector<const nlohmann::json*> out;
    for (const auto& group : groups) {
        if (group.is_object()) {
            auto it = group.find("hooks");
            if (it != group.end() && it->is_array()) {
                for (const auto& entry : *it) out.push_back(&entry);
                continue;
            }
        }
        out.push_back(&group);
    }
    return out;
}

const std::string* hook_entry_command(const nlohmann::json& entry) {
    if (!entry.is_object()) return nullptr;
    auto it = entry.find("command");
    if (it == entry.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

namespace {

using record::Presence;

Result<std::uint64_t> read_u64(const doc::Cursor& c) { return doc::read_unsigned(c, UINT64_MAX, "u64"); }

const auto& managed_hook_fields() {
    static const record::Table<ManagedHook, 5> table{
        record::text("settingsPath", Presence::required, &ManagedHook::settings_path),
        record::text("event", Presence::required, &ManagedHook::event),
        record::text("canonicalEvent", Presence::omitted_when_empty, &ManagedHook::canonical_event),
        record::text("command", Presence::required, &ManagedHook::command),
        record::text("baselineHash", Presence::required, &ManagedHook::baseline_hash),
    };
    return table;
}

const auto& managed_mcp_entry_fields() {
    static const record::Table<ManagedMcpEntry, 2> table{
        record::text("configPath", Presence::required, &ManagedMcpEntry::config_path),
        record::text("baselineHash", Presence::required, &ManagedMcpEntry::baseline_hash),
    };
    return table;
}

const auto& managed_permission_fields() {
    static const record::Table<ManagedPermission, 4> table{
        record::text("settingsPath", Presence::required, &ManagedPermission::settings_path),
        record::text("list", Presence::required, &ManagedPermission::list),
        record::text("rule", Presence::required, &ManagedPermission::rule),
        record::flag("userOwned", Presence::omitted_when_empty, &ManagedPermission::user_owned),
    };
    return table;
}

const auto& unenforced_rule_fields() {
    static const record::Table<UnenforcedRule, 3> table{
        record::field("rule", Presence::required, &UnenforcedRule::rule, &read_u64,
                      [](json::Writer& w, std::uint64_t value) { w.unsigned_integer(value); }),
        record::text("description", Presence::required, &UnenforcedRule::description),
        record::text("reason", Presence::required, &UnenforcedRule::reason),
    };
    return table;
}

}  // namespace

Result<ManagedHook> read_managed_hook(const doc::Cursor& c) {
    ManagedHook h;
    VORN_TRY(record::read(c, "ManagedHook", managed_hook_fields(), h));
    return h;
}

Result<ManagedHook> read_managed_hook_record(const doc::Cursor& c) {
    ManagedHook h;
    VORN_TRY(record::read_object_or_array(c, "ManagedHook", managed_hook_fields(), h));
    return h;
}

Result<ManagedMcpEntry> read_managed_mcp_entry(const doc::Cursor& c) {
    ManagedMcpEntry e;
    VORN_TRY(record::read(c, "ManagedMcpEntry", managed_mcp_entry_fields(), e));
    return e;
}

Result<ManagedPermission> read_managed_permission(const doc::Cursor& c) {
    ManagedPermission p;
    VORN_TRY(record::read(c, "ManagedPermission", managed_permission_fields(), p));
    return p;
}

Result<UnenforcedRule> read_unenforced_rule(const doc::Cursor& c) {
    UnenforcedRule r;
    VORN_TRY(record::read(c, "UnenforcedRule", unenforced_rule_fields(), r));
    return r;
}

Result<std::vector<ManagedHook>> read_managed_hooks(const doc::Cursor& c) {
    return record::read_list<ManagedHook>(c, &read_managed_hook);
}
Result<std::vector<ManagedPermission>> read_managed_permissions(const doc::Cursor& c) {
    return record::read_list<ManagedPermission>(c, &read_managed_permission);
}
Result<std::vector<UnenforcedRule>> read_unenforced_rules(const doc::Cursor& c) {
    return record::read_list<UnenforcedRule>(c, &read_unenforced_rule);
}

void write_managed_hook(json::Writer& w, const ManagedHook& hook) { record::write(w, managed_hook_fields(), hook); }

void write_managed_mcp_entry(json::Writer& w, const ManagedMcpEntry& entry) {
    record::write(w, managed_mcp_entry_fields(), entry);
}

void write_managed_permission(json::Writer& w, const ManagedPermission& permission) {
    record::write(w, managed_permission_fields(), permission);
}

void write_unenforced_rule(json::Writer& w, const UnenforcedRule& rule) {
    record::write(w, unenforced_rule_fields(), rule);
}

std::string hash_bytes(std::string_view bytes) { return sha256_hex(bytes); }

Result<std::string> baseline_text(const nlohmann::json& entry) { return json::to_canonical_compact(entry); }

Result<std::vector<ManagedHook>> managed_hooks_from_fragment_with_canonical(
    std::string_view settings_path, const nlohmann::json& fragment, const std::optional<std::string>& canonical_event) {
    std::vector<ManagedHook> out;
    if (!fragment.is_object()) return out;
    auto hooks = fragment.find("hooks");
    if (hooks == fragment.end() || !hooks->is_object()) return out;
    // A plain JSON object iterates its members in byte order of their keys.
    for (auto event = hooks->begin(); event != hooks->end(); ++event) {
        if (!event->is_array()) continue;
        for (const nlohmann::json* entry : hook_event_entries(*event)) {
            const std::string* command = hook_entry_command(*entry);
            if (command == nullptr) continue;
            std::string text = VORN_TRY(baseline_text(*entry));
            out.push_back(
                ManagedHook{std::string(settings_path), event.key(), canonical_event, *command, hash_bytes(text)});
        }
    }
    return out;
}

Result<std::vector<ManagedHook>> managed_hooks_from_fragment(std::string_view settings_path,
                                                             const nlohmann::json& fragment) {
    return managed_hooks_from_fragment_with_canonical(settings_path, fragment, std::nullopt);
}

Result<std::string> managed_mcp_entry_baseline(const nlohmann::json& entry) {
    return hash_bytes(VORN_TRY(baseline_text(entry)));
}

namespace {

// Whether `text` is "/"-joined plain names: none empty, none "." or "..".
bool plain_names(std::string_view text) {
    if (text.empty()) return false;
    while (true) {
        const std::size_t slash = text.find('/');
        const std::string_view name = text.substr(0, slash);
        if (name.empty() || name == "." || name == "..") return false;
        if (slash == std::string_view::npos) return true;
        text.remove_prefix(slash + 1);
    }
}

// `recorded` joined to `root`, when it stays below `root` by its text.
std::optional<std::filesystem::path> lexically_scoped(const std::filesystem::path& root, std::string_view recorded) {
    // A recorded path of plain names below a root already in normal form
    // needs no normalising: it is the two joined.
    const std::string& text = root.native();
    if (plain_names(recorded) && text.starts_with('/') && (text.size() == 1 || plain_names(text.substr(1)))) {
        std::string joined = text;
        if (joined.back() != '/') joined += '/';
        joined += recorded;
        return std::filesystem::path(std::move(joined));
    }
    const std::filesystem::path base = root.lexically_normal();
    std::filesystem::path joined = (root / std::filesystem::path(recorded)).lexically_normal();
    const std::filesystem::path rel = joined.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return joined;
}

}  // namespace

std::optional<std::filesystem::path> scoped_path(const std::filesystem::path& root, std::string_view recorded) {
    LinkMemo memo;
    return scoped_path(root, recorded, memo);
}

std::optional<std::filesystem::path> scoped_path(const std::filesystem::path& root, std::string_view recorded,
                                                 LinkMemo& memo) {
    auto joined = lexically_scoped(root, recorded);
    if (!joined) return std::nullopt;
    const auto inside = resolves_inside(root, *joined, &memo);
    if (!inside || !*inside) return std::nullopt;
    return joined;
}

std::optional<std::filesystem::path> scoped_path_above(const std::filesystem::path& root, std::string_view recorded,
                                                       LinkMemo& memo) {
    auto joined = lexically_scoped(root, recorded);
    if (!joined) return std::nullopt;
    const auto inside = resolves_inside(root, joined->parent_path(), &memo);
    if (!inside || !*inside) return std::nullopt;
    return joined;
}

Result<std::filesystem::path> require_scoped_path(const std::filesystem::path& root, std::string_view recorded) {
    auto path = lexically_scoped(root, recorded);
    if (!path) {
        return fail(
            VornError::make(ErrorKind::refused,
                            fmt::format("refusing to use a path outside the scope recorded in vorn.lock: {}", recorded))
                .with_hint("fix or remove that record in vorn.lock"));
    }
    if (!VORN_TRY(resolves_inside(root, *path))) {
        return fail(VornError::make(ErrorKind::refused,
                                    fmt::format("refusing to use a path recorded in vorn.lock that leads outside the "
                                                "scope through a link: {}",
                                                recorded))
                        .with_hint("replace the link with a real file or folder inside the scope"));
    }
    return std::move(*path);
}

}  // namespace vorn
