// Looking at what a command left behind: every file of a folder with its
// bytes, and the records of a vorn.lock.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/run.h"

namespace vorn::test {

// Every regular file below `top` (none when it does not exist), by path.
std::map<std::string, std::string> files_below(const std::filesystem::path& top);

// Every regular file below `top`, by its path relative to `top`.
std::map<std::string, std::string> relative_files(const std::filesystem::path& top);

// Every regular file of the sandbox: project, home and its other folders.
std::map<std::string, std::string> snapshot(const Sandbox& sb);

// The record of capability `name` for harness `target` in the lockfile at
// `lockfile` (or the sandbox project's vorn.lock); null when there is none.
nlohmann::json lock_record(const std::filesystem::path& lockfile, const std::string& name, const std::string& target);
nlohmann::json lock_record(const Sandbox& sb, const std::string& name, const std::string& target);

}  // namespace vorn::test
