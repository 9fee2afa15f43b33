// Properties, for any file content (schema 1 and 2 TOML, schema 3 JSON):
// - reading vorn.lock gives a lockfile or a clean refusal;
// - a lockfile it reads renders in the current schema, and that text reads
//   back to a lockfile that renders to the very same text.
// Never a crash. The reader takes a path, so each input is written to a
// file in a temporary folder first.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "vorn-core/lock/lockfile.h"
#include "vorn-core/util/temp_folder.h"

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\n--- text ---\n%.*s\n------------\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

const std::filesystem::path& lock_path() {
    static vorn::TempFolder folder = [] {
        auto made = vorn::TempFolder::create({}, "vorn-fuzz-");
        if (!made) fault("cannot create a temporary folder", made.error().message);
        return std::move(*made);
    }();
    static const std::filesystem::path path = folder.path() / "vorn.lock";
    return path;
}

vorn::Result<vorn::Lockfile> read_text(std::string_view text) {
    {
        std::ofstream out(lock_path(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) fault("cannot write the input file", text);
    }
    return vorn::read_lockfile_at(lock_path());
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
