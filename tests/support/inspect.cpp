#include "tests/support/inspect.h"

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vorn::test {

std::map<std::string, std::string> files_below(const fs::path& top) {
    std::map<std::string, std::string> files;
    if (!fs::exists(top)) return files;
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

}  // namespace vorn::test
