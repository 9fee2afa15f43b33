/*
 * Holds loading and writing of pack manifests to exact results on real files in temporary folders,
 * with the text and kind of each error checked together. One test covers the ways a path may name
 * the pack, one runs a table of broken manifests whose entries show which check comes first, and
 * one writes manifests and loads them back. The texts are joined from three shared fragments, and
 * their order matters: in TOML a key belongs to the last table header above it.
 */
#include "vorn-core/pack/pack_manifest.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

// The cases below cut the first 11 characters, `schema = 1` and its newline, to swap or drop the
// schema, so that line must stay first and keep its length.
const std::string kHead = "schema = 1\nname = \"team/tools\"\nversion = \"1.0.0\"\ndescription = \"d\"\n";
const std::string kBuild = "[build]\ntargets = [\"claude\"]\n";
const std::string kMember = "[[capabilities]]\npath = \"members/a\"\n";

// Runs `body` with the current directory set to `dir`.
template <class F>
void in_folder(const fs::path& dir, F body) {
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    // A failed ASSERT in `body` returns from `body` only, so the old folder is still restored
    // afterwards.
    body();
    fs::current_path(before);
}

TEST(PackManifest, LoadsByFolderOrFile) {
    test::TempDir dir;
    dir.write("pack/vorn-pack.toml", kHead + kBuild + kMember);
    dir.write("pack/other.toml", kHead + kBuild + kMember);
    const fs::path root = fs::canonical(dir / "pack");
    for (const fs::path& given : {dir / "pack", dir / "pack/vorn-pack.toml"}) {
        auto r = pack::load_manifest(given);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->first, root);
        EXPECT_EQ(r->second.name, "team/tools");
        EXPECT_EQ(r->second.capabilities, (std::vector<pack::PackMember>{{"members/a"}}));
    }
    // The bare file name has an empty parent path, yet the root must come back as the full
    // canonical folder, the same as for `.`.
    in_folder(root, [&] {
        for (const char* given : {".", "vorn-pack.toml"}) {
            auto r = pack::load_manifest(given);
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->first, root);
        }
    });
    // Three stages fail apart: `other.toml` holds a valid manifest and is refused for its name
    // alone, `none` fails while the root is resolved and is shown as given, and the temporary
    // folder resolves but has no manifest, so that error shows the canonical path.
    const struct {
        fs::path path;
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {dir / "pack/other.toml", ErrorKind::usage, "pack source file must be named vorn-pack.toml"},
        {dir / "none", ErrorKind::io,
         "could not resolve pack root " + (dir / "none").string() + ": No such file or directory"},
        {dir.path(), ErrorKind::io,
         "could not read pack manifest " + (fs::canonical(dir.path()) / "vorn-pack.toml").string() +
             ": No such file or directory"},
    };
    for (const auto& c : cases) {
        auto r = pack::load_manifest(c.path);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().kind, c.kind);
    }
}

// Several entries break more than one rule, and the error reported shows the order. With name `a
// b`, a blank version and an empty description, the version is named, so the blank checks come
// before the whitespace check; empty targets with no capability report the capability.
TEST(PackManifest, ChecksInOrder) {
    // Values are pasted between the quotes as they are, so backslash sequences are decoded by the
    // TOML parser: the last two name cases end up holding a real tab and a no-break space.
    auto head = [](std::string name, std::string version, std::string description) {
        return "schema = 1\nname = \"" + name + "\"\nversion = \"" + version + "\"\ndescription = \"" + description +
               "\"\n";
    };
    // A schema of 2 fits a u8 and is `unsupported`, while 300 does not fit and is `corrupt`.
    // Member paths are compared after clean-up but quoted as written, so `members//./a/`
    // duplicates `members/a`; an inner `.` is dropped, while the leading one in `./a` is refused.
    const struct {
        std::string text;
        ErrorKind kind;
        std::string message;  // a prefix for TOML reader texts
    } cases[] = {
        {"schema = 2\n" + kHead.substr(11) + kBuild + kMember, ErrorKind::unsupported,
         "unsupported pack schema version: 2"},
        {"schema = 300\n" + kHead.substr(11) + kBuild + kMember, ErrorKind::corrupt,
         "invalid pack manifest TOML: invalid value: integer `300`, expected u8 for key `schema`"},
        {"schema = \"1\"\n" + kHead.substr(11) + kBuild + kMember, ErrorKind::corrupt,
         "invalid pack manifest TOML: invalid type: string \"1\", expected u8 for key `schema`"},
        {kHead.substr(11) + kBuild + kMember, ErrorKind::corrupt, "invalid pack manifest TOML: missing field `schema`"},
        {kHead + "extra = 1\n" + kBuild + kMember, ErrorKind::corrupt,
         "invalid pack manifest TOML: unknown field `extra`, expected one of `schema`"},
        {kHead + "[build]\ntargets = [\"claude\"]\nx = 1\n" + kMember, ErrorKind::corrupt,
         "invalid pack manifest TOML: unknown field `x`, expected `targets` for key `build`"},
        {kHead + kBuild + "[project]\ncapabilities = [\"a\"]\ny = 2\n", ErrorKind::corrupt,
         "invalid pack manifest TOML: unknown field `y`, expected `capabilities` for key `project`"},
        {kHead + kBuild + kMember + "z = 3\n", ErrorKind::corrupt,
         "invalid pack manifest TOML: unknown field `z`, expected `path` for key `capabilities`"},
        {kHead + "[build]\n" + kMember, ErrorKind::corrupt,
         "invalid pack manifest TOML: missing field `targets` for key `build`"},
        {kHead + "name = 'again'\n", ErrorKind::corrupt, "invalid pack manifest TOML: "},
        {head("   ", "", "") + kBuild + kMember, ErrorKind::usage,
         "pack manifest field 'name' must be a non-empty string"},
        {head("a b", " ", "") + kBuild + kMember, ErrorKind::usage,
         "pack manifest field 'version' must be a non-empty string"},
        {head("a b", "1", "") + kBuild + kMember, ErrorKind::usage,
         "pack manifest field 'description' must be a non-empty string"},
        {head("a\\tb", "1", "d") + kBuild + kMember, ErrorKind::usage, "pack name must not contain whitespace"},
        {head("a\\u00a0", "1", "d") + kBuild + kMember, ErrorKind::usage, "pack name must not contain whitespace"},
        {kHead + "[build]\ntargets = []\n", ErrorKind::usage, "pack must contain at least one capability"},
        {kHead + kBuild + "[project]\ncapabilities = [\"a\"]\n" + kMember, ErrorKind::usage,
         "pack must use either [project] capabilities or [[capabilities]] paths, not both"},
        {kHead + "[build]\ntargets = []\n" + kMember, ErrorKind::usage, "pack build must contain at least one target"},
        {kHead + "[build]\ntargets = [\"claude\", \"\"]\n" + kMember, ErrorKind::usage,
         "pack manifest field 'build.targets' must be a non-empty string"},
        {kHead + "[build]\ntargets = [\"claude\", \"codex\", \"claude\"]\n" + kMember, ErrorKind::usage,
         "duplicate pack build target: claude"},
        {kHead + kBuild + kMember + "[[capabilities]]\npath = \"members//./a/\"\n", ErrorKind::usage,
         "duplicate pack capability path: members//./a/"},
        {kHead + kBuild + "[[capabilities]]\npath = \"./a\"\n", ErrorKind::refused,
         "path traversal is not allowed: ./a"},
        {kHead + kBuild + "[[capabilities]]\npath = \"/abs\"\n", ErrorKind::usage,
         "path must be a non-empty relative path: /abs"},
        {kHead + kBuild + "[project]\ncapabilities = []\n", ErrorKind::usage,
         "project pack must contain at least one capability id"},
        {kHead + kBuild + "[project]\ncapabilities = [\"a\", \" \"]\n", ErrorKind::usage,
         "pack manifest field 'project.capabilities' must be a non-empty string"},
        {kHead + kBuild + "[project]\ncapabilities = [\"a\", \"b\", \"a\"]\n", ErrorKind::usage,
         "duplicate project capability id: a"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        dir.write("vorn-pack.toml", c.text);
        auto r = pack::load_manifest(dir.path());
        ASSERT_FALSE(r) << c.text;
        // A manifest that does not read is named by its file.
        std::string message = c.message;
        const std::string bare = "invalid pack manifest TOML: ";
        // The table holds the wording without a file; loading puts ` at <path>` before the colon,
        // so the expected text is rebuilt around whatever follows the prefix.
        if (message.starts_with(bare))
            message = "invalid pack manifest TOML at " + (fs::canonical(dir.path()) / "vorn-pack.toml").string() +
                      ": " + message.substr(bare.size());
        // Only the start has to match: the repeated `name` case lists nothing after the colon, as
        // that wording belongs to the TOML reader.
        EXPECT_TRUE(r.error().message.starts_with(message)) << r.error().message << "\n--\n" << c.text;
        EXPECT_EQ(r.error().kind, c.kind) << c.text;
    }
    // Accepted: inline tables and dotted keys, targets that differ only by a space.
    test::TempDir dir;
    dir.write("vorn-pack.toml", kHead +
                                    "build = { targets = [\"claude\", \" claude\"] }\ncapabilities = [{ path = "
                                    "\"a\" }]\n");
    auto ok = pack::load_manifest(dir.path());
    ASSERT_TRUE(ok) << ok.error().message;
    // Targets are neither trimmed nor merged: the leading space survives, and the duplicate check
    // tells the two strings apart.
    EXPECT_EQ(ok->second.build.targets, (std::vector<std::string>{"claude", " claude"}));
}

TEST(PackManifest, WrittenManifestReadsBack) {
    test::TempDir dir;
    pack::PackManifest m;
    m.name = "team/tools";
    m.version = "1.0.0";
    m.description = "Shared \"tools\"";
    m.build.targets = {"claude"};
    m.capabilities = {{"members/a"}, {"members/b"}};
    ASSERT_TRUE(pack::write_manifest(dir / "vorn-pack.toml", m));
    // The whole text is compared, since the layout is fixed: one target stays on one line, quotes
    // in the description are escaped and a blank line parts the tables.
    EXPECT_EQ(dir.read("vorn-pack.toml"),
              "schema = 1\nname = \"team/tools\"\nversion = \"1.0.0\"\ndescription = \"Shared \\\"tools\\\"\"\n\n"
              "[build]\ntargets = [\"claude\"]\n\n[[capabilities]]\npath = \"members/a\"\n\n[[capabilities]]\n"
              "path = \"members/b\"\n");
    auto back = pack::load_manifest(dir.path());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->second, m);

    // Writing does not validate, so members left in beside a project would give a file that the
    // loader refuses for using both.
    m.capabilities.clear();
    m.build.targets = {"claude", "codex"};
    m.project = pack::ProjectPackSelection{{"lint"}};
    ASSERT_TRUE(pack::write_manifest(dir / "vorn-pack.toml", m));
    // With two targets the array is spread over lines with a trailing comma, and `[project]` comes
    // right after `[build]`.
    EXPECT_NE(dir.read("vorn-pack.toml")
                  .find("[build]\ntargets = [\n    \"claude\",\n    \"codex\",\n]\n\n[project]\n"
                        "capabilities = [\"lint\"]\n"),
              std::string::npos)
        << dir.read("vorn-pack.toml");
    back = pack::load_manifest(dir / "vorn-pack.toml");
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->second, m);
}

}  // namespace
}  // namespace vorn
