#include "vorn-core/util/arg_parser.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "vorn-core/util/socket_address.h"
#include "vorn-core/util/utf8.h"

namespace vorn::arg_parser {

const CommandSpec* CommandSpec::find_subcommand(std::string_view wanted) const {
    for (const auto& sub : subcommands) {
        if (sub.name == wanted) return &sub;
    }
    return nullptr;
}

const ArgSpec* CommandSpec::find_arg(std::string_view wanted) const {
    for (const auto& arg : args) {
        if (arg.id == wanted) return &arg;
    }
    return nullptr;
}

const ArgMatch* Matches::find(std::string_view id) const {
    auto it = args.find(id);
    return it == args.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Help and usage texts.

namespace {

constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

std::string positional_label(const ArgSpec& a) {
    std::string s = a.required ? fmt::format("<{}>", a.value_name) : fmt::format("[{}]", a.value_name);
    if (a.repeatable) s += "...";
    return s;
}

// "--harness <HARNESS>", "--json", "<ID>": how messages name an argument.
std::string arg_display(const ArgSpec& a) {
    if (a.positional()) return positional_label(a);
    std::string s = a.long_name.empty() ? fmt::format("-{}", a.short_name) : fmt::format("--{}", a.long_name);
    if (a.kind != ValueKind::flag) s += fmt::format(" <{}>", a.value_name);
    return s;
}

std::string option_label(const ArgSpec& a) {
    std::string s = a.short_name ? fmt::format("-{}, ", a.short_name) : std::string("    ");
    s += fmt::format("--{}", a.long_name);
    if (a.kind != ValueKind::flag) s += fmt::format(" <{}>", a.value_name);
    return s;
}

std::string usage_line(const CommandSpec& spec, std::string_view path) {
    std::string s(path);
    bool has_optional_option = false;
    for (const auto& a : spec.args) {
        if (!a.positional() && !a.required) has_optional_option = true;
    }
    if (has_optional_option) s += " [OPTIONS]";
    for (const auto& a : spec.args) {
        if (!a.positional() && a.required) s += " " + arg_display(a);
    }
    for (const auto& a : spec.args) {
        if (a.positional()) s += " " + positional_label(a);
    }
    if (!spec.subcommands.empty()) s += spec.subcommand_required ? " <COMMAND>" : " [COMMAND]";
    return s;
}

std::string extras(const ArgSpec& a) {
    std::string s;
    if (!a.env.empty()) {
        // An unset variable is named alone, as one whose value is hidden.
        const char* v = a.show_env_value ? std::getenv(std::string(a.env).c_str()) : nullptr;
        if (v != nullptr) {
            s += fmt::format(" [env: {}={}]", a.env, utf8::lossy(v));
        } else {
            s += fmt::format(" [env: {}]", a.env);
        }
    }
    if (a.default_value) s += fmt::format(" [default: {}]", *a.default_value);
    if (!a.choices.empty()) {
        std::string list;
        for (auto c : a.choices) list += (list.empty() ? "" : ", ") + std::string(c);
        s += fmt::format(" [possible values: {}]", list);
    }
    return s;
}

struct HelpRow {
    std::string label;
    std::string text;
};

void append_section(std::string& out, std::string_view title, const std::vector<HelpRow>& rows, std::size_t width) {
    if (rows.empty()) return;
    out += fmt::format("\n{}:\n", title);
    for (const auto& r : rows) {
        std::string line = "  " + r.label;
        if (!r.text.empty()) {
            line.append(width - r.label.size() + 2, ' ');
            line += r.text;
        }
        out += line;
        out += '\n';
    }
}

}  // namespace

std::string render_help(const CommandSpec& spec, std::string_view path) {
    std::vector<HelpRow> positionals, options, commands;
    for (const auto& a : spec.args) {
        std::string text = std::string(a.help);
        std::string more = extras(a);
        if (!more.empty()) text = text.empty() ? more.substr(1) : text + more;
        if (a.positional()) {
            positionals.push_back({positional_label(a), text});
        } else {
            options.push_back({option_label(a), text});
        }
    }
    options.push_back({"-h, --help", "Print help"});
    if (!spec.version.empty()) options.push_back({"-V, --version", "Print version"});
    for (const auto& sub : spec.subcommands) commands.push_back({std::string(sub.name), std::string(sub.about)});
    if (!spec.subcommands.empty()) commands.push_back({"help", std::string(kHelpAbout)});

    std::size_t width = 0;
    for (const auto* rows : {&positionals, &options, &commands}) {
        for (const auto& r : *rows) width = std::max(width, r.label.size());
    }
    std::string out;
    if (!spec.about.empty()) out += fmt::format("{}\n\n", spec.about);
    out += fmt::format("Usage: {}\n", usage_line(spec, path));
    append_section(out, "Arguments", positionals, width);
    append_section(out, "Options", options, width);
    append_section(out, "Commands", commands, width);
    return out;
}

// ---------------------------------------------------------------------------
// The parser.

namespace {

// Jaro similarity of two short ASCII words.
double jaro(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    std::size_t range = std::max(a.size(), b.size()) / 2;
    range = range > 0 ? range - 1 : 0;
    std::vector<bool> a_hit(a.size()), b_hit(b.size());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::size_t lo = i > range ? i - range : 0;
        std::size_t hi = std::min(b.size(), i + range + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            if (!b_hit[j] && a[i] == b[j]) {
                a_hit[i] = b_hit[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) return 0.0;
    std::size_t transpositions = 0;
    for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
        if (!a_hit[i]) continue;
        while (!b_hit[j]) ++j;
        if (a[i] != b[j]) ++transpositions;
        ++j;
    }
    double m = static_cast<double>(matches);
    return (m / a.size() + m / b.size() + (m - transpositions / 2.0) / m) / 3.0;
}

std::optional<std::string> closest(std::string_view word, const std::vector<std::string_view>& candidates) {
    std::optional<std::string> best;
    double best_score = 0.7;
    for (auto c : candidates) {
        double score = jaro(word, c);
        if (score > best_score) {
            best_score = score;
            best = std::string(c);
        }
    }
    return best;
}

bool is_new_arg(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

// A word shaped like a command's name: a small letter, then small letters,
// digits and hyphens. A path or a URL never is one.
bool reads_as_name(std::string_view word) {
    if (word.empty() || word.front() < 'a' || word.front() > 'z') return false;
    return std::ranges::all_of(word,
                               [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

class Parser {
public:
    Parser(const CommandSpec& root, std::span<const std::string> args) : root_(root), args_(args) {}

    std::expected<Matches, ParseExit> run() {
        Matches m;
        m.name = std::string(root_.name);
        if (auto exit = parse_level(root_, m, 0)) return std::unexpected(std::move(*exit));
        return m;
    }

private:
    std::string full_name() const {
        std::string s(root_.name);
        for (const auto& p : path_) s += " " + p;
        return s;
    }

    ParseExit error(std::string_view message) const { return usage_error(root_, path_, message); }

    ParseExit help_exit(const CommandSpec& spec, std::string_view path, int status) const {
        ParseExit e;
        e.status = status;
        (status == 0 ? e.out : e.err) = render_help(spec, path);
        return e;
    }

    // Checks and stores one value of `arg`.
    std::optional<ParseExit> take_value(const ArgSpec& arg, ArgMatch& slot, std::string value) {
        if (!arg.repeatable && slot.given()) {
            return error(fmt::format("the argument '{}' cannot be used multiple times", arg_display(arg)));
        }
        if (auto bad = check_value(arg, value)) return bad;
        if (!slot.given()) {
            slot.values.clear();
            slot.origin = ValueOrigin::command_line;
        }
        slot.values.push_back(std::move(value));
        return std::nullopt;
    }

    std::optional<ParseExit> check_value(const ArgSpec& arg, const std::string& value) const {
        auto invalid = [&](std::string_view reason) {
            return error(fmt::format("invalid value '{}' for '{}': {}", utf8::lossy(value), arg_display(arg), reason));
        };
        switch (arg.kind) {
            case ValueKind::flag:
                return std::nullopt;
            case ValueKind::path:
                if (value.empty()) {
                    return error(fmt::format("a value is required for '{}' but none was supplied", arg_display(arg)));
                }
                return std::nullopt;
            case ValueKind::text:
                if (!utf8::is_valid(value)) return error("invalid UTF-8 was detected in one or more arguments");
                return std::nullopt;
            case ValueKind::choice: {
                if (std::find(arg.choices.begin(), arg.choices.end(), value) != arg.choices.end()) return std::nullopt;
                std::string list;
                for (auto c : arg.choices) list += (list.empty() ? "" : ", ") + std::string(c);
                return error(fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", utf8::lossy(value),
                                         arg_display(arg), list));
            }
            case ValueKind::u64:
            case ValueKind::usize: {
                if (value.empty()) return invalid("cannot parse integer from empty string");
                for (char c : value) {
                    if (c < '0' || c > '9') return invalid("invalid digit found in string");
                }
                std::uint64_t n = 0;
                auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
                if (ec != std::errc() || ptr != value.data() + value.size() ||
                    (arg.kind == ValueKind::usize && n > std::numeric_limits<std::size_t>::max())) {
                    return invalid("number too large to fit in target type");
                }
                return std::nullopt;
            }
            case ValueKind::socket_address:
                if (!parse_socket_address(value)) return invalid("invalid socket address syntax");
                return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<ParseExit> set_flag(const ArgSpec& arg, ArgMatch& slot) {
        if (slot.given()) {
            return error(fmt::format("the argument '{}' cannot be used multiple times", arg_display(arg)));
        }
        slot.origin = ValueOrigin::command_line;
        return std::nullopt;
    }

    // The value of an option written as a separate word: the next argument,
    // unless there is none or it looks like another option.
    std::optional<ParseExit> next_value(const ArgSpec& arg, ArgMatch& slot, std::size_t& i) {
        if (i + 1 >= args_.size() || is_new_arg(args_[i + 1])) {
            return error(fmt::format("a value is required for '{}' but none was supplied", arg_display(arg)));
        }
        ++i;
        return take_value(arg, slot, args_[i]);
    }

    // `vorn help [COMMAND]...` below `spec`.
    ParseExit help_subcommand(const CommandSpec& spec, std::size_t i) {
        const CommandSpec* target = &spec;
        std::string name = full_name();
        for (; i < args_.size(); ++i) {
            const CommandSpec* sub = target->find_subcommand(args_[i]);
            if (!sub) return error(fmt::format("unrecognized subcommand '{}'", utf8::lossy(args_[i])));
            target = sub;
            name += " " + std::string(sub->name);
        }
        return help_exit(*target, name, 0);
    }

    // `word` has no place at this level. When an earlier bare word was taken
    // as the level's positional although it reads as a command name, that
    // word is the one not recognized: `add policy ./guard` misses a
    // subcommand `policy`, not `./guard`.
    std::optional<ParseExit> unknown_word(const CommandSpec& spec, const std::string& word,
                                          const std::string* first_positional) const {
        if (!spec.subcommands.empty() && first_positional != nullptr && reads_as_name(*first_positional)) {
            return unknown_word(spec, *first_positional, nullptr);
        }
        if (spec.subcommands.empty()) {
            return error(fmt::format("unexpected argument '{}' found", utf8::lossy(word)));
        }
        std::vector<std::string_view> names;
        for (const auto& s : spec.subcommands) names.push_back(s.name);
        std::string message = fmt::format("unrecognized subcommand '{}'", utf8::lossy(word));
        if (auto tip = closest(word, names))
            message += fmt::format("\n\n  tip: a similar subcommand exists: '{}'", *tip);
        return error(message);
    }

    std::optional<ParseExit> unknown_option(const CommandSpec& spec, std::string_view shown,
                                            std::string_view name) const {
        std::string message = fmt::format("unexpected argument '{}' found", utf8::lossy(shown));
        if (!name.empty()) {
            std::vector<std::string_view> names;
            for (const auto& a : spec.args) {
                if (!a.positional() && !a.long_name.empty()) names.push_back(a.long_name);
            }
            names.push_back("help");
            if (auto tip = closest(name, names))
                message += fmt::format("\n\n  tip: a similar argument exists: '--{}'", *tip);
        }
        return error(message);
    }

    // Conflicts, environment fallbacks, required arguments and defaults of
    // one level, once its words are read.
    std::optional<ParseExit> finish_level(const CommandSpec& spec, Matches& m) const {
        for (const auto& a : spec.args) {
            if (a.conflicts_with.empty()) continue;
            const ArgSpec* other = spec.find_arg(a.conflicts_with);
            if (other && m.args[std::string(a.id)].given() && m.args[std::string(other->id)].given()) {
                return error(
                    fmt::format("the argument '{}' cannot be used with '{}'", arg_display(a), arg_display(*other)));
            }
        }
        std::vector<std::string> missing;
        for (const auto& a : spec.args) {
            ArgMatch& slot = m.args[std::string(a.id)];
            if (slot.given()) continue;
            if (!a.env.empty()) {
                if (const char* v = std::getenv(std::string(a.env).c_str())) {
                    if (auto bad = check_value(a, v)) return bad;
                    slot.values = {v};
                    slot.origin = ValueOrigin::environment;
                    continue;
                }
            }
            if (a.required) {
                missing.push_back(arg_display(a));
            } else if (a.default_value) {
                slot.values = {std::string(*a.default_value)};
                slot.origin = ValueOrigin::default_value;
            } else if (a.kind != ValueKind::flag && !a.repeatable) {
                m.args.erase(std::string(a.id));  // an optional value nobody gave
            }
        }
        if (!missing.empty()) {
            std::string message = "the following required arguments were not provided:";
            for (const auto& name : missing) message += "\n  " + name;
            return error(message);
        }
        return std::nullopt;
    }

    std::optional<ParseExit> parse_level(const CommandSpec& spec, Matches& m, std::size_t i) {
        const bool is_root = &spec == &root_;
        if (spec.subcommand_required && i >= args_.size()) return help_exit(spec, full_name(), 2);

        std::vector<const ArgSpec*> positionals;
        for (const auto& a : spec.args) {
            if (a.positional()) positionals.push_back(&a);
        }
        std::size_t next_positional = 0;
        const std::string* first_positional = nullptr;
        bool trailing = false;

        for (; i < args_.size(); ++i) {
            const std::string& word = args_[i];
            if (!trailing && word == "--") {
                trailing = true;
                continue;
            }
            if (!trailing && word.size() > 2 && word.starts_with("--")) {
                std::string_view body = std::string_view(word).substr(2);
                auto eq = body.find('=');
                std::string_view name = body.substr(0, eq);
                if (name == "help") return help_exit(spec, full_name(), 0);
                if (name == "version" && is_root && !spec.version.empty()) {
                    return ParseExit{0, fmt::format("{} {}\n", root_.name, spec.version), {}};
                }
                const ArgSpec* arg = nullptr;
                for (const auto& a : spec.args) {
                    if (!a.positional() && a.long_name == name) arg = &a;
                }
                if (!arg) return unknown_option(spec, fmt::format("--{}", name), name);
                ArgMatch& slot = m.args[std::string(arg->id)];
                if (arg->kind == ValueKind::flag) {
                    if (eq != std::string_view::npos) {
                        return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                                 utf8::lossy(body.substr(eq + 1)), arg_display(*arg)));
                    }
                    if (auto e = set_flag(*arg, slot)) return e;
                } else if (eq != std::string_view::npos) {
                    if (auto e = take_value(*arg, slot, std::string(body.substr(eq + 1)))) return e;
                } else if (auto e = next_value(*arg, slot, i)) {
                    return e;
                }
                continue;
            }
            if (!trailing && word.size() > 1 && word.front() == '-') {
                for (std::size_t j = 1; j < word.size(); ++j) {
                    char c = word[j];
                    if (c == 'h') return help_exit(spec, full_name(), 0);
                    if (c == 'V' && is_root && !spec.version.empty()) {
                        return ParseExit{0, fmt::format("{} {}\n", root_.name, spec.version), {}};
                    }
                    const ArgSpec* arg = nullptr;
                    for (const auto& a : spec.args) {
                        if (a.short_name != 0 && a.short_name == c) arg = &a;
                    }
                    if (!arg) {
                        std::string shown = "-";
                        shown += c;
                        return unknown_option(spec, shown, {});
                    }
                    ArgMatch& slot = m.args[std::string(arg->id)];
                    if (arg->kind == ValueKind::flag) {
                        if (auto e = set_flag(*arg, slot)) return e;
                        continue;
                    }
                    // "-aclaude", "-a=claude" and "-a claude" all give "claude".
                    std::string_view rest = std::string_view(word).substr(j + 1);
                    const bool joined = !rest.empty();
                    if (rest.starts_with('=')) rest.remove_prefix(1);
                    if (joined) {
                        if (auto e = take_value(*arg, slot, std::string(rest))) return e;
                    } else if (auto e = next_value(*arg, slot, i)) {
                        return e;
                    }
                    break;
                }
                continue;
            }
            if (!trailing && !spec.subcommands.empty()) {
                if (word == "help") return help_subcommand(spec, i + 1);
                if (const CommandSpec* sub = spec.find_subcommand(word)) {
                    if (auto e = finish_level(spec, m)) return e;
                    m.subcommand = std::make_unique<Matches>();
                    m.subcommand->name = std::string(sub->name);
                    path_.push_back(std::string(sub->name));
                    return parse_level(*sub, *m.subcommand, i + 1);
                }
            }
            if (next_positional < positionals.size()) {
                const ArgSpec& arg = *positionals[next_positional];
                if (auto e = take_value(arg, m.args[std::string(arg.id)], word)) return e;
                if (first_positional == nullptr) first_positional = &word;
                if (!arg.repeatable) ++next_positional;
                continue;
            }
            return unknown_word(spec, word, first_positional);
        }

        if (spec.subcommand_required) {
            std::string list;
            for (const auto& s : spec.subcommands) list += std::string(s.name) + ", ";
            return error(fmt::format("'{}' requires a subcommand but one was not provided\n  [subcommands: {}help]",
                                     full_name(), list));
        }
        return finish_level(spec, m);
    }

    const CommandSpec& root_;
    std::span<const std::string> args_;
    std::vector<std::string> path_;
};

}  // namespace

ParseExit usage_error(const CommandSpec& root, std::span<const std::string> path, std::string_view message) {
    const CommandSpec* spec = &root;
    std::string name(root.name);
    for (const auto& p : path) {
        const CommandSpec* sub = spec->find_subcommand(p);
        if (!sub) break;
        spec = sub;
        name += " " + p;
    }
    ParseExit e;
    e.status = 2;
    e.err = fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message,
                        usage_line(*spec, name));
    return e;
}

std::expected<Matches, ParseExit> parse_command_line(const CommandSpec& root, std::span<const std::string> args) {
    return Parser(root, args).run();
}

}  // namespace vorn::arg_parser
