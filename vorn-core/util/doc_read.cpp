/*
 * Reads a parsed tree into C++ values and words the errors for what does not fit. A record reader
 * matches members to a list of fields; the reader in each field checks the kind and writes into a
 * variable of the caller. Cursors link a node to its parents, so that an error deep in the tree
 * can name the path to it. The first error ends the reading, and variables written before it keep
 * their new values. Apart from that, a tree can be converted to JSON or searched for repeated
 * keys.
 */
#include "vorn-core/util/doc_read.h"

#include <cmath>
#include <type_traits>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/utf8.h"

namespace vorn::doc {

// Climbs from this cursor to the root and joins the keys in reverse. The root adds nothing, and
// array elements are skipped, so `b` inside an element of `a` gives "a.b". The parents are plain
// pointers and must still be alive.
std::string Cursor::key_path() const {
    std::vector<std::string_view> parts;
    for (const Cursor* c = this; c != nullptr && c->parent_ != nullptr; c = c->parent_) {
        if (!c->is_element_) parts.push_back(c->key_);
    }
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!path.empty()) path += '.';
        path.append(*it);
    }
    return path;
}

VornError Cursor::error_at(std::string_view message, Pos pos) const {
    std::string text(message);
    if (format_ == Format::toml) {
        std::string path = key_path();
        if (!path.empty()) text += fmt::format(" for key `{}`", path);
    }
    if (pos.line > 0) text += fmt::format(" at line {} column {}", pos.line, pos.column);
    // The source takes its copy of the text first, because the next line moves the text away.
    auto src = std::make_shared<TextErrorSource>(format_ == Format::json ? "json" : "toml", text);
    return VornError::corrupt(std::move(text)).with_source(std::move(src));
}

namespace {
Pos value_pos(const Cursor& c) {
    // JSON reports where reading stopped (after the value); TOML where the value starts.
    return c.format() == Format::json ? c.node().end : c.node().begin;
}
}  // namespace

VornError Cursor::invalid_type(std::string_view expected) const {
    return error_at(fmt::format("invalid type: {}, expected {}", describe(*node_), expected), value_pos(*this));
}

VornError Cursor::invalid_value(std::string_view expected) const {
    return error_at(fmt::format("invalid value: {}, expected {}", describe(*node_), expected), value_pos(*this));
}

std::string describe(const Node& node) {
    switch (node.kind) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return fmt::format("boolean `{}`", node.boolean ? "true" : "false");
        case Kind::integer:
            return fmt::format("integer `{}`", node.integer);
        case Kind::unsigned_integer:
            return fmt::format("integer `{}`", node.unsigned_integer);
        case Kind::floating: {
            // NaN and the infinities have no JSON form, so they are spelled out here instead of
            // going through format_float.
            std::string f = std::isfinite(node.floating) ? json::format_float(node.floating)
                                                         : (std::isnan(node.floating) ? "NaN"
                                                            : node.floating > 0       ? "inf"
                                                                                      : "-inf");
            return fmt::format("floating point `{}`", f);
        }
        case Kind::string:
            return "string " + utf8::quoted_debug(node.text);
        case Kind::array:
            return "sequence";
        case Kind::table:
            return "map";
        case Kind::datetime:
            return "datetime";
    }
    return "value";
}

// Words the choices for an error: two names give "`a` or `b`", three give "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
    if (names.empty()) return "there are no fields";
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

namespace {

// The fields of a record read so far: bits of one word for up to 64 fields.
class SeenFields {
public:
    explicit SeenFields(std::size_t count) {
        // Up to 64 fields need no allocation. An empty `more_` is also the sign that the bits are
        // in use, so it must not be resized later.
        if (count > 64) more_.resize(count);
    }
    // In the one-word form `i` must be below 64, as a wider shift is undefined; callers pass an
    // index into the fields, which keeps to that.
    bool test(std::size_t i) const { return more_.empty() ? ((bits_ >> i) & 1U) != 0 : more_[i]; }
    void set(std::size_t i) {
        if (more_.empty()) {
            bits_ |= std::uint64_t{1} << i;
        } else {
            more_[i] = true;
        }
    }

private:
    std::uint64_t bits_ = 0;
    std::vector<bool> more_;
};

}  // namespace

// Reads the members in document order, finding the field for each by name, then looks for required
// fields that never came. Variables of absent optional fields are left as they were.
Status read_struct(const Cursor& c, std::string_view struct_name, std::initializer_list<Field> fields,
                   bool deny_unknown) {
    // A TOML date-time reads as a table without members.
    const bool datetime_as_table = c.kind() == Kind::datetime && c.format() == Format::toml;
    // A date-time let through here has no members, so it fails as a missing field if one is
    // required, and otherwise reads as an empty record.
    if (c.kind() != Kind::table && !datetime_as_table) {
        return fail(c.invalid_type(fmt::format("struct {}", struct_name)));
    }
    SeenFields seen(fields.size());
    for (const Member& m : c.node().members()) {
        // Ends as the position of the matching field, which is also its place in `seen`.
        std::size_t idx = 0;
        const Field* field = nullptr;
        for (const Field& f : fields) {
            if (f.name == m.key) {
                field = &f;
                break;
            }
            ++idx;
        }
        if (field == nullptr) {
            if (deny_unknown) {
                std::vector<std::string_view> names;
                for (const Field& f : fields) names.push_back(f.name);
                // JSON errors about a key point at the end of the key, TOML ones at the start of
                // its value.
                return fail(c.error_at(fmt::format("unknown field `{}`, expected {}", m.key, one_of(names)),
                                       c.format() == Format::json ? m.key_end : m.value.begin));
            }
            // An unknown member is passed over with its value unchecked, even when its key comes
            // twice.
            continue;
        }
        // The tree keeps duplicates, so they are caught here, before the second value could
        // overwrite the first.
        if (seen.test(idx)) {
            return fail(c.error_at(fmt::format("duplicate field `{}`", m.key),
                                   c.format() == Format::json ? m.key_end : m.value.begin));
        }
        seen.set(idx);
        VORN_TRY(field->read(Cursor(m.value, c, m.key)));
    }
    std::size_t idx = 0;
    for (const Field& f : fields) {
        // Fields are checked in the order of the list, so with several missing the first listed is
        // reported.
        if (f.required && !seen.test(idx)) {
            return fail(c.error_at(fmt::format("missing field `{}`", f.name),
                                   c.format() == Format::json ? c.node().end : c.node().begin));
        }
        ++idx;
    }
    return {};
}

// Takes a record as a table or as an array whose elements match the fields by position. With two
// required fields and then an optional one, arrays of 2 or 3 elements fit, while 1 or 4 give
// "invalid length".
Status read_record(const Cursor& c, std::string_view struct_name, std::initializer_list<Field> fields) {
    if (c.kind() != Kind::array) return read_struct(c, struct_name, fields);
    const std::span<const Node> items = c.node().items();
    bool fits = items.size() <= fields.size();
    std::size_t idx = 0;
    for (const Field& f : fields) {
        // The increment stands in the left operand so that it also runs for optional fields;
        // behind the `&&` the index would fall out of step.
        if (idx++ >= items.size() && f.required) fits = false;
    }
    if (!fits) {
        return fail(c.error_at(fmt::format("invalid length {}, expected struct {} with {} elements", items.size(),
                                           struct_name, fields.size()),
                               value_pos(c)));
    }
    idx = 0;
    for (const Field& f : fields) {
        // The length check has shown that the fields left over are optional; their variables stay
        // untouched.
        if (idx == items.size()) break;
        VORN_TRY(f.read(Cursor::element(items[idx++], c)));
    }
    return {};
}

Result<std::string> read_string(const Cursor& c) {
    if (c.kind() != Kind::string) return fail(c.invalid_type("a string"));
    return c.node().text;
}

Result<bool> read_bool(const Cursor& c) {
    if (c.kind() != Kind::boolean) return fail(c.invalid_type("a boolean"));
    return c.node().boolean;
}

Result<std::vector<std::string>> read_string_list(const Cursor& c) {
    if (c.kind() != Kind::array) return fail(c.invalid_type("a sequence"));
    std::vector<std::string> out;
    out.reserve(c.node().items().size());
    for (const Node& item : c.node().items()) {
        out.push_back(VORN_TRY(read_string(Cursor::element(item, c))));
    }
    return out;
}

// Accepts both integer kinds, since TOML gives even positive numbers as signed. A number outside 0
// to `max` is an invalid value, anything else an invalid type: with a `max` of 255, 256 is the
// former and "5" the latter.
Result<std::uint64_t> read_unsigned(const Cursor& c, std::uint64_t max, std::string_view type_name) {
    if (c.kind() == Kind::unsigned_integer) {
        if (c.node().unsigned_integer <= max) return c.node().unsigned_integer;
        return fail(c.invalid_value(type_name));
    }
    if (c.kind() == Kind::integer) {
        // The sign is tested before the cast, which would turn -1 into the largest 64-bit number
        // and let it pass under a `max` that high.
        if (c.node().integer >= 0 && static_cast<std::uint64_t>(c.node().integer) <= max) {
            return static_cast<std::uint64_t>(c.node().integer);
        }
        return fail(c.invalid_value(type_name));
    }
    return fail(c.invalid_type(type_name));
}

Result<std::int64_t> read_signed(const Cursor& c) {
    if (c.kind() == Kind::integer) return c.node().integer;
    if (c.kind() == Kind::unsigned_integer) {
        // Non-negative JSON integers arrive unsigned; 9223372036854775808, one above the largest
        // signed value, is refused rather than wrapped to a negative.
        if (c.node().unsigned_integer <= static_cast<std::uint64_t>(INT64_MAX)) {
            return static_cast<std::int64_t>(c.node().unsigned_integer);
        }
        return fail(c.invalid_value("i64"));
    }
    return fail(c.invalid_type("i64"));
}

// The reader holds a reference to `out`, so the variable must outlive the field. This goes for the
// other field makers below too.
Field req(std::string_view name, std::string& out) {
    return {name, true, [&out](const Cursor& c) -> Status {
                out = VORN_TRY(read_string(c));
                return {};
            }};
}

// A null clears `out`, whereas an absent key does not run the reader and leaves `out` as it was.
Field opt(std::string_view name, std::optional<std::string>& out) {
    return {name, false, [&out](const Cursor& c) -> Status {
                if (is_null(c)) {
                    out.reset();
                    return {};
                }
                out = VORN_TRY(read_string(c));
                return {};
            }};
}

// The default is whatever `out` holds beforehand, kept when the key is absent. A null is not taken
// as absent: it fails as an invalid type.
Field def(std::string_view name, bool& out) {
    return {name, false, [&out](const Cursor& c) -> Status {
                out = VORN_TRY(read_bool(c));
                return {};
            }};
}

Field def(std::string_view name, std::string& out) {
    return {name, false, [&out](const Cursor& c) -> Status {
                out = VORN_TRY(read_string(c));
                return {};
            }};
}

Result<nlohmann::json> read_any(const Cursor& c) { return to_json(c.node()); }

Field def(std::string_view name, std::vector<std::string>& out) {
    return {name, false, [&out](const Cursor& c) -> Status {
                out = VORN_TRY(read_string_list(c));
                return {};
            }};
}

// Gives the index in `names` of the variant, written either as a string or as a table with one
// member whose key is the name. The member's value is not looked at here, so a caller that expects
// one has to read it.
Result<std::size_t> read_variant(const Cursor& c, std::string_view enum_name, std::span<const std::string_view> names) {
    const std::string* text = nullptr;
    Pos pos = value_pos(c);
    if (c.kind() == Kind::string) {
        text = &c.node().text;
    } else if (c.kind() == Kind::table && c.node().members().size() == 1) {
        text = &c.node().members()[0].key;
        pos = c.format() == Format::json ? c.node().members()[0].key_end : c.node().begin;
    } else {
        return fail(c.invalid_type(fmt::format("enum {}", enum_name)));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == *text) return i;
    }
    return fail(c.error_at(fmt::format("unknown variant `{}`, expected {}", *text, one_of(names)), pos));
}

// Passes the entries on in document order. A repeated key reaches `read_entry` once for each time
// it occurs, so refusing or merging is up to the callback.
Status read_map(const Cursor& c, const std::function<Status(const std::string&, const Cursor&)>& read_entry) {
    if (c.kind() != Kind::table) return fail(c.invalid_type("a map"));
    for (const Member& m : c.node().members()) {
        VORN_TRY(read_entry(m.key, Cursor(m.value, c, m.key)));
    }
    return {};
}

namespace {
// `node` as J; a node given to it to be taken (`Node&&`) gives up its texts
// to J instead of having them copied.
template <class J, class N>
J convert(N&& node) {
    // A `Node` given as an rvalue makes N plain `Node` and turns this on; a `const Node&` makes N
    // a const reference and keeps it off, so the tree is left whole.
    constexpr bool take = !std::is_const_v<std::remove_reference_t<N>> && std::is_rvalue_reference_v<N&&>;
    switch (node.kind) {
        case Kind::null:
            return J(nullptr);
        case Kind::boolean:
            return J(node.boolean);
        case Kind::integer:
            return J(node.integer);
        case Kind::unsigned_integer:
            return J(node.unsigned_integer);
        case Kind::floating:
            // JSON cannot hold NaN or an infinity, so these become null.
            return std::isfinite(node.floating) ? J(node.floating) : J(nullptr);
        case Kind::string:
        case Kind::datetime:
            if constexpr (take) return J(std::move(node.text));
            return J(node.text);
        case Kind::array: {
            J arr = J::array();
            for (const Node& item : node.items()) {
                // The children belong to `node`, which is being taken.
                if constexpr (take) {
                    // `items()` gives const views, but the nodes in the block were not created
                    // const, so the cast may be used to move from them.
                    arr.push_back(convert<J>(std::move(const_cast<Node&>(item))));
                } else {
                    arr.push_back(convert<J>(item));
                }
            }
            return arr;
        }
        case Kind::table: {
            // Assigning by key makes the last of repeated members win: {"a":1,"a":2} becomes
            // {"a":2}, with no error.
            J obj = J::object();
            for (const Member& m : node.members()) {
                if constexpr (take) {
                    obj[m.key] = convert<J>(std::move(const_cast<Node&>(m.value)));
                } else {
                    obj[m.key] = convert<J>(m.value);
                }
            }
            return obj;
        }
    }
    return J(nullptr);
}
}  // namespace

nlohmann::json to_json(const Node& node) { return convert<nlohmann::json>(node); }
// Leaves the tree with its texts moved out, so the caller should not read them afterwards.
nlohmann::json to_json(Node&& node) { return convert<nlohmann::json>(std::move(node)); }
nlohmann::ordered_json to_ordered_json(const Node& node) { return convert<nlohmann::ordered_json>(node); }

namespace {

// The first key that a table of the tree holds twice, in document order.
const std::string* repeated_key(const Node& node) {
    if (node.kind == Kind::array) {
        for (const Node& item : node.items())
            if (const std::string* key = repeated_key(item)) return key;
        return nullptr;
    }
    if (node.kind != Kind::table) return nullptr;
    // A set for each table, so the same key in a parent, child or sibling table is no repeat. Its
    // views point at keys in the tree, which does not change during the search.
    std::unordered_set<std::string_view> seen;
    for (const Member& member : node.members()) {
        if (!seen.insert(member.key).second) return &member.key;
        // The value is searched before the next member: in {"a":{"b":1,"b":2},"a":3} the answer is
        // `b`, not `a`.
        if (const std::string* key = repeated_key(member.value)) return key;
    }
    return nullptr;
}

}  // namespace

// Has to run on the tree itself, because the conversion to JSON drops all but the last of repeated
// members. Tables at any depth are searched, and the first repeat found is reported.
Status refuse_repeated_keys(const Node& node, std::string_view shown) {
    const std::string* key = repeated_key(node);
    if (key == nullptr) return {};
    return fail(VornError::corrupt(fmt::format("{} has the key '{}' twice; remove one, then run the command again",
                                               shown, utf8::escape_debug(*key, false))));
}

}  // namespace vorn::doc
