// Looking at what a command left behind: every file of a folder with its
// bytes, and the records of a vorn.lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// The names of the entries of `folder` in byte order (none when it cannot be
// read).
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Polls `ready` every 20 ms until it holds or `limit` passes; whether it held.
bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(30));

// Waits (as `wait_until`) until `folder`, or a folder directly inside it,
// holds a file whose name starts with `prefix` and that has exactly `size`
// bytes: a download that a stub holds part-way.
bool wait_for_file_of_size(const std::filesystem::path& folder, std::string_view prefix, std::uintmax_t size);

// Every hook entry's command `from` in a settings document made `to`.
void respell(nlohmann::json& node, const std::string& from, const std::string& to);

// The command of every hook entry in a settings document, appended to `out`.
void commands_in(const nlohmann::json& node, std::vector<std::string>& out);

}  // namespace vorn::test
