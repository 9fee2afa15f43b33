#include "vorn-core/policy/command_rules.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "vorn-core/policy/command_words.h"
#include "vorn-core/policy/part_word.h"
#include "vorn-core/policy/shell_names.h"
#include "vorn-core/policy/shell_text.h"
#include "vorn-core/policy/text_sinks.h"
#include "vorn-core/util/ascii.h"

namespace vorn {

namespace {

using Options = std::span<const std::string_view>;

constexpr std::array<std::string_view, 7> kGit{
    "-C", "-c", "--git-dir", "--work-tree", "--namespace", "--super-prefix", "--config-env"};
constexpr std::array<std::string_view, 2> kGh{"-R", "--repo"};
constexpr std::array<std::string_view, 9> kKubectl{"-n", "--namespace", "--context", "--cluster", "--kubeconfig",
                                                   "-s", "--server",    "--user",    "--token"};
constexpr std::array<std::string_view, 4> kHelm{"-n", "--namespace", "--kube-context", "--kubeconfig"};
constexpr std::array<std::string_view, 7> kDocker{"-H", "--host", "-c", "--context", "--config", "-l", "--log-level"};
constexpr std::array<std::string_view, 7> kNpm{"-C", "--prefix", "--dir", "--cwd", "--filter", "-w", "--workspace"};
constexpr std::array<std::string_view, 4> kCargo{"-C", "--config", "-Z", "--color"};
constexpr std::array<std::string_view, 3> kGcloud{"--project", "--account", "--configuration"};
constexpr std::array<std::string_view, 4> kAws{"--profile", "--region", "--output", "--endpoint-url"};

// The global options of `program` that take a value.
Options global_value_options(std::string_view program) {
    if (program == "git") return kGit;
    if (program == "gh") return kGh;
    if (program == "kubectl" || program == "oc") return kKubectl;
    if (program == "helm") return kHelm;
    if (program == "docker" || program == "podman") return kDocker;
    if (program == "npm" || program == "pnpm" || program == "yarn") return kNpm;
    if (program == "cargo") return kCargo;
    if (program == "gcloud") return kGcloud;
    if (program == "aws") return kAws;
    return {};
}

constexpr std::array<std::string_view, 45> kReaderPrograms{
    "cat",     "tac",       "head",   "tail", "less", "more", "bat",    "batcat", "nl",     "od",   "xxd",    "hexdump",
    "strings", "base64",    "awk",    "gawk", "cut",  "sort", "uniq",   "wc",     "diff",   "cmp",  "md5sum", "md5",
    "sha1sum", "sha256sum", "shasum", "file", "jq",   "yq",   "source", ".",      "column", "fold", "paste",  "iconv",
    "openssl", "gpg",       "zcat",   "view", "vim",  "vi",   "nano",   "emacs",  "open"};

bool one_of(std::string_view name, std::span<const std::string_view> names) {
    return std::ranges::find(names, name) != names.end();
}

// A program's subcommand and where it stands in `args` (the words after the
// program), found past the global options; `value_options` take the next
// word as their value. None (an empty word at `args.size()`) when only
// options follow.
std::pair<std::string_view, std::size_t> subcommand_of(Options value_options, std::span<const std::string> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w.empty() || w[0] != '-') return {w, i};
        if (w == "--")
            return i + 1 < args.size() ? std::pair<std::string_view, std::size_t>{args[i + 1], i + 1}
                                       : std::pair<std::string_view, std::size_t>{{}, args.size()};
        if (w.find('=') == std::string::npos && one_of(w, value_options)) ++i;
    }
    return {{}, args.size()};
}

// The letters of every short-option cluster among `words`.
std::bitset<128> cluster_letters(std::span<const std::string> words) {
    std::bitset<128> letters;
    for (const std::string& w : words) {
        if (auto cluster = short_cluster(w)) {
            for (char c : *cluster) letters.set(static_cast<unsigned char>(c));
        }
    }
    return letters;
}

}  // namespace

bool words_follow(std::span<const std::string> rule, std::span<const std::string> command) {
    std::size_t cursor = 0;
    for (const std::string& word : rule) {
        if (auto cluster = short_cluster(word)) {
            const std::bitset<128> letters = cluster_letters(command.subspan(std::min(cursor, command.size())));
            for (char c : *cluster) {
                if (!letters.test(static_cast<unsigned char>(c))) return false;
            }
            continue;
        }
        auto rest = command.subspan(std::min(cursor, command.size()));
        auto found = std::ranges::find(rest, word);
        if (found == rest.end()) return false;
        cursor += static_cast<std::size_t>(found - rest.begin()) + 1;
    }
    return true;
}

bool command_matches(std::span<const std::string> rule, std::span<const std::string> command) {
    if (rule.empty() || command.empty()) return false;
    if (program_name(command.front()) != rule.front()) return false;
    if (rule.size() == 1) return true;
    if (rule[1].starts_with('-')) return words_follow(rule.subspan(1), command.subspan(1));

    const std::span<const std::string> args = command.subspan(1);
    const auto [subcommand, at] = subcommand_of(global_value_options(rule.front()), args);
    if (at >= args.size() || subcommand != rule[1]) return false;
    return words_follow(rule.subspan(2), args.subspan(at + 1));
}

namespace {

// Whether the program word `word`, known in part, names a program whose
// name is not known: its last name holds an unknown piece.
bool unknown_program(std::string_view word) {
    const std::size_t slash = word.rfind('/');
    return !PartWord(slash == std::string_view::npos ? word : word.substr(slash + 1)).known();
}

// As `command_matches`, with the first word that may be several words, at
// `at`, standing for the rule's words from any place on.
bool matches_around(std::span<const std::string> rule, const std::vector<std::string>& words, std::size_t at) {
    const auto cut = static_cast<std::ptrdiff_t>(at);
    for (std::size_t from = 0; from <= rule.size(); ++from) {
        // The word may be an option's value and the rule's words after it.
        for (const bool own : {false, true}) {
            std::vector<std::string> made(words.begin(), words.begin() + cut);
            if (own) made.emplace_back(".");
            made.insert(made.end(), rule.begin() + static_cast<std::ptrdiff_t>(from), rule.end());
            made.insert(made.end(), words.begin() + cut + 1, words.end());
            if (command_matches(rule, made)) return true;
        }
    }
    return false;
}

// Past this many words known in part, each is taken as any words.
constexpr std::size_t kMostFilled = 3;

}  // namespace

bool command_matches(std::span<const std::string> rule, const JudgedWords& command) {
    const std::vector<std::string>& words = command.words;
    if (rule.empty() || words.empty()) return false;
    auto pattern_of = [&](std::size_t k) {
        return k < command.patterns.size() && !PartWord::in_part(words[k]) ? std::string_view(command.patterns[k])
                                                                           : std::string_view();
    };
    // The words a pattern word may be besides itself, of those that matter
    // to the rule: the rule's words, "--" and the global options that take
    // a value; the program's name by its last part.
    auto named_by_pattern = [&](std::size_t k) {
        std::vector<std::string> named;
        const std::string_view pattern = pattern_of(k);
        if (pattern.empty()) return named;
        if (k == 0) {
            const std::size_t slash = pattern.rfind('/');
            const std::string_view last = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
            if (pattern_may_name(last, rule.front(), command.glob_options)) named.push_back(rule.front());
            return named;
        }
        auto add = [&](std::string_view w) {
            if (w != words[k] && pattern_may_name(pattern, w, command.glob_options) &&
                std::ranges::find(named, w) == named.end()) {
                named.emplace_back(w);
            }
        };
        for (const std::string& w : rule) add(w);
        add("--");
        for (std::string_view w : global_value_options(rule.front())) add(w);
        return named;
    };
    // Most commands are all known words: they are matched as written.
    auto known = [&](std::size_t k) { return pattern_of(k).empty() && !PartWord::in_part(words[k]); };
    bool all_known = true;
    for (std::size_t k = 0; k < words.size() && all_known; ++k) all_known = known(k);
    if (all_known) return command_matches(rule, words);
    // Under "nullglob" a pattern that names nothing is no word.
    auto may_drop = [&](std::size_t k) { return k > 0 && command.glob_options.nullglob && !pattern_of(k).empty(); };
    std::vector<std::vector<std::string>> named(words.size());
    bool any_pattern = false;
    for (std::size_t k = 0; k < words.size(); ++k) {
        named[k] = named_by_pattern(k);
        any_pattern = any_pattern || !named[k].empty() || may_drop(k);
    }
    if (!any_pattern && std::ranges::none_of(words, [](const std::string& w) { return PartWord::in_part(w); })) {
        return command_matches(rule, words);
    }
    // A program whose name is not known may be any command.
    if (PartWord::in_part(words.front()) && unknown_program(words.front())) return matches_around(rule, words, 0);
    // The words that may split stand for any words; each other word known
    // in part is filled in each way that matters to a rule: as one of the
    // rule's words, as "--" or a global option that takes a value, as an
    // option or as a word that is none of these. A pattern word is filled
    // with each of those it may name, or left out where it may be none.
    std::vector<std::size_t> filled;
    std::optional<std::size_t> splitting;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const bool in_part = PartWord::in_part(words[k]);
        if (!in_part && named[k].empty() && !may_drop(k)) continue;
        if (!splitting && ((in_part && PartWord(words[k]).may_split()) || filled.size() == kMostFilled)) {
            splitting = k;
        } else if (!splitting) {
            filled.push_back(k);
        }
    }
    // A word filled as none of its choices (under "nullglob"): left out.
    const std::string dropped(1, '\0');
    std::vector<std::vector<std::string>> choices;
    for (const std::size_t k : filled) {
        std::vector<std::string>& options = choices.emplace_back();
        if (!PartWord::in_part(words[k])) {
            options = std::move(named[k]);
            options.push_back(words[k]);
            if (may_drop(k)) options.push_back(dropped);
            continue;
        }
        const PartWord word(words[k]);
        if (k == 0) {
            // Its name is known: the program is one, whatever its folder.
            options.push_back(word.may_run(rule.front()) ? rule.front() : words[k]);
            continue;
        }
        auto add = [&](std::string_view w) {
            if (word.may_be(w) && std::ranges::find(options, w) == options.end()) options.emplace_back(w);
        };
        for (const std::string& w : rule) add(w);
        add("--");
        for (std::string_view w : global_value_options(rule.front())) add(w);
        options.push_back(words[k]);
        if (words[k].starts_with('-') || PartWord::starts_unknown(words[k])) options.push_back("-" + words[k]);
    }
    std::vector<std::size_t> pick(filled.size(), 0);
    std::vector<std::string> made = words;
    while (true) {
        for (std::size_t f = 0; f < filled.size(); ++f) made[filled[f]] = choices[f][pick[f]];
        std::optional<std::size_t> split = splitting;
        std::vector<std::string> kept;
        const std::vector<std::string>* judged = &made;
        if (std::ranges::find(made, dropped) != made.end()) {
            for (std::size_t k = 0; k < made.size(); ++k) {
                if (made[k] != dropped) {
                    kept.push_back(made[k]);
                } else if (splitting && k < *splitting) {
                    --*split;
                }
            }
            judged = &kept;
        }
        if (split ? matches_around(rule, *judged, *split) : command_matches(rule, *judged)) return true;
        std::size_t f = 0;
        while (f < pick.size() && ++pick[f] == choices[f].size()) pick[f++] = 0;
        if (f == pick.size()) return false;
    }
}

namespace {

// Programs that leave the contents of their operands unread: they name,
// test or print them, or take names, options, numbers and folders. (Those
// that remove, move or create them are writers.)
constexpr std::array<std::string_view, 39> kContentBlind{
    ":",        "true",     "false",    "ls",      "stat",    "test",    "[",      "[[",       "chmod", "chown",
    "realpath", "readlink", "basename", "dirname", "du",      "echo",    "printf", "which",    "type",  "find",
    "cd",       "pushd",    "popd",     "export",  "declare", "typeset", "local",  "readonly", "unset", "set",
    "shopt",    "alias",    "unalias",  "hash",    "exit",    "return",  "break",  "continue", "shift"};

// Programs that write every file they name: they remove, move, create or
// truncate it.
constexpr std::array<std::string_view, 9> kWriters{"rm",    "mv",    "tee",    "touch",   "shred",
                                                   "rmdir", "mkdir", "unlink", "truncate"};

// Programs that copy or link their operands to the last one, or to the
// folder their "-t" names.
constexpr std::array<std::string_view, 5> kCopiers{"cp", "ln", "scp", "rsync", "install"};

// Programs whose first operand is a search pattern, not a file.
constexpr std::array<std::string_view, 5> kSearchers{"grep", "egrep", "fgrep", "rg", "ag"};

// The options of the searchers that take the next word as their value,
// split by what that value is.
constexpr std::array<std::string_view, 2> kPatternOptions{"-e", "--regexp"};
constexpr std::array<std::string_view, 2> kPatternFileOptions{"-f", "--file"};
// The other options of each searcher that take the next word as their
// value: names, globs, types and numbers, never files.
constexpr std::array<std::string_view, 17> kGrepValueOptions{"-A",
                                                             "-B",
                                                             "-C",
                                                             "-m",
                                                             "-d",
                                                             "-D",
                                                             "--max-count",
                                                             "--after-context",
                                                             "--before-context",
                                                             "--context",
                                                             "--devices",
                                                             "--directories",
                                                             "--label",
                                                             "--binary-files",
                                                             "--include",
                                                             "--exclude",
                                                             "--exclude-dir"};
constexpr std::array<std::string_view, 38> kRgValueOptions{"-A",
                                                           "-B",
                                                           "-C",
                                                           "-m",
                                                           "-g",
                                                           "--glob",
                                                           "--iglob",
                                                           "-t",
                                                           "--type",
                                                           "-T",
                                                           "--type-not",
                                                           "-j",
                                                           "--threads",
                                                           "-M",
                                                           "--max-columns",
                                                           "-E",
                                                           "--encoding",
                                                           "-r",
                                                           "--replace",
                                                           "-d",
                                                           "--max-depth",
                                                           "--sort",
                                                           "--sortr",
                                                           "--type-add",
                                                           "--type-clear",
                                                           "--colors",
                                                           "--color",
                                                           "--context-separator",
                                                           "--field-match-separator",
                                                           "--field-context-separator",
                                                           "--path-separator",
                                                           "--max-filesize",
                                                           "--engine",
                                                           "--dfa-size-limit",
                                                           "--regex-size-limit",
                                                           "--pre-glob",
                                                           "--max-count",
                                                           "--context"};
constexpr std::array<std::string_view, 14> kAgValueOptions{
    "-A",           "-B",      "-C", "-m",      "-G",          "--file-search-regex", "--ignore",
    "--ignore-dir", "--depth", "-W", "--width", "--max-count", "--context",           "-g"};

std::span<const std::string_view> search_value_options(std::string_view name) {
    if (name == "rg") return kRgValueOptions;
    if (name == "ag") return kAgValueOptions;
    return kGrepValueOptions;
}

// Name-pattern options of archivers and copiers, whose value is not a file.
constexpr std::array<std::string_view, 4> kNamePatternOptions{"--exclude", "--include", "--exclude-dir",
                                                              "--include-dir"};

// The option that took word `i` of `args` as its value: the word before it.
bool is_value_of(std::span<const std::string> args, std::size_t i, std::span<const std::string_view> options) {
    return i > 0 && one_of(args[i - 1], options);
}

// The first letter of a short option cluster ("-rf") that takes a value,
// one of `letters`, and what of the word follows it (empty when the value
// is the next word); none for any other word.
std::optional<std::pair<char, std::string_view>> cluster_value(std::string_view word, std::string_view letters) {
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return std::nullopt;
    for (std::size_t j = 1; j < word.size(); ++j) {
        if (letters.find(word[j]) != std::string_view::npos) return std::pair{word[j], word.substr(j + 1)};
        if (!ascii::is_alnum(word[j])) return std::nullopt;
    }
    return std::nullopt;
}

// The short letters of a searcher that take a value: "-e" and "-f" and
// those of its other value options.
std::string search_value_letters(std::string_view name) {
    std::string letters = "ef";
    for (std::string_view o : search_value_options(name)) {
        if (o.size() == 2 && o[0] == '-') letters += o[1];
    }
    return letters;
}

// Whether git's subcommand `sub`, followed by `rest`, leaves the contents of
// the files it names unread: it only lists, tests, stages without reading (a
// dry run) or removes them, or shows history without patches.
bool git_leaves_contents_unread(std::string_view sub, std::span<const std::string> rest) {
    if (sub == "rm" || sub == "check-ignore" || sub == "ls-files" || sub == "status" || sub == "update-index") {
        return true;
    }
    if (sub == "add") {
        return std::ranges::any_of(rest, [](const std::string& w) { return w == "-n" || w == "--dry-run"; });
    }
    if (sub == "log") {
        // A patch shows the files' contents; so do line ranges.
        return !std::ranges::any_of(rest, [](const std::string& w) {
            return w == "-p" || w == "-u" || w == "--patch" || w == "--patch-with-stat" || w == "--patch-with-raw" ||
                   w.starts_with("-L") || (w.size() > 2 && w[0] == '-' && w[1] != '-' && w.find('p') != w.npos);
        });
    }
    return false;
}

// The path a git operand names in a revision ("HEAD:.env", ":.env",
// ":0:.env": the committed or staged copy), or none.
std::optional<std::string_view> git_revision_path(std::string_view operand) {
    if (operand.find("://") != std::string_view::npos) return std::nullopt;
    std::size_t colon = operand.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view path = operand.substr(colon + 1);
    // ":N:path" names a stage of the index.
    if (colon == 0 && path.size() >= 2 && path[0] >= '0' && path[0] <= '3' && path[1] == ':') path.remove_prefix(2);
    return path;
}

// The file a value of curl's data and form options reads: "@file" (also
// "name@file" of --data-urlencode), and "name=@file" or "name=<file" of a
// form field, up to its ";type=" and other attributes.
std::optional<std::string_view> data_file(std::string_view value, bool curl) {
    std::size_t at = std::string_view::npos;
    if (value.starts_with('@')) {
        at = 1;
    } else if (std::size_t eq = value.find('='); eq != std::string_view::npos && eq + 1 < value.size() &&
                                                 (value[eq + 1] == '@' || value[eq + 1] == '<')) {
        at = eq + 2;
    } else if (std::size_t a = value.find('@');
               curl && a != std::string_view::npos && value.find('=') == std::string_view::npos) {
        at = a + 1;
    }
    if (at == std::string_view::npos || at >= value.size()) return std::nullopt;
    std::string_view file = value.substr(at);
    if (std::size_t semi = file.find(';'); semi != std::string_view::npos) file = file.substr(0, semi);
    return file;
}

// The files a sed script names, added to `reads` (the "r" and "R"
// commands) and `writes` (the "w" and "W" commands and the "w" flag of
// "s"). A file name runs to the end of its line; the commands that take
// text, a label or a regular expression are passed over as sed reads them.
void sed_script_files(std::string_view s, std::vector<std::string>& reads, std::vector<std::string>& writes) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    auto blanks = [&] {
        while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    auto digits = [&] {
        while (i < n && ascii::is_digit(s[i])) ++i;
    };
    auto line = [&] {
        const std::size_t end = std::min(s.find('\n', i), n);
        const std::string_view text = s.substr(i, end - i);
        i = end;
        return text;
    };
    auto up_to_semicolon = [&] {
        while (i < n && s[i] != ';' && s[i] != '\n') ++i;
    };
    // Past a part closed by `delimiter`, where a backslash escapes the
    // character after it and, in a regular expression, a bracket
    // expression ("[/]", "[]/]", "[[:alpha:]/]") holds the delimiter too.
    auto delimited = [&](char delimiter, bool regex) {
        while (i < n && s[i] != delimiter) {
            if (s[i] == '\\') {
                i += 2;
                continue;
            }
            if (!regex || s[i] != '[') {
                ++i;
                continue;
            }
            ++i;
            if (i < n && s[i] == '^') ++i;
            if (i < n && s[i] == ']') ++i;
            while (i < n && s[i] != ']') {
                if (s[i] == '[' && i + 1 < n && (s[i + 1] == ':' || s[i + 1] == '.' || s[i + 1] == '=')) {
                    const char close[] = {s[i + 1], ']', '\0'};
                    const std::size_t end = s.find(close, i + 2);
                    i = end == std::string_view::npos ? n : end + 2;
                } else {
                    ++i;
                }
            }
            i = std::min(i + 1, n);
        }
        i = std::min(i + 1, n);
    };
    auto address = [&] {
        if (i >= n) return;
        if (ascii::is_digit(s[i])) {
            digits();
            if (i < n && s[i] == '~') {
                ++i;
                digits();
            }
        } else if (s[i] == '$') {
            ++i;
        } else if (s[i] == '/' || (s[i] == '\\' && i + 1 < n)) {
            const char delimiter = s[i] == '/' ? '/' : s[i + 1];
            i += s[i] == '/' ? 1 : 2;
            delimited(delimiter, true);
            while (i < n && (s[i] == 'I' || s[i] == 'M')) ++i;
        }
    };
    while (i < n) {
        while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == ';')) ++i;
        if (i >= n) break;
        if (s[i] == '#') {
            line();
            continue;
        }
        address();
        blanks();
        if (i < n && s[i] == ',') {
            ++i;
            blanks();
            if (i < n && (s[i] == '+' || s[i] == '~')) {
                ++i;
                digits();
            } else {
                address();
            }
        }
        blanks();
        while (i < n && s[i] == '!') {
            ++i;
            blanks();
        }
        if (i >= n) break;
        const char command = s[i++];
        switch (command) {
            case 'r':
            case 'R':
                blanks();
                reads.emplace_back(line());
                break;
            case 'w':
            case 'W':
                blanks();
                writes.emplace_back(line());
                break;
            case 'a':
            case 'i':
            case 'c':
                // Text up to a line that does not end in a backslash.
                blanks();
                if (i + 1 < n && s[i] == '\\' && s[i + 1] == '\n') i += 2;
                while (i < n) {
                    const std::string_view text = line();
                    std::size_t escapes = 0;
                    while (escapes < text.size() && text[text.size() - 1 - escapes] == '\\') ++escapes;
                    if (escapes % 2 == 0) break;
                    ++i;
                }
                break;
            case ':':
            case 'b':
            case 't':
            case 'T':
            case 'v':
                up_to_semicolon();
                break;
            case 'e':
                line();
                break;
            case 's':
            case 'y':
                if (i >= n || s[i] == '\n' || s[i] == '\\') break;
                {
                    const char delimiter = s[i++];
                    delimited(delimiter, command == 's');
                    delimited(delimiter, false);
                }
                // The flags of "s"; "w" takes the rest of the line.
                while (command == 's' && i < n && s[i] != ';' && s[i] != '\n' && s[i] != '}' && s[i] != '#') {
                    if (s[i++] == 'w') {
                        blanks();
                        writes.emplace_back(line());
                    }
                }
                break;
            default:
                break;
        }
    }
}

// The files sed reads and writes: its script is the value of each -e
// (--expression) or, without -e and -f (--file), its first operand; the
// other operands are its input, written too with -i (--in-place); a -f
// value is a file it reads, and so is each file its scripts read.
void sed_files(std::span<const std::string> args, CommandFiles& files) {
    const std::optional<ProgramArguments> read = program_arguments("sed", args);
    if (!read) return;
    // The -e values are one script, a line each.
    std::string script;
    bool script_given = false;
    bool in_place = false;
    for (const auto& [option, value] : read->options) {
        if (option == "e" || option == "expression") {
            if (script_given) script += '\n';
            script += value;
            script_given = true;
        } else if (option == "f" || option == "file") {
            files.reads.push_back(value);
            script_given = true;
        } else if (option == "i" || option == "in-place") {
            in_place = true;
        }
    }
    std::span<const std::string> inputs = read->operands;
    if (!script_given && !inputs.empty()) {
        script = inputs.front();
        inputs = inputs.subspan(1);
    }
    sed_script_files(script, files.reads, files.writes);
    files.reads.insert(files.reads.end(), inputs.begin(), inputs.end());
    if (in_place) files.writes.insert(files.writes.end(), inputs.begin(), inputs.end());
}

// The files perl may read: its program file (its first operand, unless -e
// or -E gives the program) and the operands after it; with -i it writes
// those after the program file.
void perl_files(std::span<const std::string> args, CommandFiles& files) {
    const std::optional<ProgramArguments> read = program_arguments("perl", args);
    if (!read) return;
    const bool code_given =
        std::ranges::any_of(read->options, [](const auto& o) { return o.first == "e" || o.first == "E"; });
    const bool in_place = std::ranges::any_of(read->options, [](const auto& o) { return o.first == "i"; });
    files.maybe_reads.insert(files.maybe_reads.end(), read->operands.begin(), read->operands.end());
    if (!in_place) return;
    const std::span<const std::string> inputs =
        std::span<const std::string>(read->operands).subspan(code_given || read->operands.empty() ? 0 : 1);
    files.writes.insert(files.writes.end(), inputs.begin(), inputs.end());
}

// The folder tar names its files from at each of its words `args`: "."
// until "-C DIR" ("--directory=DIR", a "C" of an old-style first word)
// moves it, each move from the folder before; none for a word that is such
// a move's folder.
std::vector<std::optional<std::string>> tar_folders(std::span<const std::string> args) {
    constexpr std::string_view kValueLetters = "bCfFgHIKLNTVX";
    std::vector<std::optional<std::string>> folders(args.size());
    std::string folder = ".";
    std::vector<bool> moves(args.size(), false);
    auto move = [&](std::size_t at, std::string_view to) {
        folder = join_folder(folder, to);
        if (at < args.size()) moves[at] = true;
    };
    std::size_t i = 0;
    if (!args.empty() && !args[0].empty() && args[0][0] != '-') {
        // "tar cCf DIR ARCHIVE ...": each letter that takes a value takes
        // the next word.
        std::size_t next = 1;
        for (char letter : args[0]) {
            if (kValueLetters.find(letter) == std::string_view::npos || next >= args.size()) continue;
            if (letter == 'C') move(next, args[next]);
            ++next;
        }
        for (i = 0; i < next; ++i) folders[i] = moves[i] ? std::nullopt : std::optional<std::string>(".");
    }
    bool options = true;
    for (; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (!moves[i]) folders[i] = folder;
        if (!options || w.size() < 2 || w[0] != '-') continue;
        if (w == "--") {
            options = false;
            continue;
        }
        const std::size_t eq = w.find('=');
        const std::string_view long_name = std::string_view(w).substr(0, eq);
        if (long_name.size() > 4 && std::string_view("--directory").starts_with(long_name)) {
            if (eq != std::string::npos) {
                move(args.size(), std::string_view(w).substr(eq + 1));
            } else if (i + 1 < args.size()) {
                move(i + 1, args[i + 1]);
                folders[i + 1] = std::nullopt;
                ++i;
            }
        } else if (const auto value = cluster_value(w, kValueLetters); value && value->first == 'C') {
            if (!value->second.empty()) {
                move(args.size(), value->second);
            } else if (i + 1 < args.size()) {
                move(i + 1, args[i + 1]);
                folders[i + 1] = std::nullopt;
                ++i;
            }
        }
    }
    return folders;
}

// Whether `w` is an operand: no option.
bool is_operand(const std::string& w) { return w.empty() || w[0] != '-'; }

// Whether the program is given -i (--in-place): it writes back the files
// it reads.
bool edits_in_place(std::span<const std::string> args) {
    return std::ranges::any_of(args, [&](const std::string& w) { return w == "-i" || w == "--in-place"; });
}

// The words of `args` that are operands. They are only pointed at here:
// each is copied once, into the lists it belongs to.
std::vector<const std::string*> operands_of(std::span<const std::string> args) {
    std::vector<const std::string*> operands;
    for (const std::string& w : args) {
        if (is_operand(w)) operands.push_back(&w);
    }
    return operands;
}

// Copies the words `from` points at onto `to`.
void append_all(std::vector<std::string>& to, std::span<const std::string* const> from) {
    for (const std::string* w : from) to.push_back(*w);
}

// The files a searcher reads: the pattern comes from "-e"/"--regexp" or
// "-f"/"--file" (whose value is read), else it is the first operand; the
// values of the other value options are names, globs or numbers.
void searcher_files(std::string_view name, std::span<const std::string> args, CommandFiles& files) {
    const std::string letters = search_value_letters(name);
    // The cluster whose last letter takes the next word, if `w` is one.
    const auto value_letter = [&](const std::string& w) -> char {
        const auto value = cluster_value(w, letters);
        return value && value->second.empty() ? value->first : '\0';
    };
    // Whether word `i` is the value of the option before it.
    const auto is_value = [&](std::size_t i) {
        return is_value_of(args, i, kPatternOptions) || is_value_of(args, i, kPatternFileOptions) ||
               is_value_of(args, i, search_value_options(name)) || (i > 0 && value_letter(args[i - 1]) != '\0');
    };
    // A "--" that is no option's value ends the options: each word
    // after it is the pattern or a file, whatever it begins with.
    std::size_t options_end = args.size();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--" && !is_value(i)) {
            options_end = i;
            break;
        }
    }
    bool pattern_given = false;
    for (std::size_t i = 0; i < options_end; ++i) {
        const std::string& w = args[i];
        const auto value = cluster_value(w, letters);
        if (one_of(w, kPatternOptions) || one_of(w, kPatternFileOptions) || w.starts_with("--regexp=") ||
            w.starts_with("--file=") || (value && (value->first == 'e' || value->first == 'f'))) {
            pattern_given = true;
        }
        if (w.starts_with("--file=")) files.reads.push_back(w.substr(7));
        if (value && value->first == 'f' && !value->second.empty()) files.reads.emplace_back(value->second);
    }
    std::vector<const std::string*> operands;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (i > options_end) {
            if (!std::exchange(pattern_given, true)) continue;
            operands.push_back(&w);
            continue;
        }
        if (i == options_end || !is_operand(w)) continue;
        const char after = i > 0 ? value_letter(args[i - 1]) : '\0';
        if (is_value_of(args, i, kPatternFileOptions) || after == 'f') {
            files.reads.push_back(w);
            continue;
        }
        if (is_value_of(args, i, kPatternOptions) || is_value_of(args, i, search_value_options(name)) || after != '\0')
            continue;
        if (!pattern_given) {
            pattern_given = true;
            continue;
        }
        operands.push_back(&w);
    }
    append_all(files.reads, operands);
    if (name != "rg" && name != "ag" && edits_in_place(args)) append_all(files.writes, operands);
}

// The files a copier reads and writes: it copies its operands into the
// last, or with "-t DIR" into DIR.
void copier_files(std::string_view name, std::span<const std::string> args, CommandFiles& files) {
    // cp, ln and install with "-t DIR" ("--target-directory=DIR") copy
    // every operand into that folder.
    const std::string_view target_letters = name == "install" ? "tSgmo" : name == "scp" || name == "rsync" ? "" : "tS";
    std::optional<std::string> target;
    std::size_t target_word = args.size();
    for (std::size_t i = 0; i < args.size() && !target_letters.empty() && args[i] != "--"; ++i) {
        const std::string& w = args[i];
        const std::size_t eq = w.find('=');
        const std::string_view long_name = std::string_view(w).substr(0, eq);
        if (long_name.size() > 2 && std::string_view("--target-directory").starts_with(long_name)) {
            if (eq != std::string::npos) {
                target = w.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                target = args[target_word = i + 1];
            }
        } else if (const auto value = cluster_value(w, target_letters); value && value->first == 't') {
            if (!value->second.empty()) {
                target = std::string(value->second);
            } else if (i + 1 < args.size()) {
                target = args[target_word = i + 1];
            }
        }
    }
    std::vector<const std::string*> named;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (is_operand(args[i]) && i != target_word && !is_value_of(args, i, kNamePatternOptions))
            named.push_back(&args[i]);
    }
    if (target) {
        append_all(files.reads, named);
        files.writes.push_back(*target);
    } else if (!named.empty()) {
        append_all(files.reads, std::span<const std::string* const>(named).first(named.size() - 1));
        files.writes.push_back(*named.back());
    }
}

// The files dd reads and writes: each "if=FILE" and "of=FILE" its
// operands hold, not only the last, which it opens.
void dd_files(std::span<const std::string> args, CommandFiles& files) {
    const DdCopy copy = dd_copy(args);
    for (const std::string_view file : copy.inputs_named) files.reads.emplace_back(file);
    for (const std::string_view file : copy.outputs_named) files.writes.emplace_back(file);
}

// The files git may read: the operands of a subcommand that reads the
// contents of the files it names, and the paths they name in a revision.
void git_files(std::span<const std::string> args, CommandFiles& files) {
    const auto [sub, at] = subcommand_of(kGit, args);
    const std::span<const std::string> rest = args.subspan(std::min(at + 1, args.size()));
    if (git_leaves_contents_unread(sub, rest)) return;
    // git grep's first operand is its pattern, unless -e or -f gives it.
    bool pattern_pending = sub == "grep" && std::ranges::none_of(rest, [](const std::string& a) {
                               return a == "-e" || a == "-f" || a == "--";
                           });
    for (std::size_t i = at + 1; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (!is_operand(w)) continue;
        if (std::exchange(pattern_pending, false)) continue;
        files.maybe_reads.push_back(w);
        if (auto path = git_revision_path(w)) files.maybe_reads.emplace_back(*path);
    }
}

// The value a long option holds in its own word ("--env-file=.env"), none
// for any other word and for the name patterns of --exclude and its kin.
std::optional<std::string_view> attached_value(std::string_view word) {
    if (!word.starts_with("--")) return std::nullopt;
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos || one_of(word.substr(0, eq), kNamePatternOptions)) return std::nullopt;
    return word.substr(eq + 1);
}

// The values of a list of "key=value" fields parted by commas
// ("id=dotenv,src=.env", "type=bind,source=.env"), each a file the program
// may read; none for one field alone, or where a field holds no "=".
std::vector<std::string_view> listed_values(std::string_view word) {
    if (word.find(',') == std::string_view::npos) return {};
    std::vector<std::string_view> values;
    for (std::size_t at = 0; at <= word.size();) {
        const std::size_t end = std::min(word.find(',', at), word.size());
        const std::string_view field = word.substr(at, end - at);
        const std::size_t eq = field.find('=');
        if (eq == std::string_view::npos || eq == 0) return {};
        values.push_back(field.substr(eq + 1));
        at = end + 1;
    }
    return values;
}

// Any other program may read every file it names: its operands, a long
// option's value written in its word, the values of a "key=value" list, the
// file of an "@file" value, but not the name patterns of --exclude and
// its kin, nor zip's -x/-i lists, nor the words of a script it runs
// (`eval`, `bash -c`, `trap`), which are read as commands.
void named_files(std::string_view name, std::span<const std::string> args, CommandFiles& files) {
    std::optional<SinkTexts> sink = sink_texts(name, args);
    std::unordered_set<std::string_view> scripts;
    bool all_script = false;  // the words joined are the script (`eval`)
    if (sink) {
        scripts.insert(sink->scripts.begin(), sink->scripts.end());
        all_script = !scripts.empty() && scripts.contains(join(args));
    }
    const auto in_script = [&](const std::string& w) { return all_script || scripts.contains(w); };
    bool zip_list = false;
    // tar names a file from the folder "-C" moved it to: read there too.
    const std::vector<std::optional<std::string>> tar_folder =
        name == "tar" ? tar_folders(args) : std::vector<std::optional<std::string>>();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (in_script(w)) continue;
        if (name == "zip" && (w == "-x" || w == "-i" || w == "--exclude" || w == "--include")) {
            zip_list = true;
            continue;
        }
        if (!is_operand(w)) {
            zip_list = false;
            // The folder tar's "--directory=" moves to is none it reads.
            const std::string_view long_name = std::string_view(w).substr(0, w.find('='));
            if (!tar_folder.empty() && long_name.size() > 4 && std::string_view("--directory").starts_with(long_name)) {
                continue;
            }
            if (const std::optional<std::string_view> value = attached_value(w)) {
                files.maybe_reads.emplace_back(*value);
                for (const std::string_view listed : listed_values(*value)) files.maybe_reads.emplace_back(listed);
            }
            continue;
        }
        if (zip_list || is_value_of(args, i, kNamePatternOptions)) continue;
        if (!tar_folder.empty() && !tar_folder[i]) continue;
        files.maybe_reads.push_back(w);
        for (const std::string_view listed : listed_values(w)) files.maybe_reads.emplace_back(listed);
        if (!tar_folder.empty() && *tar_folder[i] != "." && !w.starts_with('/')) {
            files.maybe_reads.push_back(join_folder(*tar_folder[i], w));
        }
        if (auto file = data_file(w, name == "curl")) files.maybe_reads.emplace_back(*file);
    }
}

// A value curl reads written in its short option's word ("-d@file",
// "-Tfile", "-Ff=@file") names a file as the next word would: every
// value the cluster may hold is taken.
void curl_cluster_files(std::span<const std::string> args, CommandFiles& files) {
    for (const std::string& w : args) {
        if (w == "--") break;
        if (w.size() < 3 || w[0] != '-' || w[1] == '-') continue;
        for (std::size_t j = 1; j + 1 < w.size() && ascii::is_alnum(w[j]); ++j) {
            const std::string_view value = std::string_view(w).substr(j + 1);
            files.maybe_reads.emplace_back(value);
            if (auto file = data_file(value, true)) files.maybe_reads.emplace_back(*file);
        }
    }
}

}  // namespace

CommandFiles command_files(const ShellCommand& command) {
    // A process substitution is a pipe the program opens by a name under
    // /dev/fd, no file of the project; what runs inside it is read on its
    // own.
    const auto substituted = [](const std::string& w) { return process_substitution(w).has_value(); };
    if (command.words.size() > 1 && std::ranges::any_of(command.words.begin() + 1, command.words.end(), substituted)) {
        ShellCommand piped = command;
        std::ranges::replace_if(piped.words.begin() + 1, piped.words.end(), substituted, std::string("/dev/fd/63"));
        return command_files(piped);
    }
    CommandFiles files;
    files.reads = command.inputs;
    for (const std::string& out : command.outputs) {
        if (!out.starts_with("/dev/")) files.writes.push_back(out);
    }
    if (command.words.empty()) return files;

    const std::string_view name = program_name(command.words.front());
    const std::span<const std::string> args = std::span<const std::string>(command.words).subspan(1);
    if (name == "sed") {
        sed_files(args, files);
    } else if (name == "perl") {
        perl_files(args, files);
    } else if (one_of(name, kSearchers)) {
        searcher_files(name, args, files);
    } else if (one_of(name, kReaderPrograms)) {
        const std::vector<const std::string*> operands = operands_of(args);
        append_all(files.reads, operands);
        for (const std::string& w : args) {
            if (w == "--") break;
            if (const std::optional<std::string_view> value = attached_value(w)) files.maybe_reads.emplace_back(*value);
        }
        if (edits_in_place(args)) append_all(files.writes, operands);
    } else if (one_of(name, kWriters)) {
        append_all(files.writes, operands_of(args));
    } else if (one_of(name, kCopiers)) {
        copier_files(name, args, files);
    } else if (name == "dd") {
        dd_files(args, files);
    } else if (one_of(name, kContentBlind)) {
        // They leave the contents of their operands unread.
    } else if (is_wrapper(name)) {
        // A program that runs another command from its words: that command is
        // judged on its own; here only a file it reads its arguments from.
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (name == "xargs" && (args[i] == "-a" || args[i] == "--arg-file")) files.reads.push_back(args[i + 1]);
        }
    } else if (name == "git") {
        git_files(args, files);
    } else {
        named_files(name, args, files);
        if (name == "curl") curl_cluster_files(args, files);
    }
    return files;
}

std::optional<std::string> name_list_file(std::string_view program, std::span<const std::string> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "--") break;
        if (program == "zip") {
            if (w == "--names-stdin" ||
                (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('@') != std::string::npos)) {
                return "-";
            }
            continue;
        }
        if (program != "tar") return std::nullopt;
        if (w.starts_with("--files-from")) {
            if (w.size() > 12 && w[12] == '=') return w.substr(13);
            if (w.size() == 12 && i + 1 < args.size()) return args[i + 1];
            continue;
        }
        if (const auto value = cluster_value(w, "T"); value && value->first == 'T') {
            if (!value->second.empty()) return std::string(value->second);
            if (i + 1 < args.size()) return args[i + 1];
        }
    }
    return std::nullopt;
}

}  // namespace vorn
