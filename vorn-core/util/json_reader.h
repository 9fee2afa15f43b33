// The strict JSON reader: RFC 8259 text into a doc::Node tree.
#pragma once

#include <cstddef>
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

}  // namespace vorn::json
