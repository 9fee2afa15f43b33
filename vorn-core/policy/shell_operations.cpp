#include "vorn-core/policy/shell_operations.h"

#include <algorithm>
#include <array>

namespace vorn {

namespace {

using namespace operation_kinds;
constexpr bool exact = true;
constexpr bool unknown = false;

// A builtin's row says whether the reader follows what it sets and prints;
// its options' rows say the same of each option. A builtin that runs text
// (eval, source, trap, ...) is read as a text sink (text_sinks.h); its row
// here is about what it sets and prints besides.
constexpr auto kOperations = std::to_array<ShellOperation>({
    // Builtins.
    {builtin, ".", exact},
    {builtin, ":", exact},
    {builtin, "[", exact},
    {builtin, "alias", exact},
    {builtin, "bg", unknown},
    {builtin, "bind", unknown},
    {builtin, "break", exact},
    {builtin, "builtin", exact},
    {builtin, "caller", unknown},
    {builtin, "cd", exact},
    {builtin, "command", exact},
    {builtin, "compgen", exact},
    {builtin, "complete", unknown},
    {builtin, "compopt", unknown},
    {builtin, "continue", exact},
    {builtin, "declare", exact},
    {builtin, "dirs", unknown},
    {builtin, "disown", unknown},
    {builtin, "echo", exact},
    {builtin, "enable", unknown},
    {builtin, "eval", exact},
    {builtin, "exec", exact},
    {builtin, "exit", exact},
    {builtin, "export", exact},
    {builtin, "false", exact},
    {builtin, "fc", unknown},
    {builtin, "fg", unknown},
    {builtin, "getopts", exact},
    {builtin, "hash", exact},
    {builtin, "help", unknown},
    {builtin, "history", unknown},
    {builtin, "jobs", unknown},
    {builtin, "kill", unknown},
    {builtin, "let", exact},
    {builtin, "local", exact},
    {builtin, "logout", exact},
    {builtin, "mapfile", exact},
    {builtin, "popd", unknown},
    {builtin, "printf", exact},
    {builtin, "pushd", unknown},
    {builtin, "pwd", exact},  // the value of PWD, kept as written
    {builtin, "read", exact},
    {builtin, "readarray", exact},
    {builtin, "readonly", exact},
    {builtin, "return", exact},
    {builtin, "set", exact},
    {builtin, "shift", exact},
    {builtin, "shopt", exact},
    {builtin, "source", exact},
    {builtin, "suspend", unknown},
    {builtin, "test", exact},
    {builtin, "times", unknown},
    {builtin, "trap", exact},
    {builtin, "true", exact},
    {builtin, "type", exact},
    {builtin, "typeset", exact},
    {builtin, "ulimit", unknown},
    {builtin, "umask", unknown},
    {builtin, "unalias", unknown},
    {builtin, "unset", exact},
    {builtin, "wait", unknown},

    // Builtins' options: what the reader follows of each.
    {option, "alias -p", unknown},
    {option, "cd -e", exact},
    {option, "cd -L", exact},
    {option, "cd -P", exact},
    {option, "cd -@", unknown},
    {option, "command -p", exact},
    {option, "compgen -W", exact},
    {option, "command -v", exact},
    {option, "command -V", unknown},
    {option, "declare -p", unknown},
    {option, "declare -f", unknown},
    {option, "declare -F", unknown},
    {option, "echo -E", exact},
    {option, "echo -e", exact},
    {option, "echo -n", exact},
    {option, "hash -d", unknown},
    {option, "hash -l", unknown},
    {option, "hash -p", exact},
    {option, "hash -r", unknown},
    {option, "hash -t", unknown},
    {option, "mapfile -C", exact},  // where the records it reads are worked out
    {option, "mapfile -c", exact},
    {option, "mapfile -d", exact},
    {option, "mapfile -n", exact},
    {option, "mapfile -O", exact},
    {option, "mapfile -s", exact},
    {option, "mapfile -t", exact},
    {option, "mapfile -u", exact},
    {option, "printf -v", exact},
    {option, "pwd -L", exact},
    {option, "pwd -P", exact},  // an absolute path the text does not give
    {option, "read -a", exact},
    {option, "read -d", exact},
    {option, "read -e", exact},
    {option, "read -i", exact},
    {option, "read -n", exact},
    {option, "read -N", exact},
    {option, "read -p", exact},
    {option, "read -r", exact},
    {option, "read -s", exact},
    {option, "read -t", exact},
    {option, "read -u", exact},
    {option, "set -o", unknown},
    {option, "shopt -p", unknown},
    {option, "shopt -q", exact},
    {option, "shopt -s", exact},
    {option, "shopt -u", exact},
    {option, "trap -p", unknown},
    {option, "trap -l", unknown},
    {option, "type -a", unknown},
    {option, "type -f", unknown},
    {option, "type -p", exact},
    {option, "type -P", exact},
    {option, "type -t", unknown},

    // Parameter operators ("${x#p}" and its kin, with the pattern matched
    // as bash matches it; ":" is a slice worked out as shell arithmetic).
    {op, "#", exact},
    {op, "##", exact},
    {op, "%", exact},
    {op, "%%", exact},
    {op, "/", exact},
    {op, "//", exact},
    {op, "/#", exact},
    {op, "/%", exact},
    {op, "^", exact},
    {op, "^^", exact},
    {op, ",", exact},
    {op, ",,", exact},
    {op, "~", exact},
    {op, "~~", exact},
    {op, ":", exact},

    // "@" transforms.
    {transform, "@A", exact},
    {transform, "@a", exact},
    {transform, "@E", exact},
    {transform, "@K", exact},
    {transform, "@k", exact},
    {transform, "@L", exact},
    {transform, "@P", exact},
    {transform, "@Q", exact},
    {transform, "@U", exact},
    {transform, "@u", exact},

    // printf's conversions.
    {conversion, "%", exact},
    {conversion, "A", exact},
    {conversion, "a", exact},
    {conversion, "b", exact},
    {conversion, "c", exact},
    {conversion, "d", exact},
    {conversion, "E", exact},
    {conversion, "e", exact},
    {conversion, "F", exact},
    {conversion, "f", exact},
    {conversion, "G", exact},
    {conversion, "g", exact},
    {conversion, "i", exact},
    {conversion, "o", exact},
    {conversion, "Q", exact},
    {conversion, "q", exact},
    {conversion, "s", exact},
    {conversion, "T", exact},  // "%(FORMAT)T": a directive in FORMAT gives an unknown piece
    {conversion, "u", exact},
    {conversion, "X", exact},
    {conversion, "x", exact},

    // Attributes `declare`, `typeset` and `local` give.
    {attribute, "a", exact},
    {attribute, "A", exact},
    {attribute, "c", exact},
    {attribute, "f", exact},
    {attribute, "F", exact},
    {attribute, "g", exact},
    {attribute, "i", exact},
    {attribute, "I", unknown},
    {attribute, "l", exact},
    {attribute, "n", exact},
    {attribute, "p", exact},
    {attribute, "r", exact},
    {attribute, "t", exact},
    {attribute, "u", exact},
    {attribute, "x", exact},

    // Shell options, as `shopt` and `set -o` name them: those that change
    // what the reader reads are followed; those that change nothing it
    // reads (errors, tracing, job control, history, completion) are exact
    // as they are.
    {shell_option, "allexport", exact},
    {shell_option, "autocd", unknown},
    {shell_option, "braceexpand", exact},
    {shell_option, "cdable_vars", unknown},
    {shell_option, "cdspell", unknown},
    {shell_option, "checkhash", exact},
    {shell_option, "checkjobs", exact},
    {shell_option, "checkwinsize", exact},
    {shell_option, "cmdhist", exact},
    {shell_option, "complete_fullquote", exact},
    {shell_option, "dotglob", exact},
    {shell_option, "emacs", exact},
    {shell_option, "errexit", exact},
    {shell_option, "errtrace", exact},
    {shell_option, "execfail", exact},
    {shell_option, "functrace", exact},
    {shell_option, "globskipdots", exact},
    {shell_option, "gnu_errfmt", exact},
    {shell_option, "hashall", exact},
    {shell_option, "histappend", exact},
    {shell_option, "history", exact},
    {shell_option, "hostcomplete", exact},
    {shell_option, "huponexit", exact},
    {shell_option, "ignoreeof", exact},
    {shell_option, "inherit_errexit", unknown},  // a substitution's output ends at the command that fails
    {shell_option, "interactive_comments", exact},
    {shell_option, "keyword", unknown},  // "set -k": an assignment anywhere among a command's words
    {shell_option, "lastpipe", exact},
    {shell_option, "monitor", exact},
    {shell_option, "noclobber", exact},
    {shell_option, "notify", exact},
    {shell_option, "nounset", exact},
    {shell_option, "physical", unknown},  // "set -P": every `cd` as "cd -P"
    {shell_option, "pipefail", exact},
    {shell_option, "progcomp", exact},
    {shell_option, "promptvars", exact},
    {shell_option, "shift_verbose", exact},
    {shell_option, "verbose", exact},
    {shell_option, "vi", exact},
    {shell_option, "expand_aliases", exact},
    {shell_option, "extglob", exact},
    {shell_option, "failglob", exact},
    {shell_option, "globasciiranges", exact},
    {shell_option, "globstar", exact},
    {shell_option, "histexpand", exact},
    {shell_option, "nocaseglob", exact},
    {shell_option, "nocasematch", exact},
    {shell_option, "noglob", exact},
    {shell_option, "nullglob", exact},
    {shell_option, "patsub_replacement", exact},
    {shell_option, "xpg_echo", exact},
    {shell_option, "xtrace", exact},
});

const ShellOperation* row_of(OperationKind kind, std::string_view name) {
    const auto row =
        std::ranges::find_if(kOperations, [&](const ShellOperation& o) { return o.kind == kind && o.name == name; });
    return row != kOperations.end() ? &*row : nullptr;
}

// Whether the table holds a row for an option of the builtin `name`.
bool has_option_rows(std::string_view name) {
    return std::ranges::any_of(kOperations, [&](const ShellOperation& o) {
        return o.kind == OperationKind::builtin_option && o.name.starts_with(name) && o.name.size() > name.size() &&
               o.name[name.size()] == ' ';
    });
}

}  // namespace

std::span<const ShellOperation> shell_operations() { return kOperations; }

bool has_row(OperationKind kind, std::string_view name) { return row_of(kind, name) != nullptr; }

bool applies_exactly(OperationKind kind, std::string_view name) {
    const ShellOperation* row = row_of(kind, name);
    return row != nullptr && row->exact;
}

bool prints_exactly(std::span<const std::string> words) {
    if (words.empty()) return true;
    const std::string_view name = words[0];
    const ShellOperation* row = row_of(OperationKind::builtin, name);
    if (row == nullptr) return true;
    if (!row->exact) return false;
    const bool declaration =
        name == "declare" || name == "typeset" || name == "local" || name == "export" || name == "readonly";
    std::size_t k = 1;
    for (; k < words.size(); ++k) {
        const std::string_view w = words[k];
        if (w == "--") {
            ++k;
            break;
        }
        if (w.size() < 2 || (w[0] != '-' && !(declaration && w[0] == '+'))) break;
        // `echo` takes only its own letters as options.
        if (name == "echo" && w.find_first_not_of("neE", 1) != std::string_view::npos) break;
        for (const char letter : w.substr(1)) {
            const std::string option = std::string(name) + " -" + letter;
            if (declaration && std::string_view("pfF").find(letter) == std::string_view::npos) {
                if (!applies_exactly(OperationKind::declare_attribute, std::string_view(&letter, 1))) return false;
                continue;
            }
            const ShellOperation* o = row_of(OperationKind::builtin_option, option);
            if (o != nullptr ? !o->exact : has_option_rows(name) || declaration) return false;
        }
    }
    // `type` prints a description but with "-p" or "-P".
    if (name == "type" &&
        std::none_of(words.begin() + 1, words.begin() + static_cast<std::ptrdiff_t>(k),
                     [](const std::string& w) { return w.find_first_of("pP") != std::string::npos; })) {
        return false;
    }
    // A listing: the builtin's table printed.
    const bool operands = k < words.size();
    const bool lists = name == "alias" || name == "hash" || name == "set" || name == "shopt" || name == "trap" ||
                       name == "declare" || name == "typeset" || name == "local" || name == "export" ||
                       name == "readonly";
    if (lists && !operands) return false;
    if (name == "alias") {
        for (std::size_t j = k; j < words.size(); ++j) {
            if (words[j].find('=') == std::string::npos) return false;
        }
    }
    return true;
}

}  // namespace vorn
