/*
 * Reads TOML text into a tree of items that keeps the spelling of spaces, comments, keys and
 * values next to their decoded form. One cursor walks the text; the main loop takes a line at a
 * time and holds back blank and comment lines until it knows which pair, header or section owns
 * them. A header selects the section that later pairs join, so the order of lines matters. Parents
 * own their child items, and a value owns the layout of its own pair. The first failure ends the
 * parse and is returned as text with its offset.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "vorn-core/util/ascii.h"
#include "vorn-core/util/toml_edit_internal.h"
#include "vorn-core/util/toml_writer.h"
#include "vorn-core/util/utf8.h"

namespace vorn::toml_edit::detail {

// An empty line counts as blank too, since the search finds nothing in it.
bool is_blank_line(std::string_view line) { return line.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Whole lines, each with its line ending (the last one may lack it).
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        // The line ending belongs to the line before it: "a\nb" gives "a\n" and "b", and "a\n"
        // gives one line, not a second empty one.
        std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
        out.push_back(text.substr(0, len));
        text.remove_prefix(len);
    }
    return out;
}

namespace {

// ---------------------------------------------------------------------------
// Parsing. The text has passed toml++ first; this parser still checks every
// step so that anything it does not understand is a clean refusal.

constexpr int kMaxDepth = 512;

struct ParseError {
    std::string message;
};

// Recursive descent over one text, meant for a single run() since the cursor is not reset. Methods
// that return bool or a pointer report failure as false or null after calling fail(), and callers
// pass that up at once. The text is viewed, not copied, so it must outlive the parser; what goes
// into the tree is copied out of it.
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
    // Past the end this gives '\0', so lookahead needs no bounds check. A NUL in the text looks
    // the same, which is why loops that scan to the end also test eof().
    char peek(std::size_t ahead = 0) const { return p_ + ahead < s_.size() ? s_[p_ + ahead] : '\0'; }
    bool starts(std::string_view t) const { return s_.substr(p_).starts_with(t); }
    // Keeps the first message, so an outer failure cannot hide the inner cause. The offset is the
    // cursor at the time of the call, in bytes and counting a byte order mark. Returning false
    // lets callers write `return fail(...)`.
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
        // A lone "\r" is not a line ending; then the cursor and `out` stay as they were.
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
        // Gives an empty string when no `#` is here, and stops before the line ending so that the
        // caller can store that separately.
        std::size_t b = p_;
        if (peek() == '#')
            while (!eof() && peek() != '\n' && !(peek() == '\r' && peek(1) == '\n')) ++p_;
        return std::string(s_.substr(b, p_ - b));
    }
    // Spaces, comments and line endings, as inside an array.
    std::string gap() {
        std::size_t b = p_;
        // Each further round has consumed at least a `#` or a line ending, so the loop cannot spin
        // in place.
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
        // The last line may lack an ending; the empty `nl` records that so that rendering need not
        // invent one.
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

// Fills `name` and `raw` for one key part: `"b c"` gives the name b c and a raw text that still
// has its quotes. The spaces around it are left to key().
bool Parser::simple_key(KeySeg& seg) {
    std::size_t b = p_;
    if (peek() == '"') {
        // Without this test, the first two quotes of `"""` would pass as an empty key.
        if (starts("\"\"\"")) return fail("a key cannot be a multi-line string");
        if (!basic_string(seg.name, false)) return false;
    } else if (peek() == '\'') {
        if (starts("'''")) return fail("a key cannot be a multi-line string");
        if (!literal_string(seg.name, false)) return false;
    } else {
        while (!eof()) {
            char c = peek();
            if (toml::is_bare_key_char(c))
                ++p_;
            else
                break;
        }
        // No bare key character was consumed, as with `= 1` or the second part of `a. = 1`.
        if (p_ == b) return fail("expected a key");
        seg.name = std::string(s_.substr(b, p_ - b));
    }
    seg.raw = std::string(s_.substr(b, p_ - b));
    return true;
}

// Reads the parts of a dotted key. For `a . b = 1` it stores a with one space after it, then b
// with one space on either side. It stops at the first character after the key that is not a dot;
// the caller checks that this is the `=` or `]` it needs.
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
    // The caller has already seen the first quote, so counting starts at one. In a one-line string
    // the count stays there and any further quote is left for whoever reads next.
    std::size_t q = 1;
    if (multiline)
        while (peek(q) == quote) ++q;
    ended = !multiline || q >= 3;
    if (multiline && q > 5) return fail(too_many);
    // The three closing quotes are not part of the value: a run of five adds two quotes and ends
    // the string, while a run of two adds both and goes on.
    if (multiline) value.append(ended ? q - 3 : q, quote);
    p_ += q;
    return true;
}

// Decodes a string with escapes, starting at its opening quotes and leaving the cursor after the
// closing ones. `value` gets the decoded text; the caller cuts the raw text from the same range.
bool Parser::basic_string(std::string& value, bool multiline) {
    p_ += multiline ? 3 : 1;
    if (multiline) {
        std::string nl;
        // A line ending directly after the opening quotes is not part of the value. The result is
        // ignored because having none is fine.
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
            // If the backslash is the last character, this is '\0' and falls to the default case,
            // which fails.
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
                    // The digits are read directly from s_ below, so their full length must be
                    // present first.
                    if (p_ + n > s_.size()) return fail("short unicode escape");
                    std::uint32_t cp = 0;
                    for (std::size_t k = 0; k < n; ++k) {
                        char h = s_[p_ + k];
                        int v = ascii::hex_value(h);
                        if (v < 0) return fail("bad unicode escape");
                        cp = cp * 16 + static_cast<std::uint32_t>(v);
                    }
                    // Surrogates and numbers above 0x10FFFF are not valid code points and have no
                    // UTF-8 form.
                    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("unicode escape out of range");
                    p_ += n;
                    utf8::append(value, cp);
                    break;
                }
                default: {
                    if (!multiline) return fail("unknown escape");
                    // A line-ending backslash: skips whitespace and line endings.
                    p_ -= 1;
                    // The cursor is now just after the backslash, so spaces between it and the
                    // line ending are allowed. Any other character there is an unknown escape.
                    spaces();
                    std::string nl;
                    if (!newline(nl)) return fail("unknown escape");
                    // Skips blank lines and the indentation of the next text: `one \`, a line
                    // ending and then `  two` give "one two".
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
            // The value gets "\n" even where the text has "\r\n"; the raw text keeps the ending as
            // written.
            value += '\n';
            continue;
        }
        value += c;
        ++p_;
    }
}

// Works like basic_string() but without escapes: a backslash is copied as it stands, so only a
// quote can end the string.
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

// Takes the longest run of characters that an unquoted value can contain, then decides its type by
// shape: boolean, date or time, inf or nan, float, and integer last. The order matters, since a
// later test would fail on the earlier forms. Every kind keeps its token in `raw`.
std::unique_ptr<Item> Parser::scalar() {
    std::size_t b = p_;
    auto token_char = [](char c) {
        return ascii::is_alnum(c) || c == '_' || c == '+' || c == '-' || c == '.' || c == ':';
    };
    while (!eof() && token_char(peek())) ++p_;
    // A date and a time may be separated by one space.
    std::string_view head = s_.substr(b, p_ - b);
    // Joins 1979-05-27 07:32:00 into one token. The space is taken only when two digits and a
    // colon follow, so a space before a comment stays in the line's trail.
    if (head.size() == 10 && head[4] == '-' && head[7] == '-' && peek() == ' ' && ascii::is_digit(peek(1)) &&
        ascii::is_digit(peek(2)) && peek(3) == ':') {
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
    // Tested before numbers, because dates and times also start with digits: 1979-05-27 has `-` at
    // index 4 and 07:32:00 has `:` at index 2. Only the raw text is stored for them.
    bool date = tok.size() >= 10 && ascii::is_digit(tok[0]) && tok[4] == '-';
    bool time = tok.size() >= 8 && ascii::is_digit(tok[0]) && tok[2] == ':';
    if (date || time) {
        auto item = Access::make(ItemKind::datetime);
        D(item.get()).raw = std::string(tok);
        return item;
    }
    // Underscores are dropped for the conversion alone: 1_000 is read as 1000 while `raw` keeps
    // 1_000. `body` is a view into this string, so it must stay alive and unchanged.
    std::string clean;
    for (char c : tok)
        if (c != '_') clean += c;
    std::string_view body = clean;
    bool negative = false;
    // std::from_chars does not accept a leading `+`, so the sign is taken off here and applied
    // again later.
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
    // The base matters because `e` is also a hexadecimal digit: 0xE5 is the integer 229, not a
    // float.
    bool is_float = base == 10 && body.find_first_of(".eE") != std::string_view::npos;
    if (is_float) {
        double v = 0;
        auto res = std::from_chars(body.data(), body.data() + body.size(), v);
        // The number must use up the whole token; 1.5.2 stops at the second dot and is refused.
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
    // Refuses numbers outside 64 bits as well as leftovers: 12ab stops at `a`, before the end of
    // the digits.
    if (res.ec != std::errc{} || res.ptr != digits.data() + digits.size()) {
        fail("bad integer");
        return nullptr;
    }
    auto item = Access::make(ItemKind::integer);
    D(item.get()).integer = v;
    D(item.get()).raw = std::string(tok);
    return item;
}

// Reads one value of any kind at the cursor, which must already be past any leading space. Strings
// are told apart by their first quote, arrays and inline tables by their bracket, and everything
// else goes to scalar().
std::unique_ptr<Item> Parser::value(int depth) {
    // Each array or inline table adds one to the depth, so this bounds the recursion and with it
    // the use of the call stack.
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
        // The raw text includes the quotes, unlike the decoded `str`.
        D(item.get()).raw = std::string(s_.substr(b, p_ - b));
        return item;
    }
    if (c == '[') return array(depth + 1);
    if (c == '{') return inline_table(depth + 1);
    return scalar();
}

// Reads from `[` to its `]`, giving every stretch of spaces, comments and line endings to an
// element or to the array's tail, so that the text can be put together again.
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
            // Reached for `[]` and after a trailing comma. In `[1, 2, ]` the last space becomes
            // the tail and the flag is true; in `[ ]` the space is also the tail, but the flag is
            // false.
            d.trailing_comma = after_comma;
            d.tail = std::move(ws);
            return item;
        }
        Elem elem;
        elem.before = std::move(ws);
        elem.value = value(depth);
        if (!elem.value) return nullptr;
        // The item lives on the heap, so this pointer stays right when the unique_ptr that owns
        // the array is moved.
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

// Uses spaces() rather than gap(), so a line ending or comment between entries is refused. After a
// comma a key must follow: `{a = 1,}` fails with "expected a key".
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
        // Taken before the move: attach() gives the pair to its value, but its address does not
        // change. `lines` lists pairs without owning them.
        KeyVal* raw = kv.get();
        if (!attach(item.get(), std::move(kv), std::move(val))) return nullptr;
        D(item.get()).lines.push_back(raw);
        if (peek() == ',') {
            ++p_;
            // Refills `ws`, which was moved into the previous entry, with the spaces that lead the
            // next one.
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
    // For `a.b.c = 1` this finds or creates a and b, and c is then added to b. Existing dotted or
    // implicit tables may be extended; a scalar, an array, an inline table or a table with its own
    // header may not.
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
    // Value and pair refer to each other: the pair points to the value, and the value owns the
    // pair. `last` lives inside the pair and stays valid, since only the owning pointer moves.
    kv->value = val.get();
    vd.kv = std::move(kv);
    D(t).children.emplace_back(last, std::move(val));
    return true;
}

// Finds or creates the table that a header opens and returns it, or null after fail(). For
// `[a.b.c]`, missing a and b become implicit tables and c a standard one.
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
            // A path through an array of tables means its newest element: after two `[[a]]`
            // headers, `[a.b]` belongs to the second. There is a last element, because the array
            // is created below together with its first one.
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
        // Each `[[a]]` adds a new element, so repeating the header is not a duplicate. Elements
        // have an empty name and the array as their parent.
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
    // An implicit table may get its header later, as when `[a]` follows `[a.b]`. A second `[a]`
    // finds a standard table and is refused, and so is a table made by dotted keys.
    if (D(child).kind != ItemKind::table || D(child).table_kind != TableKind::implicit) {
        fail(fmt::format("table `{}` is already defined", name));
        return nullptr;
    }
    // The table is changed in place, so the children it already has stay in it.
    D(child).table_kind = TableKind::standard;
    return child;
}

// Splits the whole lines above a header into the part the section before
// keeps and the part the header owns: the comment lines touching it and the
// blank lines directly above those.
std::pair<std::string, std::string> split_header_lead(std::string_view text) {
    // Walks up from the header, first over comment lines and then over blank ones. With "# one", a
    // blank line and "# two" above, the section before keeps "# one" and the header gets the blank
    // line and "# two".
    auto lines = split_lines(text);
    std::size_t i = lines.size();
    while (i > 0 && !is_blank_line(lines[i - 1])) --i;
    while (i > 0 && is_blank_line(lines[i - 1])) --i;
    std::size_t cut = 0;
    for (std::size_t k = 0; k < i; ++k) cut += lines[k].size();
    return {std::string(text.substr(0, cut)), std::string(text.substr(cut))};
}

// Reads the document line by line until the end or the first failure. `section` is the table whose
// lines are being read; it starts as the root and changes at each header.
std::optional<ParseError> Parser::run() {
    if (starts("\xEF\xBB\xBF")) {
        doc_.bom = "\xEF\xBB\xBF";
        p_ = 3;
    }
    // The first line ending in the text sets the style for the document; without one, the default
    // stays. Each line still keeps its own ending.
    std::size_t nl_at = s_.find('\n');
    if (nl_at != std::string_view::npos && nl_at > 0 && s_[nl_at - 1] == '\r') doc_.newline = "\r\n";

    Item* section = root_;
    Item* table = root_;
    // Blank and comment lines whose owner is not known yet. They go to the next pair, are split at
    // the next header, or end up in the last section's tail.
    std::string pending;
    while (!eof()) {
        std::string indent = spaces();
        // Spaces on a last line without an ending are kept as well, so no text is lost.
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
            // `section` is still the one before this header, so its tail must be set before
            // `section` changes below.
            D(section).tail = std::move(above);
            header->lead = std::move(own);
            header->indent = std::move(indent);
            // Tells `[[a]]` from `[a]`; the same flag then sets how many brackets are skipped and
            // which closing form is required.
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
            // The header moves into its table only now, because open_header() still needed its
            // key. Sections are appended in document order, which can differ from their order in
            // the tree.
            D(t).header = std::move(header);
            doc_.sections.push_back(t);
            section = table = t;
            continue;
        }
        auto kv = std::make_unique<KeyVal>();
        kv->lead = std::move(pending);
        kv->lead += indent;
        // The string was moved from, so its content is unspecified until it is cleared.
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
        // The pair is listed under the section it was written in, even when a dotted key puts its
        // value into a deeper table.
        D(section).lines.push_back(raw);
    }
    // What follows the last pair belongs to the last section, or to the root when there is no
    // header.
    D(section).tail = std::move(pending);
    return std::nullopt;
}

}  // namespace

// On failure `doc` and `root` may already be partly filled. Only header tables are added to the
// sections here, not the root itself.
std::optional<std::string> parse_into(std::string_view text, DocState& doc, Item* root) {
    Parser parser(text, doc, root);
    if (auto err = parser.run()) return std::move(err->message);
    return std::nullopt;
}

}  // namespace vorn::toml_edit::detail
