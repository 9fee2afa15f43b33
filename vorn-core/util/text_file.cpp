#include "vorn-core/util/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {
VornError errno_error(int err) { return VornError::from_io(std::error_code(err, std::generic_category())); }
}  // namespace

Result<std::string> read_text_file(const std::filesystem::path& path) {
    std::string text;
    VORN_TRY(read_whole_file(path, text));
    if (!utf8::is_valid(text)) return fail(errno_error(EILSEQ));
    return text;
}

Result<std::string> read_regular_text_file(const std::filesystem::path& path, std::size_t max_bytes) {
    // O_NONBLOCK: opening a named pipe must not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(errno_error(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fail(errno_error(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) return fail(errno_error(EISDIR));
        return fail(VornError::make(ErrorKind::io, "not a regular file"));
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return fail(errno_error(EFBIG));
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t used = 0;
    while (true) {
        if (used == text.size()) {
            if (text.size() > max_bytes) break;
            text.resize(std::min(max_bytes + 1, std::max<std::size_t>(text.size() * 2, 4096)));
        }
        ssize_t got = ::read(fd, text.data() + used, text.size() - used);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            int err = errno;
            ::close(fd);
            return fail(errno_error(err));
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (used > max_bytes) return fail(errno_error(EFBIG));
    text.resize(used);
    if (!utf8::is_valid(text)) return fail(errno_error(EILSEQ));
    return text;
}

Status write_text_file(const std::filesystem::path& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno_error(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(errno_error(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return fail(errno_error(errno));
    return {};
}

}  // namespace vorn
