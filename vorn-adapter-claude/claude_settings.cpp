#include "vorn-adapter-claude/claude_settings.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-core/harness/permission_writer.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"

namespace vorn::adapters {

Result<std::string> merge_claude_settings(std::string_view path, const std::optional<std::string>& existing,
                                          std::span<const RuleEntry> previous, std::span<const RuleEntry> rules) {
    nlohmann::json document = nlohmann::json::object();
    if (existing && !existing->empty()) {
        auto node = json::parse(*existing);
        if (!node) return fail(VornError::corrupt(fmt::format("{} is not valid JSON: {}", path, node.error().message)));
        VORN_TRY(doc::refuse_repeated_keys(*node, path));
        document = doc::to_json(*node);
        if (!document.is_object()) return fail(VornError::corrupt(fmt::format("{} must be a JSON object", path)));
    }
    if (rules.empty() && !document.contains("permissions")) return json::to_pretty(document);

    auto found = document.find("permissions");
    if (found == document.end()) found = document.emplace("permissions", nlohmann::json::object()).first;
    if (!found->is_object())
        return fail(VornError::corrupt(fmt::format("{} field 'permissions' must be an object", path)));
    nlohmann::json& permissions = *found;

    // The array under an effect word; null when absent and `create` is false.
    auto list_of = [&](PolicyEffect effect, bool create) -> Result<nlohmann::json*> {
        const std::string word(effect_name(effect));
        auto it = permissions.find(word);
        if (it == permissions.end()) {
            if (!create) return nullptr;
            it = permissions.emplace(word, nlohmann::json::array()).first;
        }
        if (!it->is_array()) {
            return fail(VornError::corrupt(fmt::format("{} field 'permissions.{}' must be an array", path, word)));
        }
        return &*it;
    };

    for (const RuleEntry& entry : previous) {
        nlohmann::json* list = VORN_TRY(list_of(entry.effect, false));
        if (list == nullptr) continue;
        list->erase(std::remove(list->begin(), list->end(), nlohmann::json(entry.text)), list->end());
    }
    for (const RuleEntry& entry : rules) {
        nlohmann::json* list = VORN_TRY(list_of(entry.effect, true));
        if (std::find(list->begin(), list->end(), nlohmann::json(entry.text)) == list->end()) {
            list->push_back(entry.text);
        }
    }
    for (PolicyEffect effect : {PolicyEffect::deny, PolicyEffect::ask}) {
        const std::string word(effect_name(effect));
        auto it = permissions.find(word);
        if (any_with_effect(previous, effect) && it != permissions.end() && it->is_array() && it->empty()) {
            permissions.erase(it);
        }
    }
    if (!previous.empty() && permissions.empty()) document.erase("permissions");
    return json::to_pretty(document);
}

}  // namespace vorn::adapters
