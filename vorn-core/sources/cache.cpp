#include "vorn-core/sources/cache.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vorn-core/model/paths.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/fs_walk.h"
#include "vorn-core/util/sha256.h"
#include "vorn-core/util/temp_folder.h"
#include "vorn-core/util/text_file.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

bool is_permission_failure(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

// A failure to store a copy in the cache, naming what was being done where.
// The cache may have been cleared by another command meanwhile, which the
// hint says.
VornError storing(VornError error, std::string_view action, const fs::path& path) {
    return naming_path(std::move(error), action, path)
        .with_hint(
            "the cache may have been cleared ('vorn cache clear') or changed by another command meanwhile; "
            "run this one again");
}

VornError storing(const std::error_code& ec, std::string_view action, const fs::path& path) {
    return storing(VornError::from_io(ec), action, path);
}

bool is_permission_failure(const VornError& error) {
    if (auto io = std::dynamic_pointer_cast<const IoErrorSource>(error.source)) {
        return is_permission_failure(io->code());
    }
    return false;
}

// The bytes of one file a tree hash reads at a time.
constexpr std::size_t kHashPieceBytes = std::size_t{1} << 20;

Result<std::size_t> read_piece(RegularFile& file, const fs::path& path, char* data, std::size_t size) {
    auto got = file.read_some(data, size);
    if (!got) return fail(naming_path(std::move(got).error(), "read", path));
    return *got;
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);  // follows links
}

}  // namespace

namespace {

// The tree hash over exactly `files`, below `root`.
Result<std::string> hash_files(const fs::path& root, std::vector<std::string> files) {
    sort_components(files);
    Sha256 digest;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kHashPieceBytes);
    const std::string base = root.string();
    for (const auto& relative : files) {
        const fs::path path = fs::path(base) / relative;
        RegularFile file = VORN_TRY(open_regular_file(path));
        std::string text = path_text(relative);
        digest.update_u64_be(text.size());
        digest.update(text);
        // The length goes first, so the file is read as a stream of exactly
        // that many bytes; one that grows or shrinks meanwhile fails.
        digest.update_u64_be(file.size());
        for (std::uint64_t left = file.size();;) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kHashPieceBytes));
            const std::size_t got = VORN_TRY(read_piece(file, path, buffer.get(), want == 0 ? 1 : want));
            if (want == 0 && got == 0) break;
            if (got == 0 || got > left) return fail(changed_while_read(path));
            digest.update(buffer.get(), got);
            left -= got;
        }
    }
    return digest.finish_hex();
}

}  // namespace

Result<std::string> hash_tree(const fs::path& root) { return hash_listed_tree(root, VORN_TRY(list_files(root))); }

Result<std::string> hash_listed_tree(const fs::path& root, std::vector<std::string> files) {
    std::erase_if(files, [](const std::string& relative) { return in_repository_entry(relative); });
    return hash_files(root, std::move(files));
}

Result<bool> matches_recorded(const fs::path& root, std::string_view recorded, std::string_view actual) {
    if (actual == recorded) return true;
    std::vector<std::string> files = VORN_TRY(list_files(root));
    if (std::ranges::none_of(files, [](const std::string& relative) { return in_repository_entry(relative); }))
        return false;
    return VORN_TRY(hash_files(root, std::move(files))) == recorded;
}

Result<bool> matches_recorded(const fs::path& root, std::string_view recorded) {
    return matches_recorded(root, recorded, VORN_TRY(hash_tree(root)));
}

Status validate_hash(std::string_view hash) {
    bool ok = hash.size() == 64;
    for (char c : hash) {
        if (!ok) break;
        ok = ascii::is_hex_digit(c);
    }
    if (!ok) return fail(VornError::corrupt(fmt::format("invalid capability hash: {}", hash)));
    return {};
}

fs::path cache_root(const fs::path& home) { return user_cache(home); }

Result<fs::path> cache_path(const fs::path& home, std::string_view hash) {
    VORN_TRY(validate_hash(hash));
    return cache_root(home) / "sha256" / std::string(hash.substr(0, 2)) / std::string(hash);
}

Result<std::optional<fs::path>> read_verified(const fs::path& home, std::string_view hash) {
    auto entry = VORN_TRY(cache_path(home, hash));
    if (!is_folder(entry)) return std::optional<fs::path>();
    if (!VORN_TRY(matches_recorded(entry, hash))) return std::optional<fs::path>();
    return std::optional<fs::path>(entry);
}

namespace {

// Publishes a copy of `source`, whose tree hashes to `expected`, as the cache
// entry `entry` (see `populate`).
Result<fs::path> publish(std::string_view expected, const fs::path& entry, const fs::path& source) {
    std::error_code ec;
    if (is_folder(entry)) {
        auto cached = matches_recorded(entry, expected);
        if (!cached) return fail(storing(std::move(cached).error(), "read the cached copy", entry));
        if (*cached) return entry;
        fs::remove_all(entry, ec);
        if (ec) {
            if (is_permission_failure(ec)) return source;
            return fail(storing(ec, "remove the damaged cached copy", entry));
        }
    }

    const fs::path shard = entry.parent_path();
    fs::create_directories(shard, ec);
    if (ec) {
        if (is_permission_failure(ec)) return source;
        return fail(storing(ec, "create the cache folder", shard));
    }
    // Copies that interrupted runs left go first.
    for (auto it = fs::directory_iterator(shard.parent_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        TempFolder::remove_stale(it->path(), "vorn-cache-");
    ec.clear();
    auto temp = TempFolder::create_owned(shard, "vorn-cache-");
    if (!temp) {
        if (is_permission_failure(temp.error())) return source;
        return fail(storing(std::move(temp).error(), "create a temporary folder in", shard));
    }
    if (auto copied = copy_tree(source, temp->path()); !copied) {
        temp->remove();
        if (copied.error().message.find("Permission denied") != std::string::npos) return source;
        return fail(storing(std::move(copied).error(), "copy the capability into the cache at", temp->path()));
    }
    fs::rename(temp->path(), entry, ec);
    if (!ec) {
        temp->release();
        return entry;
    }
    // The temporary folder is removed when `temp` goes out of scope.
    if (is_permission_failure(ec)) return source;
    if (is_folder(entry)) {
        // Another process may have published the same tree first.
        auto published = matches_recorded(entry, expected);
        if (published && *published) return entry;
    }
    return fail(storing(ec, "move the copied capability into the cache at", entry));
}

}  // namespace

Result<fs::path> populate(const fs::path& home, std::string_view expected, const fs::path& source) {
    auto entry = VORN_TRY(cache_path(home, expected));
    auto actual = VORN_TRY(hash_tree(source));
    if (!VORN_TRY(matches_recorded(source, expected, actual))) {
        return fail(VornError::corrupt(
                        fmt::format("materialized capability hash mismatch: expected {}, got {}", expected, actual))
                        .with_hint("run 'vorn cache clear' and retry; the lockfile is the source of truth"));
    }
    return publish(expected, entry, source);
}

Result<std::string> store_tree(const fs::path& home, const fs::path& source) {
    std::string digest = VORN_TRY(hash_tree(source));
    VORN_TRY(publish(digest, VORN_TRY(cache_path(home, digest)), source));
    return digest;
}

Status clear(const fs::path& home) {
    std::error_code ec;
    fs::remove_all(cache_root(home), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        // Another command storing a copy meanwhile leaves a folder that is
        // not empty.
        return fail(io_error_at("clear the cache at", cache_root(home), ec)
                        .with_hint("another vorn command may be storing into it; run this one again once it ends"));
    }
    return {};
}

}  // namespace vorn
