// The spine of the executable: parse the command line, take the current
// directory, call one handler, and turn its error into a report on standard
// error and an exit status.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "vorn-core/model/error.h"

namespace vorn::cli {

// The process entry: runs `argv` and returns the exit status. Parser exits,
// `policy evaluate` and the commands that end the process themselves leave
// through std::exit after flushing standard output.
int main_entry(int argc, char** argv);

// `main_entry` with `command` in place of `run`: the same report of its
// error (std::bad_alloc escaping it is "out of memory", kind `io`) and the
// same exit status.
using CommandRunner = Status (*)(std::span<const std::string> args);
int main_entry(int argc, char** argv, CommandRunner command);

// Parses `args` (without the program name), takes the current directory and
// dispatches. Returns the handler's result, or the `io` error of an
// unavailable current directory.
Status run(std::span<const std::string> args);

// The exit status of an error kind: 2 for usage, 70 for internal, else 1.
int exit_status(ErrorKind kind);

// The text that `report_error` writes: "error: " and the message, then
// "hint: " and the hint when there is one; or, with `json`, one compact line
// {"error":{"hint":...,"kind":...,"message":...}}.
std::string format_error_report(const VornError& error, bool json);
void report_error(const VornError& error, bool json);

// True when one of the raw arguments (the program name included) is exactly "--json".
bool wants_json(std::span<const std::string> raw_args);

// Refuses options given to `add` before a typed subcommand's name (kind
// `usage`, no hint).
Status reject_parent_add_options(const std::optional<std::filesystem::path>& source,
                                 const std::optional<std::string>& name, bool harness_given, bool global,
                                 bool accept_unenforced, bool runtime_hook);

}  // namespace vorn::cli
