// Record readers over a doc::Node tree. One set of rules for JSON and TOML:
// keys matched exactly, unknown keys skipped (or refused where a record says
// so), duplicates refused, the first missing required field in declaration
// order reported, and errors worded as "missing field `x`", "duplicate field
// `x`", "unknown field `x`, expected ...", "unknown variant `x`, expected ...",
// "invalid type: ..., expected ...", followed by the position.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vorn-core/model/error.h"
#include "vorn-core/util/doc.h"

namespace vorn::doc {

// A node being read, with the key path that leads to it (for TOML messages).
class Cursor {
public:
    Cursor(const Node& node, Format format) : node_(&node), format_(format) {}
    Cursor(const Node& node, const Cursor& parent, std::string_view key)
        : node_(&node), format_(parent.format_), parent_(&parent), key_(key) {}
    // An element of the array at `parent`: errors name the array's key path.
    static Cursor element(const Node& node, const Cursor& parent) {
        Cursor c(node, parent, {});
        c.is_element_ = true;
        return c;
    }

    const Node& node() const { return *node_; }
    Format format() const { return format_; }
    Kind kind() const { return node_->kind; }

    // An error (kind `corrupt`) with `message` placed at `pos` of this node's document.
    VornError error_at(std::string_view message, Pos pos) const;
    // "invalid type: <this value>, expected <expected>"
    VornError invalid_type(std::string_view expected) const;
    // "invalid value: <this value>, expected <expected>"
    VornError invalid_value(std::string_view expected) const;

private:
    std::string key_path() const;
    const Node* node_;
    Format format_;
    const Cursor* parent_ = nullptr;
    std::string_view key_;
    bool is_element_ = false;
};

// How a value found is described in a type error: string "x", integer `5`,
// floating point `1.5`, boolean `true`, sequence, map, null.
std::string describe(const Node& node);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(std::span<const std::string_view> names);

// One field of a record: its key, whether it must be present, and how its
// value is read.
struct Field {
    std::string_view name;
    bool required;
    std::function<Status(const Cursor&)> read;
};

// Reads a table as the record `struct_name` ("struct X" in type errors).
// Unknown keys are skipped, or refused when `deny_unknown` is set.
Status read_struct(const Cursor& c, std::string_view struct_name, std::initializer_list<Field> fields,
                   bool deny_unknown = false);

// Reads a record as `read_struct` does (unknown keys skipped), or from an
// array of its values in field order; trailing optional fields may be left
// out of the array, anything else is "invalid length N, expected struct X
// with M elements".
Status read_record(const Cursor& c, std::string_view struct_name, std::initializer_list<Field> fields);

// Field makers for the common shapes. `req` fields must be present; `opt`
// fields read JSON null as absent; `def` fields keep the value already in
// `out` when the key is absent.
Field req(std::string_view name, std::string& out);
Field opt(std::string_view name, std::optional<std::string>& out);
Field def(std::string_view name, bool& out);
Field def(std::string_view name, std::vector<std::string>& out);
Field def(std::string_view name, std::string& out);

// A field read by `read` (a function from a cursor to Result<T>).
template <class T, class F>
Field field(std::string_view name, bool required, T& out, F read) {
    return {name, required, [&out, read](const Cursor& c) -> Status {
                out = VORN_TRY(read(c));
                return {};
            }};
}

// An optional field read by `read`; JSON null reads as absent.
template <class T, class F>
Field opt_field(std::string_view name, std::optional<T>& out, F read) {
    return {name, false, [&out, read](const Cursor& c) -> Status {
                if (c.kind() == Kind::null) {
                    out.reset();
                    return {};
                }
                out = VORN_TRY(read(c));
                return {};
            }};
}

Result<std::string> read_string(const Cursor& c);
Result<bool> read_bool(const Cursor& c);
Result<std::vector<std::string>> read_string_list(const Cursor& c);
// An unsigned integer in [0, max]; `type_name` (such as "u8") names it in errors.
Result<std::uint64_t> read_unsigned(const Cursor& c, std::uint64_t max, std::string_view type_name);
Result<std::int64_t> read_signed(const Cursor& c);
// A JSON null (TOML has none).
inline bool is_null(const Cursor& c) { return c.kind() == Kind::null; }

// A unit enumeration: the variant's exact text, or the single key of a
// one-key table. Returns the index into `names`.
Result<std::size_t> read_variant(const Cursor& c, std::string_view enum_name, std::span<const std::string_view> names);

// Reads every member of a table through `read_entry(key, value)`, in
// document order. Anything but a table is "invalid type: ..., expected a map".
Status read_map(const Cursor& c, const std::function<Status(const std::string&, const Cursor&)>& read_entry);

// Any value as a plain JSON value: objects sorted by key (the last of
// repeated keys kept), non-finite floats as null, datetimes as strings.
nlohmann::json to_json(const Node& node);
// The same, taking the texts of `node` instead of copying them.
nlohmann::json to_json(Node&& node);
// The same as a reader: any value is accepted.
Result<nlohmann::json> read_any(const Cursor& c);
nlohmann::ordered_json to_ordered_json(const Node& node);

// Refuses a tree in which one table holds a key twice, naming the first
// repeated key in document order: kind `corrupt`, "<shown> has the key
// '<key>' twice; remove one, then run the command again". For a file that is
// read to be written back, where dropping one of the values would be silent.
Status refuse_repeated_keys(const Node& node, std::string_view shown);

}  // namespace vorn::doc
