/*
 * Builds JSON text in one growing buffer. Each value or key first goes through `before_value`,
 * which writes the comma, line break and indent its place needs; `stack_` counts the entries of
 * each open level and `after_key_` tells that a key is waiting for its value. `write_json` walks
 * an nlohmann value and makes the same public calls a caller would, and the `to_` functions wrap
 * that in a temporary writer. Every end call needs its matching begin, because it reads the top of
 * `stack_` without a test.
 */
#include "vorn-core/util/json_writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "vorn-core/util/utf8.h"

namespace vorn::json {

void append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Declared at function level because `text` may be pointed at it and is read until the last
    // append. Valid input is not copied.
    std::string valid;
    if (!utf8::is_valid(text)) {
        valid = utf8::lossy(text);
        text = valid;
    }
    out += '"';
    // Runs of characters that stand for themselves are copied whole.
    std::size_t run = 0;
    // `run` is the start of the text not yet copied. For a"b the quote at index 1 copies "a",
    // writes \" and sets `run` to 2; the "b" is left for the append after the loop.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed, and would
        // then count as control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        if (const char* escaped = json::short_escape(c)) {
            out += escaped;
            continue;
        }
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    out.append(text, run);
    out += '"';
}

std::string format_float(double value, FloatForm form) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string out;
    if (!sci.empty() && sci[0] == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos)) {
        if (c != '.') digits += c;
    }
    int exp = 0;
    std::string_view es = sci.substr(epos + 1);
    // `from_chars` does not accept a plus sign; left in place, it would make the parse fail and
    // `exp` stay 0.
    if (!es.empty() && es[0] == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
    const int n = static_cast<int>(digits.size());
    const int kk = exp + 1;  // the decimal point sits after kk digits
    // With `shortest`, 1e20 has `kk` 21 and stays decimal while 1e21 has 22 and gets an exponent.
    // With `canonical` the same step lies between 1e15 and 1e16.
    const int max_kk = form == FloatForm::canonical ? 16 : 21;
    if (n <= kk && kk <= max_kk) {
        // Whole numbers: 1e20 has the single digit "1", so 20 zeros are added. The ".0" keeps the
        // text recognisable as a float.
        out += digits;
        out.append(static_cast<std::size_t>(kk - n), '0');
        out += ".0";
    } else if (0 < kk && kk <= max_kk) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        // For 1e-5 `kk` is -4, which gives four zeros and "0.00001". For 1e-6 it is -5, and the
        // exponent branch takes over.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        // Only the plus sign has to be added; `to_string` writes the minus of a negative exponent
        // itself.
        if (form == FloatForm::canonical && kk - 1 >= 0) out += '+';
        out += std::to_string(kk - 1);
    }
    return out;
}

void Writer::before_value() {
    // The key has already written the comma and indent for this member, so its value adds nothing
    // and is not counted again.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    Level& top = stack_.back();
    // The first entry is counted too, though it gets no comma: the end calls use the count to tell
    // an empty level from a filled one.
    if (top.count++ > 0) out_ += ',';
    if (style_ == Style::pretty) {
        out_ += '\n';
        out_.append(stack_.size() * 2, ' ');
    }
}

Writer& Writer::key(std::string_view k) {
    before_value();
    append_string(out_, k);
    out_ += style_ == Style::pretty ? ": " : ":";
    after_key_ = true;
    return *this;
}

Writer& Writer::begin_object() {
    // This must run before the push, so that the comma and indent belong to the enclosing level.
    before_value();
    out_ += '{';
    stack_.push_back({true, 0});
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_ += '[';
    stack_.push_back({false, 0});
    return *this;
}

Writer& Writer::end_object() {
    Level top = stack_.back();
    // Popping first makes the indent that of the enclosing level, which lines the brace up with
    // the line that opened it. An empty object skips the line break and stays {}.
    stack_.pop_back();
    if (top.count > 0 && style_ == Style::pretty) {
        out_ += '\n';
        out_.append(stack_.size() * 2, ' ');
    }
    out_ += '}';
    return *this;
}

Writer& Writer::end_array() {
    Level top = stack_.back();
    stack_.pop_back();
    if (top.count > 0 && style_ == Style::pretty) {
        out_ += '\n';
        out_.append(stack_.size() * 2, ' ');
    }
    out_ += ']';
    return *this;
}

Writer& Writer::string(std::string_view v) {
    before_value();
    append_string(out_, v);
    return *this;
}

Writer& Writer::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::integer(std::int64_t v) {
    before_value();
    out_ += std::to_string(v);
    return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t v) {
    before_value();
    out_ += std::to_string(v);
    return *this;
}

namespace {

// One map for each thread, so no lock is needed. The key is the bit pattern of the double, which
// keeps 0.0 and -0.0 apart.
std::unordered_map<std::uint64_t, std::string>& number_texts() {
    thread_local std::unordered_map<std::uint64_t, std::string> texts;
    return texts;
}

}  // namespace

void remember_number_text(double value, std::string_view literal) {
    auto& texts = number_texts();
    // Once the map is full, new literals are ignored and the old ones stay. The finite test must
    // come before `format_float`.
    if (texts.size() >= 65536 || !std::isfinite(value) || format_float(value) == literal) return;
    // The first literal for a value wins: after 1.50, a later 1.500 is not stored.
    texts.try_emplace(std::bit_cast<std::uint64_t>(value), literal);
}

Writer& Writer::floating(double v) {
    before_value();
    // The lookup goes by value alone: once 1.50 is remembered, every 1.5 this thread writes in the
    // shortest form comes out as 1.50.
    if (floats_ == FloatForm::shortest && !number_texts().empty())
        if (auto it = number_texts().find(std::bit_cast<std::uint64_t>(v)); it != number_texts().end()) {
            out_ += it->second;
            return *this;
        }
    out_ += std::isfinite(v) ? format_float(v, floats_) : "null";
    return *this;
}

// Works for both nlohmann types, which share the `value_t` enumeration. Members are written in the
// order the value iterates them, and nested values by recursion. Binary and discarded values have
// no JSON form and become null.
template <class J>
void Writer::write_json(const J& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            null();
            break;
        case nlohmann::json::value_t::boolean:
            boolean(v.template get<bool>());
            break;
        case nlohmann::json::value_t::number_integer:
            integer(v.template get<std::int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            unsigned_integer(v.template get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_float:
            floating(v.template get<double>());
            break;
        case nlohmann::json::value_t::string:
            string(v.template get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::binary:
            null();
            break;
        case nlohmann::json::value_t::array:
            begin_array();
            for (const auto& item : v) write_json(item);
            end_array();
            break;
        case nlohmann::json::value_t::object:
            begin_object();
            for (auto it = v.begin(); it != v.end(); ++it) {
                key(it.key());
                write_json(it.value());
            }
            end_object();
            break;
    }
}

Writer& Writer::value(const nlohmann::json& v) {
    write_json(v);
    return *this;
}

Writer& Writer::value(const nlohmann::ordered_json& v) {
    write_json(v);
    return *this;
}

std::string to_pretty(const nlohmann::json& value) { return Writer(Writer::Style::pretty).value(value).take(); }
std::string to_pretty(const nlohmann::ordered_json& value) { return Writer(Writer::Style::pretty).value(value).take(); }
std::string to_compact(const nlohmann::json& value) { return Writer(Writer::Style::compact).value(value).take(); }
std::string to_compact(const nlohmann::ordered_json& value) {
    return Writer(Writer::Style::compact).value(value).take();
}
// The canonical form bypasses the remembered literals, so equal values give equal text whatever
// the thread has read before.
std::string to_canonical_compact(const nlohmann::json& value) {
    return Writer(Writer::Style::compact, FloatForm::canonical).value(value).take();
}

}  // namespace vorn::json
