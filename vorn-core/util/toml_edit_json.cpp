/*
 * Turns a parsed JSON value into a TOML editor value, picked by the JSON type. Arrays and objects
 * are built from the inside out by recursion, so a failure in one nested element ends the whole
 * conversion.
 */
#include "vorn-core/util/toml_edit_json.h"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace vorn::toml_edit {

Result<Value> value_from_json(const nlohmann::json& json) {
    using Kind = nlohmann::json::value_t;
    switch (json.type()) {
        case Kind::string:
            return Value::string(json.get_ref<const std::string&>());
        case Kind::boolean:
            return Value::boolean(json.get<bool>());
        case Kind::number_integer:
            return Value::integer(json.get<std::int64_t>());
        case Kind::number_unsigned: {
            auto n = json.get<std::uint64_t>();
            // 9223372036854775807 still becomes an integer, while 9223372036854775808 goes to the
            // float below, where a double may round large values.
            if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return Value::integer(static_cast<std::int64_t>(n));
            return Value::floating(static_cast<double>(n));
        }
        case Kind::number_float:
            return Value::floating(json.get<double>());
        case Kind::array: {
            std::vector<Value> elements;
            // VORN_TRY hands a nested failure straight to the caller, and the elements gathered so
            // far are dropped.
            for (const auto& element : json) elements.push_back(VORN_TRY(value_from_json(element)));
            return Value::array(std::move(elements));
        }
        case Kind::object: {
            std::vector<std::pair<std::string, Value>> entries;
            for (const auto& [key, element] : json.items())
                entries.emplace_back(key, VORN_TRY(value_from_json(element)));
            return Value::inline_table(std::move(entries));
        }
        default:
            return fail(VornError::corrupt("a null value cannot be represented in TOML"));
    }
}

}  // namespace vorn::toml_edit
