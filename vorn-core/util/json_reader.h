// The strict JSON reader: RFC 8259 text into a doc::Node tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "vorn-core/model/error.h"
#include "vorn-core/util/doc.h"

namespace vorn::json {

struct ReadLimits {
    std::size_t max_bytes = 256u << 20;  // larger input is refused
    std::size_t max_depth = 128;         // nesting of arrays and objects
};

// Parses one JSON value (surrounding white space allowed). Fails with kind
// `corrupt` and a message such as "expected value at line 1 column 1".
Result<doc::Node> parse(std::string_view text, const ReadLimits& limits = {});

// The same reader one token at a time, for a text whose tree is not wanted
// whole: the same grammar, limits and messages as `parse`.
class PullReader {
public:
    enum class Token : std::uint8_t { begin_object, end_object, begin_array, end_array, key, scalar, end };

    // `text` must outlive the reader.
    explicit PullReader(std::string_view text, const ReadLimits& limits = {});
    ~PullReader();
    PullReader(PullReader&&) noexcept;
    PullReader& operator=(PullReader&&) noexcept;

    // The next token: an object's member comes as `key` then its value;
    // `end` once the value and the white space after it are read, and on
    // every call after that. Kind `corrupt` where `parse` fails, with its
    // message; every call after an error gives the error again.
    Result<Token> next();

    // The member name of the last `key`.
    const std::string& key() const;
    // The value of the last `scalar`, with its kind and position.
    const doc::Node& scalar() const;
    // Bytes of the text read so far.
    std::size_t offset() const;
    // The arrays and objects open at this point.
    std::size_t depth() const;

    // Reads past the rest of a value whose first token `first` was the last
    // one read: up to its end for an array or object, nothing for a scalar.
    Status skip(Token first);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorn::json
