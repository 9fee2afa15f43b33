#include "vorn-cli/commands/truncate.h"

#include "vorn-core/util/utf8.h"

namespace vorn::cli {

std::string truncate(std::string_view text, std::size_t maximum) {
    std::string flat(text);
    for (char& c : flat) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    // Character boundaries: every byte that does not continue a sequence.
    std::size_t count = 0;
    std::size_t cut = flat.size();
    for (std::size_t i = 0; i < flat.size(); ++i) {
        if ((static_cast<unsigned char>(flat[i]) & 0xC0) == 0x80) continue;
        if (count + 1 == maximum) cut = i;
        ++count;
    }
    if (count <= maximum) return flat;
    if (maximum == 0) cut = 0;
    // The kept piece less its trailing white space (the end of its trimmed view).
    const std::string_view piece = std::string_view(flat).substr(0, cut);
    const std::string_view trimmed = utf8::trim(piece);
    const std::size_t end =
        trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() + trimmed.size() - piece.data());
    return std::string(piece.substr(0, end)) + "\u2026";
}

}  // namespace vorn::cli
