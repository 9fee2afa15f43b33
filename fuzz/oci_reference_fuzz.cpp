// Properties, for any input:
// - the reference parser either gives a reference or a usage refusal;
// - a parsed reference written out in full parses back to the same parts;
// - the pull and push rules never accept what the parser refuses, and a
//   push reference always names a tag and no digest.
// Never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vorn-core/oci/reference.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\n--- text ---\n%.*s\n------------\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = vorn::oci::parse_reference(text);
    if (!parsed) {
        if (parsed.error().kind != vorn::ErrorKind::usage) fault("a refusal that is not a usage error", text);
        if (vorn::oci::parse_pull_reference(text)) fault("a pull reference the parser refuses", text);
        if (vorn::oci::parse_push_reference(text)) fault("a push reference the parser refuses", text);
        return 0;
    }
    const auto again = vorn::oci::parse_reference(parsed->whole());
    if (!again || *again != *parsed) fault("the full form does not parse back to the same reference", text);
    if (auto push = vorn::oci::parse_push_reference(text); push && (!push->tag || push->digest)) {
        fault("a push reference without a tag or with a digest", text);
    }
    return 0;
}
