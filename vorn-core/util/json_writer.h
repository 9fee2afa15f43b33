// JSON writers: the pretty form (two spaces per level, one member or element
// per line, ": " after keys, [] and {} when empty) and the compact form.
// Strings escape only the quote, the backslash and characters below U+0020
// (\b \t \n \f \r, else \u00xx in lower case); everything else is written as
// UTF-8 (invalid bytes become U+FFFD).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorn::json {

// How numbers that are not integers are written.
//  shortest:  the shortest round-trip digits, decimal below 1e21 ("1.0", "1e21", "1e-7").
//  canonical: decimal when the magnitude is in [1e-5, 1e16), otherwise an
//             exponent with its sign always written ("1.0", "0.00001",
//             "1e+16", "1.5e-7"); the form of lockfiles and baseline texts.
enum class FloatForm : std::uint8_t { shortest, canonical };

class Writer {
public:
    enum class Style : std::uint8_t { pretty, compact };
    explicit Writer(Style style = Style::pretty, FloatForm floats = FloatForm::shortest)
        : style_(style), floats_(floats) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    // The key of the next member of the current object.
    Writer& key(std::string_view key);

    Writer& string(std::string_view value);
    Writer& boolean(bool value);
    Writer& null();
    Writer& integer(std::int64_t value);
    Writer& unsigned_integer(std::uint64_t value);
    Writer& floating(double value);  // non-finite values are written as null
    // A plain value; objects in their own member order.
    Writer& value(const nlohmann::json& value);
    Writer& value(const nlohmann::ordered_json& value);

    // The current indentation depth (levels of open objects and arrays).
    std::size_t depth() const { return stack_.size(); }
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    template <class J>
    void write_json(const J& value);

    struct Level {
        bool object;
        std::size_t count;
    };
    Style style_;
    FloatForm floats_;
    std::string out_;
    std::vector<Level> stack_;
    bool after_key_ = false;
};

// The two-character escape of `c` shared by JSON and TOML basic strings
// (\" \\ \b \t \n \f \r), or none.
constexpr const char* short_escape(unsigned char c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default:
            return nullptr;
    }
}

// Appends `text` as a JSON string literal.
void append_string(std::string& out, std::string_view text);

// The shortest text that reads back as `value`: "1.0", "0.1", "1e21", "1e-7",
// "100000000000000000000.0".
std::string format_float(double value, FloatForm form = FloatForm::shortest);

// Remembers, for this thread, the literal a number was read from when
// `format_float` would write its value differently
// ("123456789012345678901234567890", "1.50"): writers of the shortest form
// write that value with the literal again, so a user's number comes back
// unchanged from a read-modify-write. At most 65,536 literals are kept.
void remember_number_text(double value, std::string_view literal);

std::string to_pretty(const nlohmann::json& value);
std::string to_pretty(const nlohmann::ordered_json& value);
std::string to_compact(const nlohmann::json& value);
std::string to_compact(const nlohmann::ordered_json& value);
// Compact, canonical number form; with a plain value, keys in byte order.
std::string to_canonical_compact(const nlohmann::json& value);

}  // namespace vorn::json
