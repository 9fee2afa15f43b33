#include "vorn-core/lock/harness_entry.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/sha256.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

template <class T>
Result<std::vector<T>> read_list(const doc::Cursor& c, Result<T> (*read_one)(const doc::Cursor&)) {
    if (c.kind() != doc::Kind::array) return fail(c.invalid_type("a sequence"));
    std::vector<T> out;
    out.reserve(c.node().items.size());
    for (const doc::Node& item : c.node().items) {
        out.push_back(VORN_TRY(read_one(doc::Cursor::element(item, c))));
    }
    return out;
}

}  // namespace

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
Result<ManagedHook> read_hook(const doc::Cursor& c, bool array_form) {
    ManagedHook h;
    const auto fields = {doc::req("settingsPath", h.settings_path), doc::req("event", h.event),
                         doc::opt("canonicalEvent", h.canonical_event), doc::req("command", h.command),
                         doc::req("baselineHash", h.baseline_hash)};
    VORN_TRY(array_form ? doc::read_record(c, "ManagedHook", fields) : doc::read_struct(c, "ManagedHook", fields));
    return h;
}
}  // namespace

Result<ManagedHook> read_managed_hook(const doc::Cursor& c) { return read_hook(c, false); }
Result<ManagedHook> read_managed_hook_record(const doc::Cursor& c) { return read_hook(c, true); }

Result<ManagedMcpEntry> read_managed_mcp_entry(const doc::Cursor& c) {
    ManagedMcpEntry e;
    VORN_TRY(doc::read_struct(c, "ManagedMcpEntry",
                              {doc::req("configPath", e.config_path), doc::req("baselineHash", e.baseline_hash)}));
    return e;
}

Result<ManagedPermission> read_managed_permission(const doc::Cursor& c) {
    ManagedPermission p;
    VORN_TRY(doc::read_struct(
        c, "ManagedPermission",
        {doc::req("settingsPath", p.settings_path), doc::req("list", p.list), doc::req("rule", p.rule)}));
    return p;
}

Result<UnenforcedRule> read_unenforced_rule(const doc::Cursor& c) {
    UnenforcedRule r;
    const doc::Field rule{"rule", true, [&r](const doc::Cursor& v) -> Status {
                              r.rule = VORN_TRY(doc::read_unsigned(v, UINT64_MAX, "u64"));
                              return {};
                          }};
    VORN_TRY(doc::read_struct(c, "UnenforcedRule",
                              {rule, doc::req("description", r.description), doc::req("reason", r.reason)}));
    return r;
}

Result<std::vector<ManagedHook>> read_managed_hooks(const doc::Cursor& c) {
    return read_list<ManagedHook>(c, &read_managed_hook);
}
Result<std::vector<ManagedPermission>> read_managed_permissions(const doc::Cursor& c) {
    return read_list<ManagedPermission>(c, &read_managed_permission);
}
Result<std::vector<UnenforcedRule>> read_unenforced_rules(const doc::Cursor& c) {
    return read_list<UnenforcedRule>(c, &read_unenforced_rule);
}

void write_managed_hook(json::Writer& w, const ManagedHook& hook) {
    w.begin_object();
    w.key("settingsPath").string(hook.settings_path);
    w.key("event").string(hook.event);
    if (hook.canonical_event) w.key("canonicalEvent").string(*hook.canonical_event);
    w.key("command").string(hook.command);
    w.key("baselineHash").string(hook.baseline_hash);
    w.end_object();
}

void write_managed_mcp_entry(json::Writer& w, const ManagedMcpEntry& entry) {
    w.begin_object();
    w.key("configPath").string(entry.config_path);
    w.key("baselineHash").string(entry.baseline_hash);
    w.end_object();
}

void write_managed_permission(json::Writer& w, const ManagedPermission& permission) {
    w.begin_object();
    w.key("settingsPath").string(permission.settings_path);
    w.key("list").string(permission.list);
    w.key("rule").string(permission.rule);
    w.end_object();
}

void write_unenforced_rule(json::Writer& w, const UnenforcedRule& rule) {
    w.begin_object();
    w.key("rule").unsigned_integer(rule.rule);
    w.key("description").string(rule.description);
    w.key("reason").string(rule.reason);
    w.end_object();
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

std::optional<std::filesystem::path> scoped_path(const std::filesystem::path& root, std::string_view recorded) {
    const std::filesystem::path base = root.lexically_normal();
    std::filesystem::path joined = (root / std::filesystem::path(recorded)).lexically_normal();
    const std::filesystem::path rel = joined.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return joined;
}

Result<std::filesystem::path> require_scoped_path(const std::filesystem::path& root, std::string_view recorded) {
    auto path = scoped_path(root, recorded);
    if (!path) {
        return fail(
            VornError::make(ErrorKind::refused,
                            fmt::format("refusing to use a path outside the scope recorded in vorn.lock: {}", recorded))
                .with_hint("fix or remove that record in vorn.lock"));
    }
    return std::move(*path);
}

}  // namespace vorn
