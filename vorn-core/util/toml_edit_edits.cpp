/*
 * Edits a parsed TOML tree and keeps its pieces of text in step with it. Two structures describe
 * one document: children and elems own the items, while the section list and each table's lines
 * hold raw pointers that fix the order of the text. insert checks the new value, ties it to the
 * document, finds the section or inline table whose text must hold it, and splices a key/value
 * pair in there. remove takes the text out first and the items after it. Value builds detached
 * items with their layout already set, which insert and push_back take over.
 */
#include <algorithm>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "vorn-core/util/toml_edit_internal.h"
#include "vorn-core/util/toml_writer.h"
#include "vorn-core/util/utf8.h"

namespace vorn::toml_edit {

using namespace detail;

namespace {

// ---------------------------------------------------------------------------
// Editing helpers

void set_doc(Item* item, DocState* doc) {
    // Ties a detached subtree to a document, elements and children alike. Values are built without
    // a document, so insert and push_back call this before linking the new item in; later edits
    // inside it reach the section list through this pointer.
    auto& d = D(item);
    d.doc = doc;
    for (auto& e : d.elems) {
        D(e.value.get()).parent = item;
        set_doc(e.value.get(), doc);
    }
    for (auto& [name, child] : d.children) set_doc(child.get(), doc);
}

// Checks a value before it enters a document: UTF-8 text, no duplicate keys.
Status check_value(const Item* item) {
    const auto& d = D(item);
    if (d.kind == ItemKind::string && !utf8::is_valid(d.str))
        return fail(VornError::corrupt("a TOML string must be valid UTF-8"));
    for (const auto& e : d.elems) VORN_TRY(check_value(e.value.get()));
    // Keys are compared within one table, so the same name at two depths is fine. The views point
    // into the children's names, which do not change during the walk.
    std::set<std::string_view> seen;
    for (const auto& [name, child] : d.children) {
        if (!utf8::is_valid(name)) return fail(VornError::corrupt("a TOML key must be valid UTF-8"));
        if (!seen.insert(name).second) return fail(VornError::corrupt(fmt::format("duplicate key `{}`", name)));
        VORN_TRY(check_value(child.get()));
    }
    return {};
}

// Keeps the decoded name for comparing and the written form, quoted where needed, for rendering.
KeySeg make_seg(std::string_view name) {
    KeySeg seg;
    seg.name = std::string(name);
    seg.raw = toml::format_key(name);
    return seg;
}

// Gives the number of sections, one past the last index, when the section is not listed.
std::size_t section_index(const DocState& doc, const Item* section) {
    auto it = std::find(doc.sections.begin(), doc.sections.end(), section);
    return it == doc.sections.end() ? doc.sections.size() : static_cast<std::size_t>(it - doc.sections.begin());
}

// Every section that holds text of the subtree: its headers and the sections
// holding its key/value lines.
void subtree_sections(const Item* item, const DocState& doc, std::vector<std::size_t>& out) {
    // The indexes come out unsorted and may repeat, as each key/value line adds its section again;
    // callers take the smallest or largest. The walk stops at inline tables and arrays because
    // their content sits inside their own line.
    const auto& d = D(item);
    if (d.header) out.push_back(section_index(doc, item));
    if (d.kv && d.kv->owner && is_section(d.kv->owner)) out.push_back(section_index(doc, d.kv->owner));
    if (is_inline(item) || d.kind == ItemKind::array) return;
    for (const auto& [name, child] : d.children) subtree_sections(child.get(), doc, out);
}

// Gives the text before a new line or header a final line ending.
void end_with_newline(Item* section, const std::string& nl) {
    // A section's text runs header, lines, tail, so the last piece that exists is looked for from
    // the end. Without this, new text would join an unterminated last line of the file.
    auto& d = D(section);
    if (!d.tail.empty()) {
        if (d.tail.back() != '\n') d.tail += nl;
        return;
    }
    if (!d.lines.empty()) {
        if (d.lines.back()->newline.empty()) d.lines.back()->newline = nl;
        return;
    }
    if (d.header && d.header->newline.empty()) d.header->newline = nl;
}

// Empty text counts as ending blank, so nothing is put before the first text. One line ending is
// taken off and the line before it tested: "a\n\n" leaves an empty last line, "a\n" leaves "a" and
// gives false.
bool ends_with_blank_line(const std::string& text) {
    if (text.empty()) return true;
    std::string_view v = text;
    if (v.ends_with("\r\n"))
        v.remove_suffix(2);
    else if (v.ends_with("\n"))
        v.remove_suffix(1);
    else
        return false;
    std::size_t start = v.rfind('\n');
    std::string_view last = start == std::string_view::npos ? v : v.substr(start + 1);
    return is_blank_line(last);
}

// The key path from the nearest section or inline table down to `table`.
Item* path_from_home(Item* table, std::vector<std::string>& names) {
    Item* t = table;
    while (!is_section(t) && !is_inline(t)) {
        // Names go in at the front because the walk runs upwards. For the table `a.b` made by a
        // root line `a.b.x = 1`, the names are a, b and the result is the root.
        names.insert(names.begin(), D(t).name);
        t = D(t).parent;
    }
    return t;
}

// The header key of a table: its names from the root, skipping the elements
// of arrays of tables.
std::vector<KeySeg> header_key(Item* table) {
    std::vector<KeySeg> key;
    for (Item* t = table; D(t).parent; t = D(t).parent)
        if (!D(t).name.empty()) key.insert(key.begin(), make_seg(D(t).name));
    return key;
}

// Gives an implicit table a header line of its own.
void materialize_header(Item* table) {
    // The position depends on what the document already holds. With sections root, [x], [a.b],
    // [a.c], a header for `a` goes to index 2, before its first sub-table. A table with no text
    // yet goes after the last section of the nearest ancestor that has text.
    auto& d = D(table);
    DocState& doc = *d.doc;
    std::vector<std::size_t> own;
    subtree_sections(table, doc, own);
    std::size_t at;
    if (!own.empty()) {
        at = *std::min_element(own.begin(), own.end());
    } else {
        at = doc.sections.size();
        for (Item* p = d.parent; p; p = D(p).parent) {
            std::vector<std::size_t> found;
            subtree_sections(p, doc, found);
            if (!found.empty()) {
                at = *std::max_element(found.begin(), found.end()) + 1;
                break;
            }
        }
    }
    // Index 0 is the root section, whose lines must stay ahead of every header. The list must not
    // be empty here; Document puts the root in it on construction.
    at = std::clamp<std::size_t>(at, 1, doc.sections.size());
    // Everything ahead of the new header is rendered to learn how that text ends. A byte order
    // mark alone does not count as text, hence the size comparisons.
    std::string before = doc.bom;
    for (std::size_t i = 0; i < at; ++i) render_section(doc.sections[i], before);
    // The missing line ending is added to the section and to the local copy, so the blank line
    // test below sees the text as it now stands.
    if (before.size() > doc.bom.size() && before.back() != '\n') {
        end_with_newline(doc.sections[at - 1], doc.newline);
        before += doc.newline;
    }
    auto header = std::make_unique<Header>();
    if (before.size() > doc.bom.size() && !ends_with_blank_line(before)) header->lead = doc.newline;
    header->key = header_key(table);
    header->newline = doc.newline;
    d.header = std::move(header);
    // From here on the table is a section of its own and takes key/value lines directly, which
    // insert relies on.
    d.table_kind = TableKind::standard;
    doc.sections.insert(doc.sections.begin() + static_cast<std::ptrdiff_t>(at), table);
}

// A key/value line's lead in three parts: the whole lines that stay when
// the line goes, the comment lines touching it, and its indentation.
struct LeadParts {
    std::string left;
    std::string attached;
    std::string indent;
};

// For the lead "# a\n\n# b\n  " the scan goes back from the last whole line to the blank one. left
// is "# a\n\n", attached is "# b\n" and indent is the two spaces. The three parts joined give the
// lead back.
LeadParts split_line_lead(std::string_view lead) {
    std::size_t end = lead.rfind('\n');
    std::size_t whole = end == std::string_view::npos ? 0 : end + 1;
    auto lines = split_lines(lead.substr(0, whole));
    std::size_t i = lines.size();
    while (i > 0 && !is_blank_line(lines[i - 1])) --i;
    std::size_t cut = 0;
    for (std::size_t k = 0; k < i; ++k) cut += lines[k].size();
    return {std::string(lead.substr(0, cut)), std::string(lead.substr(cut, whole - cut)),
            std::string(lead.substr(whole))};
}

// Detaches the pair from its owner's lines but does not free it; the value's item owns it. A pair
// without an owner has already been detached, and nothing happens.
void erase_pair(KeyVal* kv) {
    Item* owner = kv->owner;
    if (!owner) return;
    auto& lines = D(owner).lines;
    auto it = std::find(lines.begin(), lines.end(), kv);
    if (it == lines.end()) return;
    std::size_t idx = static_cast<std::size_t>(it - lines.begin());
    // The spacing at the edge passes to the neighbour. In `{ a = 1, b = 2 }`, removing a gives b
    // the space after the brace, and removing b gives a the space before the closing one.
    if (is_inline(owner)) {
        if (lines.size() == 1)
            D(owner).tail.clear();
        else if (idx + 1 < lines.size())
            lines[idx + 1]->lead = kv->lead;
        else
            lines[idx - 1]->trail = kv->trail;
    } else {
        // The indentation and the comments touching the line go with it. What stood above them
        // moves in front of the next line, or of the section's tail when this was the last line,
        // so the order of the remaining text holds.
        std::string keep = split_line_lead(kv->lead).left;
        if (idx + 1 < lines.size())
            lines[idx + 1]->lead = keep + lines[idx + 1]->lead;
        else
            D(owner).tail = keep + D(owner).tail;
    }
    lines.erase(it);
    kv->owner = nullptr;
}

// Takes the text of a subtree out of the document before the subtree goes.
void erase_text(Item* item) {
    // Must run while the items are alive: the section list and the lines point into them and would
    // be left dangling.
    auto& d = D(item);
    if (d.kv) erase_pair(d.kv.get());
    if (d.header && d.doc) {
        auto& secs = d.doc->sections;
        secs.erase(std::remove(secs.begin(), secs.end(), item), secs.end());
    }
    // Children are visited even after the header is gone, since a subtree may have sections
    // elsewhere or lines in a section that stays. Inline tables and arrays went with their own
    // line.
    if (is_inline(item) || d.kind == ItemKind::array) return;
    for (auto& [name, child] : d.children) erase_text(child.get());
}

// `from` skips the byte order mark. Blank text without a line ending does not count as a blank
// line.
bool starts_with_blank_line(const std::string& text, std::size_t from) {
    std::size_t nl = text.find('\n', from);
    if (nl == std::string::npos) return false;
    return is_blank_line(std::string_view(text).substr(from, nl - from + 1));
}

// Drops the blank lines a removal left at the very start of the document.
void trim_leading_blank_lines(DocState& doc) {
    // Goes on to the next section as long as a section renders to nothing, because the first
    // visible text may then come from a later one. The first section with text left ends the walk.
    for (Item* section : doc.sections) {
        auto& d = D(section);
        std::string* first = nullptr;
        if (d.header)
            first = &d.header->lead;
        else if (!d.lines.empty())
            first = &d.lines.front()->lead;
        std::string* text = first;
        if (!text && !d.tail.empty()) text = &d.tail;
        if (!text) continue;
        // Takes off whole blank lines one at a time. An unterminated rest is the indentation of
        // the first line and stays.
        for (;;) {
            std::size_t nl = text->find('\n');
            if (nl == std::string::npos || !is_blank_line(std::string_view(*text).substr(0, nl + 1))) break;
            text->erase(0, nl + 1);
        }
        std::string rendered;
        render_section(section, rendered);
        if (!rendered.empty()) return;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Item

Item::Item(std::unique_ptr<ItemData> data) : d_(std::move(data)) {}
// Defined here because ItemData must be a complete type where its unique_ptr is destroyed.
Item::~Item() = default;

ItemKind Item::kind() const { return d_->kind; }

// The view points into the item, so it ends with it, for instance when insert puts a new value
// under the same key.
std::optional<std::string_view> Item::as_string() const {
    if (d_->kind != ItemKind::string) return std::nullopt;
    return std::string_view(d_->str);
}
std::optional<std::int64_t> Item::as_integer() const {
    if (d_->kind != ItemKind::integer) return std::nullopt;
    return d_->integer;
}
// Kinds are not converted: an item written as `1` is an integer and gives nothing here.
std::optional<double> Item::as_floating() const {
    if (d_->kind != ItemKind::floating) return std::nullopt;
    return d_->floating;
}
std::optional<bool> Item::as_boolean() const {
    if (d_->kind != ItemKind::boolean) return std::nullopt;
    return d_->boolean;
}

std::string Item::text() const {
    std::string out;
    if (d_->kind == ItemKind::array_of_tables) return out;
    if (d_->kind == ItemKind::table && d_->table_kind != TableKind::inline_table) return out;
    render_value(this, out);
    return out;
}

TableKind Item::table_kind() const { return d_->table_kind; }

bool Item::contains(std::string_view key) const { return get(key) != nullptr; }

const Item* Item::get(std::string_view key) const {
    if (d_->kind != ItemKind::table) return nullptr;
    for (const auto& [name, child] : d_->children)
        if (name == key) return child.get();
    return nullptr;
}

// Casting const away is sound because this method can be called only on a non-const item.
Item* Item::get_mut(std::string_view key) { return const_cast<Item*>(std::as_const(*this).get(key)); }

// Returns copies, so a caller can remove keys while walking the result.
std::vector<std::string> Item::keys() const {
    std::vector<std::string> out;
    if (d_->kind != ItemKind::table) return out;
    for (const auto& [name, child] : d_->children) out.push_back(name);
    return out;
}

// A scalar holds no entries and counts as empty.
bool Item::empty() const {
    if (d_->kind == ItemKind::array) return d_->elems.empty();
    if (d_->kind == ItemKind::table || d_->kind == ItemKind::array_of_tables) return d_->children.empty();
    return true;
}

bool Item::remove(std::string_view key) {
    if (d_->kind != ItemKind::table) return false;
    auto& ch = d_->children;
    auto it = std::find_if(ch.begin(), ch.end(), [&](const auto& e) { return e.first == key; });
    if (it == ch.end()) return false;
    DocState* doc = d_->doc;
    bool blank_start = false;
    // Whether the document already began with a blank line has to be learnt before the text goes;
    // such a line is then kept. This renders the whole document for each removal.
    if (doc) {
        std::string before = render_doc(*doc);
        blank_start = starts_with_blank_line(before, doc->bom.size());
    }
    // Text first, then the item: erasing the child frees the pairs and headers that the document's
    // lists point to. The parent stays in the tree even when this was its last key.
    erase_text(it->second.get());
    ch.erase(it);
    if (doc && !blank_start) trim_leading_blank_lines(*doc);
    return true;
}

Result<Item*> Item::insert(std::string_view key, Value value, std::string_view before) {
    if (d_->kind != ItemKind::table)
        return fail(VornError::make(ErrorKind::internal, "insert into an item that is not a table"));
    // All checks run before the tree is touched, so a refused key or value leaves the document as
    // it was.
    if (!utf8::is_valid(key)) return fail(VornError::corrupt("a TOML key must be valid UTF-8"));
    std::unique_ptr<Item> fresh = Access::take(value);
    VORN_TRY(check_value(fresh.get()));
    set_doc(fresh.get(), d_->doc);
    auto& fd = D(fresh.get());
    fd.parent = this;
    fd.name = std::string(key);

    auto& ch = d_->children;
    auto it = std::find_if(ch.begin(), ch.end(), [&](const auto& e) { return e.first == key; });
    // Moving the pair to the new item keeps its address, so the pointer in the owner's lines stays
    // good. The old item is destroyed by the assignment below, and pointers to it end there.
    // `before` plays no part in this case.
    if (it != ch.end() && D(it->second.get()).kv) {
        // Same pair, new value: the key, its comments and its place stay.
        fd.kv = std::move(D(it->second.get()).kv);
        fd.kv->value = fresh.get();
        Item* out = fresh.get();
        it->second = std::move(fresh);
        return out;
    }
    // What is left here has no pair of its own, such as a table with a header or an array of
    // tables. It goes with all its text, and a new pair is added.
    if (it != ch.end()) remove(key);

    auto kv = std::make_unique<KeyVal>();
    kv->value = fresh.get();
    // Looked up after the removal, so it cannot point at the item just removed.
    Item* anchor_item = before.empty() ? nullptr : get_mut(before);
    KeyVal* anchor = anchor_item ? D(anchor_item).kv.get() : nullptr;

    Item* home;
    std::vector<std::string> prefix;
    // Must come before the search for the home: once it has a header, the table is its own home
    // and the path above the key is empty.
    if (d_->table_kind == TableKind::implicit) materialize_header(this);
    home = path_from_home(this, prefix);
    prefix.emplace_back(key);
    for (std::size_t i = 0; i < prefix.size(); ++i) kv->key.push_back(make_seg(prefix[i]));
    kv->owner = home;
    auto& lines = D(home).lines;
    // An anchor in another section or inline table gives no position among these lines, so the
    // pair goes where it would without one.
    if (anchor && anchor->owner != home) anchor = nullptr;

    if (is_inline(home)) {
        kv->lead = " ";
        kv->key.back().after = " ";
        kv->after_eq = " ";
        auto pos = anchor ? std::find(lines.begin(), lines.end(), anchor) : lines.end();
        if (lines.empty()) {
            kv->trail = " ";
            D(home).tail.clear();
        } else if (pos == lines.end()) {
            // Adding b to `{ a = 1 }` moves the space before the brace from a to b, which gives `{
            // a = 1, b = 2 }`. In front of an anchor the new entry takes over the anchor's lead
            // instead.
            kv->trail = std::move(lines.back()->trail);
            lines.back()->trail.clear();
        } else {
            kv->lead = (*pos)->lead;
            (*pos)->lead = " ";
        }
        lines.insert(pos, kv.get());
    } else {
        DocState& doc = *d_->doc;
        kv->key.back().after = " ";
        kv->after_eq = " ";
        kv->newline = doc.newline;
        // Before the anchor, else after the table's last line in its section.
        auto pos = lines.end();
        if (anchor) {
            pos = std::find(lines.begin(), lines.end(), anchor);
        } else if (home != this) {
            // A dotted table shares its section with other keys, so its last line is found by
            // looking for pairs of its subtree. With root lines `a.b = 1` and `c = 2`, adding d to
            // a puts `a.d` between them. If none of its lines is here, the position stays at the
            // end.
            std::vector<const KeyVal*> mine;
            std::function<void(Item*)> collect = [&](Item* t) {
                if (D(t).kv) mine.push_back(D(t).kv.get());
                if (is_inline(t)) return;
                for (auto& [n, c] : D(t).children) collect(c.get());
            };
            collect(this);
            for (auto l = lines.begin(); l != lines.end(); ++l)
                if (std::find(mine.begin(), mine.end(), *l) != mine.end()) pos = l + 1;
        }
        if (pos != lines.end()) {
            // The comments touching the next line stay with it.
            LeadParts parts = split_line_lead((*pos)->lead);
            kv->lead = parts.left + parts.indent;
            (*pos)->lead = parts.attached + parts.indent;
        } else if (!lines.empty()) {
            // The new line copies the indentation of the last one. If that one ended the file
            // without a line ending it gets one now, or both would share a line.
            kv->lead = split_line_lead(lines.back()->lead).indent;
            if (lines.back()->newline.empty()) lines.back()->newline = doc.newline;
        } else if (D(home).header && D(home).header->newline.empty()) {
            D(home).header->newline = doc.newline;
        }
        // The line list keeps a raw pointer. Ownership passes to the item just below, and the
        // address does not change.
        lines.insert(pos, kv.get());
    }
    fd.kv = std::move(kv);

    Item* out = fresh.get();
    auto at = ch.end();
    if (anchor_item)
        at = std::find_if(ch.begin(), ch.end(), [&](const auto& e) { return e.second.get() == anchor_item; });
    ch.emplace(at, std::string(key), std::move(fresh));
    return out;
}

Result<Item*> Item::insert_table(std::string_view key) {
    if (d_->kind != ItemKind::table)
        return fail(VornError::make(ErrorKind::internal, "insert into an item that is not a table"));
    // Inside an inline table a header is not possible, so the new table is written as an entry
    // with the value `{}`.
    if (d_->table_kind == TableKind::inline_table) return insert(key, Value::inline_table({}));
    if (!utf8::is_valid(key)) return fail(VornError::corrupt("a TOML key must be valid UTF-8"));
    remove(key);
    // An implicit table has no header and is not in the section list, so this changes the tree but
    // adds no text. The first pair inserted into it brings the header.
    auto fresh = make_table(TableKind::implicit, d_->doc);
    D(fresh.get()).parent = this;
    D(fresh.get()).name = std::string(key);
    Item* out = fresh.get();
    d_->children.emplace_back(std::string(key), std::move(fresh));
    return out;
}

std::size_t Item::size() const {
    if (d_->kind == ItemKind::array) return d_->elems.size();
    if (d_->kind == ItemKind::array_of_tables) return d_->children.size();
    return 0;
}

// An index out of range gives null. Elements of an array of tables are stored as children, not in
// elems.
const Item* Item::at(std::size_t index) const {
    if (d_->kind == ItemKind::array) return index < d_->elems.size() ? d_->elems[index].value.get() : nullptr;
    if (d_->kind == ItemKind::array_of_tables)
        return index < d_->children.size() ? d_->children[index].second.get() : nullptr;
    return nullptr;
}

Item* Item::at_mut(std::size_t index) { return const_cast<Item*>(std::as_const(*this).at(index)); }

Result<Item*> Item::push_back(Value value) {
    if (d_->kind != ItemKind::array)
        return fail(VornError::make(ErrorKind::internal, "push_back on an item that is not an array"));
    // As in insert, the value is checked before the array changes.
    std::unique_ptr<Item> fresh = Access::take(value);
    VORN_TRY(check_value(fresh.get()));
    set_doc(fresh.get(), d_->doc);
    D(fresh.get()).parent = this;
    auto& elems = d_->elems;
    Elem elem;
    if (elems.empty()) {
        // The tail of an empty array is all the text between its brackets. For "[\n]" the element
        // gets "\n  " in front and the tail becomes "\n", so adding 1 gives "[\n  1,\n]". Without
        // a line break that text is dropped and `[ ]` becomes `[1]`.
        std::size_t nl = d_->tail.rfind('\n');
        if (nl != std::string::npos) {
            // `[` and `]` on lines of their own: the element gets a line too.
            std::string line_break = nl > 0 && d_->tail[nl - 1] == '\r' ? "\r\n" : "\n";
            elem.before = d_->tail.substr(0, nl + 1) + "  ";
            d_->tail = line_break + d_->tail.substr(nl + 1);
            d_->trailing_comma = true;
        } else {
            d_->tail.clear();
            d_->trailing_comma = false;
        }
    } else {
        Elem& last = elems.back();
        std::size_t before_nl = last.before.rfind('\n');
        // The text between the last value and the bracket is kept in the tail after a trailing
        // comma, else with the last element.
        std::string& after_last = d_->trailing_comma ? d_->tail : last.after;
        std::size_t nl = after_last.rfind('\n');
        if (nl == std::string::npos) {
            // `]` follows the last value on its line.
            elem.before = before_nl == std::string::npos ? std::string(" ") : last.before;
            // The space before the bracket moves to the new last element: `[ 1 ]` becomes `[ 1, 2
            // ]`.
            if (!d_->trailing_comma) {
                elem.after = std::move(last.after);
                last.after.clear();
            }
        } else {
            // `]` on a line of its own: the comma goes right after the last
            // value (before its comment), the new value on a line of its own.
            std::string indent = before_nl == std::string::npos ? std::string() : last.before.substr(before_nl + 1);
            std::string line_break = nl > 0 && after_last[nl - 1] == '\r' ? "\r\n" : "\n";
            // Copied out first, because after_last refers to a string that is overwritten below.
            // For "[\n  1, # one\n]" the head is " # one\n" and the indent two spaces, so adding 2
            // gives "[\n  1, # one\n  2,\n]".
            std::string head = after_last.substr(0, nl + 1);
            std::string rest = after_last.substr(nl + 1);
            elem.before = head + indent;
            if (d_->trailing_comma) {
                d_->tail = line_break + rest;
            } else {
                last.after.clear();
                elem.after = line_break + rest;
            }
        }
    }
    elem.value = std::move(fresh);
    // Elements hold their items by pointer, so this one stays good when the vector grows. The
    // reference to the last element does not.
    Item* out = elem.value.get();
    elems.push_back(std::move(elem));
    return out;
}

bool Item::erase(std::size_t index) {
    if (d_->kind != ItemKind::array || index >= d_->elems.size()) return false;
    auto& elems = d_->elems;
    // Removing the only element leaves `[]`, with its line breaks and comments gone.
    if (elems.size() == 1) {
        elems.clear();
        d_->tail.clear();
        d_->trailing_comma = false;
        return true;
    }
    // The next element takes over the erased one's leading text, so erasing 1 from `[1, 2]` gives
    // `[2]` with no stray space. For a last element without a trailing comma, the text before the
    // bracket goes to its neighbour. With one, that text is in the tail and nothing has to move.
    if (index + 1 < elems.size()) {
        elems[index + 1].before = std::move(elems[index].before);
    } else if (!d_->trailing_comma) {
        elems[index - 1].after += elems[index].after;
    }
    elems.erase(elems.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

// ---------------------------------------------------------------------------
// Value

Value::Value(std::unique_ptr<Item> item) : item_(std::move(item)) {}
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// Stores the decoded text and its written form, which have to agree. Bad UTF-8 is not reported
// here but when the value is inserted.
Value Value::string(std::string_view text) {
    auto item = Access::make(ItemKind::string);
    D(item.get()).str = std::string(text);
    D(item.get()).raw = toml::format_string(text);
    return Value(std::move(item));
}

Value Value::integer(std::int64_t number) {
    auto item = Access::make(ItemKind::integer);
    D(item.get()).integer = number;
    D(item.get()).raw = std::to_string(number);
    return Value(std::move(item));
}

Value Value::floating(double number) {
    auto item = Access::make(ItemKind::floating);
    D(item.get()).floating = number;
    D(item.get()).raw = toml::format_float(number);
    return Value(std::move(item));
}

Value Value::boolean(bool flag) {
    auto item = Access::make(ItemKind::boolean);
    D(item.get()).boolean = flag;
    D(item.get()).raw = flag ? "true" : "false";
    return Value(std::move(item));
}

// Each item is taken out of the vector, leaving its Value without one. The space before every
// element but the first gives `[1, 2]`. The parent pointers stay good because moving the Value
// does not move the item.
Value Value::array(std::vector<Value> elements) {
    auto item = Access::make(ItemKind::array);
    auto& d = D(item.get());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        Elem e;
        e.before = i == 0 ? "" : " ";
        e.value = Access::take(elements[i]);
        D(e.value.get()).parent = item.get();
        d.elems.push_back(std::move(e));
    }
    return Value(std::move(item));
}

// Duplicate keys are accepted here and refused by check_value on insertion. Each child owns its
// pair, while the table's lines just point to it. The last entry carries the space before the
// closing brace; with no entries there is no spacing at all.
Value Value::inline_table(std::vector<std::pair<std::string, Value>> entries) {
    auto item = make_table(TableKind::inline_table, nullptr);
    auto& d = D(item.get());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto child = Access::take(entries[i].second);
        auto kv = std::make_unique<KeyVal>();
        kv->owner = item.get();
        kv->value = child.get();
        kv->lead = " ";
        kv->key.push_back(make_seg(entries[i].first));
        kv->key.back().after = " ";
        kv->after_eq = " ";
        if (i + 1 == entries.size()) kv->trail = " ";
        d.lines.push_back(kv.get());
        auto& cd = D(child.get());
        cd.kv = std::move(kv);
        cd.parent = item.get();
        cd.name = entries[i].first;
        d.children.emplace_back(entries[i].first, std::move(child));
    }
    return Value(std::move(item));
}

}  // namespace vorn::toml_edit
