/*
 * Checks how a manifest becomes a resolved capability, and the helpers that adapters use to place
 * files and build commands. The resolution tests start from a manifest with no type section and
 * add only what the case needs, which makes the order of the errors visible. The rest cover path
 * comparison, writing a planned file, shell quoting and placeholder replacement. Tests that touch
 * the disk each make their own temporary folder, so they share no state and can run in any order.
 */
#include "vorn-core/harness/adapter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Sets no type section, so resolving the result fails for every type but a skill until the test
// fills one in.
CapabilityManifest manifest_in(const test::TempDir& dir, CapabilityType type, std::vector<std::string> files) {
    CapabilityManifest m;
    m.id = "cap";
    m.version = "0.1.0";
    m.type = type;
    m.description = "d";
    m.files = std::move(files);
    m.root = dir.path();
    return m;
}

TEST(Resolution, MissingSectionsAreUsageErrors) {
    test::TempDir dir;
    struct Case {
        CapabilityType type;
        const char* message;
    };
    // The tool here lacks both sections, so its row also fixes that [parameters] is reported
    // first.
    const Case cases[] = {
        {CapabilityType::tool, "tool capability requires [parameters] section"},
        {CapabilityType::hook, "hook capability requires [hook] section"},
        {CapabilityType::policy, "policy capability requires a [policy] section"},
        {CapabilityType::mcp_server, "mcp-server capability requires [server] section"},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_capability(manifest_in(dir, c.type, {}));
        ASSERT_FALSE(resolved) << c.message;
        EXPECT_EQ(resolved.error().message, c.message);
        EXPECT_EQ(resolved.error().kind, ErrorKind::usage);
    }
    auto tool = manifest_in(dir, CapabilityType::tool, {});
    // An empty object is enough, since only the presence of the section is checked; this lets
    // resolution reach the [implementation] error.
    tool.parameters = nlohmann::json::object();
    EXPECT_EQ(resolve_capability(tool).error().message, "tool capability requires [implementation] section");
}

TEST(Resolution, FileErrorsComeBeforeSectionErrors) {
    test::TempDir dir;
    // The [hook] section is missing as well, so `not_found` can only be the result if the files
    // are looked at first.
    auto resolved = resolve_capability(manifest_in(dir, CapabilityType::hook, {"missing.sh"}));
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().kind, ErrorKind::not_found);
}

TEST(Resolution, CopiesFilesAndPayload) {
    test::TempDir dir;
    dir.write("src/run.sh", "echo hi\n");
    dir.write("lib/src/x.txt", "x\n");
    // A leading "src/" is dropped, so "src/run.sh" is named "run.sh", while the "src" inside
    // "lib/src/x.txt" stays. "./src/run.sh" is the first file again and adds no third entry.
    auto m = manifest_in(dir, CapabilityType::hook, {"src/run.sh", "lib/src/x.txt", "./src/run.sh"});
    m.hook = HookConfig{"stop", "sh run.sh", "."};
    auto resolved = resolve_capability(m);
    ASSERT_TRUE(resolved) << resolved.error().message;
    // The files are named, not read: their bytes are read when they are copied.
    EXPECT_EQ(resolved->files,
              (std::vector<NamedContents>{{"run.sh", FileContents::of_file(dir / "src/run.sh")},
                                          {"lib/src/x.txt", FileContents::of_file(dir / "lib/src/x.txt")}}));
    EXPECT_EQ(resolved->source_dir, dir.path());
    EXPECT_EQ(resolved->capability_type, CapabilityType::hook);
    EXPECT_EQ(resolved->kind, (CapabilityKind{CapabilityKind::Hook{HookPayload{HookPayload::Standard{*m.hook}}}}));
    EXPECT_EQ(resolved->id, "cap");
    EXPECT_EQ(resolved->version, "0.1.0");
}

TEST(PathHelpers, RelativeOrAbsolute) {
    EXPECT_EQ(relative_or_absolute_fs("/p/.claude/skills/a/SKILL.md", "/p"), ".claude/skills/a/SKILL.md");
    EXPECT_EQ(relative_or_absolute_fs("/p/x", "/p/"), "x");
    EXPECT_EQ(relative_or_absolute_fs("/p", "/p"), "");
    // Whole path components are compared: "/px" begins with the text "/p" but is not below it, so
    // the path comes back unchanged.
    EXPECT_EQ(relative_or_absolute_fs("/px/y", "/p"), "/px/y");
    EXPECT_EQ(relative_or_absolute_fs("/other/y", "/p"), "/other/y");
    EXPECT_EQ(relative_or_absolute_fs(".claude/x", ""), ".claude/x");
}

TEST(PathHelpers, PathIsUnderResolvesLinks) {
    test::TempDir dir;
    fs::create_directories(dir / "base/in");
    fs::create_directories(dir / "base-long");
    fs::create_directory_symlink(dir / "base", dir / "alias");
    EXPECT_TRUE(path_is_under(dir / "base/in", dir / "base"));
    EXPECT_TRUE(path_is_under(dir / "base", dir / "base"));
    EXPECT_FALSE(path_is_under(dir / "base-long", dir / "base"));
    // The link is resolved before comparing, so alias/in counts as base/in.
    EXPECT_TRUE(path_is_under(dir / "alias/in", dir / "base"));
    // Paths that do not exist can still be compared.
    EXPECT_TRUE(path_is_under("/nowhere/a/b", "/nowhere/a"));
}

TEST(WritePlannedFile, WritesAndDigests) {
    test::TempDir dir;
    auto emitted = write_planned_file(dir.path(), {".agents/skills/a/SKILL.md", "abc", false});
    ASSERT_TRUE(emitted) << emitted.error().message;
    EXPECT_EQ(dir.read(".agents/skills/a/SKILL.md"), "abc");
    EXPECT_EQ(emitted->path, ".agents/skills/a/SKILL.md");
    // The well-known SHA-256 of the three bytes "abc", so the digest is checked against a fixed
    // value and not one computed by the same code.
    EXPECT_EQ(emitted->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(emitted->contents_sha256, emitted->sha256);
    // The overwrite flag does not change how a file is written.
    ASSERT_TRUE(write_planned_file(dir.path(), {".agents/skills/a/SKILL.md", "new", false}));
    EXPECT_EQ(dir.read(".agents/skills/a/SKILL.md"), "new");
}

TEST(WritePlannedFile, RefusesPathsThatLeaveTheRoot) {
    test::TempDir dir;
    // The first three climb out of the root or are absolute. The others would not leave it, yet an
    // empty path, a "." part or a doubled slash is refused with the same message.
    for (const char* path : {"../escape", "/tmp/abs", "a/../../b", "", "./a", "a//b", "a/."}) {
        auto emitted = write_planned_file(dir / "root", {path, "x", true});
        ASSERT_FALSE(emitted) << path;
        EXPECT_EQ(emitted.error().kind, ErrorKind::refused);
        EXPECT_EQ(emitted.error().message, fmt::format("refusing to write outside the install directory: '{}'", path));
    }
    // "../escape" would have landed here. The root is missing too, which shows that the refusal
    // comes before any folder is created.
    EXPECT_FALSE(fs::exists(dir / "escape"));
    EXPECT_FALSE(fs::exists(dir / "root"));
}

TEST(ShellQuoting, SingleQuotesAndPlainWords) {
    EXPECT_EQ(*shell_single_quote(""), "''");
    // A single quote cannot be escaped inside single quotes, so the quoting closes, adds the quote
    // in double quotes and opens again: 'it' then "'" then 's'.
    EXPECT_EQ(*shell_single_quote("it's"), "'it'\"'\"'s'");
    EXPECT_EQ(*shell_single_quote("$HOME `x`"), "'$HOME `x`'");
    // The explicit length keeps the NUL byte in the string; a shell word cannot carry one, so
    // quoting fails instead of cutting the text short.
    EXPECT_FALSE(shell_single_quote(std::string("a\0", 2)));
    EXPECT_EQ(*shell_word(".claude/hooks/lint/run.sh"), ".claude/hooks/lint/run.sh");
    EXPECT_EQ(*shell_word("a@b%c+d=e:f,g-h_i"), "a@b%c+d=e:f,g-h_i");
    EXPECT_EQ(*shell_word("my hook"), "'my hook'");
    EXPECT_EQ(*shell_word("x;rm -rf ~"), "'x;rm -rf ~'");
    // Left bare, an empty word would vanish from the command line and shift the arguments after
    // it.
    EXPECT_EQ(*shell_word(""), "''");
}

TEST(HookDirPlaceholder, ReplacesInStringsOnly) {
    auto fragment = nlohmann::json::parse(
        R"({"hooks":{"{{hook_dir}}":[["sh {{hook_dir}}/a.sh {{hook_dir}}", 1, null, true]]},"n":2})");
    // Both occurrences in the nested string are replaced, while the object key with the same text
    // stays, as do the number, null and boolean.
    auto out = replace_hook_dir_placeholder(fragment, ".claude/hooks/x");
    EXPECT_EQ(out.dump(),
              R"({"hooks":{"{{hook_dir}}":[["sh .claude/hooks/x/a.sh .claude/hooks/x",1,null,true]]},"n":2})");
}

}  // namespace
}  // namespace vorn
