// Text in a named character set turned into UTF-8, through the C library's
// iconv: every charset it knows (windows-1252, UTF-16, ISO-8859-15, ...) can
// be read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::charset {

// `bytes` in the charset called `name` (letter case ignored), as UTF-8; bytes
// that do not decode become U+FFFD. UTF-8 itself is read as `utf8::lossy`
// reads it. None when the C library does not know the name, or the name holds
// anything but ASCII letters, digits and "-_.:+()" (so no "//" option or path
// reaches iconv).
std::optional<std::string> to_utf8(std::string_view bytes, std::string_view name);

}  // namespace vorn::charset
