// Quoting values for a POSIX shell command line.
#include <algorithm>
#include <string_view>

#include "vorn-core/harness/adapter.h"
#include "vorn-core/util/ascii.h"

namespace vorn {

// An empty word is not plain: unquoted, it would vanish from the command line instead of being
// passed as an empty argument.
bool is_plain_shell_word(std::string_view word) {
    return !word.empty() && std::ranges::all_of(word, [](char c) {
        return ascii::is_alnum(c) || std::string_view("._/@%+=:,-").find(c) != std::string_view::npos;
    });
}

Result<std::string> shell_single_quote(std::string_view value) {
    if (value.find('\0') != std::string_view::npos) {
        return fail(VornError::usage("hook working directory and command cannot contain NUL bytes"));
    }
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, a double-quoted
            // one added and a new one opened: a'b becomes 'a'"'"'b'.
            out += "'\"'\"'";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

Result<std::string> shell_word(std::string_view value) {
    if (is_plain_shell_word(value)) return std::string(value);
    return shell_single_quote(value);
}

}  // namespace vorn
