// A command-line parser driven by a tree of commands given as data. It knows
// forms, presence, repetition, value types, enumerated values, conflicts and
// environment fallbacks; what the values mean is the caller's business. It
// never prints and never exits: help, version and usage errors come back as a
// `ParseExit` for the caller to print.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::arg_parser {

enum class ValueKind : std::uint8_t {
    flag,            // no value
    text,            // valid UTF-8, may be empty
    path,            // any bytes, not empty
    choice,          // exactly one of `choices`
    u64,             // unsigned decimal, 64 bits
    usize,           // unsigned decimal, the machine's word
    socket_address,  // literal IP address and port
};

struct ArgSpec {
    std::string_view id;          // the field of the parsed record it fills
    std::string_view long_name;   // without "--"; empty for a positional
    char short_name = 0;          // 0: none
    std::string_view value_name;  // empty for a flag
    ValueKind kind = ValueKind::text;
    bool required = false;
    bool repeatable = false;  // an option given many times, or a positional taking every further word
    std::optional<std::string_view> default_value;
    std::vector<std::string_view> choices;
    std::string_view conflicts_with;  // the id of an argument that may not be given with it
    std::string_view env;             // environment fallback; a set but empty variable counts
    bool show_env_value = true;       // false: help names the variable only (as it does an unset one)
    std::string_view help;

    bool positional() const { return long_name.empty() && short_name == 0; }
};

struct CommandSpec {
    std::string_view name;
    std::string_view about;
    std::vector<ArgSpec> args;
    std::vector<CommandSpec> subcommands;
    bool subcommand_required = false;  // also: given alone, print help and fail
    std::string_view version;          // the root only

    const CommandSpec* find_subcommand(std::string_view name) const;
    const ArgSpec* find_arg(std::string_view id) const;
};

// Where the value of an argument came from.
enum class ValueOrigin : std::uint8_t { command_line, environment, default_value };

struct ArgMatch {
    std::vector<std::string> values;  // empty for a flag
    ValueOrigin origin = ValueOrigin::default_value;
    // A flag is set exactly when it came from the command line.
    bool given() const { return origin == ValueOrigin::command_line; }
};

// What the parser found on one command level. Every argument of the level
// has an entry once the level was validated, except an optional value that
// nobody supplied.
struct Matches {
    std::string name;  // the command's name ("vorn" at the root)
    std::map<std::string, ArgMatch, std::less<>> args;
    std::unique_ptr<Matches> subcommand;

    const ArgMatch* find(std::string_view id) const;
};

// The end of the process that the parser asks for: help or version (status
// 0, on standard output), a command group without its subcommand (its help,
// status 2, on standard error) or a usage error (status 2, standard error).
struct ParseExit {
    int status = 2;
    std::string out;
    std::string err;
};

// Matches `args` (without the program name) against `root`.
std::expected<Matches, ParseExit> parse_command_line(const CommandSpec& root, std::span<const std::string> args);

// The usage error report of the command at `path` below `root` (names of
// the subcommands, the root excluded): the error line, its usage line and
// the hint to use the help option.
ParseExit usage_error(const CommandSpec& root, std::span<const std::string> path, std::string_view message);

// The help text of `spec`; `path` is the full command name ("vorn list").
std::string render_help(const CommandSpec& spec, std::string_view path);

}  // namespace vorn::arg_parser
