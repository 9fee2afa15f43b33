#include "vorn-core/util/toml_reader.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace vorn::toml {

namespace {

doc::Pos pos_of(const ::toml::source_position& p) { return {p.line, p.column}; }

bool before(const doc::Pos& a, const doc::Pos& b) { return a.line != b.line ? a.line < b.line : a.column < b.column; }

doc::Node convert(const ::toml::node& n) {
    doc::Node out;
    out.begin = pos_of(n.source().begin);
    out.end = pos_of(n.source().end);
    switch (n.type()) {
        case ::toml::node_type::table: {
            out.kind = doc::Kind::table;
            struct Entry {
                doc::Pos key_pos;
                doc::Member member;
            };
            std::vector<Entry> entries;
            for (auto&& [k, v] : *n.as_table()) {
                Entry e;
                e.key_pos = pos_of(k.source().begin);
                e.member.key = std::string(k.str());
                e.member.key_end = pos_of(k.source().end);
                e.member.value = convert(v);
                entries.push_back(std::move(e));
            }
            // Implicit tables have no position of their own; they sort by their
            // first member.
            for (auto& e : entries) {
                if (e.key_pos.line == 0 && e.member.value.kind == doc::Kind::table &&
                    !e.member.value.members().empty()) {
                    e.key_pos = e.member.value.members().front().value.begin;
                }
            }
            std::stable_sort(entries.begin(), entries.end(),
                             [](const Entry& a, const Entry& b) { return before(a.key_pos, b.key_pos); });
            std::vector<doc::Member> members;
            members.reserve(entries.size());
            for (auto& e : entries) members.push_back(std::move(e.member));
            out.set_members(members);
            break;
        }
        case ::toml::node_type::array: {
            out.kind = doc::Kind::array;
            std::vector<doc::Node> items;
            items.reserve(n.as_array()->size());
            for (const auto& item : *n.as_array()) items.push_back(convert(item));
            out.set_items(items);
            break;
        }
        case ::toml::node_type::string:
            out.kind = doc::Kind::string;
            out.text = n.as_string()->get();
            break;
        case ::toml::node_type::integer:
            out.kind = doc::Kind::integer;
            out.integer = n.as_integer()->get();
            break;
        case ::toml::node_type::floating_point:
            out.kind = doc::Kind::floating;
            out.floating = n.as_floating_point()->get();
            break;
        case ::toml::node_type::boolean:
            out.kind = doc::Kind::boolean;
            out.boolean = n.as_boolean()->get();
            break;
        case ::toml::node_type::date:
        case ::toml::node_type::time:
        case ::toml::node_type::date_time: {
            out.kind = doc::Kind::datetime;
            std::ostringstream s;
            n.visit([&s](auto&& v) {
                if constexpr (::toml::is_date<decltype(v)> || ::toml::is_time<decltype(v)> ||
                              ::toml::is_date_time<decltype(v)>) {
                    s << v.get();
                }
            });
            out.text = s.str();
            break;
        }
        case ::toml::node_type::none:
            break;
    }
    return out;
}

// The TOML parser recurses once per key segment, so a dotted key or table
// header of tens of thousands of segments would exhaust the stack. Keys never
// span lines: counting the dots outside strings and comments on each line
// bounds the depth of every key before the text reaches the parser.
constexpr std::size_t kMaxDotsPerLine = 256;

std::optional<std::uint32_t> line_too_deep(std::string_view text) {
    enum class State { normal, basic, literal, ml_basic, ml_literal, comment };
    State st = State::normal;
    std::size_t dots = 0;
    std::uint32_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            dots = 0;
            if (st == State::comment || st == State::basic || st == State::literal) st = State::normal;
            continue;
        }
        switch (st) {
            case State::normal:
                if (c == '#') {
                    st = State::comment;
                } else if (c == '"') {
                    if (text.substr(i, 3) == "\"\"\"") {
                        st = State::ml_basic;
                        i += 2;
                    } else {
                        st = State::basic;
                    }
                } else if (c == '\'') {
                    if (text.substr(i, 3) == "'''") {
                        st = State::ml_literal;
                        i += 2;
                    } else {
                        st = State::literal;
                    }
                } else if (c == '.' && ++dots > kMaxDotsPerLine) {
                    return line;
                }
                break;
            case State::basic:
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    st = State::normal;
                break;
            case State::literal:
                if (c == '\'') st = State::normal;
                break;
            case State::ml_basic:
                if (c == '\\')
                    ++i;
                else if (text.substr(i, 3) == "\"\"\"") {
                    st = State::normal;
                    i += 2;
                }
                break;
            case State::ml_literal:
                if (text.substr(i, 3) == "'''") {
                    st = State::normal;
                    i += 2;
                }
                break;
            case State::comment:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<doc::Node> parse(std::string_view text) {
    if (auto line = line_too_deep(text)) {
        std::string msg = fmt::format("keys are nested too deeply at line {} column 1", *line);
        auto src = std::make_shared<TextErrorSource>("toml", msg);
        return fail(VornError::corrupt(std::move(msg)).with_source(std::move(src)));
    }
    try {
        ::toml::table table = ::toml::parse(text);
        doc::Node root = convert(table);
        root.begin = {1, 1};
        return root;
    } catch (const ::toml::parse_error& e) {
        auto p = e.source().begin;
        std::string msg = fmt::format("{} at line {} column {}", e.description(), p.line, p.column);
        auto src = std::make_shared<TextErrorSource>("toml", msg);
        return fail(VornError::corrupt(std::move(msg)).with_source(std::move(src)));
    } catch (const std::exception& e) {
        return fail(VornError::corrupt(e.what()));
    }
}

}  // namespace vorn::toml
