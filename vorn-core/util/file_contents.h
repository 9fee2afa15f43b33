// The bytes a written file gets: held in memory, or those of a regular file
// read a piece at a time whenever they are needed, so that a large file is
// copied, compared and hashed without ever being held whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vorn-core/model/error.h"
#include "vorn-core/util/text_file.h"

namespace vorn {

class FileContents {
public:
    // The most bytes handed over at once when a file is read.
    static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

    FileContents() = default;
    FileContents(std::string bytes) : held_(std::move(bytes)) {}
    FileContents(std::string_view bytes) : held_(bytes) {}
    FileContents(const char* bytes) : held_(bytes) {}

    // The bytes of the regular file at `path`, read when they are needed
    // (through `open_regular_file`: a device or pipe is refused unread).
    static FileContents of_file(std::filesystem::path path);
    // The bytes of the regular file at `relative` below the folder `root`,
    // each read opening it through `open_regular_file_below`: no link below
    // `root` is followed, so a file that a link replaces after it was looked
    // at is refused, never read through the link.
    static FileContents of_file_below(const std::filesystem::path& root, std::string_view relative);

    // The file the bytes come from; none when they are held.
    const std::optional<std::filesystem::path>& file() const { return file_; }
    // The held bytes; empty when they come from a file.
    const std::string& held() const { return held_; }

    // Hands the bytes to `sink` in order: held bytes at once, a file's in
    // pieces of at most `kPieceBytes`, read to its end. Read failures have
    // kind `io` and name the file, among them a file whose size,
    // modification or change time differs at its end from when it was
    // opened (`changed_while_read`: what the sink got may be a mix of
    // contents the file never held); a failure of `sink` is returned as it is.
    Status read(const ByteSink& sink) const;
    // `read` as a source for the writers of text_file.h.
    ByteSource source() const;

    // Held bytes compare by value, file contents by the file's path, however
    // it is opened.
    bool operator==(const FileContents& other) const { return held_ == other.held_ && file_ == other.file_; }

private:
    std::string held_;
    std::optional<std::filesystem::path> file_;
    // For a file read below a folder: the folder, and the file's path below it.
    std::optional<std::filesystem::path> root_;
    std::string relative_;

    friend class FileReader;
};

// Whether `a` and `b` hold the same bytes, read side by side a piece at a
// time. Read failures have kind `io` and name the file.
Result<bool> same_bytes(const FileContents& a, const FileContents& b);

}  // namespace vorn
