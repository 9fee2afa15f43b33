// Properties, for any vorn.toml text:
// - the manifest reader gives a manifest or a clean refusal (keys nested too
//   deeply included);
// - a manifest it reads renders in the fixed layout, or fails cleanly, and
//   the rendered text reads back to the same manifest.
// Never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vorn-core/model/manifest.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\n--- text ---\n%.*s\n------------\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = vorn::read_manifest(text);
    if (!manifest) return 0;
    auto rendered = vorn::render_manifest(*manifest);
    if (!rendered) return 0;
    auto again = vorn::read_manifest(*rendered);
    if (!again) fault(("rendered manifest does not read back: " + again.error().message).c_str(), *rendered);
    if (*again != *manifest) fault("rendered manifest reads back different", *rendered);
    return 0;
}
