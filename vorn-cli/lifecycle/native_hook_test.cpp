// Turning a folder with a native hook fragment into a hook capability: the
// installed names of its runtime files, and every refusal.
#include "vorn-cli/lifecycle/native_hook.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vorn::cli {
namespace {

using test::TempDir;
using test::write_file;

// The {{hook_dir}} placeholder comes through resolving untouched: the tests below compare the
// resolved fragment with this same text parsed as is.
const std::string kFragment =
    R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"sh {{hook_dir}}/lint.sh"}]}]}})";

// Gives each test its own scratch tree holding a source folder with nothing but the fragment in
// it. The folder is called "guard" because its last component becomes the id when a test passes no
// name, and that id is also the prefix stripped from installed names.
class NativeHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("HOME", (scratch_ / "home").string());
        folder_ = scratch_ / "guard";
        write_file(folder_ / "hooks.json", kFragment);
    }

    // Keeps order and duplicates, so comparing the result with an expected list checks the sorting
    // as well as the names.
    std::vector<std::string> names_of(const std::vector<NamedContents>& files) {
        std::vector<std::string> names;
        for (const auto& [name, contents] : files) names.push_back(name);
        return names;
    }

    test::ScopedEnv env_;
    TempDir scratch_;
    fs::path folder_;
};

// Expected lists are in byte order, which puts ".claude/..." before "a.sh".
// ".codex/hooks/guard/check.sh" loses ".codex/hooks/", then "guard/", leaving "check.sh".
// "hooks/.claude/hooks/d.sh" loses only "hooks/", since the search stops at the first matching
// prefix. "guardian/e.sh" stays whole because the name must be followed by a slash.
TEST_F(NativeHookTest, InstalledNamesOfRuntimeFiles) {
    const struct {
        std::string label;
        std::vector<std::string> files;
        std::vector<std::string> expected;
    } cases[] = {
        {"harness hook folders and the hook's own folder are dropped",
         {"hooks/lint.sh", ".claude/hooks/lint.sh", ".codex/hooks/guard/check.sh"},
         {"check.sh", "lint.sh", "lint.sh"}},
        {"the .cursor hooks folder is kept", {".cursor/hooks/run.sh"}, {".cursor/hooks/run.sh"}},
        {"only the top-level vorn.toml is skipped", {"vorn.toml", "lib/vorn.toml"}, {"lib/vorn.toml"}},
        {"one prefix at most, then the name",
         {".agents/hooks/guard/a.sh", "guard/b.sh", "hooks/other/c.sh", "hooks/.claude/hooks/d.sh", "guardian/e.sh"},
         {".claude/hooks/d.sh", "a.sh", "b.sh", "guardian/e.sh", "other/c.sh"}},
        {"an empty folder adds nothing", {"hooks/guard/", "run.sh"}, {"run.sh"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case keeps the files of one case out of the next one's result.
        TempDir dir;
        const fs::path folder = dir / "guard";
        write_file(folder / "hooks.json", kFragment);
        for (const std::string& file : c.files) {
            // A trailing slash in the table asks for an empty folder instead of a file; the walk
            // descends into it and finds nothing to add.
            if (file.ends_with('/'))
                fs::create_directories(folder / file);
            else
                write_file(folder / file, "#!/bin/sh\necho " + file + "\n");
        }
        auto files = collect_native_hook_source_files(folder, folder / "hooks.json", "guard");
        ASSERT_TRUE(files.has_value()) << files.error().message;
        EXPECT_EQ(names_of(*files), c.expected);
        // Each entry must refer to a file on disk and not hold text, as the collector leaves
        // reading until the copy. The shared first lines show that the path behind an installed
        // name still leads to the source file.
        for (const auto& [name, contents] : *files) {
            ASSERT_TRUE(contents.file()) << name;
            EXPECT_TRUE(test::read_file(*contents.file()).starts_with("#!/bin/sh\necho ")) << name;
        }
    }
}

// Two source files both install as "lint.sh", so sorting by name cannot order them; the
// collector's stable sort has to leave them as the walk met them.
TEST_F(NativeHookTest, FilesWithOneNameStayInWalkOrder) {
    write_file(folder_ / "hooks/lint.sh", "from hooks\n");
    write_file(folder_ / ".claude/hooks/lint.sh", "from claude\n");
    write_file(folder_ / ".codex/hooks/guard/check.sh", "check\n");
    // The walk meets the two top-level folders in the order the file system lists them.
    std::vector<std::string> expected_lint;
    // The standard leaves directory order unspecified, so the expected order is taken from a
    // listing of the same folder and not written down. The other entries, .codex and hooks.json,
    // match neither name, which leaves exactly two texts.
    for (const auto& entry : fs::directory_iterator(folder_)) {
        if (entry.path().filename() == "hooks") expected_lint.push_back("from hooks\n");
        if (entry.path().filename() == ".claude") expected_lint.push_back("from claude\n");
    }
    auto files = collect_native_hook_source_files(folder_, folder_ / "hooks.json", "guard");
    ASSERT_TRUE(files.has_value()) << files.error().message;
    // Stops the test before the indexing below could run past the end. The fragment is not among
    // the three.
    ASSERT_EQ(files->size(), 3u);
    const auto named = [&](std::size_t i) {
        const auto& [name, contents] = (*files)[i];
        return std::pair{name, contents.file() ? test::read_file(*contents.file()) : contents.held()};
    };
    EXPECT_EQ(named(0), (std::pair<std::string, std::string>{"check.sh", "check\n"}));
    EXPECT_EQ(named(1), (std::pair<std::string, std::string>{"lint.sh", expected_lint.at(0)}));
    EXPECT_EQ(named(2), (std::pair<std::string, std::string>{"lint.sh", expected_lint.at(1)}));
}

TEST_F(NativeHookTest, ResolvesTheFragmentAndFiles) {
    write_file(folder_ / "hooks/lint.sh", "#!/bin/sh\nexit 0\n");
    // No progress sink is passed here, and a folder that does have runtime files must resolve
    // without printing anything.
    testing::internal::CaptureStderr();
    auto resolved = resolve_native_hook_capability(folder_, std::nullopt, "0.1.0", "hooks.json");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
    EXPECT_EQ(err, "");
    EXPECT_EQ(resolved->id, "guard");
    EXPECT_EQ(resolved->version, "0.1.0");
    EXPECT_EQ(resolved->description, "Added from native hook fragment.");
    EXPECT_EQ(resolved->capability_type, CapabilityType::hook);
    EXPECT_EQ(resolved->source_dir, folder_);
    // The file is named, and read when it is copied.
    const std::vector<NamedContents> files = {{"lint.sh", FileContents::of_file(folder_ / "hooks/lint.sh")}};
    // The same list must be found here and in the native payload. The resolver copies it into the
    // capability first and moves it into the payload afterwards; the other way round this one
    // would be empty.
    EXPECT_EQ(resolved->files, files);
    const auto* hook = std::get_if<CapabilityKind::Hook>(&resolved->kind.value);
    ASSERT_NE(hook, nullptr);
    const auto* native = std::get_if<HookPayload::Native>(&hook->payload.value);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->fragment, nlohmann::json::parse(kFragment));
    EXPECT_EQ(native->files, files);
}

TEST_F(NativeHookTest, FragmentOnlyFolderHasNoFilesAndSaysSo) {
    // Both calls record into one list, so an unexpected line would fail the comparison just as a
    // second note would.
    struct Notes final : ProgressSink {
        std::vector<std::string> seen;
        void line(std::string_view text) override { seen.emplace_back(text); }
        void note(std::string_view text) override { seen.emplace_back(text); }
    } notes;
    // A given name wins over the folder name "guard", and an id may have several parts separated
    // by slashes.
    auto resolved = resolve_native_hook_capability(folder_, std::string("team/guard"), "2.0.0", "hooks.json", &notes);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
    EXPECT_EQ(notes.seen, std::vector<std::string>{
                              "note: hook source has no runtime files; only the native hook fragment will be merged"});
    EXPECT_EQ(resolved->id, "team/guard");
    EXPECT_EQ(resolved->version, "2.0.0");
    EXPECT_TRUE(resolved->files.empty());
    const auto& native =
        std::get<HookPayload::Native>(std::get<CapabilityKind::Hook>(resolved->kind.value).payload.value);
    EXPECT_TRUE(native.files.empty());
    EXPECT_EQ(native.fragment, nlohmann::json::parse(kFragment));
}

// The message must name the link and not its target. Each case adds a single link, so the reported
// path does not depend on the order of the walk. The link to "." points at its own parent folder,
// which a walk that followed links would enter again and again.
TEST_F(NativeHookTest, SymbolicLinksAreRefusedAnywhere) {
    const struct {
        std::string label;
        std::string link;    // below the folder
        std::string target;  // what it points to
        std::string hook_file;
    } cases[] = {
        {"a link deep in a sub-folder, pointing inside", "hooks/bin/tool.sh", "../lint.sh", "hooks.json"},
        {"a link to a folder", "hooks/shared", ".", "hooks.json"},
        {"the fragment itself", "linked.json", "real/hooks.json", "linked.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path folder = dir / "guard";
        write_file(folder / "hooks.json", kFragment);
        write_file(folder / "real/hooks.json", kFragment);
        write_file(folder / "hooks/lint.sh", "#!/bin/sh\n");
        // Creating a link does not create its parent folders, and hooks/bin does not exist yet. A
        // relative target is resolved from the link's own folder, so "../lint.sh" there means
        // hooks/lint.sh.
        fs::create_directories((folder / c.link).parent_path());
        fs::create_symlink(c.target, folder / c.link);
        auto resolved = resolve_native_hook_capability(folder, std::nullopt, "0.1.0", c.hook_file);
        ASSERT_FALSE(resolved.has_value());
        EXPECT_EQ(resolved.error().kind, ErrorKind::refused);
        EXPECT_EQ(resolved.error().message,
                  "symbolic links are not allowed in capability sources: " + (folder / c.link).string());
        EXPECT_FALSE(resolved.error().hint.has_value());
    }
}

// The cases fix the order of the checks: the file must exist, then lie inside the folder by its
// text alone, then contain no "..". A missing file outside is therefore not_found, not usage.
// "../outside.json" joined to the folder still begins with the folder's path, so it passes the
// second check and is refused by the third.
TEST_F(NativeHookTest, WhereTheHookFileMayBe) {
    write_file(scratch_ / "outside.json", kFragment);
    // Has to exist for "sub/../hooks.json" to reach a file; without it that case would end as
    // not_found before the ".." is looked at. It also serves as the case where the hook file is a
    // folder.
    fs::create_directories(folder_ / "sub");
    const struct {
        std::string label;
        fs::path hook_file;
        bool ok;
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {"absolute inside", folder_ / "hooks.json", true, ErrorKind::internal, ""},
        {"relative in a sub-folder", "sub/../hooks.json", false, ErrorKind::refused,
         "implementation entrypoint must not use '..' — path traversal is not allowed"},
        {"absolute outside", scratch_ / "outside.json", false, ErrorKind::usage,
         "--hook-file must be inside the hook source directory"},
        {"relative outside", "../outside.json", false, ErrorKind::refused,
         "implementation entrypoint must not use '..' — path traversal is not allowed"},
        {"missing outside", scratch_ / "absent.json", false, ErrorKind::not_found,
         "hook fragment not found: " + (scratch_ / "absent.json").string()},
        {"missing inside", "absent.json", false, ErrorKind::not_found,
         "hook fragment not found: " + (folder_ / "absent.json").string()},
        {"a folder", "sub", false, ErrorKind::not_found, "hook fragment not found: " + (folder_ / "sub").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStderr();
        auto resolved = resolve_native_hook_capability(folder_, std::nullopt, "0.1.0", c.hook_file);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(resolved.has_value(), c.ok) << (resolved ? "" : resolved.error().message);
        // The kind and message in the successful row are only fillers, and there is no error to
        // compare them with.
        if (c.ok) continue;
        EXPECT_EQ(resolved.error().kind, c.kind);
        EXPECT_EQ(resolved.error().message, c.message);
        EXPECT_FALSE(resolved.error().hint.has_value());
    }
}

TEST_F(NativeHookTest, FragmentThatIsNotJsonIsCorrupt) {
    // Replaces the valid fragment from SetUp. The stray comma is on the first line, and the check
    // below leaves the column and the rest of the parser's wording open.
    write_file(folder_ / "hooks.json", "{\"hooks\": [1, }\n");
    auto resolved = resolve_native_hook_capability(folder_, std::nullopt, "0.1.0", "hooks.json");
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().kind, ErrorKind::corrupt);
    EXPECT_NE(resolved.error().message.find("at line 1 column"), std::string::npos) << resolved.error().message;
}

TEST_F(NativeHookTest, TheNameMustBeAPlainId) {
    // On POSIX systems a backslash is an ordinary file name character, so this is one folder and
    // not two. The name holds one backslash, while the expected message shows two because the id
    // is escaped when quoted.
    const fs::path odd = scratch_ / "bad\\name";
    // With a valid fragment in place, the refusal can only come from the id.
    write_file(odd / "hooks.json", kFragment);
    const struct {
        std::string label;
        fs::path folder;
        std::optional<std::string> name;
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {"a folder path without a name", folder_ / "..", std::nullopt, ErrorKind::usage,
         "hook directory must have a name"},
        {"a folder name that is no id", odd, std::nullopt, ErrorKind::refused,
         "capability id must be a relative path of plain names: 'bad\\\\name'"},
        {"a given name that is no id", folder_, std::string("../escape"), ErrorKind::refused,
         "capability id must be a relative path of plain names: '../escape'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto resolved = resolve_native_hook_capability(c.folder, c.name, "0.1.0", "hooks.json");
        ASSERT_FALSE(resolved.has_value());
        EXPECT_EQ(resolved.error().kind, c.kind);
        EXPECT_EQ(resolved.error().message, c.message);
    }
}

}  // namespace
}  // namespace vorn::cli
