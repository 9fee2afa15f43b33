// Files the large-file benchmarks make: a text file, a file of a given size
// that is a few bytes at each end and a hole between (so it costs no disk
// until a command copies it), and one of random bytes (which no file system
// or page cache makes cheaper to copy or hold).
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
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

// Makes `path` `bytes` long (a multiple of 8) of bytes drawn from a
// generator seeded with `seed`, written a piece at a time.
inline void write_random(const std::filesystem::path& path, std::uintmax_t bytes, std::uint64_t seed) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(seed);
    std::string piece(std::size_t{1} << 20, '\0');
    for (std::uintmax_t done = 0; done < bytes; done += piece.size()) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uintmax_t>(piece.size(), bytes - done));
        for (std::size_t k = 0; k + 8 <= size; k += 8) {
            const std::uint64_t r = rng();
            std::memcpy(piece.data() + k, &r, 8);
        }
        out.write(piece.data(), static_cast<std::streamsize>(size));
    }
}

// A skill folder with SKILL.md, and with `large` bytes in big.bin when not 0.
inline void make_large_skill(const std::filesystem::path& folder, std::uintmax_t large) {
    write_text(folder / "SKILL.md", "---\nname: " + folder.filename().string() +
                                        "\ndescription: Benchmark skill.\nversion: 1.0.0\n---\n\n# Big\n");
    if (large != 0) write_sparse(folder / "big.bin", large);
}

}  // namespace bench
