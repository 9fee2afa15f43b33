/*
 * Gives one way to read bytes that are either held in memory or kept in a file. FileReader picks
 * how the file is opened, Reader then hands out bytes in order from either origin, and both
 * FileContents::read and same_bytes loop over Reader::fill until it returns a short piece, which
 * marks the end.
 */
#include "vorn-core/util/file_contents.h"

#include <cstring>
#include <memory>

namespace vorn {

// Opens the file a `FileContents` reads, by the rule it was made with.
class FileReader {
public:
    // `root_` must be tested first: contents made by of_file_below have `file_` set as well, and
    // would otherwise be opened by the joined path. Contents with neither must not come here.
    static Result<RegularFile> open(const FileContents& contents) {
        if (contents.root_) return open_regular_file_below(*contents.root_, contents.relative_);
        return open_regular_file(*contents.file_);
    }
};

namespace {

// Reads the bytes of a `FileContents` from the start, in order.
class Reader {
public:
    // The reader borrows the held bytes and the path, so `contents` must outlive it.
    static Result<Reader> open(const FileContents& contents) {
        if (!contents.file()) return Reader(contents.held(), std::nullopt);
        return Reader({}, VORN_TRY(FileReader::open(contents)), &*contents.file());
    }

    // Fills `data` with up to `size` bytes; fewer only at the end.
    Result<std::size_t> fill(char* data, std::size_t size) {
        if (!file_) {
            // Ten held bytes asked for by fours come as 4, 4, 2 and then 0.
            const std::size_t n = std::min(size, held_.size() - offset_);
            std::memcpy(data, held_.data() + offset_, n);
            offset_ += n;
            return n;
        }
        std::size_t used = 0;
        // One read may return less than was asked, so it is repeated until the piece is full or a
        // read gives 0. Callers rely on this to take a short count as the end.
        while (used < size) {
            auto got = file_->read_some(data + used, size - used);
            if (!got) return fail(naming_path(std::move(got).error(), "read", *path_));
            if (*got == 0) break;
            used += *got;
        }
        return used;
    }

    // A file read to its end is refused when a writer changed it meanwhile.
    Status check_unchanged() const {
        if (file_) VORN_TRY(file_->check_unchanged(*path_));
        return {};
    }

private:
    Reader(std::string_view held, std::optional<RegularFile> file, const std::filesystem::path* path = nullptr)
        : held_(held), file_(std::move(file)), path_(path) {}

    std::string_view held_;
    std::size_t offset_ = 0;
    std::optional<RegularFile> file_;
    // Null for held bytes; used only where `file_` is set.
    const std::filesystem::path* path_;
};

}  // namespace

FileContents FileContents::of_file(std::filesystem::path path) {
    FileContents contents;
    contents.file_ = std::move(path);
    return contents;
}

FileContents FileContents::of_file_below(const std::filesystem::path& root, std::string_view relative) {
    FileContents contents;
    contents.file_ = root / std::filesystem::path(relative);
    contents.root_ = root;
    contents.relative_ = std::string(relative);
    return contents;
}

// Held bytes reach the sink in one call, even when empty; an empty file makes no call. File pieces
// share one buffer, so a view is good only during its call. The change check comes after the last
// piece, so a sink may have taken everything before the read fails.
Status FileContents::read(const ByteSink& sink) const {
    if (!file_) return sink(held_);
    Reader reader = VORN_TRY(Reader::open(*this));
    const auto buffer = std::make_unique_for_overwrite<char[]>(kPieceBytes);
    while (true) {
        const std::size_t got = VORN_TRY(reader.fill(buffer.get(), kPieceBytes));
        if (got > 0) VORN_TRY(sink(std::string_view(buffer.get(), got)));
        if (got < kPieceBytes) return reader.check_unchanged();
    }
}

ByteSource FileContents::source() const {
    // The source captures `this`, so the object must outlive it and not move.
    return [this](const ByteSink& sink) { return read(sink); };
}

Result<bool> same_bytes(const FileContents& a, const FileContents& b) {
    if (!a.file() && !b.file()) return a.held() == b.held();
    Reader left = VORN_TRY(Reader::open(a));
    Reader right = VORN_TRY(Reader::open(b));
    constexpr std::size_t kPiece = FileContents::kPieceBytes / 4;
    const auto buffer = std::make_unique_for_overwrite<char[]>(2 * kPiece);
    char* const one = buffer.get();
    char* const two = buffer.get() + kPiece;
    while (true) {
        const std::size_t n = VORN_TRY(left.fill(one, kPiece));
        const std::size_t m = VORN_TRY(right.fill(two, kPiece));
        // Comparing the counts first keeps memcmp within bytes that both sides filled.
        if (n != m || std::memcmp(one, two, n) != 0) return false;
        // Files of exactly one piece need a second round, where both counts are 0.
        if (n < kPiece) return true;
    }
}

}  // namespace vorn
