/*
 * Turns a path-backed pack folder into loaded members, and those into the entries an artifact
 * carries. `load_pack` resolves the root and the member folders; `source_contents` runs later and
 * checks each file again, because the folder may have changed in between. Containment is decided
 * by comparing path components without touching the disk, so it needs a canonical root. The link
 * walk comes before a path is resolved, since resolving follows links and hides them.
 */
#include "vorn-core/pack/source_pack.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn-core/util/relative_path.h"
#include "vorn-core/util/text_file.h"

namespace vorn::pack {

namespace {

namespace fs = std::filesystem;

// Call it right after the failing system call, before anything else can overwrite `errno`.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

VornError refused(std::string message) { return VornError::make(ErrorKind::refused, std::move(message)); }

// `path` below `base`, compared component by component (no link resolved);
// none when it is not below. A trailing empty component is ignored.
std::optional<fs::path> below(const fs::path& path, const fs::path& base) {
    // Whole components are compared, so base `/p` accepts `/p/a`, giving `a`, but not `/pq/a`.
    // Equal paths give an empty path, not none, and a `..` stays in the rest; callers must deal
    // with both.
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b) {
        if (b->empty() && std::next(b) == base.end()) break;
        if (p == path.end() || *p != *b) return std::nullopt;
        ++p;
    }
    fs::path rest;
    for (; p != path.end(); ++p) {
        if (!p->empty()) rest /= *p;
    }
    return rest;
}

}  // namespace

Status reject_symlink_path(const fs::path& root, const fs::path& relative) {
    fs::path current = root;
    for (const fs::path& part : relative) {
        if (part.empty()) continue;  // the name after a trailing "/"
        // An absolute part would replace `current` instead of extending it, and `..` would step
        // back out of the part already examined.
        if (part == "." || part == ".." || part.has_root_directory()) {
            return fail(VornError::corrupt("invalid pack member path"));
        }
        current /= part;
        struct stat st {};
        // A missing member folder names itself ("cannot read <path>: No such file or directory").
        if (::lstat(current.c_str(), &st) != 0) return fail(io_error_at("read", current, last_error()));
        // `lstat` looks at the entry itself and parents come first, so a link is met before
        // anything behind it: for `l/x` with `l` a link, the error names `l`.
        if (S_ISLNK(st.st_mode)) {
            return fail(
                refused(fmt::format("symbolic links are not allowed in pack member paths: {}", current.string())));
        }
    }
    return {};
}

Result<fs::path> safe_member_file(const fs::path& root, const fs::path& path) {
    const auto relative = below(path, root);
    if (!relative) return fail(refused("pack member source escaped the pack root"));
    VORN_TRY(reject_symlink_path(root, *relative));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(io_error_at("read", path, last_error()));
    // A `path` equal to the root gives the walk nothing to check and stops here as a folder; so
    // does a FIFO, which could block a reader.
    if (!S_ISREG(st.st_mode)) {
        return fail(refused(fmt::format("pack member source must be a regular file: {}", path.string())));
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) return fail(VornError::from_io(ec));
    // `canonical` resolves the path afresh, so a link put in since the walk could have led it
    // outside.
    if (!below(canonical, root)) {
        return fail(refused(fmt::format("pack member source escaped the pack root: {}", path.string())));
    }
    return canonical;
}

Result<LoadedPack> load_pack(const fs::path& path) {
    auto [root, manifest] = VORN_TRY(load_manifest(path));
    if (manifest.project) {
        return fail(VornError::usage("project-backed pack manifests must be built from an initialized Vorn project"));
    }
    LoadedPack pack{root, manifest, {}};
    std::set<std::string> ids;
    for (const PackMember& member : manifest.capabilities) {
        // `reject_symlink_path` fails on `.` parts, so it needs the rebuilt form: `members/./a/`
        // is walked as `members/a`.
        const std::string rebuilt = VORN_TRY(validate_relative_path(member.path));
        const fs::path joined = root / rebuilt;
        VORN_TRY(reject_symlink_path(root, rebuilt));
        std::error_code ec;
        const fs::path folder = fs::canonical(joined, ec);
        if (ec) {
            return fail(VornError::make(
                ErrorKind::io, fmt::format("could not resolve pack capability {}: {}", joined.string(), ec.message())));
        }
        const auto inside = below(folder, root);
        // An empty remainder is the root itself, which cannot be its own member.
        if (!inside || inside->empty() || !fs::is_directory(folder, ec)) {
            return fail(VornError::usage(
                fmt::format("pack capability path must be a directory inside the pack root: {}", member.path)));
        }
        // Qualified, since the plain name would find the pack loader of this namespace.
        CapabilityManifest loaded = VORN_TRY(vorn::load_manifest(folder));
        // The id names the folder under `sources/`, so two equal ids would mix their files.
        if (!ids.insert(loaded.id).second) {
            return fail(VornError::usage(fmt::format("duplicate capability id '{}' in pack", loaded.id)));
        }
        pack.members.push_back({normalize_path(rebuilt), std::move(loaded)});
    }
    // From here on `members` need not line up with `manifest.capabilities`, which keeps the
    // written order.
    std::stable_sort(
        pack.members.begin(), pack.members.end(),
        [](const LoadedPackMember& a, const LoadedPackMember& b) { return a.manifest.id < b.manifest.id; });
    return pack;
}

Result<std::vector<PackArtifactEntry>> source_contents(const LoadedPack& pack) {
    EntryMap map;
    for (const LoadedPackMember& member : pack.members) {
        const CapabilityManifest& m = member.manifest;
        // Each file is read without following a link below the pack's root:
        // one that a link replaced after it was checked is refused.
        const auto read_below_root = [&](const fs::path& checked) {
            return FileContents::of_file_below(pack.root, below(checked, pack.root).value_or(fs::path()).native());
        };
        // Goes in before the listed files, so a `vorn.toml` among those is the one that fails as a
        // duplicate.
        const fs::path manifest = VORN_TRY(safe_member_file(pack.root, m.root / "vorn.toml"));
        VORN_TRY(insert_content(map, fmt::format("sources/{}/vorn.toml", m.id), read_below_root(manifest)));
        for (const fs::path& file : VORN_TRY(m.source_files())) {
            const auto relative = below(file, m.root);
            if (!relative || relative->empty())
                return fail(refused("capability source file escaped its manifest root"));
            const std::string rebuilt = VORN_TRY(validate_relative_path(relative->native()));
            const fs::path checked = VORN_TRY(safe_member_file(pack.root, file));
            VORN_TRY(insert_content(map, fmt::format("sources/{}/{}", m.id, normalize_path(rebuilt)),
                                    read_below_root(checked)));
        }
    }
    std::vector<PackArtifactEntry> out;
    out.reserve(map.size());
    for (auto& [path, bytes] : map) out.push_back({path, std::move(bytes)});
    return out;
}

}  // namespace vorn::pack
