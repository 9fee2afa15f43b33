#include "vorn-core/policy/shell_wrappers.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "vorn-core/util/ascii.h"

namespace vorn {

namespace {

bool is_ascii_alnum(char c) { return ascii::is_alnum(c); }

constexpr std::array<std::string_view, 10> kSudo{"-u", "-g", "-h", "-p", "-C", "-D", "-r", "-t", "-U", "-T"};
constexpr std::array<std::string_view, 2> kDoas{"-u", "-C"};
constexpr std::array<std::string_view, 1> kNice{"-n"};
constexpr std::array<std::string_view, 1> kExec{"-a"};
constexpr std::array<std::string_view, 11> kXargs{"-I", "-i", "-n", "-P", "-d", "-L", "-l", "-s", "-E", "-e", "-a"};
constexpr std::array<std::string_view, 3> kIonice{"-c", "-n", "-p"};
constexpr std::array<std::string_view, 3> kStdbuf{"-i", "-o", "-e"};
constexpr std::array<std::string_view, 4> kTimeout{"-s", "--signal", "-k", "--kill-after"};
constexpr std::array<std::string_view, 3> kWatch{"-n", "--interval", "-d"};
constexpr std::array<std::string_view, 4> kTime{"-f", "--format", "-o", "--output"};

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
    static constexpr std::array<std::string_view, 18> kKeywords{
        "!",    "{",   "}",     "if",    "then", "else", "elif",   "fi",     "do",
        "done", "for", "while", "until", "case", "esac", "select", "coproc", "function"};
    return std::ranges::find(kKeywords, w) != kKeywords.end();
}

bool is_assignment(std::string_view w) {
    const std::size_t eq = w.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    if (w[0] >= '0' && w[0] <= '9') return false;
    for (std::size_t i = 0; i < eq; ++i) {
        if (!is_ascii_alnum(w[i]) && w[i] != '_') return false;
    }
    return true;
}

Options watch_options() { return Options(kWatch); }

std::optional<Options> wrapper_options(std::string_view name) {
    if (name == "sudo") return Options(kSudo);
    if (name == "doas") return Options(kDoas);
    if (name == "nice") return Options(kNice);
    if (name == "exec") return Options(kExec);
    if (name == "xargs") return Options(kXargs);
    if (name == "ionice") return Options(kIonice);
    if (name == "stdbuf") return Options(kStdbuf);
    if (name == "timeout" || name == "gtimeout") return Options(kTimeout);
    // The shell's `time` and the program of that name alike: `-p` is
    // dropped as any option, and the program's value options with their
    // values.
    if (name == "time") return Options(kTime);
    if (name == "nohup" || name == "setsid" || name == "command" || name == "builtin" || name == "unbuffer" ||
        name == "caffeinate") {
        return Options();
    }
    return std::nullopt;
}

bool is_shell(std::string_view name) {
    static constexpr std::array<std::string_view, 8> kShells{"sh", "bash", "dash", "zsh", "ksh", "ash", "mksh", "fish"};
    return std::ranges::find(kShells, name) != kShells.end();
}

std::optional<std::string> shell_script(std::span<const std::string> args) {
    bool wants_script = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (wants_script) {
            if (w == "--") continue;
            return w;
        }
        if (w == "-c") {
            wants_script = true;
            continue;
        }
        if (auto letters = short_cluster(w); letters && letters->find('c') != std::string_view::npos) {
            wants_script = true;
            continue;
        }
        if (w.empty()) return std::nullopt;
        if (w == "-o" || w == "+o") {
            ++i;
            continue;
        }
        if (w[0] == '-' || w[0] == '+') continue;
        return std::nullopt;
    }
    return std::nullopt;
}

EnvInner env_inner(std::span<const std::string> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "-u" || w == "-C" || w == "--unset" || w == "--chdir") {
            ++i;
            continue;
        }
        if (w == "--") return {{args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()}, std::nullopt};
        if (w == "-S" || w == "--split-string") return {{}, join(args.subspan(i + 1))};
        if (!w.empty() && w[0] == '-') continue;
        if (is_assignment(w)) continue;
        return {{args.begin() + static_cast<std::ptrdiff_t>(i), args.end()}, std::nullopt};
    }
    return {};
}

std::optional<std::string_view> short_cluster(std::string_view word) {
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return std::nullopt;
    for (std::size_t i = 1; i < word.size(); ++i) {
        if (!is_ascii_alnum(word[i])) return std::nullopt;
    }
    return word.substr(1);
}

std::string_view program_name(std::string_view word) {
    const std::size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

std::vector<std::string> skip_options(std::span<const std::string> words,
                                      std::span<const std::string_view> value_options) {
    std::size_t i = 0;
    while (i < words.size()) {
        const std::string& w = words[i];
        if (w == "--") {
            ++i;
            break;
        }
        if (w.empty() || w == "-" || w[0] != '-') break;
        if (std::ranges::find(value_options, std::string_view(w)) != value_options.end()) {
            i += 2;
            continue;
        }
        ++i;
    }
    i = std::min(i, words.size());
    return {words.begin() + static_cast<std::ptrdiff_t>(i), words.end()};
}

}  // namespace vorn
