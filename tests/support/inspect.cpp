/*
 * Turns folders, lockfiles and JSON documents into plain values a test can compare, and polls for
 * states that another process brings about. The file maps come from one recursive walk: the
 * relative map cuts `top` off its keys, and a sandbox snapshot is that walk over the sandbox root.
 * The wait for a file combines the folder listing with the general polling loop, so it has that
 * loop's limit and pace.
 */
#include "tests/support/inspect.h"

#include <algorithm>
#include <thread>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vorn::test {

std::map<std::string, std::string> files_below(const fs::path& top) {
    std::map<std::string, std::string> files;
    if (!fs::exists(top)) return files;
    // The walk does not enter links to folders, but a link to a regular file counts as one and is
    // read through.
    for (const auto& entry : fs::recursive_directory_iterator(top))
        if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path());
    return files;
}

std::map<std::string, std::string> relative_files(const fs::path& top) {
    std::map<std::string, std::string> out;
    for (auto& [path, bytes] : files_below(top)) out[fs::path(path).lexically_relative(top).string()] = bytes;
    return out;
}

std::map<std::string, std::string> snapshot(const Sandbox& sb) { return files_below(sb.root().path()); }

nlohmann::json lock_record(const fs::path& lockfile, const std::string& name, const std::string& target) {
    const auto lock = nlohmann::json::parse(read_file(lockfile));
    for (const auto& record : lock["capabilities"])
        if (record["name"] == name && record["target"] == target) return record;
    return nullptr;
}

nlohmann::json lock_record(const Sandbox& sb, const std::string& name, const std::string& target) {
    return lock_record(sb.project() / "vorn.lock", name, target);
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code forms a missing or unreadable folder ends the loop instead of throwing;
    // names collected before an error are kept.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The condition is asked before the clock is read, so a limit of 0 still gives one check.
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool wait_for_file_of_size(const fs::path& folder, std::string_view prefix, std::uintmax_t size) {
    const auto holds = [&](const fs::path& dir) {
        for (const std::string& name : names_in(dir)) {
            std::error_code ec;
            // A file may vanish between listing and measuring; `file_size` then sets `ec` and
            // returns the largest value, which must not pass as a match.
            if (name.starts_with(prefix) && fs::file_size(dir / name, ec) == size && !ec) return true;
        }
        return false;
    };
    return wait_until([&] {
        if (holds(folder)) return true;
        for (const std::string& name : names_in(folder)) {
            std::error_code ec;
            // `symlink_status` looks at the entry itself, so a link to a folder is not searched.
            if (fs::is_directory(fs::symlink_status(folder / name, ec)) && holds(folder / name)) return true;
        }
        return false;
    });
}

void respell(nlohmann::json& node, const std::string& from, const std::string& to) {
    // An object that matches is still descended into, so entries nested below it are changed too.
    if (node.is_object() && node.contains("command") && node["command"] == from) node["command"] = to;
    if (node.is_structured())
        for (auto& child : node) respell(child, from, to);
}

void commands_in(const nlohmann::json& node, std::vector<std::string>& out) {
    if (node.is_object() && node.contains("command") && node["command"].is_string()) out.push_back(node["command"]);
    if (node.is_structured())
        for (const auto& child : node) commands_in(child, out);
}

}  // namespace vorn::test
