#include "vorn-core/util/charset.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include <iconv.h>

#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

namespace vorn::charset {

namespace {

constexpr std::size_t kMaxNameLength = 64;

bool plain_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (char c : name)
        if (!ascii::is_alnum(c) && std::string_view("-_.:+()").find(c) == std::string_view::npos) return false;
    return true;
}

// The size of one code unit of a charset: 4 for UTF-32 and UCS-4, 2 for
// UTF-16 and UCS-2 (in any byte order), 1 for the rest.
std::size_t code_unit_bytes(std::string_view name) {
    std::string plain;
    for (char c : name)
        if (c != '-' && c != '_') plain += ascii::to_lower(c);
    if (plain.starts_with("utf32") || plain.starts_with("ucs4")) return 4;
    if (plain.starts_with("utf16") || plain.starts_with("ucs2")) return 2;
    return 1;
}

// One conversion descriptor, closed on every path.
class Converter {
public:
    explicit Converter(const std::string& from)
        : cd_(::iconv_open("UTF-8", from.c_str())), unit_(code_unit_bytes(from)) {}
    ~Converter() {
        if (valid()) ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    std::string run(std::string_view bytes) {
        std::string out;
        out.reserve(bytes.size() + bytes.size() / 2);
        char buffer[16384];
        char* in = const_cast<char*>(bytes.data());
        std::size_t in_left = bytes.size();
        while (in_left > 0) {
            char* to = buffer;
            std::size_t to_left = sizeof buffer;
            const std::size_t done = ::iconv(cd_, &in, &in_left, &to, &to_left);
            const int error = errno;
            out.append(buffer, static_cast<std::size_t>(to - buffer));
            if (done != static_cast<std::size_t>(-1)) break;
            if (error == E2BIG) continue;
            utf8::append(out, U'\uFFFD');
            // An invalid sequence: its first code unit is replaced and reading
            // goes on after it. A sequence cut short by the end, or any other
            // failure, ends the text.
            if (error != EILSEQ) break;
            const std::size_t skipped = std::min(unit_, in_left);
            in += skipped;
            in_left -= skipped;
        }
        // Whatever the decoder still holds (a stateful charset's last shift).
        char* to = buffer;
        std::size_t to_left = sizeof buffer;
        if (::iconv(cd_, nullptr, nullptr, &to, &to_left) != static_cast<std::size_t>(-1))
            out.append(buffer, static_cast<std::size_t>(to - buffer));
        return out;
    }

private:
    iconv_t cd_;
    std::size_t unit_;
};

}  // namespace

std::optional<std::string> to_utf8(std::string_view bytes, std::string_view name) {
    if (!plain_name(name)) return std::nullopt;
    if (ascii::iequals(name, "utf-8") || ascii::iequals(name, "utf8")) return utf8::lossy(bytes);
    Converter converter{std::string(name)};
    if (!converter.valid()) return std::nullopt;
    return converter.run(bytes);
}

}  // namespace vorn::charset
