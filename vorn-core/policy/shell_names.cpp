/*
 * Answers questions about names, lists and paths from their text alone, without looking at the
 * file system or at any shell state. The functions are independent of each other and keep nothing
 * between calls. Name checks and the whole-name search use the same characters, letters, digits
 * and "_", so they must change together. Paths are joined by collecting names on a stack and
 * writing them out once.
 */
#include "vorn-core/policy/shell_names.h"

#include <algorithm>

#include "vorn-core/util/ascii.h"

namespace vorn {

std::vector<std::string_view> colon_fields(std::string_view list) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t colon = list.find(':', start);
        // For the last field `colon` is npos, which as a length takes all that is left. "a:" gives
        // "a" and "", and an empty list gives one empty field.
        fields.push_back(list.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) return fields;
        start = colon + 1;
    }
}

bool is_variable_name(std::string_view name) {
    return !name.empty() && (ascii::is_alpha(name[0]) || name[0] == '_') &&
           std::ranges::all_of(name, [](char c) { return ascii::is_alnum(c) || c == '_'; });
}

bool is_positional_name(std::string_view name) {
    // A leading zero rules a number out, so "10" passes but "0" and "01" do not.
    return name == "@" || name == "*" ||
           (!name.empty() && name != "0" && name[0] != '0' && std::ranges::all_of(name, ascii::is_digit));
}

bool holds_name(std::string_view text, std::string_view name) {
    if (name.empty()) return false;
    const auto name_char = [](char c) { return ascii::is_alnum(c) || c == '_'; };
    // A hit inside a longer name is passed over and the search goes on: for PATH in "PATHS:PATH",
    // the hit at 0 fails on the "S" and the one at 6 passes.
    for (std::size_t p = text.find(name); p != std::string_view::npos; p = text.find(name, p + 1)) {
        const std::size_t end = p + name.size();
        if ((p == 0 || !name_char(text[p - 1])) && (end == text.size() || !name_char(text[end]))) return true;
    }
    return false;
}

bool shell_sets_itself(std::string_view name) {
    // `compgen -v` of a bash 5.2 started with an empty environment, and
    // what it sets as its first commands run (PIPESTATUS), or where the
    // reader follows the command that sets it (`cd`, "=~").
    static constexpr std::string_view kOwn =
        " BASH BASHOPTS BASHPID BASH_ALIASES BASH_ARGC BASH_ARGV BASH_ARGV0 BASH_CMDS BASH_COMMAND"
        " BASH_EXECUTION_STRING BASH_LINENO BASH_LOADABLES_PATH BASH_SOURCE BASH_SUBSHELL BASH_VERSINFO"
        " BASH_VERSION COMP_WORDBREAKS DIRSTACK EPOCHREALTIME EPOCHSECONDS EUID GROUPS HISTCMD HOSTNAME HOSTTYPE"
        " IFS LINENO MACHTYPE OPTERR OPTIND OSTYPE PATH PPID PS4 PWD RANDOM SECONDS SHELL SHELLOPTS SHLVL SRANDOM"
        " TERM UID _ PIPESTATUS OLDPWD BASH_REMATCH ";
    // A name with a space could match across two entries, such as "BASH BASHOPTS".
    if (name.empty() || name.find(' ') != std::string_view::npos) return false;
    for (std::size_t at = kOwn.find(name); at != std::string_view::npos; at = kOwn.find(name, at + 1)) {
        // The list begins and ends with a space and `name` holds none, so both neighbours of a hit
        // lie inside it. An entry added without spaces around it would not be found.
        if (kOwn[at - 1] == ' ' && kOwn[at + name.size()] == ' ') return true;
    }
    return false;
}

std::string join_folder(std::string_view folder, std::string_view path) {
    const bool absolute = path.starts_with('/') || (folder.starts_with('/'));
    std::vector<std::string_view> names;
    int climbs = 0;  // ".." kept at the start of a relative path
    auto take = [&](std::string_view text) {
        std::size_t i = 0;
        while (i <= text.size()) {
            std::size_t slash = text.find('/', i);
            if (slash == std::string_view::npos) slash = text.size();
            const std::string_view name = text.substr(i, slash - i);
            i = slash + 1;
            if (name.empty() || name == ".") continue;
            if (name == "..") {
                // `names` is shared by both calls of `take`, so ".." in `path` can remove a name
                // from `folder`. From "a/b", "../../../c" removes both, climbs once and gives
                // "../c"; from "/a", climbing stops at "/".
                if (!names.empty()) {
                    names.pop_back();
                } else if (!absolute) {
                    ++climbs;
                }
                continue;
            }
            names.push_back(name);
        }
    };
    if (!path.starts_with('/')) take(folder);
    take(path);
    std::string out = absolute ? "/" : "";
    for (int k = 0; k < climbs; ++k) out += k == 0 ? ".." : "/..";
    for (std::string_view name : names) {
        if (!out.empty() && out.back() != '/') out += '/';
        out.append(name);
    }
    return out.empty() ? "." : out;
}

}  // namespace vorn
