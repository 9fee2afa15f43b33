// A small TOML emitter for documents of fixed layout. Keys keep the order in
// which they were set. Rendering puts a table's plain values under its header
// and its sub-tables after them; a table with no plain values but with
// sub-tables gets no header of its own, an empty table a bare header; arrays
// of two or more elements are written one element per line, indented by four
// spaces with a trailing comma.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vorn-core/model/error.h"
#include "vorn-core/util/ascii.h"

namespace vorn::toml {

struct Table;
struct Value;
using Array = std::vector<Value>;

struct Entry;

struct Table {
    std::vector<Entry> entries;

    // Appends a member (keys are expected to be unique).
    Table& set(std::string key, Value value);
    bool empty() const;
};

struct Value {
    std::variant<std::string, std::int64_t, double, bool, Array, Table> data;

    // Out of line: a Table is complete only in the implementation.
    Value(std::string s);
    Value(const char* s);
    Value(std::int64_t i);
    Value(double d);
    Value(bool b);
    Value(Array a);
    Value(Table t);

    bool is_table() const { return std::holds_alternative<Table>(data); }
    // A non-empty array whose elements are all tables.
    bool is_array_of_tables() const;
};

struct Entry {
    std::string key;
    Value value;
};

// An array of strings.
Value string_array(const std::vector<std::string>& items);

// A JSON value as TOML: objects become tables, null cannot be held
// ("unsupported None value"), nor an unsigned integer past the signed range.
Result<Value> from_json(const nlohmann::json& value);

// Renders a document. Fails (kind `internal`, "could not serialize TOML: ...")
// only when a value cannot be written.
Result<std::string> render(const Table& root);

// A character a bare key may hold: A-Z a-z 0-9 _ -.
constexpr bool is_bare_key_char(char c) { return ascii::is_alnum(c) || c == '_' || c == '-'; }
// A key as written: bare when it is made of A-Z a-z 0-9 _ -, else quoted.
std::string format_key(std::string_view key);
// A float as TOML writes it: "nan", "inf", "-inf", else the shortest
// round-trip form with a "." or an exponent ("1.0", "2.5", "1e21").
std::string format_float(double value);
// A basic string literal with TOML escapes (`"`, `\`, control characters);
// invalid UTF-8 is first replaced with U+FFFD.
std::string format_string(std::string_view text);

}  // namespace vorn::toml
