#include "vorn-core/util/toml_reader.h"

#include <algorithm>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace vorn::toml {

namespace {

doc::Pos pos_of(const ::toml::source_position& p) { return {p.line, p.column}; }

bool before(const doc::Pos& a, const doc::Pos& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}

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
                    !e.member.value.members.empty()) {
                    e.key_pos = e.member.value.members.front().value.begin;
                }
            }
            std::stable_sort(entries.begin(), entries.end(),
                             [](const Entry& a, const Entry& b) { return before(a.key_pos, b.key_pos); });
            for (auto& e : entries) out.members.push_back(std::move(e.member));
            break;
        }
        case ::toml::node_type::array:
            out.kind = doc::Kind::array;
            for (const auto& item : *n.as_array()) out.items.push_back(convert(item));
            break;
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

}  // namespace

Result<doc::Node> parse(std::string_view text) {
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
