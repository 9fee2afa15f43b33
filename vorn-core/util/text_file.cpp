#include "vorn-core/util/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
