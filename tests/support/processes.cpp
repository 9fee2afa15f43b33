/*
 * Answers from /proc which processes still run; the search by environment passes its matches
 * through the same check for life.
 */
#include "tests/support/processes.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vorn::test {

bool process_running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The program name stands in parentheses and may itself contain ")" or spaces, so the last ")"
    // counts: in "42 (a) b) S 1" the state S is two characters after it.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

std::vector<int> processes_with_env(const std::string& entry) {
    std::vector<int> found;
    std::error_code ec;
    for (const auto& dir : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = dir.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        // An environment that cannot be read gives an empty string, and the process is passed
        // over.
        std::ifstream in(dir.path() / "environ", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t at = 0; at < all.size();) {
            // Entries are separated by zero bytes and compared whole, so "A=1" does not match
            // "A=12". The minimum covers a last entry without a terminator.
            const std::size_t end = std::min(all.find('\0', at), all.size());
            if (all.compare(at, end - at, entry) == 0) {
                if (process_running(std::stoi(name))) found.push_back(std::stoi(name));
                break;
            }
            at = end + 1;
        }
    }
    return found;
}

}  // namespace vorn::test
