/*
 * Builds a tree of TOML values and prints it as text. A tree is made by hand through Table::set or
 * by from_json, which refuses JSON that the tree cannot hold, so the printing itself has no
 * failing step. render walks the tree with write_table, which appends to one shared string and
 * calls itself for sub-tables, carrying the dotted path of the current header. Plain values go
 * through write_inline, which recurses into nested arrays and inline tables.
 */
#include "vorn-core/util/toml_writer.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/utf8.h"

namespace vorn::toml {

// Does not search for an existing key, so keeping keys unique is up to the caller. The returned
// reference lets calls be chained.
Table& Table::set(std::string key, Value value) {
    entries.push_back(Entry{std::move(key), std::move(value)});
    return *this;
}

bool Table::empty() const { return entries.empty(); }

Value::Value(std::string s) : data(std::move(s)) {}
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and ranks above the one to std::string.
Value::Value(const char* s) : data(std::string(s)) {}
// A plain int converts equally well to int64_t, double and bool, so callers must pass a
// std::int64_t to avoid an ambiguous call.
Value::Value(std::int64_t i) : data(i) {}
Value::Value(double d) : data(d) {}
Value::Value(bool b) : data(b) {}
Value::Value(Array a) : data(std::move(a)) {}
Value::Value(Table t) : data(std::move(t)) {}

// An empty array answers false, so it is printed as "[]" after its key; as a section it would
// print nothing and the key would vanish. One element that is not a table makes the whole array
// inline.
bool Value::is_array_of_tables() const {
    const Array* a = std::get_if<Array>(&data);
    if (a == nullptr || a->empty()) return false;
    for (const Value& v : *a) {
        if (!v.is_table()) return false;
    }
    return true;
}

Value string_array(const std::vector<std::string>& items) {
    Array a;
    a.reserve(items.size());
    for (const auto& s : items) a.emplace_back(s);
    return Value(std::move(a));
}

Result<Value> from_json(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::boolean:
            return Value(v.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return Value(v.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: {
            auto u = v.get<std::uint64_t>();
            // 9223372036854775807 still fits; one more would turn negative in the cast below, so
            // it is refused.
            if (u > static_cast<std::uint64_t>(INT64_MAX)) {
                return fail(VornError::from_toml_serialize(fmt::format("u64 value {} is out of range", u)));
            }
            return Value(static_cast<std::int64_t>(u));
        }
        case nlohmann::json::value_t::number_float:
            return Value(v.get<double>());
        case nlohmann::json::value_t::string:
            return Value(v.get<std::string>());
        case nlohmann::json::value_t::array: {
            Array a;
            for (const auto& item : v) a.push_back(VORN_TRY(from_json(item)));
            return Value(std::move(a));
        }
        case nlohmann::json::value_t::object: {
            Table t;
            // nlohmann::json iterates an object in key order, so the table follows sorted keys and
            // not the JSON text.
            for (auto it = v.begin(); it != v.end(); ++it) t.set(it.key(), VORN_TRY(from_json(it.value())));
            return Value(std::move(t));
        }
        default:
            return fail(VornError::from_toml_serialize("unsupported None value"));
    }
}

std::string format_key(std::string_view key) {
    // all_of is true for an empty range, so the empty key needs its own test to end up quoted as
    // "".
    const bool bare = !key.empty() && std::ranges::all_of(key, is_bare_key_char);
    return bare ? std::string(key) : format_string(key);
}

std::string format_string(std::string_view text) {
    std::string valid = utf8::lossy(text);
    std::string out = "\"";
    for (char ch : valid) {
        // As a signed char, a UTF-8 byte of 0x80 or above would be negative and pass for a control
        // character below.
        auto c = static_cast<unsigned char>(ch);
        if (const char* escaped = json::short_escape(c)) {
            out += escaped;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{:04X}", c);
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string format_float(double d) {
    // NaN and the infinities are handled here so that the JSON formatter gets finite numbers only.
    // The sign of a NaN is dropped.
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    return json::format_float(d);
}

namespace {

// Declared ahead because inline tables and inline values call each other.
void write_inline(std::string& out, const Value& v, bool top_level);

void write_inline_table(std::string& out, const Table& t) {
    if (t.entries.empty()) {
        out += "{}";
        return;
    }
    out += "{ ";
    bool first = true;
    for (const auto& [k, v] : t.entries) {
        if (!first) out += ", ";
        first = false;
        out += format_key(k);
        out += " = ";
        write_inline(out, v, false);
    }
    out += " }";
}

void write_inline(std::string& out, const Value& v, bool top_level) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) {
                out += format_string(x);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out += std::to_string(x);
            } else if constexpr (std::is_same_v<T, double>) {
                out += format_float(x);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += x ? "true" : "false";
            } else if constexpr (std::is_same_v<T, Array>) {
                // top_level is true only for a value written straight after its key by
                // write_table. Arrays inside arrays or inline tables stay on one line, as do
                // arrays of fewer than two elements.
                if (x.size() >= 2 && top_level) {
                    out += "[\n";
                    for (const Value& item : x) {
                        out += "    ";
                        write_inline(out, item, false);
                        out += ",\n";
                    }
                    out += "]";
                } else {
                    out += "[";
                    bool first = true;
                    for (const Value& item : x) {
                        if (!first) out += ", ";
                        first = false;
                        write_inline(out, item, false);
                    }
                    out += "]";
                }
            } else {
                write_inline_table(out, x);
            }
        },
        v.data);
}

bool is_section(const Value& v) { return v.is_table() || v.is_array_of_tables(); }

// path is already in written form, so only the new key is formatted: "server.env" and "API KEY"
// give server.env."API KEY".
std::string join_path(const std::string& path, std::string_view key) {
    return path.empty() ? format_key(key) : path + "." + format_key(key);
}

void write_table(std::string& out, const std::string& path, const Table& t, bool root, bool array_element) {
    bool has_plain = false, has_sections = false;
    for (const auto& [k, v] : t.entries) {
        (is_section(v) ? has_sections : has_plain) = true;
    }
    // The root has no header, and an array element needs one even when empty, as the header is
    // what creates the element. Any other table goes without only if it holds nothing but
    // sections, whose longer paths imply it.
    bool header = array_element || (!root && (has_plain || !has_sections));
    if (header) {
        if (!out.empty()) out += '\n';
        out += array_element ? "[[" + path + "]]\n" : "[" + path + "]\n";
    }
    // Plain values must come before any section: a "key = value" line after a sub-table's header
    // would belong to that sub-table.
    for (const auto& [k, v] : t.entries) {
        if (is_section(v)) continue;
        out += format_key(k);
        out += " = ";
        write_inline(out, v, true);
        out += '\n';
    }
    for (const auto& [k, v] : t.entries) {
        if (v.is_table()) {
            write_table(out, join_path(path, k), std::get<Table>(v.data), false, false);
        } else if (v.is_array_of_tables()) {
            // Each element repeats the same path in its own [[...]] header; their order in the
            // text is their order in the array.
            for (const Value& item : std::get<Array>(v.data)) {
                write_table(out, join_path(path, k), std::get<Table>(item.data), false, true);
            }
        }
    }
}

}  // namespace

Result<std::string> render(const Table& root) {
    std::string out;
    write_table(out, "", root, true, false);
    return out;
}

}  // namespace vorn::toml
