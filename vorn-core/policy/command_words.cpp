#include "vorn-core/policy/command_words.h"

#include <algorithm>
#include <array>

#include "vorn-core/util/ascii.h"

namespace vorn {

namespace {

bool has_letter(std::string_view letters, char c) { return letters.find(c) != std::string_view::npos; }

// What a long option word may be, by the options whose name it is or
// abbreviates; nothing known of it when it names none.
struct LongMatch {
    bool known = false;
    bool flag = false;      // it may take no value
    bool required = false;  // it may take the next word
    bool script = false;    // its value may be a script
    std::string_view full;  // the one option it names, in full; empty when it may name several
};

LongMatch match_long(std::span<const LongOption> longs, std::string_view name, bool abbreviations) {
    LongMatch m;
    auto add = [&](const LongOption& o) {
        m.full = m.known ? std::string_view() : o.name;
        m.known = true;
        const bool required = o.value == OptionValue::required || o.value == OptionValue::script;
        m.flag = m.flag || !required;
        m.required = m.required || required;
        m.script = m.script || o.value == OptionValue::script;
    };
    for (const LongOption& o : longs) {
        if (o.name == name) {
            m = {};
            add(o);
            return m;
        }
    }
    if (!abbreviations) return m;
    for (const LongOption& o : longs) {
        if (!name.empty() && o.name.starts_with(name)) add(o);
    }
    return m;
}

// The long option `written` at `i`, with its value when written with "=".
void read_long(const OptionGrammar& grammar, std::span<const std::string> args, std::size_t i, std::string_view written,
               std::optional<std::string_view> attached, OptionReader& reader, std::vector<std::size_t>& next) {
    const LongMatch m = match_long(grammar.longs, written, !grammar.shell);
    // An abbreviation is read as the option it names.
    const std::string_view name = m.full.empty() ? written : m.full;
    if (attached) {
        reader.value({name, std::string(*attached), m.script, true, m.known, i, i + 1});
        next.push_back(i + 1);
        return;
    }
    if (!m.known || m.flag) {
        reader.flag(name, m.known, false);
        next.push_back(i + 1);
    }
    if (!m.known || m.required) {
        std::optional<std::string> text;
        if (i + 1 < args.size()) text = args[i + 1];
        reader.value({name, std::move(text), m.script, false, m.known, i, i + 2});
        next.push_back(i + 2);
    }
}

}  // namespace

std::string join(std::span<const std::string> words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        out += words[i];
    }
    return out;
}

bool is_keyword(std::string_view w) {
    // Asked of every word at a command's start: compared by length first,
    // each against words of that length alone.
    switch (w.size()) {
        case 1:
            return w == "!" || w == "{" || w == "}";
        case 2:
            return w == "if" || w == "fi" || w == "do";
        case 3:
            return w == "for";
        case 4:
            return w == "then" || w == "else" || w == "elif" || w == "done" || w == "case" || w == "esac";
        case 5:
            return w == "while" || w == "until";
        case 6:
            return w == "select" || w == "coproc";
        case 8:
            return w == "function";
        default:
            return false;
    }
}

namespace {

// Where the "=" or "+=" of the assignment `w` makes starts, after its name
// and subscript; npos when `w` is no assignment. Asked of most words more
// than once, so read in one pass: a name, then "[", "=" or "+=" right after
// it. A subscript ends at the first "]" that "=" or "+=" follows.
// The characters of a name, looked up by byte: one load for each.
constexpr std::array<bool, 256> kNameCharacters = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = ascii::is_alnum(static_cast<char>(c)) || c == '_';
    return table;
}();

std::size_t assignment_operator(std::string_view w) {
    if (w.empty() || ascii::is_digit(w.front()) || !kNameCharacters[static_cast<unsigned char>(w.front())]) {
        return std::string_view::npos;
    }
    std::size_t end = 1;
    while (end < w.size() && kNameCharacters[static_cast<unsigned char>(w[end])]) ++end;
    if (end == w.size()) return std::string_view::npos;
    const auto assigns_at = [&](std::size_t at) {
        return at < w.size() && (w[at] == '=' || (w[at] == '+' && at + 1 < w.size() && w[at + 1] == '='));
    };
    if (w[end] != '[') return assigns_at(end) ? end : std::string_view::npos;
    for (std::size_t close = end + 1; close < w.size(); ++close) {
        if (w[close] == ']' && assigns_at(close + 1)) return close + 1;
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<Assignment> assignment_of(std::string_view w) {
    const std::size_t op = assignment_operator(w);
    if (op == std::string_view::npos) return std::nullopt;
    Assignment a;
    const std::size_t bracket = w.find('[');
    if (bracket < op) {
        a.name = w.substr(0, bracket);
        a.subscript = w.substr(bracket + 1, op - bracket - 2);
    } else {
        a.name = w.substr(0, op);
    }
    a.append = w[op] == '+';
    a.value = w.substr(op + (a.append ? 2 : 1));
    return a;
}

bool is_assignment(std::string_view w) { return assignment_operator(w) != std::string_view::npos; }

bool is_declaration(std::string_view program) {
    static constexpr std::array<std::string_view, 5> kDeclarations{"export", "declare", "typeset", "local", "readonly"};
    return std::ranges::find(kDeclarations, program) != kDeclarations.end();
}

std::string_view program_name(std::string_view word) {
    const std::size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

void read_option_word(const OptionGrammar& grammar, std::span<const std::string> args, std::size_t i,
                      OptionReader& reader, std::vector<std::size_t>& next) {
    const std::string& word = args[i];
    const std::size_t n = args.size();
    if (word.starts_with("--")) {
        const std::size_t eq = word.find('=');
        const std::string_view written = std::string_view(word).substr(2, eq == std::string::npos ? eq : eq - 2);
        std::optional<std::string_view> attached;
        if (eq != std::string::npos) attached = std::string_view(word).substr(eq + 1);
        read_long(grammar, args, i, written, attached, reader, next);
        return;
    }
    // bash also takes a long option written with one dash.
    if (grammar.shell && word[0] == '-') {
        const LongMatch m = match_long(grammar.longs, std::string_view(word).substr(1), false);
        if (m.known && !m.script) {
            read_long(grammar, args, i, std::string_view(word).substr(1), std::nullopt, reader, next);
            return;
        }
    }
    std::size_t takes = 0;    // words after this one that its letters take
    std::size_t unknown = 0;  // a shell's letters that may take one more
    for (std::size_t k = 1; k < word.size(); ++k) {
        const char letter = word[k];
        const std::string_view option = std::string_view(word).substr(k, 1);
        const bool script = has_letter(grammar.script_letters, letter);
        if (script || (!grammar.shell && has_letter(grammar.required, letter))) {
            // The value is the rest of the word, else the next word; it
            // ends the cluster.
            if (word[0] != '-') {
                reader.value({option, std::nullopt, script, false, true, i, i + 1});
            } else if (k + 1 < word.size()) {
                reader.value({option, word.substr(k + 1), script, true, true, i, i + 1});
            } else {
                std::optional<std::string> text;
                if (i + 1 + takes < n) text = args[i + 1 + takes];
                reader.value({option, std::move(text), script, false, true, i, i + 2 + takes});
                ++takes;
            }
            break;
        }
        if (!grammar.shell && has_letter(grammar.optional, letter)) {
            reader.value({option, word.substr(k + 1), false, true, true, i, i + 1});
            next.push_back(i + 1);
            return;
        }
        if (grammar.shell && has_letter(grammar.required, letter)) {
            // A shell's option takes the next word not yet taken.
            std::optional<std::string> text;
            if (word[0] == '-' && i + 1 + takes < n) text = args[i + 1 + takes];
            reader.value({option, std::move(text), false, false, true, i, i + 2 + takes});
            ++takes;
            continue;
        }
        if (reader.flag(option, has_letter(grammar.flags, letter), true)) continue;
        // A letter the program does not know may stand for one that takes
        // the next word.
        if (grammar.shell) {
            ++unknown;
        } else {
            next.push_back(i + 2);
        }
    }
    for (std::size_t extra = 0; extra <= unknown; ++extra) next.push_back(i + 1 + takes + extra);
}

}  // namespace vorn
