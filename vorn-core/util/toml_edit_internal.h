// Internals shared by the files of the TOML editor: the data behind an Item,
// the document state, and the render and parse steps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-core/util/toml_edit.h"

namespace vorn::toml_edit {

// One part of a key: `a`, `"b c"` or `'d'`, with the spaces around it.
struct KeySeg {
    std::string name;    // decoded
    std::string raw;     // as written
    std::string before;  // spaces after the opening bracket, line start or dot
    std::string after;   // spaces before the next dot, `=` or `]`
};

// One key/value pair: a line of a section, or an entry of an inline table.
struct KeyVal {
    Item* owner = nullptr;  // the section table or inline table listing it
    Item* value = nullptr;
    std::string lead;  // line: whole blank/comment lines above and the indentation;
                       // inline: spaces after `{` or `,`
    std::vector<KeySeg> key;
    std::string after_eq;  // spaces between `=` and the value
    std::string trail;     // line: spaces and comment; inline: spaces before `,` or `}`
    std::string newline;   // line: "\n", "\r\n", or "" at the end of input
};

struct Header {
    std::string lead;  // whole blank/comment lines above
    std::string indent;
    bool array = false;
    std::vector<KeySeg> key;
    std::string trail;
    std::string newline;
};

struct Elem {
    std::string before;  // text between `[` or `,` and the value
    std::unique_ptr<Item> value;
    std::string after;  // text between the value and `,` or `]`
};

struct DocState {
    std::string bom;
    std::string newline = "\n";
    std::vector<Item*> sections;  // root first, then every header in document order
};

struct ItemData {
    ItemKind kind = ItemKind::table;
    TableKind table_kind = TableKind::implicit;
    Item* parent = nullptr;
    std::string name;  // key under which the parent holds it; empty for elements
    DocState* doc = nullptr;

    // Scalars.
    std::string raw;
    std::string str;
    std::int64_t integer = 0;
    double floating = 0;
    bool boolean = false;

    // Arrays.
    std::vector<Elem> elems;
    bool trailing_comma = false;
    std::string tail;  // array: after the trailing comma (or inside `[]`);
                       // inline table: inside `{}`; section: lines after its last line

    // Tables and arrays of tables (element names are empty).
    std::vector<std::pair<std::string, std::unique_ptr<Item>>> children;
    std::unique_ptr<KeyVal> kv;      // set when the item is the value of a pair
    std::unique_ptr<Header> header;  // standard tables
    std::vector<KeyVal*> lines;      // root/standard: its section's lines; inline: entries
};

struct Access {
    static ItemData& d(Item& item) { return *item.d_; }
    static const ItemData& d(const Item& item) { return *item.d_; }
    static std::unique_ptr<Item> make(ItemKind kind) {
        auto data = std::make_unique<ItemData>();
        data->kind = kind;
        return std::unique_ptr<Item>(new Item(std::move(data)));
    }
    static std::unique_ptr<Item> take(Value& value) { return std::move(value.item_); }
    static Value wrap(std::unique_ptr<Item> item) { return Value(std::move(item)); }
};

namespace detail {

inline ItemData& D(Item* item) { return Access::d(*item); }
inline const ItemData& D(const Item* item) { return Access::d(*item); }

inline std::unique_ptr<Item> make_table(TableKind kind, DocState* doc) {
    auto item = Access::make(ItemKind::table);
    D(item.get()).table_kind = kind;
    D(item.get()).doc = doc;
    return item;
}

inline bool is_section(const Item* item) {
    const auto& d = D(item);
    return d.kind == ItemKind::table && (d.table_kind == TableKind::root || d.table_kind == TableKind::standard);
}

inline bool is_inline(const Item* item) {
    return D(item).kind == ItemKind::table && D(item).table_kind == TableKind::inline_table;
}

inline Item* find_child(Item* table, std::string_view name) {
    for (auto& [key, child] : D(table).children)
        if (key == name) return child.get();
    return nullptr;
}

// Rendering (toml_edit_render.cpp).
void render_value(const Item* item, std::string& out);
void render_section(const Item* section, std::string& out);
std::string render_doc(const DocState& doc);

// Parsing (toml_edit_parse.cpp). Reads `text`, which toml++ accepted, into
// `doc` below `root`; the reason when it cannot.
std::optional<std::string> parse_into(std::string_view text, DocState& doc, Item* root);
bool is_blank_line(std::string_view line);
// Whole lines, each with its line ending (the last one may lack it).
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace detail

}  // namespace vorn::toml_edit
