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

    // Held bytes compare by value, file contents by the file's path.
    bool operator==(const FileContents&) const = default;

private:
    std::string held_;
    std::optional<std::filesystem::path> file_;
};

// Whether `a` and `b` hold the same bytes, read side by side a piece at a
// time. Read failures have kind `io` and name the file.
Result<bool> same_bytes(const FileContents& a, const FileContents& b);

}  // namespace vorn
