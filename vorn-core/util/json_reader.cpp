/*
 * Turns JSON text into either a complete tree of nodes or a stream of tokens, within limits on
 * input size and nesting depth. Both readers inherit one cursor over the text, which reads
 * strings, numbers and literals and keeps the line count needed for error positions. A parsing
 * step that fails stores the error and returns false or an empty optional, and the callers pass
 * that up until run() or next() turns it into a failed Result. The tree reader recurses into
 * containers and is used for one run, while the pull reader keeps the open containers on its own
 * stack and a state that says what may come next. Neither copies the input, so the text must
 * outlive the reader.
 */
#include "vorn-core/util/json_reader.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "vorn-core/util/ascii.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/utf8.h"

namespace vorn::json {

namespace {

// The bytes that a string run passes over at once: ASCII other than the
// quote, the backslash and control characters.
constexpr auto kPlainInString = [] {
    std::array<bool, 256> plain{};
    // Bytes from 0x80 up stay false, so string() stops on them and notes that the run needs a
    // UTF-8 check. 0x7F counts as plain, since JSON only bars control characters below 0x20.
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

// The characters of JSON text, the positions and the error messages, shared
// by the tree reader and the pull reader.
class Lexer {
public:
    Lexer(std::string_view text, const ReadLimits& limits) : s_(text), limits_(limits) {}

protected:
    std::string_view s_;
    ReadLimits limits_;
    // Offset of the next byte to read.
    std::size_t i_ = 0;
    std::uint32_t line_ = 1;
    // Offset of the first byte of the current line. It must change together with line_, because
    // columns are computed from it.
    std::size_t line_start_ = 0;
    // Set by the step that fails. The bool results only say that it is there, so a step must not
    // return false without setting it.
    std::optional<VornError> error_;

    // False, with the error set, when the input is over the size limit.
    bool within_size_limit() {
        if (s_.size() <= limits_.max_bytes) return true;
        error_ = VornError::from_json(
            fmt::format("input of {} bytes exceeds the limit of {} bytes", s_.size(), limits_.max_bytes));
        return false;
    }

    // Gives a 1-based column counted in bytes, not characters. The offset must lie on the current
    // line: with line_start_ at 10, offset 12 is column 3, while an offset before 10 would wrap
    // around.
    doc::Pos pos_of(std::size_t offset) const { return {line_, static_cast<std::uint32_t>(offset - line_start_ + 1)}; }

    bool fail_with(std::string msg, doc::Pos p) {
        error_ = VornError::from_json(fmt::format("{} at line {} column {}", msg, p.line, p.column));
        return false;
    }
    // An error at the character at i_ (or at the end of input).
    bool error_at_char(std::string msg) {
        if (i_ >= s_.size()) return error_eof(std::move(msg));
        return fail_with(std::move(msg), pos_of(i_));
    }
    // Reports the column of the last byte rather than one past it: the input "[1," ends at column
    // 3. The column is 0 when the input is empty or ends in a newline.
    bool error_eof(std::string msg) {
        return fail_with(std::move(msg), {line_, static_cast<std::uint32_t>(s_.size() - line_start_)});
    }

    // The only place where line_ advances. That is enough because string() rejects raw newlines,
    // so no token spans two lines. A "\r\n" pair counts once, through its '\n', and a lone '\r'
    // does not start a line.
    void skip_ws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '\n') {
                ++line_;
                line_start_ = ++i_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else {
                break;
            }
        }
    }

    // Reads the scalar that begins at i_ (white space skipped, not at the
    // end of input), which is not '{' or '['.
    bool scalar(doc::Node& out) {
        out.begin = pos_of(i_);
        char c = s_[i_];
        switch (c) {
            case '"':
                out.kind = doc::Kind::string;
                if (!string(out.text)) return false;
                // Ends are inclusive: i_ is already past the closing quote, so the last character
                // of the token is at i_ - 1. The other scalars follow the same rule.
                out.end = pos_of(i_ - 1);
                return true;
            case 't':
                return ident("true", out, doc::Kind::boolean, true);
            case 'f':
                return ident("false", out, doc::Kind::boolean, false);
            case 'n':
                return ident("null", out, doc::Kind::null, false);
            default:
                if (c == '-' || ascii::is_digit(c)) return number(out);
                ++i_;
                return fail_with("expected value", pos_of(i_ - 1));
        }
    }

    // Matches byte by byte so that the error falls on the first wrong character, and "nul" at the
    // end of input gives the EOF message instead. What follows the word is not checked here: in
    // "truex" the 'x' is left for the caller, which rejects it as neither a separator nor the end.
    bool ident(std::string_view word, doc::Node& out, doc::Kind kind, bool b) {
        for (char w : word) {
            if (i_ >= s_.size()) return error_eof("EOF while parsing a value");
            if (s_[i_] != w) return error_at_char("expected ident");
            ++i_;
        }
        out.kind = kind;
        out.boolean = b;
        out.end = pos_of(i_ - 1);
        return true;
    }

    // First walks the JSON number grammar to find the extent of the literal, then converts it. The
    // grammar has to be checked by hand because strtod accepts forms that JSON forbids, such as
    // "1." or hexadecimal.
    bool number(doc::Node& out) {
        std::size_t start = i_;
        bool neg = false;
        if (s_[i_] == '-') {
            neg = true;
            ++i_;
        }
        auto digit = [&] { return i_ < s_.size() && ascii::is_digit(s_[i_]); };
        if (!digit()) return i_ >= s_.size() ? error_eof("EOF while parsing a value") : error_at_char("invalid number");
        if (s_[i_] == '0') {
            ++i_;
            // A leading zero must stand alone, so "01" fails at the '1', while "0", "0.5" and
            // "0e1" go on.
            if (digit()) return error_at_char("invalid number");
        } else {
            while (digit()) ++i_;
        }
        bool is_float = false;
        if (i_ < s_.size() && s_[i_] == '.') {
            is_float = true;
            ++i_;
            if (!digit())
                return i_ >= s_.size() ? error_eof("EOF while parsing a value") : error_at_char("invalid number");
            while (digit()) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            is_float = true;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digit())
                return i_ >= s_.size() ? error_eof("EOF while parsing a value") : error_at_char("invalid number");
            while (digit()) ++i_;
        }
        std::string_view lit = s_.substr(start, i_ - start);
        out.end = pos_of(i_ - 1);
        // Integers without a sign become unsigned_integer and those with a minus become integer.
        // One that does not fit in 64 bits falls through to the double below: 18446744073709551615
        // stays exact, 18446744073709551616 becomes floating. Only r.ec needs checking, since the
        // scan above has left nothing but digits after the optional minus.
        if (!is_float) {
            if (neg) {
                std::int64_t v;
                auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
                if (r.ec == std::errc()) {
                    out.kind = doc::Kind::integer;
                    out.integer = v;
                    return true;
                }
            } else {
                std::uint64_t v;
                auto r = std::from_chars(lit.data(), lit.data() + lit.size(), v);
                if (r.ec == std::errc()) {
                    out.kind = doc::Kind::unsigned_integer;
                    out.unsigned_integer = v;
                    return true;
                }
            }
        }
        // strtod tells overflow (HUGE_VAL) from underflow (a tiny or zero value).
        std::string copy(lit);
        // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE
        // has to be removed first.
        errno = 0;
        double d = std::strtod(copy.c_str(), nullptr);
        // Both conditions are needed, as ERANGE may also report underflow: "1e400" is refused,
        // while "1e-400" is kept as the tiny or zero value that strtod returns.
        if (errno == ERANGE && std::isinf(d)) return fail_with("number out of range", out.end);
        out.kind = doc::Kind::floating;
        out.floating = d;
        json::remember_number_text(d, lit);
        return true;
    }

    // Reads exactly four hex digits and leaves i_ after them. For "00e9" v goes 0, 0, 14, then 14
    // * 16 + 9 = 233, which is U+00E9.
    bool hex4(std::uint32_t& v) {
        v = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= s_.size()) return error_eof("EOF while parsing a string");
            const int d = ascii::hex_value(s_[i_]);
            if (d < 0) return error_at_char("invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(d);
            ++i_;
        }
        return true;
    }

    // Reads a string starting at the opening quote; i_ ends after the closing quote.
    bool string(std::string& out) {
        ++i_;
        std::size_t run = i_;
        // Whether the run holds ASCII only, and so is valid UTF-8 as it is.
        bool ascii = true;
        while (true) {
            // Eight bytes at a time while none of them is a quote, a
            // backslash, a control character or past ASCII.
            while (i_ + 8 <= s_.size()) {
                std::uint64_t block;
                // memcpy allows a load from any alignment. Byte order does not matter, since the
                // test below only asks whether some byte in the block is special, not which one.
                std::memcpy(&block, s_.data() + i_, sizeof block);
                constexpr std::uint64_t kOnes = 0x0101010101010101u;
                constexpr std::uint64_t kHighs = 0x8080808080808080u;
                // Non-zero exactly when v has a zero byte: 0x00 - 0x01 gives 0xFF, whose high bit
                // survives the mask. A borrow can also mark the byte above a zero one, which is
                // harmless because the result is only compared with zero.
                auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
                // XOR turns the bytes equal to the quote into zero, which has_zero then finds. The
                // backslash is handled in the same way.
                const std::uint64_t quote = block ^ (kOnes * '"');
                const std::uint64_t backslash = block ^ (kOnes * '\\');
                const std::uint64_t odd = (block & kHighs) | ((block - kOnes * 0x20) & ~block & kHighs) |
                                          has_zero(quote) | has_zero(backslash);
                // The special byte is somewhere in these eight, so i_ stays put and the table loop
                // below walks up to it. That loop also covers the last bytes of the input, where a
                // full block would read past the end.
                if (odd != 0) break;
                i_ += 8;
            }
            while (i_ < s_.size() && kPlainInString[static_cast<unsigned char>(s_[i_])]) ++i_;
            if (i_ >= s_.size()) return error_eof("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                if (!flush(out, run, ascii)) return false;
                ++i_;
                return true;
            }
            if (c < 0x20) {
                return error_at_char("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c != '\\') {
                // The byte stays in the run and is checked later, because a UTF-8 sequence can
                // only be judged with all its bytes together.
                ascii = false;  // a byte outside ASCII
                ++i_;
                continue;
            }
            // Copies what came before the backslash, so that the decoded character lands after it
            // in out. The flag then starts afresh, as each run is validated on its own.
            if (!flush(out, run, ascii)) return false;
            ascii = true;
            ++i_;
            if (i_ >= s_.size()) return error_eof("EOF while parsing a string");
            char e = s_[i_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t cp;
                    if (!hex4(cp)) return false;
                    // A low surrogate is only valid as the second half of a pair, which is read
                    // further down, so one found here is an error.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return fail_with("lone leading surrogate in hex escape", pos_of(i_ - 1));
                    }
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                            if (i_ >= s_.size()) return error_eof("EOF while parsing a string");
                            return error_at_char("unexpected end of hex escape");
                        }
                        i_ += 2;
                        std::uint32_t lo;
                        if (!hex4(lo)) return false;
                        if (lo < 0xDC00 || lo > 0xDFFF) {
                            return fail_with("lone leading surrogate in hex escape", pos_of(i_ - 1));
                        }
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    utf8::append(out, cp);
                    break;
                }
                default:
                    return fail_with("invalid escape", pos_of(i_ - 1));
            }
            // The next run begins after the escape. Without this the run would still start at the
            // backslash, and the raw escape text would be copied as well.
            run = i_;
        }
    }

    // Validates and copies the bytes from run up to i_, then starts an empty run at i_. An invalid
    // sequence is reported at the character that ended the run, not at the bad byte itself.
    bool flush(std::string& out, std::size_t& run, bool ascii) {
        std::string_view raw = s_.substr(run, i_ - run);
        if (!ascii && !utf8::is_valid(raw)) return fail_with("invalid unicode code point", pos_of(i_));
        out.append(raw);
        run = i_;
        return true;
    }
};

// The reader that builds the whole tree.
class Parser : Lexer {
public:
    using Lexer::Lexer;

    // Good for one call only: the cursor is not rewound, and a failure moves the stored error out.
    Result<doc::Node> run() {
        if (!within_size_limit()) return fail(std::move(*error_));
        doc::Node root;
        if (!value(root, 0)) return fail(std::move(*error_));
        skip_ws();
        // Only white space may follow the root value, so "1 2" fails at the '2'.
        if (i_ < s_.size()) {
            error_at_char("trailing characters");
            return fail(std::move(*error_));
        }
        return root;
    }

private:
    // Members and items of the objects and arrays being read, one list per
    // depth: each container is moved out in one piece when it closes, so its
    // final storage is allocated once, at its final size.
    std::vector<std::vector<doc::Member>> members_;
    std::vector<std::vector<doc::Node>> items_;

    template <class T>
    static void open_level(std::vector<std::vector<T>>& levels, std::size_t depth) {
        // Growing the outer vector moves the inner ones but keeps their heap buffers, so the
        // element that a caller is filling stays in place. A reference to an inner vector itself
        // would dangle, which is why array() and object() index by depth again after each nested
        // value.
        if (levels.size() <= depth) levels.resize(depth + 1);
        // Siblings share a slot: in [[1],[2]] both inner arrays use items_[1], so whatever the
        // first one left there must go.
        levels[depth].clear();
    }

    // depth is the number of containers around this value, 0 for the root. It picks the list in
    // members_ or items_ and is what the nesting limit is checked against.
    bool value(doc::Node& out, std::size_t depth) {
        skip_ws();
        if (i_ >= s_.size()) return error_eof("EOF while parsing a value");
        if (s_[i_] == '{') {
            out.begin = pos_of(i_);
            return object(out, depth);
        }
        if (s_[i_] == '[') {
            out.begin = pos_of(i_);
            return array(out, depth);
        }
        return scalar(out);
    }

    bool array(doc::Node& out, std::size_t depth) {
        // Bounds the recursion between value(), array() and object(). With max_depth 2, "[[" is
        // accepted and a third '[' fails, reported at that bracket because i_ has not moved yet.
        if (depth + 1 > limits_.max_depth) return error_at_char("recursion limit exceeded");
        out.kind = doc::Kind::array;
        ++i_;
        skip_ws();
        // An empty array is settled before the loop, since the loop expects a value first. Input
        // that ends right after '[' goes on to value(), which reports the EOF.
        if (i_ < s_.size() && s_[i_] == ']') {
            out.end = pos_of(i_++);
            return true;
        }
        open_level(items_, depth);
        while (true) {
            // The list of this depth only grows here; deeper values use their own.
            items_[depth].emplace_back();
            if (!value(items_[depth].back(), depth + 1)) return false;
            skip_ws();
            if (i_ >= s_.size()) return error_eof("EOF while parsing a list");
            if (s_[i_] == ',') {
                ++i_;
                skip_ws();
                // Checked here to give a precise message; value() would otherwise meet the ']' and
                // say "expected value".
                if (i_ < s_.size() && s_[i_] == ']') return error_at_char("trailing comma");
                continue;
            }
            if (s_[i_] == ']') {
                out.end = pos_of(i_++);
                out.set_items(items_[depth]);
                return true;
            }
            return error_at_char("expected `,` or `]`");
        }
    }

    // Follows the same pattern as array(), with a key and a colon before each value. Repeated keys
    // are not looked for here: both members are appended and handed to set_members in text order.
    bool object(doc::Node& out, std::size_t depth) {
        if (depth + 1 > limits_.max_depth) return error_at_char("recursion limit exceeded");
        out.kind = doc::Kind::table;
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == '}') {
            out.end = pos_of(i_++);
            return true;
        }
        open_level(members_, depth);
        while (true) {
            skip_ws();
            if (i_ >= s_.size()) return error_eof("EOF while parsing an object");
            if (s_[i_] != '"') return error_at_char("key must be a string");
            // The list of this depth only grows here; deeper values use their own.
            doc::Member& m = members_[depth].emplace_back();
            if (!string(m.key)) return false;
            m.key_end = pos_of(i_ - 1);
            skip_ws();
            if (i_ >= s_.size()) return error_eof("EOF while parsing an object");
            if (s_[i_] != ':') return error_at_char("expected `:`");
            ++i_;
            if (!value(members_[depth].back().value, depth + 1)) return false;
            skip_ws();
            if (i_ >= s_.size()) return error_eof("EOF while parsing an object");
            if (s_[i_] == ',') {
                ++i_;
                skip_ws();
                if (i_ < s_.size() && s_[i_] == '}') return error_at_char("trailing comma");
                continue;
            }
            if (s_[i_] == '}') {
                out.end = pos_of(i_++);
                out.set_members(members_[depth]);
                return true;
            }
            return error_at_char("expected `,` or `}`");
        }
    }
};

}  // namespace

// The reader one token at a time: what the tree reader's value, array and
// object steps do, turned into states.
class PullReader::Impl : Lexer {
public:
    using Lexer::Lexer;

    // An error is final: it is copied rather than moved out, so later calls return it again. The
    // size check waits for the first call because a constructor has no Result to return it in.
    // Once Token::end is reached, further calls repeat it.
    Result<Token> next() {
        if (error_) return fail(*error_);
        if (!started_) {
            started_ = true;
            if (!within_size_limit()) return fail(*error_);
        }
        auto token = step();
        if (!token) return fail(*error_);
        return *token;
    }

    // Holds the latest key read, so keys inside a nested container replace the outer one. A caller
    // that needs it beyond the next key must copy it.
    const std::string& key() const { return key_; }
    const doc::Node& scalar_value() const { return scalar_; }
    // Offset just past the last token. After a key this is past its colon as well, because
    // member_key() consumes both.
    std::size_t offset() const { return i_; }
    // Counts a container from its begin token on and no longer counts it once its end token is
    // returned. PullReader::skip() relies on this.
    std::size_t depth() const { return open_.size(); }

private:
    // What the next step may find. The first_ states allow the closing bracket at once, the next_
    // states demand a separator or the bracket, so "[]" passes and "[1,]" does not. done still has
    // to check for trailing characters; finished has nothing left to read.
    enum class Expect : std::uint8_t { value, first_item, next_item, first_member, next_member, done, finished };
    Expect expect_ = Expect::value;
    bool started_ = false;
    std::vector<char> open_;  // '[' or '{' for each container being read
    std::string key_;
    doc::Node scalar_;

    // Takes the false of an error function, so that setting the error and returning the empty
    // token fit in one expression.
    std::optional<Token> failed(bool) { return std::nullopt; }

    // Yields one token per call and leaves expect_ ready for the next. The text {"a":[1]} gives
    // begin_object, key, begin_array, scalar, end_array, end_object and end.
    std::optional<Token> step() {
        switch (expect_) {
            case Expect::value:
                return value();
            case Expect::first_item:
                skip_ws();
                if (i_ < s_.size() && s_[i_] == ']') return close(Token::end_array);
                return value();
            case Expect::next_item:
                skip_ws();
                if (i_ >= s_.size()) return failed(error_eof("EOF while parsing a list"));
                if (s_[i_] == ',') {
                    ++i_;
                    skip_ws();
                    if (i_ < s_.size() && s_[i_] == ']') return failed(error_at_char("trailing comma"));
                    return value();
                }
                if (s_[i_] == ']') return close(Token::end_array);
                return failed(error_at_char("expected `,` or `]`"));
            case Expect::first_member:
                skip_ws();
                if (i_ < s_.size() && s_[i_] == '}') return close(Token::end_object);
                return member_key();
            case Expect::next_member:
                skip_ws();
                if (i_ >= s_.size()) return failed(error_eof("EOF while parsing an object"));
                if (s_[i_] == ',') {
                    ++i_;
                    skip_ws();
                    if (i_ < s_.size() && s_[i_] == '}') return failed(error_at_char("trailing comma"));
                    return member_key();
                }
                if (s_[i_] == '}') return close(Token::end_object);
                return failed(error_at_char("expected `,` or `}`"));
            case Expect::done:
                skip_ws();
                if (i_ < s_.size()) return failed(error_at_char("trailing characters"));
                expect_ = Expect::finished;
                return Token::end;
            case Expect::finished:
                return Token::end;
        }
        return Token::end;
    }

    std::optional<Token> value() {
        skip_ws();
        if (i_ >= s_.size()) return failed(error_eof("EOF while parsing a value"));
        const char c = s_[i_];
        if (c == '{' || c == '[') {
            // The same limit as in the tree reader: open_.size() plays the part of its depth
            // argument.
            if (open_.size() + 1 > limits_.max_depth) return failed(error_at_char("recursion limit exceeded"));
            open_.push_back(c);
            ++i_;
            expect_ = c == '[' ? Expect::first_item : Expect::first_member;
            return c == '[' ? Token::begin_array : Token::begin_object;
        }
        // A fresh node is needed because string() appends, and the text of the previous scalar
        // would otherwise remain in front.
        scalar_ = doc::Node();
        if (!scalar(scalar_)) return std::nullopt;
        after_value();
        return Token::scalar;
    }

    std::optional<Token> member_key() {
        skip_ws();
        if (i_ >= s_.size()) return failed(error_eof("EOF while parsing an object"));
        if (s_[i_] != '"') return failed(error_at_char("key must be a string"));
        key_.clear();
        if (!string(key_)) return std::nullopt;
        skip_ws();
        if (i_ >= s_.size()) return failed(error_eof("EOF while parsing an object"));
        if (s_[i_] != ':') return failed(error_at_char("expected `:`"));
        ++i_;
        // With the colon consumed, a value is now required, so {"a":} fails on the '}' in
        // scalar().
        expect_ = Expect::value;
        return Token::key;
    }

    // Expects i_ on the closing bracket. The container must be popped before after_value(), which
    // looks at the enclosing one: in [[1],2] the inner ']' leaves one '[' on the stack, so
    // next_item follows.
    std::optional<Token> close(Token token) {
        ++i_;
        open_.pop_back();
        after_value();
        return token;
    }

    void after_value() {
        if (open_.empty()) {
            expect_ = Expect::done;
        } else {
            expect_ = open_.back() == '[' ? Expect::next_item : Expect::next_member;
        }
    }
};

// Keeps only a view of the text, which the caller must hold in memory for as long as tokens are
// read.
PullReader::PullReader(std::string_view text, const ReadLimits& limits) : impl_(std::make_unique<Impl>(text, limits)) {}
// Defaulted here rather than where Impl is incomplete, since destroying or replacing impl_ needs
// the full type. A moved-from reader has no Impl and must be assigned again before its methods are
// called.
PullReader::~PullReader() = default;
PullReader::PullReader(PullReader&&) noexcept = default;
PullReader& PullReader::operator=(PullReader&&) noexcept = default;

Result<PullReader::Token> PullReader::next() { return impl_->next(); }
const std::string& PullReader::key() const { return impl_->key(); }
const doc::Node& PullReader::scalar() const { return impl_->scalar_value(); }
std::size_t PullReader::offset() const { return impl_->offset(); }
std::size_t PullReader::depth() const { return impl_->depth(); }

// first must be the token that next() has just returned. For a scalar there is nothing left to
// skip, and after a key the value is still unread.
Status PullReader::skip(Token first) {
    if (first != Token::begin_array && first != Token::begin_object) return {};
    // depth() already counts the container just opened, so one less is the depth once it closes.
    // For [[1],2], skipping from the first token starts at depth 1 and reads until 0. Skipped
    // content is still checked in full, and it replaces key() and scalar(). An error must leave
    // the loop, since the depth would never fall after it.
    const std::size_t outer = depth() - 1;
    while (depth() > outer) VORN_TRY(next());
    return {};
}

// Uses a new Parser for each call, so no cursor or error carries over. The root may be any JSON
// value, not just an object or array.
Result<doc::Node> parse(std::string_view text, const ReadLimits& limits) { return Parser(text, limits).run(); }

}  // namespace vorn::json
