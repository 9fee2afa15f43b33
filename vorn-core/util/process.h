// Running a child program with piped standard streams, a deadline and a
// clean environment of the caller's choosing.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vorn-core/model/error.h"

namespace vorn {

struct ProcessSpec {
    std::string program;            // looked up on PATH when it has no "/"
    std::vector<std::string> args;  // without the program name
    std::optional<std::filesystem::path> cwd;
    // Environment changes on top of the parent's environment.
    std::map<std::string, std::string> set_env;
    std::vector<std::string> unset_env;
    bool clear_env = false;  // start from an empty environment instead
    std::string stdin_data;
    std::chrono::milliseconds timeout{std::chrono::minutes(5)};
    std::size_t max_output = 64u << 20;  // per stream; more is an error
};

struct ProcessResult {
    int exit_code = -1;      // the exit status, or -1 when killed by a signal
    int signal = 0;          // the signal that ended it, if any
    bool timed_out = false;  // killed because the deadline passed
    std::string out;
    std::string err;
};

// Runs the program to completion (or to its deadline, when the whole process
// group is killed). Fails only when the program cannot be started or its
// output exceeds the limit; a non-zero exit is a result, not an error.
Result<ProcessResult> run_process(const ProcessSpec& spec);

}  // namespace vorn
