// The vorn-pack.toml checks on arbitrary text: refuse or accept without
// crashing; an accepted manifest written back reads as the same manifest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorn-core/pack/pack_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = vorn::pack::parse_manifest(text);
    if (!manifest) return 0;
    auto rendered = vorn::pack::render_manifest(*manifest);
    if (!rendered) std::abort();
    auto back = vorn::pack::parse_manifest(*rendered);
    if (!back || !(*back == *manifest)) std::abort();
    return 0;
}
