// The command level of the shell command reader: shell keywords and
// assignments, the wrappers that run another command after their own options,
// and how a shell or `env` is given a script.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

using Options = std::span<const std::string_view>;

// The words joined with single spaces.
std::string join(std::span<const std::string> words);

// Whether `w` is a shell keyword that a command's program follows.
bool is_keyword(std::string_view w);

// Whether `w` is a variable assignment ("NAME=value").
bool is_assignment(std::string_view w);

// The value options of `watch`.
Options watch_options();

// The value options of a wrapper that finds its inner command with
// `skip_options`; none when `name` is not such a wrapper.
std::optional<Options> wrapper_options(std::string_view name);

// Whether `name` is a shell program.
bool is_shell(std::string_view name);

// The `-c` script of a shell's words (after its name), or none. "--" right
// after "-c" and the argument of "-o"/"+o" are passed over.
std::optional<std::string> shell_script(std::span<const std::string> args);

// What `env` wraps: the inner words, or a script for "-S".
struct EnvInner {
    std::vector<std::string> words;
    std::optional<std::string> script;
};
EnvInner env_inner(std::span<const std::string> args);

// The words left after the leading options; `value_options` take the word
// after them along.
std::vector<std::string> skip_options(std::span<const std::string> words,
                                      std::span<const std::string_view> value_options);

// The letters of a short-option cluster ("-rf" gives "rf"), or none.
std::optional<std::string_view> short_cluster(std::string_view word);

// The text after the last "/" of a program word ("/bin/rm" gives "rm").
std::string_view program_name(std::string_view word);

}  // namespace vorn
