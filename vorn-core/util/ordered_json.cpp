/*
 * Reads JSON text into nlohmann values and offers small helpers on them. Both parse functions
 * build the same `doc::Node` tree first, so they accept the same texts and fail with the same
 * errors; only the final conversion decides whether key order survives.
 */
#include "vorn-core/util/ordered_json.h"

#include <nlohmann/json.hpp>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"

namespace vorn {

Result<OrderedJson> parse_ordered_json(std::string_view text) {
    doc::Node node = VORN_TRY(json::parse(text));
    // The conversion assigns members in text order, so a repeated key keeps
    // its first place and takes its last value.
    return doc::to_ordered_json(node);
}

Result<nlohmann::json> parse_plain_json(std::string_view text) {
    doc::Node node = VORN_TRY(json::parse(text));
    return doc::to_json(node);
}

// The pointer refers into `value`, so it must not be used after that value is destroyed or the
// member removed.
const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// Returns a copy, independent of `value`. A caller cannot tell a missing member from one that
// holds an empty string.
std::string json_member_text(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* m = json_member(value, key);
    return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

OrderedJson ordered_from_plain(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            OrderedJson out = OrderedJson::object();
            // Keys in a plain object are unique, so each assignment appends, and the ascending
            // order carries over.
            for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = ordered_from_plain(it.value());
            return out;
        }
        case nlohmann::json::value_t::array: {
            OrderedJson out = OrderedJson::array();
            for (const auto& element : value) out.push_back(ordered_from_plain(element));
            return out;
        }
        case nlohmann::json::value_t::boolean:
            return OrderedJson(value.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return OrderedJson(value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return OrderedJson(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return OrderedJson(value.get<double>());
        case nlohmann::json::value_t::string:
            return OrderedJson(value.get_ref<const std::string&>());
        // Null lands here, and so do binary and discarded values.
        default:
            return OrderedJson(nullptr);
    }
}

std::string ordered_pretty(const OrderedJson& value) { return json::to_pretty(value); }

void expand_shorthand(OrderedJson& value) {
    if (!value.is_string()) return;
    OrderedJson object = OrderedJson::object();
    // The string has to move into the new object before `value` is overwritten on the next line.
    object["*"] = std::move(value);
    value = std::move(object);
}

}  // namespace vorn
