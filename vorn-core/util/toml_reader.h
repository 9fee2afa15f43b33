// TOML text into a doc::Node tree, so TOML documents are read by the same
// record readers as JSON. Table members come back in document order. A text
// of the common forms is read in one pass of our own; every other text, and
// every error, is toml++'s reading, and both give the same tree.
#pragma once

#include <optional>
#include <string_view>

#include "vorn-core/model/error.h"
#include "vorn-core/util/doc.h"

namespace vorn::toml {

// Parses a TOML document into a table node. A syntax error fails with kind
// `corrupt` and the parser's own description followed by " at line L column C".
Result<doc::Node> parse(std::string_view text);

namespace detail {

// The tree of a text of the common forms, read in one pass as toml++ would
// read it; nothing for any other text, which toml++ then reads.
std::optional<doc::Node> parse_plain(std::string_view text);

// The tree toml++ reads, the plain reader never asked.
Result<doc::Node> parse_with_library(std::string_view text);

}  // namespace detail

}  // namespace vorn::toml
