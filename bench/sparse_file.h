// Files the large-file benchmarks make: a text file, and a file of a given
// size that is a few bytes at each end and a hole between (so it costs no
// disk until a command copies it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench {

// Writes `text` to `path`, making its folders.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Makes `path` `bytes` long (at least 8): "head", a hole, "tail".
inline void write_sparse(const std::filesystem::path& path, std::uintmax_t bytes) {
    write_text(path, "head");
    std::filesystem::resize_file(path, bytes - 4);
    std::ofstream(path, std::ios::binary | std::ios::app) << "tail";
}

// A skill folder with SKILL.md, and with `large` bytes in big.bin when not 0.
inline void make_large_skill(const std::filesystem::path& folder, std::uintmax_t large) {
    write_text(folder / "SKILL.md", "---\nname: " + folder.filename().string() +
                                        "\ndescription: Benchmark skill.\nversion: 1.0.0\n---\n\n# Big\n");
    if (large != 0) write_sparse(folder / "big.bin", large);
}

}  // namespace bench
