/*
 * Turns a document held in memory back into text by appending stored fragments to one output
 * string: the byte order mark first, then the header, key lines and tail of each section in order.
 * Spacing, comments and line endings come from the stored pieces, while brackets, dots, commas and
 * equals signs are written here. Values recurse through arrays and inline tables down to scalars,
 * which are copied as raw text.
 */
#include <string>
#include <vector>

#include "vorn-core/util/toml_edit_internal.h"

namespace vorn::toml_edit::detail {

// ---------------------------------------------------------------------------
// Rendering

void render_key(const std::vector<KeySeg>& key, std::string& out) {
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (i > 0) out += '.';
        out += key[i].before;
        out += key[i].raw;
        out += key[i].after;
    }
}

// Declared ahead because inline entries and values call each other.
void render_value(const Item* item, std::string& out);

void render_inline_entry(const KeyVal& kv, std::string& out) {
    out += kv.lead;
    render_key(kv.key, out);
    out += '=';
    out += kv.after_eq;
    render_value(kv.value, out);
    out += kv.trail;
}

void render_value(const Item* item, std::string& out) {
    const auto& d = D(item);
    switch (d.kind) {
        case ItemKind::array:
            out += '[';
            for (std::size_t i = 0; i < d.elems.size(); ++i) {
                out += d.elems[i].before;
                render_value(d.elems[i].value.get(), out);
                out += d.elems[i].after;
                // After the last element the comma depends on trailing_comma, so [1, 2] and [1,
                // 2,] stay distinct.
                if (i + 1 < d.elems.size() || d.trailing_comma) out += ',';
            }
            out += d.tail;
            out += ']';
            return;
        case ItemKind::table:
            out += '{';
            for (std::size_t i = 0; i < d.lines.size(); ++i) {
                // The comma precedes each entry but the first, so none follows the last one.
                if (i > 0) out += ',';
                render_inline_entry(*d.lines[i], out);
            }
            out += d.tail;
            out += '}';
            return;
        default:
            out += d.raw;
            return;
    }
}

void render_line(const KeyVal& kv, std::string& out) {
    out += kv.lead;
    render_key(kv.key, out);
    out += '=';
    out += kv.after_eq;
    render_value(kv.value, out);
    out += kv.trail;
    out += kv.newline;
}

void render_section(const Item* section, std::string& out) {
    const auto& d = D(section);
    // A section without a header gives just its lines and tail.
    if (d.header) {
        const auto& h = *d.header;
        out += h.lead;
        out += h.indent;
        out += h.array ? "[[" : "[";
        render_key(h.key, out);
        out += h.array ? "]]" : "]";
        out += h.trail;
        out += h.newline;
    }
    for (const KeyVal* kv : d.lines) render_line(*kv, out);
    out += d.tail;
}

std::string render_doc(const DocState& doc) {
    std::string out = doc.bom;
    for (const Item* section : doc.sections) render_section(section, out);
    return out;
}

}  // namespace vorn::toml_edit::detail
