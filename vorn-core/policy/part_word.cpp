#include "vorn-core/policy/part_word.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

namespace {

// One step of a pattern: a byte as it stands, one character that is not
// "/", a run of characters without "/", a run of any characters, a "/"
// the value itself writes (no unknown piece holds it), or a choice with no
// width that goes on either at the next step or `skip` steps on.
// In a value, an unknown piece that says what it holds is a `piece`
// step (with `held`), after a `piece_first` step for its first character
// where that may not be a ".".
struct Step {
    enum class Kind : std::uint8_t { byte, one, run, any, written_slash, choice, piece, piece_first };
    Kind kind = Kind::byte;
    char c = 0;
    std::uint8_t skip = 0;
    PartWord::Piece held = {};
};

// The kind byte of a piece that says what it holds: this bit, and one bit
// for each thing it says.
constexpr char kHeldKind = 0x10;
constexpr char kHeldSplits = 0x01;
constexpr char kHeldNoSlash = 0x02;
constexpr char kHeldNoDot = 0x04;
constexpr char kHeldNumber = 0x08;
constexpr char kHeldNonEmpty = 0x20;

bool held_kind(char kind) { return (kind & ~0x2F) == kHeldKind; }

bool restricted(const PartWord::Piece& p) { return p.no_slash || p.no_dot || p.number || p.nonempty; }

char kind_of(const PartWord::Piece& p) {
    if (!restricted(p)) return p.may_split ? PartWord::splits : PartWord::within;
    return static_cast<char>(kHeldKind | (p.may_split ? kHeldSplits : 0) | (p.no_slash ? kHeldNoSlash : 0) |
                             (p.no_dot ? kHeldNoDot : 0) | (p.number ? kHeldNumber : 0) |
                             (p.nonempty ? kHeldNonEmpty : 0));
}

std::size_t mark_length(std::string_view text, std::size_t at) { return PartWord::mark_at(text, at); }

// The steps of a value known in part: its bytes as they stand, each
// unknown piece a run of any characters. A word holds no NUL: a written one
// that reached it stands for what bash made of it, which is not worked out.
std::vector<Step> value_steps(std::string_view text) {
    std::vector<Step> steps;
    steps.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t mark = mark_length(text, i);
        if (const std::size_t n = mark > 0 || text[i] != PartWord::mark ? mark : 2; n > 0) {
            const PartWord::Piece held = mark == 2 ? PartWord::piece_at(text, i) : PartWord::Piece{};
            if (restricted(held)) {
                if (held.no_dot || held.nonempty) steps.push_back({Step::Kind::piece_first, 0, 0, held});
                steps.push_back({Step::Kind::piece, 0, 0, held});
            } else if (steps.empty() || steps.back().kind != Step::Kind::any) {
                steps.push_back({Step::Kind::any});
            }
            i += n;
            continue;
        }
        steps.push_back({Step::Kind::byte, text[i]});
        ++i;
    }
    return steps;
}

void add_bytes(std::vector<Step>& steps, std::string_view bytes) {
    for (char c : bytes) steps.push_back({Step::Kind::byte, c});
}

// The steps of a read or edit rule's path pattern, as a path pattern
// matches: leading "./" left out, a pattern without "/" at any depth, "**"
// for any number of names, and a match of the path's first names enough (a
// folder pattern, written with a trailing "/", never its last name).
std::vector<Step> path_steps(std::string_view pattern) {
    while (pattern.starts_with("./")) pattern.remove_prefix(2);
    const bool folder = !pattern.empty() && pattern.ends_with('/');
    while (pattern.ends_with('/')) pattern.remove_suffix(1);
    std::vector<std::string_view> names;
    if (pattern.find('/') == std::string_view::npos) names.emplace_back("**");
    for (std::size_t i = 0;;) {
        const std::size_t slash = pattern.find('/', i);
        names.push_back(pattern.substr(i, slash == std::string_view::npos ? slash : slash - i));
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    std::vector<Step> steps;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const bool last = k + 1 == names.size();
        if (names[k] == "**") {
            // No name at all, or any names and the "/" after them.
            if (!last) {
                steps.push_back({Step::Kind::choice, 0, 3});
                steps.push_back({Step::Kind::any});
                steps.push_back({Step::Kind::byte, '/'});
            } else {
                steps.push_back({Step::Kind::any});
            }
            continue;
        }
        for (char c : names[k]) {
            if (c == '*') {
                steps.push_back({Step::Kind::run});
            } else if (c == '?') {
                steps.push_back({Step::Kind::one});
            } else {
                steps.push_back({Step::Kind::byte, c});
            }
        }
        if (!last) steps.push_back({Step::Kind::byte, '/'});
    }
    // A path known in part names a file within the folder the pattern
    // names only where it writes the "/" after it itself: "….js" is a
    // file of its own, never one inside a folder ".env".
    if (folder) {
        steps.push_back({Step::Kind::written_slash});
        steps.push_back({Step::Kind::any});
    } else {
        steps.push_back({Step::Kind::choice, 0, 3});
        steps.push_back({Step::Kind::written_slash});
        steps.push_back({Step::Kind::any});
    }
    return steps;
}

// Past this many pairs of places the answer is "they may meet": a guard
// fails closed.
constexpr std::size_t kMostPairs = std::size_t{1} << 22;

// Whether some text is matched by both `rule` and `value`, whose only
// runs are of any characters. One pass over the pairs of places the two
// may have reached together.
bool may_meet(const std::vector<Step>& rule, const std::vector<Step>& value) {
    const std::size_t n = rule.size() + 1;
    const std::size_t m = value.size() + 1;
    if (n * m > kMostPairs) return true;
    std::vector<bool> seen(n * m, false);
    std::vector<std::size_t> todo;
    auto reach = [&](std::size_t i, std::size_t j) {
        const std::size_t at = i * m + j;
        if (!seen[at]) {
            seen[at] = true;
            todo.push_back(at);
        }
    };
    using Kind = Step::Kind;
    reach(0, 0);
    while (!todo.empty()) {
        const std::size_t at = todo.back();
        todo.pop_back();
        const std::size_t i = at / m;
        const std::size_t j = at % m;
        if (i == rule.size() && j == value.size()) return true;
        const bool rule_left = i < rule.size();
        const bool value_left = j < value.size();
        const Kind r = rule_left ? rule[i].kind : Kind::byte;
        // Steps that may take nothing.
        if (rule_left && (r == Kind::run || r == Kind::any)) reach(i + 1, j);
        if (rule_left && r == Kind::choice) {
            reach(i + 1, j);
            if (i + rule[i].skip <= rule.size()) reach(i + rule[i].skip, j);
        }
        if (value_left && value[j].kind == Kind::any) reach(i, j + 1);
        if (value_left && (value[j].kind == Kind::piece || value[j].kind == Kind::piece_first)) {
            // The piece ends (an empty one, past its first character too),
            // or holds what the rule's step takes where it may.
            const bool first = value[j].kind == Kind::piece_first;
            if (!first || !value[j].held.nonempty) reach(i, j + (first ? 2 : 1));
            if (!rule_left || r == Kind::choice) continue;
            const std::size_t next = j + (first ? 1 : 0);
            if ((r == Kind::byte && value[j].held.may_hold(rule[i].c, first)) || r == Kind::one) reach(i + 1, next);
            // A run of the rule takes the piece's characters as they come
            // (all of them hold one that is no "/").
            if (r == Kind::run || r == Kind::any) reach(i, next);
            continue;
        }
        if (!rule_left || !value_left || r == Kind::choice) continue;
        if (value[j].kind == Kind::any) {
            // The unknown piece holds what the rule's step takes.
            if (r == Kind::byte || r == Kind::one) reach(i + 1, j);
            continue;
        }
        const char c = value[j].c;
        switch (r) {
            case Kind::byte:
                if (rule[i].c == c) reach(i + 1, j + 1);
                break;
            case Kind::one: {
                // One character of the value's known bytes.
                if (c == '/') break;
                std::size_t end = j + 1;
                while (end < value.size() && value[end].kind == Kind::byte &&
                       (static_cast<unsigned char>(value[end].c) & 0xC0) == 0x80 && end - j < 4) {
                    ++end;
                }
                reach(i + 1, end);
                break;
            }
            case Kind::run:
                if (c != '/') reach(i, j + 1);
                break;
            case Kind::any:
                reach(i, j + 1);
                break;
            case Kind::written_slash:
                if (c == '/') reach(i + 1, j + 1);
                break;
            case Kind::choice:
            case Kind::piece:
            case Kind::piece_first:
                break;
        }
    }
    return false;
}

}  // namespace

std::size_t PartWord::mark_at(std::string_view text, std::size_t at) {
    if (text[at] != mark) return 0;
    if (at + 1 == text.size()) return 1;
    if (text[at + 1] == within || text[at + 1] == splits || held_kind(text[at + 1])) return 2;
    return text[at + 1] == nul ? 0 : 1;
}

std::size_t PartWord::find_mark(std::string_view text, std::size_t from) {
    for (std::size_t i = text.find(mark, from); i != std::string_view::npos; i = text.find(mark, i + 2)) {
        if (mark_at(text, i) > 0) return i;
    }
    return std::string_view::npos;
}

std::size_t PartWord::after_last_mark(std::string_view text) {
    std::size_t after = 0;
    for (std::size_t i = find_mark(text); i != std::string_view::npos; i = find_mark(text, after)) {
        after = i + mark_at(text, i);
    }
    return after;
}

void PartWord::add_nul(std::string& text) {
    text += mark;
    text += nul;
}

std::size_t PartWord::find_written(std::string_view text, char c, std::size_t from) {
    for (std::size_t i = from; i < text.size();) {
        if (text[i] == mark) {
            if (const std::size_t n = mark_at(text, i); n > 0) {
                i += n;
                continue;
            }
            if (c == '\0') return i;
            i += i + 1 < text.size() ? 2 : 1;
            continue;
        }
        if (text[i] == c) return i;
        ++i;
    }
    return std::string_view::npos;
}

std::string_view PartWord::before_nul(std::string_view text) {
    const std::size_t at = find_written(text, '\0');
    return at == std::string_view::npos ? text : text.substr(0, at);
}

std::string PartWord::without_nuls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = find_written(text, '\0', i);
        out += text.substr(i, at == std::string_view::npos ? std::string_view::npos : at - i);
        if (at == std::string_view::npos) break;
        i = at + 2;
    }
    return out;
}

PartWord::Piece PartWord::Piece::either(const Piece& other) const {
    return {may_split || other.may_split, no_slash && other.no_slash, no_dot && other.no_dot, number && other.number,
            nonempty && other.nonempty};
}

bool PartWord::Piece::may_hold(char c, bool first) const {
    if (no_slash && c == '/') return false;
    if (first && no_dot && c == '.') return false;
    return !number || (c >= '0' && c <= '9') || c == '-';
}

PartWord::Piece PartWord::piece_at(std::string_view text, std::size_t at) {
    if (mark_at(text, at) != 2) return {true};
    const char kind = text[at + 1];
    if (!held_kind(kind)) return {kind == splits};
    return {(kind & kHeldSplits) != 0, (kind & kHeldNoSlash) != 0, (kind & kHeldNoDot) != 0, (kind & kHeldNumber) != 0,
            (kind & kHeldNonEmpty) != 0};
}

void PartWord::add_piece(std::string& text, const Piece& piece) {
    if (text.size() >= 2 && mark_at(text, text.size() - 2) == 2) {
        text.back() = kind_of(piece_at(text, text.size() - 2).either(piece));
        return;
    }
    text += mark;
    text += kind_of(piece);
}

void PartWord::add_unknown(std::string& text, bool may_split) { add_piece(text, Piece{may_split}); }

PartWord::Piece PartWord::piece_of(std::string_view text) {
    Piece out{false, true, true, true};
    bool first = true;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = mark_at(text, i); n > 0) {
            const Piece p = piece_at(text, i);
            out = out.either(first ? p : Piece{p.may_split, p.no_slash, true, p.number});
            i += n;
            first = false;
            continue;
        }
        const char c = text[i];
        if (c == mark) {
            // A NUL the text writes.
            out = out.either(Piece{});
            i += 2;
            first = false;
            continue;
        }
        out.may_split = out.may_split || c == ' ' || c == '\t' || c == '\n';
        out.no_slash = out.no_slash && c != '/';
        out.no_dot = out.no_dot && (!first || c != '.');
        out.number = out.number && ((c >= '0' && c <= '9') || c == '-');
        first = false;
        ++i;
    }
    return out;
}

namespace {

// Where the pieces of marks and written NULs of `text` may be cut: each
// place that starts none of their second bytes.
std::vector<bool> cut_places(std::string_view text) {
    std::vector<bool> at(text.size() + 1, true);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = PartWord::mark_at(text, i);
        const std::size_t step = n > 0 ? n : (text[i] == PartWord::mark && i + 1 < text.size() ? 2 : 1);
        for (std::size_t k = 1; k < step; ++k) at[i + k] = false;
        i += step;
    }
    return at;
}

}  // namespace

std::string PartWord::join(const std::vector<std::string>& values) {
    if (values.empty()) return {};
    if (std::ranges::all_of(values, [&](const std::string& v) { return v == values.front(); })) return values.front();
    std::size_t shortest = values.front().size();
    for (const std::string& v : values) shortest = std::min(shortest, v.size());
    std::vector<std::vector<bool>> cuts;
    cuts.reserve(values.size());
    for (const std::string& v : values) cuts.push_back(cut_places(v));
    // The longest text all of them start with, cut where each may be cut.
    std::size_t head = 0;
    while (head < shortest &&
           std::ranges::all_of(values, [&](const std::string& v) { return v[head] == values.front()[head]; })) {
        ++head;
    }
    while (head > 0 && !std::ranges::all_of(cuts, [&](const std::vector<bool>& c) { return c[head]; })) --head;
    // The longest they end with, beside it.
    std::size_t tail = 0;
    while (tail < shortest - head && std::ranges::all_of(values, [&](const std::string& v) {
               return v[v.size() - 1 - tail] == values.front()[values.front().size() - 1 - tail];
           })) {
        ++tail;
    }
    while (tail > 0 && !std::ranges::all_of(values, [&](const std::string& v) {
               return cuts[static_cast<std::size_t>(&v - values.data())][v.size() - tail];
           })) {
        --tail;
    }
    Piece held{false, true, true, true};
    bool nonempty = true;
    for (const std::string& v : values) {
        const std::string_view middle = std::string_view(v).substr(head, v.size() - head - tail);
        held = held.either(piece_of(middle));
        // A middle of one piece that may be empty may be empty.
        nonempty = nonempty && !middle.empty() && (mark_at(middle, 0) != middle.size() || piece_at(middle, 0).nonempty);
    }
    held.nonempty = nonempty;
    std::string out = values.front().substr(0, head);
    add_piece(out, held);
    out += std::string_view(values.front()).substr(values.front().size() - tail);
    return out;
}

std::string PartWord::unknown(bool may_split) {
    std::string text;
    add_unknown(text, may_split);
    return text;
}

namespace {

std::string with_kind(std::string_view text, bool may_split) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = mark_length(text, i); n > 0) {
            PartWord::Piece piece = PartWord::piece_at(text, i);
            piece.may_split = may_split;
            out += PartWord::mark;
            out += kind_of(piece);
            i += n;
            continue;
        }
        out += text[i++];
    }
    return out;
}

}  // namespace

std::string PartWord::quoted(std::string_view text) {
    return in_part(text) ? with_kind(text, false) : std::string(text);
}

std::string PartWord::unquoted(std::string_view text) {
    return in_part(text) ? with_kind(text, true) : std::string(text);
}

bool PartWord::may_split() const {
    for (std::size_t i = find_mark(text_); i != std::string_view::npos; i = find_mark(text_, i + 1)) {
        if (piece_at(text_, i).may_split) return true;
    }
    return false;
}

bool PartWord::anything() const {
    for (std::size_t i = 0; i < text_.size();) {
        const std::size_t n = mark_length(text_, i);
        if (n == 0) return false;
        if (const Piece p = piece_at(text_, i); p.no_slash || p.no_dot || p.number) return false;
        i += n;
    }
    return !text_.empty();
}

bool PartWord::may_be(std::string_view word) const {
    if (known()) return text_ == word;
    std::vector<Step> rule;
    add_bytes(rule, word);
    return may_meet(rule, value_steps(text_));
}

bool PartWord::may_run(std::string_view name) const {
    if (known()) {
        const std::size_t slash = text_.rfind('/');
        return (slash == std::string_view::npos ? text_ : text_.substr(slash + 1)) == name;
    }
    if (may_be(name)) return true;
    std::vector<Step> rule{{Step::Kind::any}, {Step::Kind::byte, '/'}};
    add_bytes(rule, name);
    return may_meet(rule, value_steps(text_));
}

bool PartWord::may_start_with(std::string_view text) const {
    std::vector<Step> rule;
    add_bytes(rule, text);
    rule.push_back({Step::Kind::any});
    return may_meet(rule, value_steps(text_));
}

bool PartWord::may_end_with(std::string_view text) const {
    std::vector<Step> rule{{Step::Kind::any}};
    add_bytes(rule, text);
    return may_meet(rule, value_steps(text_));
}

bool PartWord::may_match_path(std::string_view pattern) const {
    if (anything()) return true;
    return may_meet(path_steps(pattern), value_steps(text_));
}

std::string PartWord::shown() const {
    std::string out;
    out.reserve(text_.size());
    for (std::size_t i = 0; i < text_.size();) {
        if (const std::size_t n = mark_length(text_, i); n > 0) {
            if (!out.ends_with("…")) out += "…";
            i += n;
            continue;
        }
        out += text_[i++];
    }
    return out;
}

}  // namespace vorn
