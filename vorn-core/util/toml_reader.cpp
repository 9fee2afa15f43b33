#include "vorn-core/util/toml_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace vorn::toml {

namespace {

doc::Pos pos_of(const ::toml::source_position& p) { return {p.line, p.column}; }

bool before(const doc::Pos& a, const doc::Pos& b) { return a.line != b.line ? a.line < b.line : a.column < b.column; }

// Builds the document tree from toml++'s, which it takes apart: string
// values are moved, not copied. The lists a table's members and an array's
// elements are gathered in are kept per depth and reused, so a node costs
// one allocation of its exact size and no more.
class Converter {
public:
    doc::Node convert(::toml::node& n, std::size_t depth = 0) {
        doc::Node out;
        out.begin = pos_of(n.source().begin);
        out.end = pos_of(n.source().end);
        switch (n.type()) {
            case ::toml::node_type::table:
                out.kind = doc::Kind::table;
                convert_table(*n.as_table(), depth, out);
                break;
            case ::toml::node_type::array: {
                out.kind = doc::Kind::array;
                ::toml::array& array = *n.as_array();
                std::vector<doc::Node> items = take(items_, depth);
                items.reserve(array.size());
                for (auto& item : array) items.push_back(convert(item, depth + 1));
                out.set_items(items);
                items_[depth] = std::move(items);
                break;
            }
            case ::toml::node_type::string:
                out.kind = doc::Kind::string;
                out.text = std::move(n.as_string()->get());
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

private:
    static constexpr std::size_t kFewMembers = 16;

    // Where a member of a table sorts, and where it was gathered.
    struct Slot {
        doc::Pos key_pos;
        std::uint32_t index = 0;
    };

    // The reusable list of `depth`, taken out while a node of that depth is
    // built (a deeper node takes its own).
    template <class T>
    static std::vector<T> take(std::vector<std::vector<T>>& lists, std::size_t depth) {
        if (lists.size() <= depth) lists.resize(depth + 1);
        return std::move(lists[depth]);
    }

    void convert_table(::toml::table& table, std::size_t depth, doc::Node& out) {
        // toml++ keeps members in key order: they are gathered in that order
        // and put in document order by the positions of their keys.
        std::vector<doc::Member> gathered = take(gathered_, depth);
        std::vector<Slot> slots = take(slots_, depth);
        for (auto&& [k, v] : table) {
            doc::Member& m = gathered.emplace_back();
            m.key = k.str();
            m.key_end = pos_of(k.source().end);
            m.value = convert(v, depth + 1);
            Slot slot{pos_of(k.source().begin), static_cast<std::uint32_t>(slots.size())};
            // Implicit tables have no position of their own; they sort by
            // their first member.
            if (slot.key_pos.line == 0 && m.value.kind == doc::Kind::table && !m.value.members().empty()) {
                slot.key_pos = m.value.members().front().value.begin;
            }
            slots.push_back(slot);
        }
        // Equal positions keep their order. Most tables hold a few members,
        // which an insertion sort puts in order without a buffer.
        if (slots.size() <= kFewMembers) {
            for (std::size_t i = 1; i < slots.size(); ++i) {
                const Slot slot = slots[i];
                std::size_t j = i;
                for (; j > 0 && before(slot.key_pos, slots[j - 1].key_pos); --j) slots[j] = slots[j - 1];
                slots[j] = slot;
            }
        } else {
            std::ranges::stable_sort(slots, [](const Slot& a, const Slot& b) { return before(a.key_pos, b.key_pos); });
        }
        std::vector<doc::Member> ordered = take(ordered_, depth);
        ordered.reserve(gathered.size());
        for (const Slot& slot : slots) ordered.push_back(std::move(gathered[slot.index]));
        out.set_members(ordered);
        gathered.clear();
        slots.clear();
        gathered_[depth] = std::move(gathered);
        slots_[depth] = std::move(slots);
        ordered_[depth] = std::move(ordered);
    }

    std::vector<std::vector<doc::Member>> gathered_;
    std::vector<std::vector<doc::Member>> ordered_;
    std::vector<std::vector<Slot>> slots_;
    std::vector<std::vector<doc::Node>> items_;
};

// The TOML parser recurses once per key segment, so a dotted key or table
// header of tens of thousands of segments would exhaust the stack. Keys never
// span lines: counting the dots outside strings and comments on each line
// bounds the depth of every key before the text reaches the parser.
constexpr std::size_t kMaxDotsPerLine = 256;

enum class State : std::uint8_t { normal, basic, literal, ml_basic, ml_literal, comment };

// For each state, the characters it acts on: the line feed and those of
// its own. The scan steps over every other character without looking.
using StopTable = std::array<std::array<bool, 256>, 6>;
constexpr StopTable kStops = [] {
    constexpr std::string_view kActsOn[] = {"#\"'.", "\\\"", "'", "\\\"", "'", ""};
    StopTable stops{};
    for (std::size_t state = 0; state < stops.size(); ++state) {
        stops[state]['\n'] = true;
        for (char c : kActsOn[state]) stops[state][static_cast<unsigned char>(c)] = true;
    }
    return stops;
}();

std::optional<std::uint32_t> line_too_deep(std::string_view text) {
    State st = State::normal;
    std::size_t dots = 0;
    std::uint32_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto& stops = kStops[static_cast<std::size_t>(st)];
        while (i < text.size() && !stops[static_cast<unsigned char>(text[i])]) ++i;
        if (i == text.size()) break;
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
    if (std::optional<doc::Node> plain = detail::parse_plain(text)) return std::move(*plain);
    return detail::parse_with_library(text);
}

Result<doc::Node> detail::parse_with_library(std::string_view text) {
    if (auto line = line_too_deep(text)) {
        std::string msg = fmt::format("keys are nested too deeply at line {} column 1", *line);
        auto src = std::make_shared<TextErrorSource>("toml", msg);
        return fail(VornError::corrupt(std::move(msg)).with_source(std::move(src)));
    }
    try {
        ::toml::table table = ::toml::parse(text);
        doc::Node root = Converter().convert(table);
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
