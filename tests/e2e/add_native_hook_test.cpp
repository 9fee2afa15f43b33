// `vorn add hook <folder> --hook-file <fragment>`: a hook written in a
// harness's own settings format, installed and registered as a user would.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "tests/support/inspect.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

const std::string kLint = "#!/bin/sh\necho \"linted $1\" >> hook-ran.txt\n";

// A hook folder as a user keeps it: the claude fragment and the script it runs.
fs::path make_hook(const Sandbox& sb) {
    const fs::path folder = sb.project() / "hook-src/guard";
    write_file(folder / "hooks.json", R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[)"
                                      R"({"type":"command","command":"sh {{hook_dir}}/lint.sh now"}]}]}})");
    write_file(folder / "hooks/lint.sh", kLint);
    return folder;
}

TEST(AddNativeHook, InstallsFilesAndMergesTheFragment) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_hook(sb);
    write_file(sb.project() / ".claude/settings.json", "{\n  \"model\": \"opus\"\n}\n");

    auto r = sb.vorn({"add", "hook", "hook-src/guard", "--hook-file", "hooks.json", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "installed guard (claude) -> .claude/hooks/guard/lint.sh\n"
              "installed guard (claude) -> .claude/settings.json\n");
    EXPECT_EQ(read_file(sb.project() / ".claude/hooks/guard/lint.sh"), kLint);

    const auto settings = nlohmann::json::parse(read_file(sb.project() / ".claude/settings.json"));
    EXPECT_EQ(settings["model"], "opus");
    const nlohmann::json registration = {{"type", "command"}, {"command", "sh .claude/hooks/guard/lint.sh now"}};
    EXPECT_EQ(settings["hooks"], nlohmann::json({{"PreToolUse", {{{"matcher", "Bash"}, {"hooks", {registration}}}}}}));

    const auto record = lock_record(sb, "guard", "claude");
    ASSERT_TRUE(record.is_object()) << read_file(sb.project() / "vorn.lock");
    EXPECT_EQ(record["type"], "hook");
    EXPECT_EQ(record["version"], "0.1.0");
    EXPECT_EQ(record["version_scheme"], "declared");
    EXPECT_EQ(record["description"], "Added from native hook fragment.");
    EXPECT_EQ(record["installed_path"], ".claude/hooks/guard");
    EXPECT_EQ(record["ownership"], "generated");
    EXPECT_EQ(record["source"],
              nlohmann::json({{"kind", "local"}, {"path", "hook-src/guard"}, {"hook_file", "hooks.json"}}));
    ASSERT_EQ(record["managed_hooks"].size(), 1u) << record.dump(2);
    const auto& managed = record["managed_hooks"][0];
    EXPECT_EQ(managed["settingsPath"], ".claude/settings.json");
    EXPECT_EQ(managed["event"], "PreToolUse");
    EXPECT_EQ(managed["command"], "sh .claude/hooks/guard/lint.sh now");
}

TEST(AddNativeHook, RegisteredCommandRunsUnderSh) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_hook(sb);
    // A name with a space makes the hook folder a quoted word of the command.
    auto r = sb.vorn({"add", "hook", "hook-src/guard", "team guard", "--hook-file", "hooks.json", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto settings = nlohmann::json::parse(read_file(sb.project() / ".claude/settings.json"));
    const std::string command = settings["hooks"]["PreToolUse"][0]["hooks"][0]["command"];
    EXPECT_EQ(command, "sh '.claude/hooks/team guard'/lint.sh now");

    // The harness runs the command with sh from the project folder; on Debian that is dash.
    auto run = sb.run("/bin/sh", {"-c", command});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(sb.project() / "hook-ran.txt"), "linted now\n");
}

// Enabled once the install engine baselines a hook folder that received no
// files: today the hash of the missing folder fails after the settings file
// was written, leaving an unrecorded registration behind.
TEST(AddNativeHook, FragmentOnlyFolderMergesTheFragmentAlone) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_file(sb.project() / "hook-src/notify/hooks.json",
               R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"true"}]}]}})");
    auto r = sb.vorn({"add", "hook", "hook-src/notify", "--hook-file", "hooks.json", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("note: hook source has no runtime files; only the native hook fragment "
                         "will be merged\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "installed notify (claude) -> .claude/settings.json\n");
    const auto settings = nlohmann::json::parse(read_file(sb.project() / ".claude/settings.json"));
    EXPECT_EQ(settings["hooks"]["Stop"][0]["hooks"][0]["command"], "true");
    EXPECT_EQ(lock_record(sb, "notify", "claude")["managed_hooks"][0]["command"], "true");
    // The hook's folder exists, empty, as the baseline of later checks.
    EXPECT_TRUE(fs::is_empty(sb.project() / ".claude/hooks/notify"));
    const auto check = sb.vorn({"check"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// A hook folder kept in a repository of its own: its ".git" folders (at the
// top and below) are not the hook's files, so they are neither installed
// nor compared, and an unchanged hook shows no difference.
TEST(AddNativeHook, RepositoryFoldersAreLeftOut) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const fs::path folder = make_hook(sb);
    write_file(folder / ".git/HEAD", "ref: refs/heads/main\n");
    write_file(folder / "hooks/vendored/.git/config", "[core]\n");
    write_file(folder / "hooks/vendored/fmt.sh", "true\n");

    auto r = sb.vorn({"add", "hook", "hook-src/guard", "--hook-file", "hooks.json", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "installed guard (claude) -> .claude/hooks/guard/lint.sh\n"
              "installed guard (claude) -> .claude/hooks/guard/vendored/fmt.sh\n"
              "installed guard (claude) -> .claude/settings.json\n");
    EXPECT_EQ(relative_files(sb.project() / ".claude/hooks/guard"),
              (std::map<std::string, std::string>{{"lint.sh", kLint}, {"vendored/fmt.sh", "true\n"}}));

    r = sb.vorn({"diff", "guard"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    write_file(sb.project() / ".claude/hooks/guard/vendored/fmt.sh", "false\n");
    r = sb.vorn({"diff", "guard", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto changes = nlohmann::json::parse(r.out)[0]["changes"];
    ASSERT_EQ(changes.size(), 1u) << r.out;
    EXPECT_EQ(changes[0]["path"], "vendored/fmt.sh");
    EXPECT_EQ(changes[0]["status"], "modified");
}

TEST(AddNativeHook, RefusalsWriteNothing) {
    const struct {
        std::string label;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"missing fragment",
         {"add", "hook", "hook-src/guard", "--hook-file", "absent.json", "-a", "claude"},
         "error: hook fragment not found: "},
        {"fragment outside the folder",
         {"add", "hook", "hook-src/guard", "--hook-file", "../../outside.json", "-a", "claude"},
         "error: implementation entrypoint must not use '..' — path traversal is not allowed\n"},
        {"a symbolic link in the folder",
         {"add", "hook", "hook-src/linked", "--hook-file", "hooks.json", "-a", "claude"},
         "error: symbolic links are not allowed in capability sources: "},
        {"a fragment that is not JSON",
         {"add", "hook", "hook-src/broken", "--hook-file", "hooks.json", "-a", "claude"},
         "error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        make_hook(sb);
        write_file(sb.project() / "outside.json", "{}");
        write_file(sb.project() / "hook-src/linked/hooks.json", "{}");
        write_file(sb.project() / "hook-src/linked/run.sh", "true\n");
        fs::create_directories(sb.project() / "hook-src/linked/bin");
        fs::create_symlink("../run.sh", sb.project() / "hook-src/linked/bin/run.sh");
        write_file(sb.project() / "hook-src/broken/hooks.json", "{\"hooks\": ");
        const auto before = snapshot(sb);
        auto r = sb.vorn(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(sb), before);
        EXPECT_FALSE(fs::exists(sb.project() / ".claude"));
    }
}

// A name in the hook's folder is refused naming it, escaped, as a skill's
// is: a backslash, which would read as "/" once installed, a pipe, and a
// link whose name holds an escape and a line feed.
TEST(AddNativeHook, OddNamesInTheFolderAreRefusedNamingThem) {
    const struct {
        std::string label;
        std::function<void(const fs::path& folder)> plant;
        std::string err;  // after the folder's path and "/"
    } cases[] = {
        {"a backslash", [](const fs::path& f) { write_file(f / "hooks/x\\y.sh", "true\n"); },
         "file names holding a backslash are not allowed in capability sources: {}hooks/x\\\\y.sh\n"},
        {"a named pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "hooks/feed").c_str(), 0644), 0); },
         "special files are not allowed in capability sources: {}hooks/feed is a named pipe\n"},
        {"a link with an escape and a line feed in its name",
         [](const fs::path& f) { fs::create_symlink("lint.sh", f / "hooks/e\x1b[2Jx\ny.sh"); },
         "symbolic links are not allowed in capability sources: {}hooks/e\\u{1b}[2Jx\\ny.sh\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        const fs::path folder = make_hook(sb);
        c.plant(folder);
        const auto before = snapshot(sb);
        auto r = sb.vorn({"add", "hook", "hook-src/guard", "--hook-file", "hooks.json", "-a", "claude"});
        EXPECT_EQ(r.exit_code, 1);
        std::string expected = c.err;
        expected.replace(expected.find("{}"), 2, folder.string() + "/");
        EXPECT_TRUE(r.err.starts_with("error: " + expected)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(sb), before);
        EXPECT_FALSE(fs::exists(sb.project() / ".claude"));
    }
}

}  // namespace
}  // namespace vorn::test
