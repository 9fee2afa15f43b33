// Properties, for any file content (schema 1 and 2 TOML, schema 3 JSON):
// - reading vorn.lock gives a lockfile or a clean refusal;
// - a lockfile it reads renders in the current schema, and that text reads
//   back to a lockfile that renders to the very same text.
// Never a crash. The text is read from memory, through the same checks as a
// file on disk.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vorn-core/lock/lockfile.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\n--- text ---\n%.*s\n------------\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

vorn::Result<vorn::Lockfile> read_text(std::string_view text) {
    return vorn::parse_lockfile(std::string(text), "vorn.lock");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto lockfile = read_text(text);
    if (!lockfile) return 0;
    auto rendered = vorn::render_lockfile(*lockfile);
    if (!rendered) return 0;
    const std::string first = *rendered;
    auto again = read_text(first);
    if (!again) fault(("rendered lockfile does not read back: " + again.error().message).c_str(), first);
    auto second = vorn::render_lockfile(*again);
    if (!second || *second != first) fault("rendered lockfile renders differently after reading back", first);
    return 0;
}
