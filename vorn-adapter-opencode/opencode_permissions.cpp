/*
 * Computes the new text of an opencode.json from its old text, the entries installed last time and
 * the entries wanted now. The old entries are taken out first and the new ones are then added one
 * by one, so an unchanged rule does not collide with its earlier self. A member whose action
 * differs from the wanted one is treated as the user's own and stops the merge with an error. All
 * edits happen on a local document, so a failure halfway leaves nothing to undo.
 */
#include "vorn-adapter-opencode/opencode_permissions.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-adapter-opencode/opencode_config.h"
#include "vorn-core/harness/permission_writer.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/ordered_json.h"
#include "vorn-core/util/utf8.h"

namespace vorn::adapters {

namespace {

// Accepts just the four whitespace characters that JSON allows between tokens; an empty text
// counts as blank too.
bool blank_for_json(std::string_view text) { return text.find_first_not_of(" \t\n\r") == std::string_view::npos; }

// The pretty document with one final line feed, or nothing when `remove`.
std::string render_opencode_config(const OrderedJson& document, bool remove) {
    if (remove) return {};
    return ordered_pretty(document) + "\n";
}

VornError opencode_conflict(std::string_view path, std::string_view location) {
    return VornError::make(ErrorKind::refused,
                           fmt::format("{} already has its own {} with a different action, so the policy was not "
                                       "installed",
                                       path, location))
        .with_hint("remove or change that rule in the file, or change the policy");
}

bool is_action(const OrderedJson& value, std::string_view word) {
    return value.is_string() && value.get_ref<const std::string&>() == word;
}

// An entry that splits at a space goes into a per-tool object, so "bash git push *" sets
// `permission.bash` member "git push *". One without a space, such as a tool name, becomes a
// direct member of `permission`. An equal member is accepted and moved, a different action is a
// conflict.
Status add_opencode_entry(std::string_view path, OrderedJson& permission, const RuleEntry& entry) {
    const std::string word(effect_name(entry.effect));
    if (auto split = split_rule(entry.text, ' ')) {
        const std::string key(split->first);
        const std::string pattern(split->second);
        if (!permission.contains(key)) permission[key] = OrderedJson::object();  // appended at the end
        OrderedJson& value = permission[key];
        expand_shorthand(value);
        if (!value.is_object()) {
            return fail(
                VornError::corrupt(fmt::format("{} field 'permission.{}' must be an object or an action", path, key)));
        }
        if (auto it = value.find(pattern); it != value.end()) {
            if (!is_action(*it, word)) {
                return fail(opencode_conflict(path, fmt::format("permission.{} \"{}\"", key, pattern)));
            }
            // Erasing before assigning moves the member to the end of the object; assigning alone
            // would keep its old position.
            value.erase(pattern);
        }
        value[pattern] = word;
        return {};
    }
    const std::string key(entry.text);
    if (auto it = permission.find(key); it != permission.end()) {
        if (!is_action(*it, word)) return fail(opencode_conflict(path, fmt::format("permission \"{}\"", key)));
        permission.erase(key);
    }
    permission[key] = word;
    return {};
}

}  // namespace

Result<std::string> merge_opencode_permissions(std::string_view path, const std::optional<std::string>& existing,
                                               std::span<const RuleEntry> previous, std::span<const RuleEntry> rules) {
    OrderedJson document = OrderedJson::object();
    if (!existing || blank_for_json(*existing)) {
        document["$schema"] = std::string(kOpenCodeSchemaUrl);
    } else {
        auto parsed = json::parse(*existing);
        if (!parsed)
            return fail(VornError::corrupt(fmt::format("{} is not valid JSON: {}", path, parsed.error().message)));
        VORN_TRY(doc::refuse_repeated_keys(*parsed, path));
        document = doc::to_ordered_json(*parsed);
        if (!document.is_object()) return fail(VornError::corrupt(fmt::format("{} must be a JSON object", path)));
    }
    // With no rules to add and no `permission` to clean, returning here avoids inserting an empty
    // `permission` object.
    if (rules.empty() && !document.contains("permission")) return render_opencode_config(document, false);

    if (!document.contains("permission")) document["permission"] = OrderedJson::object();
    OrderedJson& permission = document["permission"];
    expand_shorthand(permission);
    if (!permission.is_object())
        return fail(VornError::corrupt(fmt::format("{} field 'permission' must be an object", path)));

    // Removes a recorded entry just when the file still holds it with the recorded action. If "git
    // push *" was installed as deny and now reads ask, it stays, and a later attempt to add deny
    // reports the conflict.
    for (const RuleEntry& entry : previous) {
        const std::string_view word = effect_name(entry.effect);
        if (auto split = split_rule(entry.text, ' ')) {
            const std::string key(split->first);
            auto it = permission.find(key);
            if (it == permission.end() || !it->is_object()) continue;
            const std::string pattern(split->second);
            auto found = it->find(pattern);
            if (found == it->end() || !is_action(*found, word)) continue;
            it->erase(pattern);
            // Drops a per-tool object that this removal emptied; one that was already empty is not
            // reached, because the pattern lookup fails first.
            if (it->empty()) permission.erase(key);
        } else {
            auto it = permission.find(entry.text);
            if (it != permission.end() && is_action(*it, word)) permission.erase(entry.text);
        }
    }
    // Asks first, so that the tool's own members end up last in their
    // object with asks before denies.
    for (PolicyEffect effect : {PolicyEffect::ask, PolicyEffect::deny}) {
        for (const RuleEntry& entry : rules) {
            if (entry.effect == effect) VORN_TRY(add_opencode_entry(path, permission, entry));
        }
    }

    // The check on `previous` keeps an empty `permission` that the user wrote when nothing had
    // been installed before.
    if (!previous.empty() && permission.empty()) document.erase("permission");
    const bool only_schema = std::all_of(document.items().begin(), document.items().end(),
                                         [](const auto& member) { return member.key() == "$schema"; });
    // An empty result, which stands for a file with nothing left in it, is possible only after an
    // earlier install; otherwise a document with just `$schema` is rendered as it is.
    return render_opencode_config(document, !previous.empty() && only_schema);
}

}  // namespace vorn::adapters
