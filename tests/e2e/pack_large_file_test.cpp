// `vorn pack build` and `vorn add pack` of a pack whose member holds a file
// far larger than the memory the command may hold, `vorn pack build`
// of such a capability installed in the project, and `vorn update --pack`
// that replaces such a file: the file goes into the artifact and out of it
// into the project as a stream, and the file it replaces stays on disk until
// the update stands, never held whole.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/util/sha256.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// The member file's size, and the peak resident memory (KiB) each command
// may reach: enough for the program, its libraries and threads, not for one
// copy of the file held whole.
constexpr std::uintmax_t kLargeBytes = std::uintmax_t{192} << 20;
constexpr std::size_t kCapKib = 131072;

// Writes `large` bytes at `path`: `ends` at each end and a hole between, so
// that the file costs no disk.
void write_sparse(const fs::path& path, std::uintmax_t large, const std::string& ends) {
    write_file(path, ends);
    fs::resize_file(path, large - ends.size());
    std::ofstream(path, std::ios::binary | std::ios::app) << ends;
}

// The skill <id> `version` in `folder`: SKILL.md and, when `large` is not 0,
// big.bin of that many bytes (`ends` at each end, a hole between).
void write_skill(const fs::path& folder, const std::string& id, std::uintmax_t large,
                 const std::string& version = "1.0.0", const std::string& ends = "head") {
    write_file(folder / "SKILL.md", "---\nname: " + id + "\ndescription: Big.\n---\nBig.\n");
    write_file(folder / "vorn.toml", "id = \"" + id + "\"\nversion = \"" + version +
                                         "\"\ntype = \"skill\"\ndescription = \"Big.\"\nfiles = [\"SKILL.md\"" +
                                         (large ? ", \"big.bin\"]\n" : "]\n"));
    if (large != 0) write_sparse(folder / "big.bin", large, ends);
}

// The source pack bench/<id> `version` for claude in `root`: the skill <id>
// as `write_skill` makes it.
void write_pack_at(const fs::path& root, const std::string& id, std::uintmax_t large,
                   const std::string& version = "1.0.0", const std::string& ends = "head") {
    write_file(root / "vorn-pack.toml", "schema = 1\nname = \"bench/" + id + "\"\nversion = \"" + version +
                                            "\"\ndescription = \"Big.\"\n\n[build]\n"
                                            "targets = [\"claude\"]\n\n[[capabilities]]\npath = \"capabilities/" +
                                            id + "\"\n");
    write_skill(root / "capabilities" / id, id, large, version, ends);
}

// The source pack bench/<id> 1.0.0 in work/<id>.
void write_pack(const fs::path& work, const std::string& id, std::uintmax_t large) {
    write_pack_at(work / id, id, large);
}

// The SHA-256 of the file at `path`, read a piece at a time.
std::string file_digest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string piece(1u << 20, '\0');
    Sha256 digest;
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
        digest.update(piece.data(), static_cast<std::size_t>(in.gcount()));
    return digest.finish_hex();
}

std::string built_lines(const fs::path& artifact) {
    return "built bench/big 1.0.0 -> " + artifact.string() + "\nsha256:" + file_digest(artifact) +
           "\nnext: vorn pack verify " + artifact.string() + "\n";
}

// A sandbox with its own temporary folder and the two packs, with and
// without the large file, in a work folder beside the project.
struct BigPacks {
    Sandbox sb;
    fs::path tmp = sb.root().path() / "tmp";
    fs::path work = sb.root().path() / "work";

    BigPacks() {
        fs::create_directories(tmp);
        sb.env()["TMPDIR"] = tmp.string();
        write_pack(work, "small", 0);
        write_pack(work, "big", kLargeBytes);
    }
};

TEST(PackBuild, LargeMemberFilesAreStreamedNotHeld) {
    BigPacks p;
    const fs::path small = p.work / "small.vornpack";
    auto r =
        vorn_within_memory(p.sb, kCapKib, {"pack", "build", (p.work / "small").string(), "--output", small.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const fs::path artifact = p.work / "big.vornpack";
    r = vorn_within_memory(p.sb, kCapKib, {"pack", "build", (p.work / "big").string(), "--output", artifact.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, built_lines(artifact));
    EXPECT_EQ(r.err, "");
    // The file is stored twice, as the member's source and as rendered for
    // claude, each with the source's size and digest.
    auto verified = pack::verify_artifact(artifact);
    ASSERT_TRUE(verified) << verified.error().message;
    const std::string digest = file_digest(p.work / "big/capabilities/big/big.bin");
    std::vector<pack::PackArtifactFile> large;
    for (const pack::PackArtifactFile& f : verified->metadata.files)
        if (f.path.ends_with("/big.bin")) large.push_back(f);
    EXPECT_EQ(large, (std::vector<pack::PackArtifactFile>{
                         {"sources/big/big.bin", digest, kLargeBytes},
                         {"targets/claude/.claude/skills/big/big.bin", digest, kLargeBytes}}));
    // Nothing is left of the rendering or of the artifact's temporary file.
    EXPECT_TRUE(fs::is_empty(p.tmp));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(p.work)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big", "big.vornpack", "small", "small.vornpack"}));
}

TEST(AddPack, LargeMemberFilesAreStreamedNotHeld) {
    BigPacks p;
    const fs::path small = p.work / "small.vornpack";
    const fs::path artifact = p.work / "big.vornpack";
    for (const fs::path& built : {small, artifact}) {
        const fs::path pack = p.work / built.stem();
        auto r = p.sb.vorn({"pack", "build", pack.string(), "--output", built.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    ASSERT_EQ(p.sb.vorn({"init"}).exit_code, 0);
    auto r = vorn_within_memory(p.sb, kCapKib, {"add", "pack", small.string(), "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    r = vorn_within_memory(p.sb, kCapKib, {"add", "pack", artifact.string(), "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "installed pack bench/big 1.0.0 (sha256:" + file_digest(artifact) + ")\n  - big 1.0.0\n");
    EXPECT_EQ(r.err, "");
    const fs::path installed = p.sb.project() / ".claude/skills/big/big.bin";
    EXPECT_EQ(p.sb.run("cmp", {(p.work / "big/capabilities/big/big.bin").string(), installed.string()}).exit_code, 0);
    EXPECT_TRUE(fs::is_empty(p.tmp));
    // The tree hash recorded is the one of the installed bytes.
    r = vorn_within_memory(p.sb, kCapKib, {"check"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Names below `top` that a commit keeps beside a replaced file, or that a
// temporary file of an atomic write takes: ".<name>.vorn-XXXXXX".
std::vector<std::string> kept_names(const fs::path& top) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(top))
        if (e.path().filename().string().find(".vorn-") != std::string::npos) names.push_back(e.path().string());
    return names;
}

// A pack of the project's installed capabilities: each file of the selected
// capability is copied into the pack's member folder a piece at a time.
TEST(ProjectPack, LargeFilesOfInstalledCapabilitiesAreStreamedNotHeld) {
    BigPacks p;
    ASSERT_EQ(p.sb.vorn({"init"}).exit_code, 0);
    write_skill(p.sb.project() / "src/small", "small", 0);
    write_skill(p.sb.project() / "src/big", "big", kLargeBytes);
    for (const std::string id : {"small", "big"}) {
        const auto r = p.sb.vorn({"add", "src/" + id, "-a", "claude"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    const fs::path small = p.work / "small.vornpack";
    auto r = vorn_within_memory(p.sb, kCapKib,
                                {"pack", "build", "--name", "s", "-c", "small", "-a", "claude", "-o", small.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const fs::path artifact = p.work / "b.vornpack";
    r = vorn_within_memory(p.sb, kCapKib,
                           {"pack", "build", "--name", "b", "-c", "big", "-a", "claude", "-o", artifact.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto verified = pack::verify_artifact(artifact);
    ASSERT_TRUE(verified) << verified.error().message;
    const std::string digest = file_digest(p.sb.project() / "src/big/big.bin");
    std::vector<pack::PackArtifactFile> large;
    for (const pack::PackArtifactFile& f : verified->metadata.files)
        if (f.path.ends_with("/big.bin")) large.push_back(f);
    EXPECT_EQ(large, (std::vector<pack::PackArtifactFile>{
                         {"sources/big/big.bin", digest, kLargeBytes},
                         {"targets/claude/.claude/skills/big/big.bin", digest, kLargeBytes}}));
    EXPECT_TRUE(fs::is_empty(p.tmp));
}

// A pack update that replaces a large installed file: the old file is kept
// on disk until the update stands, then goes; nothing is left beside it.
TEST(UpdatePackLargeFile, ReplacedFilesAreKeptOnDiskNotHeld) {
    BigPacks p;
    ASSERT_EQ(p.sb.vorn({"init"}).exit_code, 0);
    struct Release {
        std::string id;
        std::uintmax_t large;
        std::string version;
        std::string ends;
    };
    const Release releases[] = {
        {"small", 0, "1.0.0", ""},
        {"small", 0, "1.1.0", ""},
        {"big", kLargeBytes, "1.0.0", "head"},
        {"big", kLargeBytes, "1.1.0", "HEAD"},
    };
    for (const Release& release : releases) {
        const fs::path root = p.work / "updates" / (release.id + "-" + release.version);
        write_pack_at(root, release.id, release.large, release.version, release.ends);
        const auto r = p.sb.vorn(
            {"pack", "build", root.string(), "--output", (p.work / (release.id + "-" + release.version)).string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    for (const std::string id : {"small", "big"}) {
        const auto r = p.sb.vorn({"add", "pack", (p.work / (id + "-1.0.0")).string(), "-a", "claude"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    auto r = vorn_within_memory(p.sb, kCapKib, {"update", "small", "--pack", (p.work / "small-1.1.0").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    r = vorn_within_memory(p.sb, kCapKib, {"update", "big", "--pack", (p.work / "big-1.1.0").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("updated pack bench/big 1.0.0 -> 1.1.0")) << r.out;
    const fs::path installed = p.sb.project() / ".claude/skills/big/big.bin";
    EXPECT_EQ(file_digest(installed), file_digest(p.work / "updates/big-1.1.0/capabilities/big/big.bin"));
    EXPECT_EQ(kept_names(p.sb.project()), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(p.tmp));
    r = vorn_within_memory(p.sb, kCapKib, {"check"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
}  // namespace vorn::test
