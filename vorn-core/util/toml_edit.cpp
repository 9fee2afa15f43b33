#include "vorn-core/util/toml_edit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "vorn-core/util/toml_writer.h"
#include "vorn-core/util/utf8.h"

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

namespace {

ItemData& D(Item* item) { return Access::d(*item); }
const ItemData& D(const Item* item) { return Access::d(*item); }

std::unique_ptr<Item> make_table(TableKind kind, DocState* doc) {
    auto item = Access::make(ItemKind::table);
    D(item.get()).table_kind = kind;
    D(item.get()).doc = doc;
    return item;
}

bool is_section(const Item* item) {
    const auto& d = D(item);
    return d.kind == ItemKind::table && (d.table_kind == TableKind::root || d.table_kind == TableKind::standard);
}

bool is_inline(const Item* item) {
    return D(item).kind == ItemKind::table && D(item).table_kind == TableKind::inline_table;
}

Item* find_child(Item* table, std::string_view name) {
    for (auto& [key, child] : D(table).children)
        if (key == name) return child.get();
    return nullptr;
}

bool is_bare_key(std::string_view key) {
    if (key.empty()) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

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
                if (i + 1 < d.elems.size() || d.trailing_comma) out += ',';
            }
            out += d.tail;
            out += ']';
            return;
        case ItemKind::table:
            out += '{';
            for (std::size_t i = 0; i < d.lines.size(); ++i) {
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

// ---------------------------------------------------------------------------
// Parsing. The text has passed toml++ first; this parser still checks every
// step so that anything it does not understand is a clean refusal.

constexpr int kMaxDepth = 512;

struct ParseError {
    std::string message;
};

class Parser {
public:
    Parser(std::string_view text, DocState& doc, Item* root) : s_(text), doc_(doc), root_(root) {}

    std::optional<ParseError> run();

private:
    std::string_view s_;
    std::size_t p_ = 0;
    DocState& doc_;
    Item* root_;
    std::optional<ParseError> error_;

    bool eof() const { return p_ >= s_.size(); }
    char peek(std::size_t ahead = 0) const { return p_ + ahead < s_.size() ? s_[p_ + ahead] : '\0'; }
    bool starts(std::string_view t) const { return s_.substr(p_).starts_with(t); }
    bool fail(std::string message) {
        if (!error_) error_ = ParseError{fmt::format("{} at offset {}", message, p_)};
        return false;
    }

    std::string spaces() {
        std::size_t b = p_;
        while (!eof() && (peek() == ' ' || peek() == '\t')) ++p_;
        return std::string(s_.substr(b, p_ - b));
    }
    // A line ending: "\n" or "\r\n"; false when none is here.
    bool newline(std::string& out) {
        if (peek() == '\n') {
            out = "\n";
            ++p_;
            return true;
        }
        if (peek() == '\r' && peek(1) == '\n') {
            out = "\r\n";
            p_ += 2;
            return true;
        }
        return false;
    }
    std::string comment() {
        std::size_t b = p_;
        if (peek() == '#')
            while (!eof() && peek() != '\n' && !(peek() == '\r' && peek(1) == '\n')) ++p_;
        return std::string(s_.substr(b, p_ - b));
    }
    // Spaces, comments and line endings, as inside an array.
    std::string gap() {
        std::size_t b = p_;
        for (;;) {
            spaces();
            if (peek() == '#') {
                comment();
                continue;
            }
            std::string nl;
            if (newline(nl)) continue;
            break;
        }
        return std::string(s_.substr(b, p_ - b));
    }
    // The end of a line after a key/value or header: spaces, comment, ending.
    bool line_end(std::string& trail, std::string& nl) {
        trail = spaces();
        trail += comment();
        if (eof()) {
            nl.clear();
            return true;
        }
        if (!newline(nl)) return fail("expected the end of the line");
        return true;
    }

    bool key(std::vector<KeySeg>& out);
    bool simple_key(KeySeg& seg);
    bool basic_string(std::string& value, bool multiline);
    bool literal_string(std::string& value, bool multiline);
    bool string_quotes(char quote, bool multiline, std::string& value, bool& ended, const char* too_many);
    std::unique_ptr<Item> value(int depth);
    std::unique_ptr<Item> scalar();
    std::unique_ptr<Item> array(int depth);
    std::unique_ptr<Item> inline_table(int depth);
    bool attach(Item* table, std::unique_ptr<KeyVal> kv, std::unique_ptr<Item> val);
    Item* open_header(const Header& header);
};

bool Parser::simple_key(KeySeg& seg) {
    std::size_t b = p_;
    if (peek() == '"') {
        if (starts("\"\"\"")) return fail("a key cannot be a multi-line string");
        if (!basic_string(seg.name, false)) return false;
    } else if (peek() == '\'') {
        if (starts("'''")) return fail("a key cannot be a multi-line string");
        if (!literal_string(seg.name, false)) return false;
    } else {
        while (!eof()) {
            char c = peek();
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
                ++p_;
            else
                break;
        }
        if (p_ == b) return fail("expected a key");
        seg.name = std::string(s_.substr(b, p_ - b));
    }
    seg.raw = std::string(s_.substr(b, p_ - b));
    return true;
}

bool Parser::key(std::vector<KeySeg>& out) {
    for (;;) {
        KeySeg seg;
        seg.before = spaces();
        if (!simple_key(seg)) return false;
        seg.after = spaces();
        out.push_back(std::move(seg));
        if (peek() != '.') return true;
        ++p_;
    }
}

// At a run of `quote` characters in a string: a one-line string ends at the
// first; a multi-line one ends at three to five (those before the last three
// belong to the value) and takes a shorter run into the value. `ended` says
// whether the string ended here.
bool Parser::string_quotes(char quote, bool multiline, std::string& value, bool& ended, const char* too_many) {
    std::size_t q = 1;
    if (multiline)
        while (peek(q) == quote) ++q;
    ended = !multiline || q >= 3;
    if (multiline && q > 5) return fail(too_many);
    if (multiline) value.append(ended ? q - 3 : q, quote);
    p_ += q;
    return true;
}

bool Parser::basic_string(std::string& value, bool multiline) {
    p_ += multiline ? 3 : 1;
    if (multiline) {
        std::string nl;
        newline(nl);
    }
    for (;;) {
        if (eof()) return fail("unterminated string");
        char c = peek();
        if (c == '"') {
            bool ended = false;
            if (!string_quotes('"', multiline, value, ended, "too many quotation marks")) return false;
            if (ended) return true;
            continue;
        }
        if (c == '\\') {
            char e = peek(1);
            p_ += 2;
            switch (e) {
                case 'b':
                    value += '\b';
                    break;
                case 't':
                    value += '\t';
                    break;
                case 'n':
                    value += '\n';
                    break;
                case 'f':
                    value += '\f';
                    break;
                case 'r':
                    value += '\r';
                    break;
                case '"':
                    value += '"';
                    break;
                case '\\':
                    value += '\\';
                    break;
                case 'u':
                case 'U': {
                    std::size_t n = e == 'u' ? 4 : 8;
                    if (p_ + n > s_.size()) return fail("short unicode escape");
                    std::uint32_t cp = 0;
                    for (std::size_t k = 0; k < n; ++k) {
                        char h = s_[p_ + k];
                        int v = (h >= '0' && h <= '9')   ? h - '0'
                                : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                                : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                         : -1;
                        if (v < 0) return fail("bad unicode escape");
                        cp = cp * 16 + static_cast<std::uint32_t>(v);
                    }
                    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("unicode escape out of range");
                    p_ += n;
                    utf8::append(value, cp);
                    break;
                }
                default: {
                    if (!multiline) return fail("unknown escape");
                    // A line-ending backslash: skips whitespace and line endings.
                    p_ -= 1;
                    spaces();
                    std::string nl;
                    if (!newline(nl)) return fail("unknown escape");
                    for (;;) {
                        spaces();
                        if (!newline(nl)) break;
                    }
                    break;
                }
            }
            continue;
        }
        if (c == '\n' || c == '\r') {
            if (!multiline) return fail("line ending inside a string");
            std::string nl;
            if (!newline(nl)) return fail("bare carriage return");
            value += '\n';
            continue;
        }
        value += c;
        ++p_;
    }
}

bool Parser::literal_string(std::string& value, bool multiline) {
    p_ += multiline ? 3 : 1;
    if (multiline) {
        std::string nl;
        newline(nl);
    }
    for (;;) {
        if (eof()) return fail("unterminated string");
        char c = peek();
        if (c == '\'') {
            bool ended = false;
            if (!string_quotes('\'', multiline, value, ended, "too many apostrophes")) return false;
            if (ended) return true;
            continue;
        }
        if (c == '\n' || c == '\r') {
            if (!multiline) return fail("line ending inside a string");
            std::string nl;
            if (!newline(nl)) return fail("bare carriage return");
            value += '\n';
            continue;
        }
        value += c;
        ++p_;
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::unique_ptr<Item> Parser::scalar() {
    std::size_t b = p_;
    auto token_char = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '+' || c == '-' ||
               c == '.' || c == ':';
    };
    while (!eof() && token_char(peek())) ++p_;
    // A date and a time may be separated by one space.
    std::string_view head = s_.substr(b, p_ - b);
    if (head.size() == 10 && head[4] == '-' && head[7] == '-' && peek() == ' ' && is_digit(peek(1)) &&
        is_digit(peek(2)) && peek(3) == ':') {
        ++p_;
        while (!eof() && token_char(peek())) ++p_;
    }
    std::string_view tok = s_.substr(b, p_ - b);
    if (tok.empty()) {
        fail("expected a value");
        return nullptr;
    }
    if (tok == "true" || tok == "false") {
        auto item = Access::make(ItemKind::boolean);
        D(item.get()).boolean = tok == "true";
        D(item.get()).raw = std::string(tok);
        return item;
    }
    bool date = tok.size() >= 10 && is_digit(tok[0]) && tok[4] == '-';
    bool time = tok.size() >= 8 && is_digit(tok[0]) && tok[2] == ':';
    if (date || time) {
        auto item = Access::make(ItemKind::datetime);
        D(item.get()).raw = std::string(tok);
        return item;
    }
    std::string clean;
    for (char c : tok)
        if (c != '_') clean += c;
    std::string_view body = clean;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == "inf" || body == "nan") {
        auto item = Access::make(ItemKind::floating);
        double v = body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
        D(item.get()).floating = negative ? -v : v;
        D(item.get()).raw = std::string(tok);
        return item;
    }
    int base = 10;
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
        base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
        body.remove_prefix(2);
    }
    bool is_float = base == 10 && body.find_first_of(".eE") != std::string_view::npos;
    if (is_float) {
        double v = 0;
        auto res = std::from_chars(body.data(), body.data() + body.size(), v);
        if (res.ec == std::errc::invalid_argument || res.ptr != body.data() + body.size()) {
            fail("bad float");
            return nullptr;
        }
        auto item = Access::make(ItemKind::floating);
        D(item.get()).floating = negative ? -v : v;
        D(item.get()).raw = std::string(tok);
        return item;
    }
    // Parsed with the sign so that the most negative integer fits.
    std::string digits = negative ? "-" + std::string(body) : std::string(body);
    std::int64_t v = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (res.ec != std::errc{} || res.ptr != digits.data() + digits.size()) {
        fail("bad integer");
        return nullptr;
    }
    auto item = Access::make(ItemKind::integer);
    D(item.get()).integer = v;
    D(item.get()).raw = std::string(tok);
    return item;
}

std::unique_ptr<Item> Parser::value(int depth) {
    if (depth > kMaxDepth) {
        fail("values nested too deeply");
        return nullptr;
    }
    std::size_t b = p_;
    char c = peek();
    if (c == '"' || c == '\'') {
        auto item = Access::make(ItemKind::string);
        bool multi = c == '"' ? starts("\"\"\"") : starts("'''");
        bool ok = c == '"' ? basic_string(D(item.get()).str, multi) : literal_string(D(item.get()).str, multi);
        if (!ok) return nullptr;
        D(item.get()).raw = std::string(s_.substr(b, p_ - b));
        return item;
    }
    if (c == '[') return array(depth + 1);
    if (c == '{') return inline_table(depth + 1);
    return scalar();
}

std::unique_ptr<Item> Parser::array(int depth) {
    auto item = Access::make(ItemKind::array);
    auto& d = D(item.get());
    d.doc = &doc_;
    ++p_;
    bool after_comma = false;
    for (;;) {
        std::string ws = gap();
        if (peek() == ']') {
            ++p_;
            d.trailing_comma = after_comma;
            d.tail = std::move(ws);
            return item;
        }
        Elem elem;
        elem.before = std::move(ws);
        elem.value = value(depth);
        if (!elem.value) return nullptr;
        D(elem.value.get()).parent = item.get();
        elem.after = gap();
        d.elems.push_back(std::move(elem));
        if (peek() == ',') {
            ++p_;
            after_comma = true;
            continue;
        }
        if (peek() == ']') {
            ++p_;
            return item;
        }
        fail("expected `,` or `]` in an array");
        return nullptr;
    }
}

std::unique_ptr<Item> Parser::inline_table(int depth) {
    auto item = make_table(TableKind::inline_table, &doc_);
    ++p_;
    std::string ws = spaces();
    if (peek() == '}') {
        ++p_;
        D(item.get()).tail = std::move(ws);
        return item;
    }
    for (;;) {
        auto kv = std::make_unique<KeyVal>();
        kv->lead = std::move(ws);
        if (!key(kv->key)) return nullptr;
        if (peek() != '=') {
            fail("expected `=`");
            return nullptr;
        }
        ++p_;
        kv->after_eq = spaces();
        auto val = value(depth);
        if (!val) return nullptr;
        kv->trail = spaces();
        kv->owner = item.get();
        KeyVal* raw = kv.get();
        if (!attach(item.get(), std::move(kv), std::move(val))) return nullptr;
        D(item.get()).lines.push_back(raw);
        if (peek() == ',') {
            ++p_;
            ws = spaces();
            continue;
        }
        if (peek() == '}') {
            ++p_;
            return item;
        }
        fail("expected `,` or `}` in an inline table");
        return nullptr;
    }
}

// Puts a pair's value into the tree below `table`, creating dotted tables for
// every part of the key but the last.
bool Parser::attach(Item* table, std::unique_ptr<KeyVal> kv, std::unique_ptr<Item> val) {
    Item* t = table;
    for (std::size_t i = 0; i + 1 < kv->key.size(); ++i) {
        const std::string& name = kv->key[i].name;
        Item* child = find_child(t, name);
        if (!child) {
            auto fresh = make_table(TableKind::dotted, &doc_);
            D(fresh.get()).parent = t;
            D(fresh.get()).name = name;
            child = fresh.get();
            D(t).children.emplace_back(name, std::move(fresh));
        } else if (D(child).kind != ItemKind::table ||
                   (D(child).table_kind != TableKind::dotted && D(child).table_kind != TableKind::implicit)) {
            return fail(fmt::format("key `{}` is already defined", name));
        }
        t = child;
    }
    const std::string& last = kv->key.back().name;
    if (find_child(t, last)) return fail(fmt::format("duplicate key `{}`", last));
    auto& vd = D(val.get());
    vd.parent = t;
    vd.name = last;
    vd.doc = &doc_;
    kv->value = val.get();
    vd.kv = std::move(kv);
    D(t).children.emplace_back(last, std::move(val));
    return true;
}

Item* Parser::open_header(const Header& header) {
    Item* t = root_;
    for (std::size_t i = 0; i + 1 < header.key.size(); ++i) {
        const std::string& name = header.key[i].name;
        Item* child = find_child(t, name);
        if (!child) {
            auto fresh = make_table(TableKind::implicit, &doc_);
            D(fresh.get()).parent = t;
            D(fresh.get()).name = name;
            child = fresh.get();
            D(t).children.emplace_back(name, std::move(fresh));
        } else if (D(child).kind == ItemKind::array_of_tables) {
            child = D(child).children.back().second.get();
        } else if (D(child).kind != ItemKind::table || is_inline(child)) {
            fail(fmt::format("key `{}` is already defined", name));
            return nullptr;
        }
        t = child;
    }
    const std::string& name = header.key.back().name;
    Item* child = find_child(t, name);
    if (header.array) {
        if (!child) {
            auto aot = Access::make(ItemKind::array_of_tables);
            D(aot.get()).parent = t;
            D(aot.get()).name = name;
            D(aot.get()).doc = &doc_;
            child = aot.get();
            D(t).children.emplace_back(name, std::move(aot));
        } else if (D(child).kind != ItemKind::array_of_tables) {
            fail(fmt::format("key `{}` is already defined", name));
            return nullptr;
        }
        auto element = make_table(TableKind::standard, &doc_);
        D(element.get()).parent = child;
        Item* e = element.get();
        D(child).children.emplace_back(std::string(), std::move(element));
        return e;
    }
    if (!child) {
        auto fresh = make_table(TableKind::standard, &doc_);
        D(fresh.get()).parent = t;
        D(fresh.get()).name = name;
        child = fresh.get();
        D(t).children.emplace_back(name, std::move(fresh));
        return child;
    }
    if (D(child).kind != ItemKind::table || D(child).table_kind != TableKind::implicit) {
        fail(fmt::format("table `{}` is already defined", name));
        return nullptr;
    }
    D(child).table_kind = TableKind::standard;
    return child;
}

bool is_blank_line(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Whole lines, each with its line ending (the last one may lack it).
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
        out.push_back(text.substr(0, len));
        text.remove_prefix(len);
    }
    return out;
}

// Splits the whole lines above a header into the part the section before
// keeps and the part the header owns: the comment lines touching it and the
// blank lines directly above those.
std::pair<std::string, std::string> split_header_lead(std::string_view text) {
    auto lines = split_lines(text);
    std::size_t i = lines.size();
    while (i > 0 && !is_blank_line(lines[i - 1])) --i;
    while (i > 0 && is_blank_line(lines[i - 1])) --i;
    std::size_t cut = 0;
    for (std::size_t k = 0; k < i; ++k) cut += lines[k].size();
    return {std::string(text.substr(0, cut)), std::string(text.substr(cut))};
}

std::optional<ParseError> Parser::run() {
    if (starts("\xEF\xBB\xBF")) {
        doc_.bom = "\xEF\xBB\xBF";
        p_ = 3;
    }
    std::size_t nl_at = s_.find('\n');
    if (nl_at != std::string_view::npos && nl_at > 0 && s_[nl_at - 1] == '\r') doc_.newline = "\r\n";

    Item* section = root_;
    Item* table = root_;
    std::string pending;
    while (!eof()) {
        std::string indent = spaces();
        if (eof()) {
            pending += indent;
            break;
        }
        std::string nl;
        if (peek() == '#') {
            std::string text = indent + comment();
            if (!eof() && !newline(nl)) {
                fail("bad line ending after a comment");
                return error_;
            }
            pending += text + nl;
            continue;
        }
        if (newline(nl)) {
            pending += indent + nl;
            continue;
        }
        if (peek() == '[') {
            auto header = std::make_unique<Header>();
            auto [above, own] = split_header_lead(pending);
            pending.clear();
            D(section).tail = std::move(above);
            header->lead = std::move(own);
            header->indent = std::move(indent);
            header->array = starts("[[");
            p_ += header->array ? 2 : 1;
            if (!key(header->key)) return error_;
            if (!starts(header->array ? "]]" : "]")) {
                fail("expected the end of a header");
                return error_;
            }
            p_ += header->array ? 2 : 1;
            if (!line_end(header->trail, header->newline)) return error_;
            Item* t = open_header(*header);
            if (!t) return error_;
            D(t).header = std::move(header);
            doc_.sections.push_back(t);
            section = table = t;
            continue;
        }
        auto kv = std::make_unique<KeyVal>();
        kv->lead = std::move(pending);
        kv->lead += indent;
        pending.clear();
        if (!key(kv->key)) return error_;
        if (peek() != '=') {
            fail("expected `=`");
            return error_;
        }
        ++p_;
        kv->after_eq = spaces();
        auto val = value(0);
        if (!val) return error_;
        if (!line_end(kv->trail, kv->newline)) return error_;
        kv->owner = section;
        KeyVal* raw = kv.get();
        if (!attach(table, std::move(kv), std::move(val))) return error_;
        D(section).lines.push_back(raw);
    }
    D(section).tail = std::move(pending);
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Editing helpers

void set_doc(Item* item, DocState* doc) {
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
    std::set<std::string_view> seen;
    for (const auto& [name, child] : d.children) {
        if (!utf8::is_valid(name)) return fail(VornError::corrupt("a TOML key must be valid UTF-8"));
        if (!seen.insert(name).second) return fail(VornError::corrupt(fmt::format("duplicate key `{}`", name)));
        VORN_TRY(check_value(child.get()));
    }
    return {};
}

KeySeg make_seg(std::string_view name) {
    KeySeg seg;
    seg.name = std::string(name);
    seg.raw = quote_key(name);
    return seg;
}

std::size_t section_index(const DocState& doc, const Item* section) {
    auto it = std::find(doc.sections.begin(), doc.sections.end(), section);
    return it == doc.sections.end() ? doc.sections.size() : static_cast<std::size_t>(it - doc.sections.begin());
}

// Every section that holds text of the subtree: its headers and the sections
// holding its key/value lines.
void subtree_sections(const Item* item, const DocState& doc, std::vector<std::size_t>& out) {
    const auto& d = D(item);
    if (d.header) out.push_back(section_index(doc, item));
    if (d.kv && d.kv->owner && is_section(d.kv->owner)) out.push_back(section_index(doc, d.kv->owner));
    if (is_inline(item) || d.kind == ItemKind::array) return;
    for (const auto& [name, child] : d.children) subtree_sections(child.get(), doc, out);
}

// Gives the text before a new line or header a final line ending.
void end_with_newline(Item* section, const std::string& nl) {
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
    at = std::clamp<std::size_t>(at, 1, doc.sections.size());
    std::string before = doc.bom;
    for (std::size_t i = 0; i < at; ++i) render_section(doc.sections[i], before);
    if (before.size() > doc.bom.size() && before.back() != '\n') {
        end_with_newline(doc.sections[at - 1], doc.newline);
        before += doc.newline;
    }
    auto header = std::make_unique<Header>();
    if (before.size() > doc.bom.size() && !ends_with_blank_line(before)) header->lead = doc.newline;
    header->key = header_key(table);
    header->newline = doc.newline;
    d.header = std::move(header);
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

void erase_pair(KeyVal* kv) {
    Item* owner = kv->owner;
    if (!owner) return;
    auto& lines = D(owner).lines;
    auto it = std::find(lines.begin(), lines.end(), kv);
    if (it == lines.end()) return;
    std::size_t idx = static_cast<std::size_t>(it - lines.begin());
    if (is_inline(owner)) {
        if (lines.size() == 1)
            D(owner).tail.clear();
        else if (idx + 1 < lines.size())
            lines[idx + 1]->lead = kv->lead;
        else
            lines[idx - 1]->trail = kv->trail;
    } else {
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
    auto& d = D(item);
    if (d.kv) erase_pair(d.kv.get());
    if (d.header && d.doc) {
        auto& secs = d.doc->sections;
        secs.erase(std::remove(secs.begin(), secs.end(), item), secs.end());
    }
    if (is_inline(item) || d.kind == ItemKind::array) return;
    for (auto& [name, child] : d.children) erase_text(child.get());
}

bool starts_with_blank_line(const std::string& text, std::size_t from) {
    std::size_t nl = text.find('\n', from);
    if (nl == std::string::npos) return false;
    return is_blank_line(std::string_view(text).substr(from, nl - from + 1));
}

// Drops the blank lines a removal left at the very start of the document.
void trim_leading_blank_lines(DocState& doc) {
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
Item::~Item() = default;

ItemKind Item::kind() const { return d_->kind; }

std::optional<std::string_view> Item::as_string() const {
    if (d_->kind != ItemKind::string) return std::nullopt;
    return std::string_view(d_->str);
}
std::optional<std::int64_t> Item::as_integer() const {
    if (d_->kind != ItemKind::integer) return std::nullopt;
    return d_->integer;
}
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

Item* Item::get_mut(std::string_view key) { return const_cast<Item*>(std::as_const(*this).get(key)); }

std::vector<std::string> Item::keys() const {
    std::vector<std::string> out;
    if (d_->kind != ItemKind::table) return out;
    for (const auto& [name, child] : d_->children) out.push_back(name);
    return out;
}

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
    if (doc) {
        std::string before = render_doc(*doc);
        blank_start = starts_with_blank_line(before, doc->bom.size());
    }
    erase_text(it->second.get());
    ch.erase(it);
    if (doc && !blank_start) trim_leading_blank_lines(*doc);
    return true;
}

Result<Item*> Item::insert(std::string_view key, Value value, std::string_view before) {
    if (d_->kind != ItemKind::table)
        return fail(VornError::make(ErrorKind::internal, "insert into an item that is not a table"));
    if (!utf8::is_valid(key)) return fail(VornError::corrupt("a TOML key must be valid UTF-8"));
    std::unique_ptr<Item> fresh = Access::take(value);
    VORN_TRY(check_value(fresh.get()));
    set_doc(fresh.get(), d_->doc);
    auto& fd = D(fresh.get());
    fd.parent = this;
    fd.name = std::string(key);

    auto& ch = d_->children;
    auto it = std::find_if(ch.begin(), ch.end(), [&](const auto& e) { return e.first == key; });
    if (it != ch.end() && D(it->second.get()).kv) {
        // Same pair, new value: the key, its comments and its place stay.
        fd.kv = std::move(D(it->second.get()).kv);
        fd.kv->value = fresh.get();
        Item* out = fresh.get();
        it->second = std::move(fresh);
        return out;
    }
    if (it != ch.end()) remove(key);

    auto kv = std::make_unique<KeyVal>();
    kv->value = fresh.get();
    Item* anchor_item = before.empty() ? nullptr : get_mut(before);
    KeyVal* anchor = anchor_item ? D(anchor_item).kv.get() : nullptr;

    Item* home;
    std::vector<std::string> prefix;
    if (d_->table_kind == TableKind::implicit) materialize_header(this);
    home = path_from_home(this, prefix);
    prefix.emplace_back(key);
    for (std::size_t i = 0; i < prefix.size(); ++i) kv->key.push_back(make_seg(prefix[i]));
    kv->owner = home;
    auto& lines = D(home).lines;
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
            kv->lead = split_line_lead(lines.back()->lead).indent;
            if (lines.back()->newline.empty()) lines.back()->newline = doc.newline;
        } else if (D(home).header && D(home).header->newline.empty()) {
            D(home).header->newline = doc.newline;
        }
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
    if (d_->table_kind == TableKind::inline_table) return insert(key, Value::inline_table({}));
    if (!utf8::is_valid(key)) return fail(VornError::corrupt("a TOML key must be valid UTF-8"));
    remove(key);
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
    std::unique_ptr<Item> fresh = Access::take(value);
    VORN_TRY(check_value(fresh.get()));
    set_doc(fresh.get(), d_->doc);
    D(fresh.get()).parent = this;
    auto& elems = d_->elems;
    Elem elem;
    if (elems.empty()) {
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
        std::string& after_last = d_->trailing_comma ? d_->tail : last.after;
        std::size_t nl = after_last.rfind('\n');
        if (nl == std::string::npos) {
            // `]` follows the last value on its line.
            elem.before = before_nl == std::string::npos ? std::string(" ") : last.before;
            if (!d_->trailing_comma) {
                elem.after = std::move(last.after);
                last.after.clear();
            }
        } else {
            // `]` on a line of its own: the comma goes right after the last
            // value (before its comment), the new value on a line of its own.
            std::string indent = before_nl == std::string::npos ? std::string() : last.before.substr(before_nl + 1);
            std::string line_break = nl > 0 && after_last[nl - 1] == '\r' ? "\r\n" : "\n";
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
    Item* out = elem.value.get();
    elems.push_back(std::move(elem));
    return out;
}

bool Item::erase(std::size_t index) {
    if (d_->kind != ItemKind::array || index >= d_->elems.size()) return false;
    auto& elems = d_->elems;
    if (elems.size() == 1) {
        elems.clear();
        d_->tail.clear();
        d_->trailing_comma = false;
        return true;
    }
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

Value Value::string(std::string_view text) {
    auto item = Access::make(ItemKind::string);
    D(item.get()).str = std::string(text);
    D(item.get()).raw = quote_string(text);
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

// ---------------------------------------------------------------------------
// Document

struct Document::State {
    DocState doc;
    std::unique_ptr<Item> root;
};

Document::Document() : s_(std::make_unique<State>()) {
    s_->root = make_table(TableKind::root, &s_->doc);
    s_->doc.sections.push_back(s_->root.get());
}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Result<Document> Document::parse(std::string_view text) {
    try {
        (void)::toml::parse(text);
    } catch (const ::toml::parse_error& e) {
        const auto& at = e.source().begin;
        std::string message = fmt::format("{} at line {} column {}", e.description(), at.line, at.column);
        auto src = std::make_shared<TextErrorSource>("toml", message);
        return fail(VornError::corrupt(std::move(message)).with_source(std::move(src)));
    } catch (const std::exception& e) {
        return fail(VornError::corrupt(fmt::format("could not read TOML: {}", e.what())));
    }
    Document doc;
    Parser parser(text, doc.s_->doc, doc.s_->root.get());
    if (auto err = parser.run())
        return fail(VornError::corrupt(fmt::format("unsupported TOML layout: {}", err->message)));
    // The tree must give back the very bytes read; anything else is refused
    // rather than risk rewriting text the caller did not ask to change.
    if (doc.render() != text)
        return fail(VornError::corrupt("unsupported TOML layout: the document does not render back unchanged"));
    return doc;
}

std::string Document::render() const { return render_doc(s_->doc); }
Item& Document::root() { return *s_->root; }
const Item& Document::root() const { return *s_->root; }

std::string quote_key(std::string_view key) { return is_bare_key(key) ? std::string(key) : quote_string(key); }

std::string quote_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (u < 0x20 || u == 0x7F)
                    out += fmt::format("\\u{:04X}", u);
                else
                    out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace vorn::toml_edit
