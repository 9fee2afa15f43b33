/*
 * Makes scratch folders that vanish with their owner, and gives tests plain file reading and
 * writing that throws on failure. A folder is created in the constructor and deleted, with what
 * tests left in it, in the destructor; runnable_copy keeps one such folder alive until the process
 * ends. folder_of_ended_run instead forks a child whose folder is meant to outlive it, and learns
 * the path through a pipe.
 */
#include "tests/support/temp_dir.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vorn-core/util/temp_folder.h"

namespace vorn::test {

TempDir::TempDir(Reach reach) {
    const std::filesystem::path base =
        reach == Reach::every_user ? std::filesystem::path("/tmp") : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "vorn-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    // mkdtemp creates the folder as 0700; adding only the search bit lets other users reach a path
    // they know but not list the folder.
    if (reach == Reach::every_user) {
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_exec);
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything removable again (tests may take permissions away).
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Setting permissions follows a symlink and would change its target, perhaps outside the
        // folder. A directory gets its bits back here, before the next increment descends into it.
        if (!it->is_symlink()) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view rel, std::string_view content) const {
    auto p = path_ / rel;
    write_file(p, content);
    return p;
}

std::string TempDir::read(std::string_view rel) const { return read_file(path_ / rel); }

void write_file(const std::filesystem::path& path, std::string_view content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    // Closed on exec: a program another thread starts meanwhile must not
    // keep the file open for writing, or running it fails ("Text file busy").
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot write " + path.string());
    std::size_t done = 0;
    // write may take only part of the data: if 4 of 10 bytes go out, the next pass sends 6 from
    // offset 4. A result of 0 counts as failure, so the loop cannot spin.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path.string());
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path runnable_copy(const std::filesystem::path& program) {
    namespace fs = std::filesystem;
    static const TempDir folder(Reach::every_user);
    const fs::path copy = folder / program.filename().string();
    if (fs::exists(copy)) return copy;
    std::error_code linked;
    fs::create_hard_link(program, copy, linked);
    // A hard link shares the program's inode and so its mode, which is left alone; only a separate
    // copy is set to 0755.
    if (linked) {
        fs::copy_file(program, copy);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    return copy;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::filesystem::path folder_of_ended_run(const std::filesystem::path& parent, std::string_view prefix) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        auto made = TempFolder::create_owned(parent, prefix);
        // _exit runs no destructors or exit handlers, so the child cannot delete folders the
        // parent still owns, such as the one in runnable_copy.
        if (!made) ::_exit(1);
        const std::string path = made->release().string();
        const bool written = ::write(out[1], path.data(), path.size()) == static_cast<ssize_t>(path.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(out[1]);
    std::string path;
    char buffer[512];
    // read returns 0 only once no write end is open, which is why the parent closed its own first;
    // otherwise this would wait forever.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        path.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || path.empty())
        throw std::runtime_error("could not make a folder of an ended run below " + parent.string());
    return path;
}

}  // namespace vorn::test
