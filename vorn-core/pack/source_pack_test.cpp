/*
 * Runs pack loading and artifact listing against small skill folders built in a temporary folder.
 * One test follows a good pack from loading to its sorted entries, a table covers what `load_pack`
 * turns down, and the others exercise the later stage, where `source_contents` and
 * `safe_member_file` must catch what loading accepted or did not see. Expected messages hold
 * canonical paths, because errors name paths below the resolved root.
 */
#include "vorn-core/pack/source_pack.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

// Ends with a newline inside the `[build]` table, so the `[[capabilities]]` headers from `members`
// can follow directly.
const std::string kBuild =
    "schema = 1\nname = \"p\"\nversion = \"1\"\ndescription = \"d\"\n[build]\ntargets = "
    "[\"claude\"]\n";

std::string members(std::initializer_list<std::string> paths) {
    std::string out;
    for (const auto& p : paths) out += "[[capabilities]]\npath = \"" + p + "\"\n";
    return out;
}

// A skill folder `dir` with id `id` and the files SKILL.md and scripts/run.sh.
void skill(const test::TempDir& root, const std::string& dir, const std::string& id, std::string extra_files = "") {
    // `extra_files` is pasted into the open `files` array, so it must bring its own leading comma.
    root.write(dir + "/vorn.toml", "# kept as written\nid = \"" + id +
                                       "\"\nversion = \"1.0.0\"\ntype = \"skill\"\ndescription = \"s\"\nfiles = "
                                       "[\"SKILL.md\", \"scripts/run.sh\"" +
                                       extra_files + "]\n");
    root.write(dir + "/SKILL.md", "---\nname: " + id + "\n---\n");
    root.write(dir + "/scripts/run.sh", "echo " + id + "\n");
}

TEST(SourcePack, MembersSortByIdAndSourcesByPath) {
    test::TempDir dir;
    // Ids run against folder names: `z` holds `alpha` and `members/a` holds `beta`, so sorting by
    // folder would swap them. The second path is written loosely and must come back as
    // `members/a`.
    dir.write("vorn-pack.toml", kBuild + members({"z", "members/./a/"}));
    skill(dir, "z", "alpha");
    skill(dir, "members/a", "beta");
    // The root itself may be reached through a link.
    fs::create_directory_symlink(dir.path(), dir / "link");
    auto pack = pack::load_pack(dir / "link");
    ASSERT_TRUE(pack) << pack.error().message;
    EXPECT_EQ(pack->root, fs::canonical(dir.path()));
    ASSERT_EQ(pack->members.size(), 2u);
    EXPECT_EQ(pack->members[0].manifest.id, "alpha");
    EXPECT_EQ(pack->members[0].source_path, "z");
    EXPECT_EQ(pack->members[1].manifest.id, "beta");
    EXPECT_EQ(pack->members[1].source_path, "members/a");

    auto contents = pack::source_contents(*pack);
    ASSERT_TRUE(contents) << contents.error().message;
    std::vector<std::string> paths;
    for (const auto& c : *contents) paths.push_back(c.path);
    // Order is by bytes, so `S` (0x53) comes before `s` (0x73) and `v`, and `vorn.toml` ends up
    // last in each member though it is inserted first.
    EXPECT_EQ(paths, (std::vector<std::string>{"sources/alpha/SKILL.md", "sources/alpha/scripts/run.sh",
                                               "sources/alpha/vorn.toml", "sources/beta/SKILL.md",
                                               "sources/beta/scripts/run.sh", "sources/beta/vorn.toml"}));
    // Each is read from its checked file when the artifact is written.
    EXPECT_EQ((*contents)[2].bytes, FileContents::of_file(pack->root / "z/vorn.toml"));
    // Entry 4 is `sources/beta/scripts/run.sh`: the entry path carries the id, while the read goes
    // to the folder `members/a`.
    EXPECT_EQ((*contents)[4].bytes, FileContents::of_file(pack->root / "members/a/scripts/run.sh"));
}

TEST(SourcePack, LoadRefusals) {
    // A missing member is reported by the link walk, which examines each component, before the
    // resolving step is reached, hence `cannot read`. `file.txt/` passes that walk and fails only
    // as a non-directory, quoted with its slash as written.
    const struct {
        std::string name;
        std::string manifest;
        void (*prepare)(const test::TempDir&);
        ErrorKind kind;
        std::string message;  // "{root}" stands for the canonical root
    } cases[] = {
        {"project-backed",
         "schema = 1\nname = \"p\"\nversion = \"1\"\ndescription = \"d\"\n[build]\ntargets = "
         "[\"claude\"]\n[project]\ncapabilities = [\"x\"]\n",
         [](const test::TempDir&) {}, ErrorKind::usage,
         "project-backed pack manifests must be built from an initialized Vorn project"},
        {"member folder is a link", kBuild + members({"a", "b"}),
         [](const test::TempDir& d) {
             // The link leads to a valid member inside the pack and is refused all the same.
             skill(d, "a", "a");
             fs::create_directory_symlink(d / "a", d / "b");
         },
         ErrorKind::refused, "symbolic links are not allowed in pack member paths: {root}/b"},
        {"intermediate link", kBuild + members({"l/x"}),
         [](const test::TempDir& d) {
             // The link is in the middle of the path, and the error names `l`, the first link met,
             // not `l/x`.
             skill(d, "real/x", "x");
             fs::create_directory_symlink(d / "real", d / "l");
         },
         ErrorKind::refused, "symbolic links are not allowed in pack member paths: {root}/l"},
        {"missing member", kBuild + members({"gone"}), [](const test::TempDir&) {}, ErrorKind::io,
         "cannot read {root}/gone: No such file or directory"},
        {"member is a file", kBuild + members({"file.txt/"}), [](const test::TempDir& d) { d.write("file.txt", "x"); },
         ErrorKind::usage, "pack capability path must be a directory inside the pack root: file.txt/"},
        {"no vorn.toml", kBuild + members({"empty"}), [](const test::TempDir& d) { fs::create_directory(d / "empty"); },
         ErrorKind::not_found, "capability manifest not found: {root}/empty/vorn.toml"},
        {"same id twice", kBuild + members({"one", "two"}),
         [](const test::TempDir& d) {
             skill(d, "one", "same");
             skill(d, "two", "same");
         },
         ErrorKind::usage, "duplicate capability id 'same' in pack"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        dir.write("vorn-pack.toml", c.manifest);
        c.prepare(dir);
        auto r = pack::load_pack(dir.path());
        ASSERT_FALSE(r) << c.name;
        std::string expected = c.message;
        // The root is known only once the folder exists; 6 is the length of `{root}`, and only the
        // first occurrence is filled in.
        if (auto at = expected.find("{root}"); at != std::string::npos) {
            expected.replace(at, 6, fs::canonical(dir.path()).string());
        }
        EXPECT_EQ(r.error().message, expected) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name;
    }
}

TEST(SourcePack, ManifestListedAsASourceFileIsADuplicate) {
    test::TempDir dir;
    dir.write("vorn-pack.toml", kBuild + members({"s"}));
    skill(dir, "s", "s", ", \"vorn.toml\"");
    // Loading accepts a manifest that lists itself; the clash comes in `source_contents`, which
    // adds the member's `vorn.toml` on its own and then meets it again in the list.
    auto pack = pack::load_pack(dir.path());
    ASSERT_TRUE(pack) << pack.error().message;
    auto r = pack::source_contents(*pack);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::corrupt);
    EXPECT_EQ(r.error().message, "duplicate pack artifact path: sources/s/vorn.toml");
}

TEST(SourcePack, LinksPlacedAfterLoadingAreRefusedAtRead) {
    test::TempDir dir;
    dir.write("vorn-pack.toml", kBuild + members({"s"}));
    skill(dir, "s", "s");
    // This target is still inside the pack root, so a containment check alone would let the link
    // pass.
    dir.write("outside/secret", "secret");
    auto pack = pack::load_pack(dir.path());
    ASSERT_TRUE(pack) << pack.error().message;
    fs::remove(dir / "s/vorn.toml");
    fs::create_symlink(dir / "outside/secret", dir / "s/vorn.toml");
    auto r = pack::source_contents(*pack);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::refused);
    EXPECT_EQ(r.error().message, "symbolic links are not allowed in pack member paths: " +
                                     (fs::canonical(dir.path()) / "s/vorn.toml").string());
}

TEST(SourcePack, SafeMemberReads) {
    test::TempDir dir;
    // `safe_member_file` compares components, so its root must be canonical for the resolved file
    // to count as inside.
    const fs::path root = fs::canonical(dir.path());
    dir.write("pack/a.txt", "a");
    dir.write("elsewhere.txt", "e");
    // A FIFO with no writer would block an ordinary open for reading, so it must be turned down by
    // its file type.
    ASSERT_EQ(::mkfifo((root / "pack/pipe").c_str(), 0600), 0);
    const fs::path pack_root = root / "pack";
    EXPECT_EQ(*pack::safe_member_file(pack_root, pack_root / "a.txt"), pack_root / "a.txt");
    // The two ways out fail differently: `elsewhere.txt` given directly is not below the root and
    // is `refused`, while `../elsewhere.txt` begins with the root's components, passes that
    // comparison and is stopped at `..` as `corrupt`.
    const struct {
        fs::path path;
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {pack_root / "pipe", ErrorKind::refused,
         "pack member source must be a regular file: " + (pack_root / "pipe").string()},
        {root / "elsewhere.txt", ErrorKind::refused, "pack member source escaped the pack root"},
        {pack_root / "../elsewhere.txt", ErrorKind::corrupt, "invalid pack member path"},
        {pack_root / "missing", ErrorKind::io,
         "cannot read " + (pack_root / "missing").string() + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        auto r = pack::safe_member_file(pack_root, c.path);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().kind, c.kind);
    }
}

}  // namespace
}  // namespace vorn
