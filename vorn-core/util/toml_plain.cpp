// The plain reader: one pass over a TOML text of the common forms, building
// the document tree as toml++ and the converter would, positions included.
// It takes key/value lines with bare or quoted one-segment keys, strings on
// one line without \u escapes, decimal integers, booleans and arrays of
// these, `[table]` and `[[array]]` headers of dotted keys that define each
// table once, comments and blank lines. Anything else, and every error, is
// left to toml++: the reader then answers nothing, and what the caller gets
// is toml++'s own reading.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/util/ascii.h"
#include "vorn-core/util/toml_reader.h"
#include "vorn-core/util/toml_writer.h"
#include "vorn-core/util/utf8.h"

namespace vorn::toml::detail {

namespace {

constexpr std::size_t kMaxArrayDepth = 16;
// A table of more members, whose keys would each be compared with all the
// others, or a header of more segments, is left to toml++.
constexpr std::size_t kMaxMembers = 512;
constexpr std::size_t kMaxSegments = 64;

// The characters of `text` that begin a code point: its columns.
std::uint32_t code_points(std::string_view text) {
    return static_cast<std::uint32_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// What may follow a scalar: white space, a comma or the end of an array, a
// comment, the end of the line or of the text.
bool ends_scalar(std::string_view s, std::size_t p) {
    return p >= s.size() || s[p] == ' ' || s[p] == '\t' || s[p] == ',' || s[p] == ']' || s[p] == '#' || s[p] == '\n';
}

class PlainReader {
public:
    explicit PlainReader(std::string_view text) : s_(text) { tables_.emplace_back(); }

    std::optional<doc::Node> read() {
        while (true) {
            skip_blanks();
            if (eof()) break;
            const char c = s_[p_];
            if (c == '\n') {
                new_line();
                continue;
            }
            if (c == '#') {
                if (!comment()) return std::nullopt;
                continue;
            }
            if (c == '[') {
                if (!header()) return std::nullopt;
            } else if (!key_value()) {
                return std::nullopt;
            }
            if (!line_end()) return std::nullopt;
        }
        tables_[0].begin = {1, 1};
        tables_[0].end = s_.empty() ? doc::Pos{1, 1} : last_character_end();
        return build(0);
    }

private:
    // A table as the lines fill it: members are added to it, and tables
    // below it, up to the end of the text.
    struct Entry {
        enum class What : std::uint8_t { value, table, tables };
        What what = What::value;
        std::string key;
        doc::Pos key_end;
        doc::Node value;                  // a value's
        std::vector<std::size_t> tables;  // the table's, or the array's element tables
        doc::Pos begin, end;              // an array of tables' place
    };
    struct Table {
        doc::Pos begin, end;
        std::vector<Entry> entries;
    };
    // A key of a header.
    struct Segment {
        std::string name;
        doc::Pos key_end;
    };

    std::string_view s_;
    std::size_t p_ = 0;
    std::uint32_t line_ = 1;
    std::size_t line_start_ = 0;
    // The column last worked out, and where: columns count code points, so
    // they are counted on from there.
    std::size_t column_at_ = 0;
    std::uint32_t column_ = 1;

    std::vector<Table> tables_;  // the root first
    std::size_t current_ = 0;    // the table the last header named

    bool eof() const { return p_ >= s_.size(); }

    void new_line() {
        ++p_;
        ++line_;
        line_start_ = p_;
        column_at_ = p_;
        column_ = 1;
    }

    doc::Pos pos_at(std::size_t at) {
        if (at < column_at_) {
            column_at_ = line_start_;
            column_ = 1;
        }
        column_ += code_points(s_.substr(column_at_, at - column_at_));
        column_at_ = at;
        return {line_, column_};
    }

    // One column past the text's last character, on that character's line
    // (a last line feed too is a character of the line it ends).
    doc::Pos last_character_end() const {
        std::size_t last = s_.size() - 1;
        while (last > 0 && code_points(s_.substr(last, 1)) == 0) --last;
        const std::string_view before = s_.substr(0, last);
        const std::size_t feed = before.rfind('\n');
        const std::size_t start = feed == std::string_view::npos ? 0 : feed + 1;
        const auto feeds = static_cast<std::uint32_t>(std::ranges::count(before, '\n'));
        return {feeds + 1, code_points(before.substr(start)) + 2};
    }

    void skip_blanks() {
        while (!eof() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
    }

    // A character TOML allows in a string or a comment: no control
    // character but the tab, of either range.
    static bool allowed_in_text(std::string_view s, std::size_t at) {
        const auto c = static_cast<unsigned char>(s[at]);
        if (c < 0x20) return c == '\t';
        if (c == 0x7F) return false;
        if (c == 0xC2 && at + 1 < s.size()) {
            const auto next = static_cast<unsigned char>(s[at + 1]);
            return next > 0x9F;
        }
        return true;
    }

    bool comment() {
        for (++p_; !eof() && s_[p_] != '\n'; ++p_) {
            if (!allowed_in_text(s_, p_)) return false;
        }
        return true;
    }

    // After a header or a key/value pair: blanks, a comment, then the end
    // of the line or of the text.
    bool line_end() {
        skip_blanks();
        if (!eof() && s_[p_] == '#' && !comment()) return false;
        if (eof()) return true;
        if (s_[p_] != '\n') return false;
        new_line();
        return true;
    }

    // A one-segment key, bare or quoted without escapes: its text, with
    // where it ends (one past its last character).
    bool key(std::string& out, doc::Pos& end) {
        const std::size_t start = p_;
        if (eof()) return false;
        const char q = s_[p_];
        if (q == '"' || q == '\'') {
            for (++p_; !eof() && s_[p_] != q; ++p_) {
                if (s_[p_] == '\\' || s_[p_] == '\n' || !allowed_in_text(s_, p_)) return false;
            }
            if (eof() || p_ == start + 1) return false;
            out.assign(s_.substr(start + 1, p_ - start - 1));
            ++p_;
        } else {
            while (!eof() && toml::is_bare_key_char(s_[p_])) ++p_;
            if (p_ == start) return false;
            out.assign(s_.substr(start, p_ - start));
        }
        end = pos_at(p_);
        return true;
    }

    Entry* find(std::size_t table, std::string_view key) {
        for (Entry& e : tables_[table].entries) {
            if (e.key == key) return &e;
        }
        return nullptr;
    }

    bool key_value() {
        if (tables_[current_].entries.size() >= kMaxMembers) return false;
        Entry e;
        if (!key(e.key, e.key_end)) return false;
        skip_blanks();
        if (eof() || s_[p_] != '=') return false;
        ++p_;
        skip_blanks();
        if (find(current_, e.key) != nullptr || !value(e.value, 0)) return false;
        tables_[current_].entries.push_back(std::move(e));
        return true;
    }

    bool value(doc::Node& out, std::size_t depth) {
        if (eof()) return false;
        const std::size_t start = p_;
        const char c = s_[p_];
        out.begin = pos_at(start);
        if (c == '"' || c == '\'') {
            if (!string(out.text)) return false;
            out.kind = doc::Kind::string;
        } else if (c == '[') {
            if (!array(out, depth)) return false;
        } else if (c == 't' || c == 'f') {
            const std::string_view word = c == 't' ? "true" : "false";
            if (s_.substr(p_, word.size()) != word || !ends_scalar(s_, p_ + word.size())) return false;
            p_ += word.size();
            out.kind = doc::Kind::boolean;
            out.boolean = c == 't';
        } else if (!integer(out)) {
            return false;
        }
        out.end = pos_at(p_);
        return true;
    }

    // A decimal integer: an optional sign, no leading zero, no underscore.
    bool integer(doc::Node& out) {
        std::size_t at = p_;
        if (s_[at] == '+' || s_[at] == '-') ++at;
        const std::size_t digits = at;
        while (at < s_.size() && ascii::is_digit(s_[at])) ++at;
        if (at == digits || (s_[digits] == '0' && at - digits > 1) || !ends_scalar(s_, at)) return false;
        const std::size_t from = s_[p_] == '+' ? p_ + 1 : p_;
        std::int64_t n = 0;
        const auto [end, ec] = std::from_chars(s_.data() + from, s_.data() + at, n);
        if (ec != std::errc() || end != s_.data() + at) return false;
        out.kind = doc::Kind::integer;
        out.integer = n;
        p_ = at;
        return true;
    }

    // A string on one line: basic with the short escapes, or literal.
    bool string(std::string& out) {
        const char q = s_[p_];
        if (s_.substr(p_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''")) return false;
        std::size_t run = ++p_;
        while (true) {
            if (eof()) return false;
            const char c = s_[p_];
            if (c == q) break;
            if (c == '\\' && q == '"') {
                out.append(s_.substr(run, p_ - run));
                if (p_ + 1 >= s_.size()) return false;
                // The short escapes, each with the character it stands for.
                const std::size_t k = std::string_view("btnfr\"\\").find(s_[p_ + 1]);
                if (k == std::string_view::npos) return false;
                out += std::string_view("\b\t\n\f\r\"\\")[k];
                p_ += 2;
                run = p_;
                continue;
            }
            if (!allowed_in_text(s_, p_)) return false;
            ++p_;
        }
        out.append(s_.substr(run, p_ - run));
        ++p_;
        return ends_scalar(s_, p_);
    }

    // Blanks, line feeds and comments between an array's values.
    bool array_space() {
        while (true) {
            skip_blanks();
            if (eof()) return false;
            if (s_[p_] == '\n') {
                new_line();
            } else if (s_[p_] == '#') {
                if (!comment()) return false;
            } else {
                return true;
            }
        }
    }

    bool array(doc::Node& out, std::size_t depth) {
        if (depth >= kMaxArrayDepth) return false;
        ++p_;
        std::vector<doc::Node> items;
        while (true) {
            if (!array_space()) return false;
            if (s_[p_] == ']') break;
            if (!value(items.emplace_back(), depth + 1) || !array_space()) return false;
            if (s_[p_] == ',') {
                ++p_;
            } else if (s_[p_] != ']') {
                return false;
            }
        }
        ++p_;
        out.kind = doc::Kind::array;
        out.set_items(items);
        return true;
    }

    std::size_t new_table(doc::Pos begin, doc::Pos end) {
        tables_.push_back(Table{begin, end, {}});
        return tables_.size() - 1;
    }

    // A header of dotted segments: the tables before its last segment are
    // found or made (made ones have the header's place), and the last is a
    // new table or one more element of an array of tables. A header that
    // names again what the text already has otherwise is left to toml++.
    bool header() {
        const std::size_t start = p_;
        const bool array = s_.substr(p_, 2) == "[[";
        p_ += array ? 2 : 1;
        std::vector<Segment> path;
        while (true) {
            if (path.size() >= kMaxSegments) return false;
            skip_blanks();
            Segment& segment = path.emplace_back();
            if (!key(segment.name, segment.key_end)) return false;
            skip_blanks();
            if (eof() || s_[p_] != '.') break;
            ++p_;
        }
        if (s_.substr(p_, array ? 2 : 1) != (array ? "]]" : "]")) return false;
        p_ += array ? 2 : 1;
        const doc::Pos begin = pos_at(start), end = pos_at(p_);
        std::size_t table = 0;
        for (std::size_t k = 0; k + 1 < path.size(); ++k) {
            if (Entry* e = find(table, path[k].name)) {
                if (e->what != Entry::What::table) return false;
                table = e->tables.front();
                continue;
            }
            if (!add_entry(table, path[k], Entry::What::table)) return false;
            const std::size_t made = new_table(begin, end);
            tables_[table].entries.back().tables.push_back(made);
            table = made;
        }
        const Segment& last = path.back();
        Entry* e = find(table, last.name);
        if (e != nullptr && (!array || e->what != Entry::What::tables)) return false;
        if (e == nullptr) {
            if (!add_entry(table, last, array ? Entry::What::tables : Entry::What::table)) return false;
            e = &tables_[table].entries.back();
            e->begin = begin;
        }
        e->end = end;
        // `e` points into a table that new_table may move.
        const std::size_t made = new_table(begin, end);
        find(table, last.name)->tables.push_back(made);
        current_ = made;
        return true;
    }

    bool add_entry(std::size_t table, const Segment& segment, Entry::What what) {
        if (tables_[table].entries.size() >= kMaxMembers) return false;
        Entry& e = tables_[table].entries.emplace_back();
        e.what = what;
        e.key = segment.name;
        e.key_end = segment.key_end;
        return true;
    }

    // The tree of a table: members in the order their keys first came,
    // which is the order of the text.
    doc::Node build(std::size_t index) {
        Table& table = tables_[index];
        doc::Node out;
        out.kind = doc::Kind::table;
        out.begin = table.begin;
        out.end = table.end;
        std::vector<doc::Member> members;
        members.reserve(table.entries.size());
        for (Entry& e : table.entries) {
            doc::Member& m = members.emplace_back();
            m.key = std::move(e.key);
            m.key_end = e.key_end;
            if (e.what == Entry::What::value) {
                m.value = std::move(e.value);
            } else if (e.what == Entry::What::table) {
                m.value = build(e.tables.front());
            } else {
                m.value.kind = doc::Kind::array;
                m.value.begin = e.begin;
                m.value.end = e.end;
                std::vector<doc::Node> items;
                items.reserve(e.tables.size());
                for (const std::size_t t : e.tables) items.push_back(build(t));
                m.value.set_items(items);
            }
        }
        out.set_members(members);
        return out;
    }
};

}  // namespace

std::optional<doc::Node> parse_plain(std::string_view text) {
    if (!utf8::is_valid(text)) return std::nullopt;
    return PlainReader(text).read();
}

}  // namespace vorn::toml::detail
