// One field table per record, shared by the record's reader and its JSON
// and TOML writers: each entry names the key, whether a reader requires it or a writer
// leaves it out, and how its value is read and written. A field added to the
// table is read and written; it cannot be added to one side only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vorn-core/model/error.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/toml_writer.h"

namespace vorn::record {

// How a field appears in a document.
enum class Presence : std::uint8_t {
    required,            // a reader fails without it; always written
    defaulted,           // a reader keeps the record's default without it; always written
    omitted_when_empty,  // a reader keeps the default without it (JSON null: none); not written when empty, none
                         // or false
};

template <class R>
struct Field {
    std::string_view key;
    // The reader's field, bound to the record being read.
    std::function<doc::Field(R&)> reader;
    // Writes the key and value, or nothing when the record leaves it out.
    std::function<void(json::Writer&, const R&)> writer;
    // The same for a TOML table (plain values only).
    std::function<void(toml::Table&, const R&)> toml_writer;
};

template <class R, std::size_t N>
using Table = std::array<Field<R>, N>;

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
bool is_empty_value(const T& value) {
    if constexpr (is_optional<T>::value) {
        return !value.has_value();
    } else if constexpr (std::is_same_v<T, bool>) {
        return !value;
    } else if constexpr (requires { value.empty(); }) {
        return value.empty();
    } else {
        return false;
    }
}

// The TOML value of a plain field value.
inline toml::Value toml_value(const std::string& value) { return value; }
inline toml::Value toml_value(bool value) { return value; }
inline toml::Value toml_value(const std::vector<std::string>& value) { return toml::string_array(value); }

template <class T>
concept TomlPlain =
    std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::vector<std::string>>;

// The TOML conversion of a field without one of its own: plain values are
// written, anything else is left out.
struct PlainToml {
    template <class T>
    bool writes(const T&) const {
        return TomlPlain<T>;
    }
    template <class T>
    toml::Value operator()(const T& value) const {
        if constexpr (TomlPlain<T>) {
            return toml_value(value);
        } else {
            return false;  // never reached: `writes` is false
        }
    }
};

// A TOML conversion given by a function from the value to a TOML value.
template <class F>
struct WithToml {
    F convert;
    template <class T>
    bool writes(const T&) const {
        return true;
    }
    template <class T>
    toml::Value operator()(const T& value) const {
        return convert(value);
    }
};

}  // namespace detail

// A field held in `member`, read by `read` (cursor → Result<value>) and
// written by `write` (writer, value). For a `std::optional` member both work
// on the contained value and the presence is `omitted_when_empty`. Strings,
// booleans and string lists are written to TOML tables too.
template <class R, class T, class Read, class Write, class ToToml = detail::PlainToml>
Field<R> field(std::string_view key, Presence presence, T R::*member, Read read, Write write,
               ToToml to_toml_value = {}) {
    auto reader = [key, presence, member, read](R& record) -> doc::Field {
        if constexpr (detail::is_optional<T>::value) {
            return doc::opt_field(key, record.*member, read);
        } else {
            return doc::field(key, presence == Presence::required, record.*member, read);
        }
    };
    auto writer = [key, presence, member, write](json::Writer& w, const R& record) {
        const T& value = record.*member;
        if (presence == Presence::omitted_when_empty && detail::is_empty_value(value)) return;
        if constexpr (detail::is_optional<T>::value) {
            if (!value) return;
            w.key(key);
            write(w, *value);
        } else {
            w.key(key);
            write(w, value);
        }
    };
    auto toml_writer = [key, presence, member, to_toml_value](toml::Table& t, const R& record) {
        const T& value = record.*member;
        if (presence == Presence::omitted_when_empty && detail::is_empty_value(value)) return;
        if constexpr (detail::is_optional<T>::value) {
            if (value && to_toml_value.writes(*value)) t.set(std::string(key), to_toml_value(*value));
        } else if (to_toml_value.writes(value)) {
            t.set(std::string(key), to_toml_value(value));
        }
    };
    return Field<R>{key, reader, writer, toml_writer};
}

// A string field (or an optional string).
template <class R, class T>
Field<R> text(std::string_view key, Presence presence, T R::*member) {
    return field(key, presence, member, &doc::read_string,
                 [](json::Writer& w, const std::string& value) { w.string(value); });
}

// A boolean field.
template <class R>
Field<R> flag(std::string_view key, Presence presence, bool R::*member) {
    return field(key, presence, member, &doc::read_bool, [](json::Writer& w, bool value) { w.boolean(value); });
}

// A list of strings.
template <class R>
Field<R> texts(std::string_view key, Presence presence, std::vector<std::string> R::*member) {
    return field(key, presence, member, &doc::read_string_list, [](json::Writer& w, const std::vector<std::string>& v) {
        w.begin_array();
        for (const std::string& item : v) w.string(item);
        w.end_array();
    });
}

// The elements of an array, each read by `read` (cursor → Result<T>); the
// first bad element fails the list.
template <class T, class Read>
Result<std::vector<T>> read_list(const doc::Cursor& c, Read read) {
    if (c.kind() != doc::Kind::array) return fail(c.invalid_type("a sequence"));
    std::vector<T> out;
    out.reserve(c.node().items().size());
    for (const doc::Node& item : c.node().items()) out.push_back(VORN_TRY(read(doc::Cursor::element(item, c))));
    return out;
}

// A list of records, each read by `read` and written by `write` (writer,
// element); an absent list reads as empty.
template <class R, class T, class Read, class Write>
Field<R> list(std::string_view key, Presence presence, std::vector<T> R::*member, Read read, Write write) {
    auto read_elements = [read](const doc::Cursor& c) { return read_list<T>(c, read); };
    auto write_list = [write](json::Writer& w, const std::vector<T>& values) {
        w.begin_array();
        for (const T& value : values) write(w, value);
        w.end_array();
    };
    return field(key, presence, member, read_elements, write_list);
}

// Reads the table `struct_name` ("struct X" in type errors) into `out`.
template <class R, std::size_t N>
Status read(const doc::Cursor& c, std::string_view struct_name, const Table<R, N>& table, R& out,
            bool deny_unknown = false) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return doc::read_struct(c, struct_name, {table[I].reader(out)...}, deny_unknown);
    }(std::make_index_sequence<N>{});
}

// `read`, also taking the record as an array of its field values in table
// order (the compact form).
template <class R, std::size_t N>
Status read_object_or_array(const doc::Cursor& c, std::string_view struct_name, const Table<R, N>& table, R& out) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return doc::read_record(c, struct_name, {table[I].reader(out)...});
    }(std::make_index_sequence<N>{});
}

// The TOML table of `record`, keys in table order; fields of other than
// plain values (strings, booleans, string lists) are left to the caller.
template <class R, std::size_t N>
toml::Table to_toml(const Table<R, N>& table, const R& record) {
    toml::Table out;
    for (const Field<R>& f : table) f.toml_writer(out, record);
    return out;
}

// Writes `record` as one object at the writer's position, members in table order.
template <class R, std::size_t N>
void write(json::Writer& w, const Table<R, N>& table, const R& record) {
    w.begin_object();
    for (const Field<R>& f : table) f.writer(w, record);
    w.end_object();
}

// A field whose TOML value is `to_toml_value(value)`.
template <class R, class T, class Read, class Write, class ToToml>
Field<R> field_with_toml(std::string_view key, Presence presence, T R::*member, Read read, Write write,
                         ToToml to_toml_value) {
    return field(key, presence, member, read, write, detail::WithToml<ToToml>{to_toml_value});
}

// A record (or optional record) of its own table, read as `struct_name`.
template <class R, class M, class V, std::size_t N>
Field<R> nested(std::string_view key, Presence presence, M R::*member, std::string_view struct_name,
                const Table<V, N>& table, bool deny_unknown = false) {
    auto read_value = [&table, struct_name, deny_unknown](const doc::Cursor& c) -> Result<V> {
        V value;
        VORN_TRY(read(c, struct_name, table, value, deny_unknown));
        return value;
    };
    auto write_value = [&table](json::Writer& w, const V& value) { write(w, table, value); };
    auto toml_value = [&table](const V& value) -> toml::Value { return to_toml(table, value); };
    return field_with_toml(key, presence, member, read_value, write_value, toml_value);
}

// A map from names to records of their own table, in name order.
template <class R, class V, std::size_t N>
Field<R> map_of(std::string_view key, Presence presence, std::map<std::string, V> R::*member,
                std::string_view struct_name, const Table<V, N>& table, bool deny_unknown = false) {
    auto read_map = [&table, struct_name, deny_unknown](const doc::Cursor& c) -> Result<std::map<std::string, V>> {
        std::map<std::string, V> out;
        VORN_TRY(doc::read_map(c, [&](const std::string& name, const doc::Cursor& value) -> Status {
            V entry;
            VORN_TRY(read(value, struct_name, table, entry, deny_unknown));
            out[name] = std::move(entry);
            return {};
        }));
        return out;
    };
    auto write_map = [&table](json::Writer& w, const std::map<std::string, V>& values) {
        w.begin_object();
        for (const auto& [name, value] : values) {
            w.key(name);
            write(w, table, value);
        }
        w.end_object();
    };
    auto toml_map = [&table](const std::map<std::string, V>& values) -> toml::Value {
        toml::Table out;
        for (const auto& [name, value] : values) out.set(name, to_toml(table, value));
        return out;
    };
    return field_with_toml(key, presence, member, read_map, write_map, toml_map);
}

// A list of records of their own table; in TOML an array of tables.
template <class R, class V, std::size_t N>
Field<R> list_of(std::string_view key, Presence presence, std::vector<V> R::*member, std::string_view struct_name,
                 const Table<V, N>& table, bool deny_unknown = false) {
    auto read_elements = [&table, struct_name, deny_unknown](const doc::Cursor& c) {
        return read_list<V>(c, [&](const doc::Cursor& element) -> Result<V> {
            V value;
            VORN_TRY(read(element, struct_name, table, value, deny_unknown));
            return value;
        });
    };
    auto write_list = [&table](json::Writer& w, const std::vector<V>& values) {
        w.begin_array();
        for (const V& value : values) write(w, table, value);
        w.end_array();
    };
    auto toml_list = [&table](const std::vector<V>& values) -> toml::Value {
        toml::Array out;
        for (const V& value : values) out.emplace_back(to_toml(table, value));
        return out;
    };
    return field_with_toml(key, presence, member, read_elements, write_list, toml_list);
}

}  // namespace vorn::record
