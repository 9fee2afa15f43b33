// A format-preserving TOML editor: a document parsed into a tree that renders
// back to the identical bytes, and edits that leave every byte they do not
// touch as it was (comments, blank lines, key order, quoting, CRLF, inline
// tables, dotted keys, arrays of tables).
//
// Tables. Every kind of table answers the same interface (get, get_mut,
// contains, insert, insert_table, remove, empty): the root, a standard table
// (its own `[header]` line, also each element of an array of tables), an
// implicit table (no text of its own: created by a deeper header or by
// insert_table), a dotted table (made by dotted keys such as `a.b = 1`) and an
// inline table (`{ ... }` on its key's line). An implicit table gets a header
// line the moment a key/value pair is inserted into it; while it holds only
// sub-tables it stays without one.
//
// Where new text goes.
// - A key/value pair inserted into a standard or root table becomes a line
//   after the table's last line (before `before`'s line when given); into a
//   dotted table, a line with the dotted path in the section that holds the
//   table's other lines; into an inline table, an entry before the `}`.
// - A new header goes after the last section of its parent's subtree (before
//   the first section of its own subtree when it already has sub-tables),
//   preceded by one blank line unless the text before it is empty or already
//   ends with a blank line.
// - New keys are bare when they can be, else basic strings; strings are basic
//   strings escaped as TOML requires; new lines use the document's first line
//   ending.
//
// Which comments travel with a removed item.
// - Comment and blank lines belong to the item below them, except that a
//   header takes only the comment lines touching it (no blank line between)
//   and the blank lines directly above those; lines further up stay with the
//   section before it, as the end of that section.
// - Removing a table removes each of its sections whole: the lines the header
//   owns, the header, the key/value lines, and the section's end up to the
//   lines the next header owns. Comments in front of the file's first header
//   that are separated from it by a blank line therefore stay.
// - Removing a key/value line removes the comment lines touching it; the
//   blank lines and comments above those stay.
// - A removal never leaves the document starting with a blank line that was
//   not there before.
// - An emptied implicit or dotted table renders no text but stays in the
//   tree until it is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-core/model/error.h"

namespace vorn::toml_edit {

enum class ItemKind : std::uint8_t {
    string,
    integer,
    floating,
    boolean,
    datetime,
    array,
    table,
    array_of_tables,
};

enum class TableKind : std::uint8_t { root, standard, implicit, dotted, inline_table };

struct ItemData;
class Value;

// One node of a document: a scalar, an array, a table of any kind or an array
// of tables. Owned by its document; pointers stay valid until the item or an
// ancestor is removed or replaced.
class Item {
public:
    ~Item();
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    ItemKind kind() const;
    bool is_table() const { return kind() == ItemKind::table; }
    bool is_array() const { return kind() == ItemKind::array; }

    // Decoded scalars; empty when the item is of another kind.
    std::optional<std::string_view> as_string() const;
    std::optional<std::int64_t> as_integer() const;
    std::optional<double> as_floating() const;
    std::optional<bool> as_boolean() const;
    // The item's own text as the document renders it (a scalar, array or
    // inline table value); empty for tables with no text of their own.
    std::string text() const;

    // Tables. On any other kind these find nothing and change nothing.
    TableKind table_kind() const;
    bool contains(std::string_view key) const;
    const Item* get(std::string_view key) const;
    Item* get_mut(std::string_view key);
    std::vector<std::string> keys() const;
    // Removes the key with its whole subtree; false when absent.
    bool remove(std::string_view key);
    // Inserts or replaces a value. A replaced key/value pair keeps its line
    // (or entry) and only its value changes; a replaced table is removed and
    // the value added anew. A new pair goes before the key `before` when that
    // key is a pair in the same section or inline table, else at the end.
    // Fails on text that is not UTF-8 or a value with duplicate keys.
    Result<Item*> insert(std::string_view key, Value value, std::string_view before = {});
    // Inserts a new empty table: inline inside an inline table, else implicit.
    // An existing item under the key is removed first.
    Result<Item*> insert_table(std::string_view key);

    // Tables: no keys. Arrays and arrays of tables: no elements.
    bool empty() const;

    // Arrays (elements) and arrays of tables (element tables).
    std::size_t size() const;
    const Item* at(std::size_t index) const;
    Item* at_mut(std::size_t index);
    // Arrays only: appends an element, keeping the array's layout (one line
    // per element stays one line per element, trailing comma kept).
    Result<Item*> push_back(Value value);
    // Arrays only: removes an element with its comma; false when out of range.
    bool erase(std::size_t index);

private:
    friend struct Access;
    explicit Item(std::unique_ptr<ItemData> data);
    std::unique_ptr<ItemData> d_;
};

// A new value to insert, rendered in the editor's own style: strings as
// escaped basic strings, arrays as `[a, b]`, inline tables as `{ k = v }`.
class Value {
public:
    Value(Value&&) noexcept;
    Value& operator=(Value&&) noexcept;
    ~Value();

    static Value string(std::string_view text);
    static Value integer(std::int64_t number);
    static Value floating(double number);
    static Value boolean(bool flag);
    static Value array(std::vector<Value> elements);
    static Value inline_table(std::vector<std::pair<std::string, Value>> entries);

    const Item& item() const { return *item_; }

private:
    friend struct Access;
    explicit Value(std::unique_ptr<Item> item);
    std::unique_ptr<Item> item_;
};

class Document {
public:
    Document();
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;

    // Parses a whole document. Refuses (kind corrupt) what is not valid TOML,
    // with a description ending in " at line L column C".
    static Result<Document> parse(std::string_view text);

    std::string render() const;
    Item& root();
    const Item& root() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace vorn::toml_edit
