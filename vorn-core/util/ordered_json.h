// JSON documents whose objects keep their key order at every depth: the form
// in which a harness file that also holds foreign content is read, changed
// and written back without reordering anything.
//
// An `OrderedJson` is nlohmann's insertion-ordered value. Its object
// operations keep order: `obj[key] = v` appends a new key and replaces an
// existing one in place; `obj.erase(key)` closes the gap, later keys moving
// up one place; iteration and `size()` follow the stored order.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "vorn-core/model/error.h"

namespace vorn {

using OrderedJson = nlohmann::ordered_json;

// Reads exactly one JSON value from a whole text or file; only white space
// may follow it. A key that occurs twice in one object keeps the place of its
// first occurrence and the value of its last. Fails with the JSON reader's
// error (kind corrupt, "... at line L column C"), also for empty input.
Result<OrderedJson> parse_ordered_json(std::string_view text);

// The same reading into a plain value (keys in byte order; a repeated key
// keeps its last value).
Result<nlohmann::json> parse_plain_json(std::string_view text);

// The member `key` of `value`, or nullptr when `value` is not an object or lacks it.
const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key);
// The text of that member, or the empty text when it is missing or not a string.
std::string json_member_text(const nlohmann::json& value, std::string_view key);

// A plain JSON value in ordered form: objects keep the plain value's key
// order (ascending byte order).
OrderedJson ordered_from_plain(const nlohmann::json& value);

// The pretty text (two spaces per level, keys in stored order, `{}` and `[]`
// when empty), without a final line feed.
std::string ordered_pretty(const OrderedJson& value);

// Turns a bare string S into the object {"*": S}; any other value stays as
// it is.
void expand_shorthand(OrderedJson& value);

}  // namespace vorn
