// A scratch folder for one test, removed when the test ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::test {

// Who may pass through a scratch folder's path. `every_user` puts it in a
// folder of its own under /tmp with mode 0711, so a test that drops root's
// privileges reaches it however private TMPDIR or the clone's folders are.
enum class Reach { owner, every_user };

class TempDir {
public:
    explicit TempDir(Reach reach = Reach::owner);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

    // Writes a file below the folder, creating its parent folders.
    std::filesystem::path write(std::string_view rel, std::string_view content) const;
    std::string read(std::string_view rel) const;

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// The executable `program` where every user can run it: a binary in a clone
// under a private folder cannot be run by the user a test drops to. One link
// (or, across file systems, one copy) per program in a folder of the test
// process's own, removed when the process ends.
std::filesystem::path runnable_copy(const std::filesystem::path& program);

// A folder `TempFolder::create_owned` made below `parent` with `prefix` in
// a process that then ended without removing it: what a run killed outright
// leaves.
std::filesystem::path folder_of_ended_run(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace vorn::test
