// TOML text into a doc::Node tree (through toml++), so TOML documents are
// read by the same record readers as JSON. Table members come back in
// document order.
#pragma once

#include <string_view>

#include "vorn-core/model/error.h"
#include "vorn-core/util/doc.h"

namespace vorn::toml {

// Parses a TOML document into a table node. A syntax error fails with kind
// `corrupt` and the parser's own description followed by " at line L column C".
Result<doc::Node> parse(std::string_view text);

}  // namespace vorn::toml
