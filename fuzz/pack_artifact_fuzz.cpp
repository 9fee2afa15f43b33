// The artifact reader on arbitrary bytes: it must refuse or accept without
// crashing, and whatever it accepts must be canonical.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorn-core/pack/artifact.h"
#include "vorn-core/util/sha256.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto read = vorn::pack::read_artifact_bytes(bytes);
    if (!read) return 0;
    auto encoded = vorn::pack::encode_metadata_compact(read->metadata);
    if (!encoded || bytes.substr(17, encoded->size()) != *encoded) std::abort();
    if (read->sha256 != vorn::sha256_hex(bytes)) std::abort();
    if (read->contents.size() != read->metadata.files.size()) std::abort();
    return 0;
}
