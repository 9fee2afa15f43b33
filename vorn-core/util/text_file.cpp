#include "vorn-core/util/text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/path_parts.h"
#include "vorn-core/util/scope_journal.h"
#include "vorn-core/util/signal_cleanup.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

namespace {

VornError errno_error(int err) { return VornError::from_io(std::error_code(err, std::generic_category())); }

// Writes all of `bytes` to `fd`; false with errno set on failure.
bool write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes a new name ".<name>.vorn-XXXXXX" beside `path` through `make`
// (which returns -1 with errno set on failure), trying again while the
// name is taken; gives what `make` gave last, the name in `created`.
template <class Make>
int make_sibling(const std::filesystem::path& path, std::filesystem::path& created, Make&& make) {
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937_64 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "." + path.filename().string() + ".vorn-";
        for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
        created = path.parent_path() / name;
        const int made = make(created);
        if (made >= 0 || errno != EEXIST) return made;
    }
    return -1;
}

// Creates a new file beside `path` (named by `make_sibling`), with `mode`
// less the umask; gives its descriptor and path, or -1 with errno set.
int create_sibling(const std::filesystem::path& path, std::filesystem::path& created, mode_t mode) {
    return make_sibling(path, created, [mode](const std::filesystem::path& name) {
        return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    });
}

// Asks for huge pages under a large fresh buffer: one fault per 2 MiB instead
// of per 4 KiB page when a big file is read whole. Only a hint.
void advise_huge_pages(char* data, std::size_t size) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    if (size < 2 * kHuge) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

FileStamp stamp_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

FileIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim)};
}

}  // namespace

VornError changed_while_read(const std::filesystem::path& path) {
    return naming_path(VornError::make(ErrorKind::io, "the file changed while it was read"), "read", path);
}

VornError io_error_at(std::string_view action, const std::filesystem::path& path, std::error_code code) {
    return naming_path(VornError::from_io(code), action, path);
}

VornError naming_path(VornError error, std::string_view action, const std::filesystem::path& path) {
    const std::string shown = utf8::lossy(path.native());
    if (error.message.find(shown) != std::string::npos) return error;
    error.message = fmt::format("cannot {} {}: {}", action, shown, error.message);
    return error;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    return read_regular_text_file(path, kMaxDocumentBytes);
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> RegularFile::read_some(char* data, std::size_t size) {
    while (true) {
        const ssize_t got = ::read(fd_, data, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR && errno != EAGAIN) return fail(errno_error(errno));
    }
}

Result<std::size_t> RegularFile::read_at(std::uint64_t offset, char* data, std::size_t size) const {
    while (true) {
        const ssize_t got = ::pread(fd_, data, size, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR && errno != EAGAIN) return fail(errno_error(errno));
    }
}

Status RegularFile::check_unchanged(const std::filesystem::path& path) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(io_error_at("read", path, std::error_code(errno, std::generic_category())));
    if (stamp_of(st) != stamp_) return fail(changed_while_read(path));
    return {};
}

std::string io_reason(const VornError& error) { return error.source ? error.source->message() : error.message; }

namespace {

// The file open at `fd` (named `path` in errors) as a `RegularFile` when it
// is one; closed and refused otherwise.
Result<RegularFile> regular_file_at(int fd, const std::filesystem::path& path) {
    const auto failed = [&](int err) {
        return fail(io_error_at("read", path, std::error_code(err, std::generic_category())));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return failed(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) return failed(EISDIR);
        constexpr std::string_view kNotRegular = "not a regular file";
        return fail(naming_path(VornError::make(ErrorKind::io, std::string(kNotRegular))
                                    .with_source(std::make_shared<TextErrorSource>("io", std::string(kNotRegular))),
                                "read", path));
    }
    return RegularFile(fd, stamp_of(st));
}

}  // namespace

Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a named pipe must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(io_error_at("read", path, std::error_code(errno, std::generic_category())));
    return regular_file_at(fd, path);
}

Result<RegularFile> open_regular_file_below(const std::filesystem::path& root, std::string_view relative) {
    const std::filesystem::path path = root / std::filesystem::path(relative);
    const auto failed = [&](int err) {
        return fail(io_error_at("read", path, std::error_code(err, std::generic_category())));
    };
    std::vector<std::string_view> names;
    for (const std::string_view name : split_path_text(relative)) {
        if (name.empty() || name == ".") continue;
        // A name that climbs out of the root is no path below it.
        if (name == "..") return failed(EACCES);
        names.push_back(name);
    }
    if (names.empty()) return failed(EISDIR);
    int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return failed(errno);
    // Whether `name` in the open folder is a link: a folder opened with
    // O_DIRECTORY | O_NOFOLLOW fails with ENOTDIR as well as ELOOP on one.
    const auto link_or = [&](std::string_view name, int err) {
        struct stat st {};
        const std::string text(name);
        if (::fstatat(folder, text.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
        return err;
    };
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const std::string name(names[i]);
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int err = link_or(name, errno);
            ::close(folder);
            return failed(err);
        }
        ::close(folder);
        folder = next;
    }
    // O_NOFOLLOW: the file opened is the one that was looked at, never what a
    // link put in its place leads to.
    const std::string name(names.back());
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    const int err = fd < 0 ? link_or(name, errno) : 0;
    ::close(folder);
    if (fd < 0) return failed(err);
    return regular_file_at(fd, path);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    RegularFile file = VORN_TRY(open_regular_file(path));
    const int fd = file.fd();
    const auto failed = [&](int err) {
        return fail(io_error_at("read", path, std::error_code(err, std::generic_category())));
    };
    if (file.size() > max_bytes) return failed(EFBIG);
    // One byte past the cap is enough to tell that a growing file is too large.
    const std::size_t limit = max_bytes == SIZE_MAX ? SIZE_MAX : max_bytes + 1;
    // One byte more than the size, so that the end of the file shows without
    // growing. The buffer is filled by read() alone, never cleared first.
    std::size_t want = std::min(limit, static_cast<std::size_t>(file.size()) + 1);
    std::string text;
    std::size_t used = 0;
    int err = 0;
    bool end = false;
    while (true) {
        text.resize_and_overwrite(want, [&](char* data, std::size_t size) {
            advise_huge_pages(data + used, size - used);
            while (used < size) {
                ssize_t got = ::read(fd, data + used, size - used);
                if (got < 0) {
                    if (errno == EINTR || errno == EAGAIN) continue;
                    err = errno;
                    break;
                }
                if (got == 0) {
                    end = true;
                    break;
                }
                used += static_cast<std::size_t>(got);
            }
            return used;
        });
        if (err != 0) return failed(err);
        if (end || used > max_bytes) break;
        want = want > limit / 2 ? limit : std::max<std::size_t>(want * 2, 4096);
    }
    if (used > max_bytes) return failed(EFBIG);
    text.resize(used);
    return text;
}

Result<std::string> read_regular_text_file(const std::filesystem::path& path, std::size_t max_bytes) {
    std::string text = VORN_TRY(read_regular_file(path, max_bytes));
    if (!utf8::is_valid(text)) return fail(io_error_at("read", path, std::error_code(EILSEQ, std::generic_category())));
    return text;
}

Status write_text_file(const std::filesystem::path& path, std::string_view text) {
    return write_text_file(path, ByteSource([text](const ByteSink& sink) { return sink(text); }));
}

Status write_text_file(const std::filesystem::path& path, const ByteSource& bytes) {
    const auto record = VORN_TRY(journal_write(path));
    FileWriter file = VORN_TRY(FileWriter::create(path));
    VORN_TRY(bytes([&file](std::string_view piece) { return file.write(piece); }));
    VORN_TRY(file.close());
    if (record)
        if (const std::optional<FileIdentity> written = regular_file_identity(path)) VORN_TRY(record(*written));
    return {};
}

Result<FileWriter> FileWriter::open(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | flags, 0666);
    if (fd < 0) return fail(io_error_at("write", path, std::error_code(errno, std::generic_category())));
    return FileWriter(fd, path);
}

Result<FileWriter> FileWriter::create(const std::filesystem::path& path) { return open(path, O_CREAT | O_TRUNC); }

Result<FileWriter> FileWriter::open_end(const std::filesystem::path& path) { return open(path, O_APPEND); }

FileWriter::~FileWriter() {
    if (fd_ >= 0) ::close(fd_);
}

Status FileWriter::write(std::string_view bytes) {
    if (fd_ >= 0 && write_all(fd_, bytes)) return {};
    const int err = fd_ >= 0 ? errno : EBADF;
    return fail(io_error_at("write", path_, std::error_code(err, std::generic_category())));
}

Status FileWriter::close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) == 0) return {};
    const int err = fd >= 0 ? errno : EBADF;
    return fail(io_error_at("write", path_, std::error_code(err, std::generic_category())));
}

std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return identity_of(st);
}

std::optional<FileIdentity> name_identity(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return std::nullopt;
    return identity_of(st);
}

bool is_name_beside(std::string_view name, std::string_view file) {
    if (name.size() != file.size() + 13 || !name.starts_with('.') || !name.substr(1).starts_with(file) ||
        name.substr(1 + file.size(), 6) != ".vorn-")
        return false;
    return std::ranges::all_of(name.substr(name.size() - 6),
                               [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

void remove_names_beside(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    const std::string name = file.filename().native();
    std::error_code ec;
    std::vector<fs::path> found;
    for (auto it = fs::directory_iterator(file.parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (is_name_beside(it->path().filename().native(), name)) found.push_back(it->path());
    }
    for (const fs::path& beside : found) {
        struct stat st {};
        if (::lstat(beside.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) ::unlink(beside.c_str());
    }
}

Result<std::filesystem::path> keep_beside(const std::filesystem::path& path) {
    std::filesystem::path kept;
    // A link at `path` gets a second name itself: it is not followed.
    const int made = make_sibling(path, kept, [&path](const std::filesystem::path& name) {
        return ::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), 0);
    });
    if (made < 0) return fail(io_error_at("keep", path, std::error_code(errno, std::generic_category())));
    return kept;
}

Status write_file_atomically(const std::filesystem::path& shown, std::string_view bytes, AtomicWriteOptions options) {
    return write_file_atomically(shown, ByteSource([bytes](const ByteSink& sink) { return sink(bytes); }), options);
}

Status write_file_atomically(const std::filesystem::path& shown, const ByteSource& bytes, AtomicWriteOptions options) {
    std::filesystem::path path = shown;
    if (options.links == LinkAtTarget::follow) {
        // Each link in the chain is read in turn; the last name that is not
        // a link (it may not exist yet) is the file replaced.
        for (int hops = 0;; ++hops) {
            std::error_code ec;
            if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) break;
            if (hops == 40) return fail(io_error_at("write", shown, std::error_code(ELOOP, std::generic_category())));
            const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
            if (ec) return fail(io_error_at("write", shown, ec));
            path = target.is_absolute() ? target : path.parent_path() / target;
        }
    }
    // A command's journal keeps what is replaced, and learns the new file's
    // identity before it takes the name.
    const auto record = VORN_TRY(journal_write(path));
    std::filesystem::path temp;
    SignalCleanup remove_temp;
    int fd = -1;
    {
        // The new file is created and registered for removal in one step, so
        // that an interrupt never leaves it beside the old one, however long
        // the bytes take to come.
        const CleanupDeferred deferred;
        fd = create_sibling(path, temp, options.mode == NewFileMode::executable ? 0777 : 0666);
        if (fd < 0) return fail(io_error_at("write", shown, std::error_code(errno, std::generic_category())));
        remove_temp = SignalCleanup::remove_file(temp);
    }
    int err = 0;
    Status copied = bytes([&](std::string_view piece) -> Status {
        if (write_all(fd, piece)) return {};
        err = errno;
        return fail(io_error_at("write", shown, std::error_code(err, std::generic_category())));
    });
    bool ok = copied.has_value();
    struct stat existing {};
    if (ok && ::stat(path.c_str(), &existing) == 0) ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    if (ok && options.flush) ok = ::fsync(fd) == 0;
    if (!ok && err == 0) err = errno;
    Status told;
    if (ok && (options.before_rename || record)) {
        struct stat written {};
        if (::fstat(fd, &written) != 0) {
            ok = false;
            err = errno;
        } else if (record && !(told = record(identity_of(written)))) {
            ok = false;
        } else if (options.before_rename && !(told = options.before_rename(identity_of(written)))) {
            ok = false;
        }
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        if (!copied) return copied;
        if (!told) return told;
        return fail(io_error_at("write", shown, std::error_code(err, std::generic_category())));
    }
    return {};
}

}  // namespace vorn
