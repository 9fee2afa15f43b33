// Conversion of JSON values into new values for the TOML editor.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "vorn-core/model/error.h"
#include "vorn-core/util/toml_edit.h"

namespace vorn::toml_edit {

// string to string, boolean to boolean, a signed integer or an unsigned one up
// to 9223372036854775807 to an integer, a larger unsigned integer or any other
// number to a float, array to an inline array, object to an inline table with
// the object's key order. A null at any depth fails (kind corrupt) with
// "a null value cannot be represented in TOML".
Result<Value> value_from_json(const nlohmann::json& json);

}  // namespace vorn::toml_edit
