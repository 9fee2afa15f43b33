// The small text rules the reader's files share about names and lists as
// the shell writes them: a variable's name, a colon-separated list and a
// path reached from a folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/policy/shell_scan.h"

namespace vorn {

// The fields of a colon-separated list (CDPATH, GLOBIGNORE, BASHOPTS) in
// order, empty ones included, each a view into `list`.
std::vector<std::string_view> colon_fields(std::string_view list);

// Whether `name` is a shell variable's name: a letter or "_", then
// letters, digits and "_".
bool is_variable_name(std::string_view name);

// Whether `name` is a positional parameter that a shell's or a call's
// words set: "@", "*" or a number past "0".
bool is_positional_name(std::string_view name);

// Whether `text` holds `name` other than as part of a longer name: with
// no letter, digit or "_" right before or after it.
bool holds_name(std::string_view text, std::string_view name);

// Whether `text` holds a key of `names` as `holds_name` finds it. Where
// every key is of letters, digits and "_" alone (`plain`), each run of
// those in `text` is looked up, so that the cost follows the text, not the
// number of names; otherwise each key is searched for.
template <class Names>
bool holds_any_name(std::string_view text, const Names& names, bool plain) {
    if (!plain) {
        for (const auto& [name, _] : names)
            if (holds_name(text, name)) return true;
        return false;
    }
    return any_word_run(text, [&](std::string_view run) { return names.contains(std::string(run)); });
}

// Whether bash gives the variable `name` a value of its own as it starts,
// with nothing in its environment (`env -i bash -c '...'`): PATH, PWD,
// IFS, RANDOM, SHELL, ..., or as its commands run (PIPESTATUS, OLDPWD,
// BASH_REMATCH). Any other name the text never sets is unset.
bool shell_sets_itself(std::string_view name);

// `path` as reached from `folder` (relative to the call's folder, or
// absolute): "." and ".." names taken out as `cd` takes them out, a ".."
// that climbs above a relative start kept.
std::string join_folder(std::string_view folder, std::string_view path);

}  // namespace vorn
