#include "vorn-cli/lifecycle/apply_pack_update.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vorn::cli {
namespace {

PackProvenance pack_source() {
    PackProvenance source;
    source.name = "team/tools";
    source.version = "1.0.0";
    source.digest = std::string(64, 'a');
    source.path = "lint";
    return source;
}

// A lockfile with the pack member `lint` (a skill) on claude and codex and
// the MCP server `docs` on claude, both as vorn records them, and the index.
Lockfile recorded_pack() {
    Lockfile lockfile;
    CapabilityLockEntry lint;
    lint.type = CapabilityType::skill;
    lint.source = pack_source();
    lint.targets["claude"].installed_path = ".claude/skills/lint";
    lint.targets["codex"].installed_path = ".agents/skills/lint";
    lint.targets["open-agents"].installed_path = ".agents/skills/lint/";
    lockfile.capabilities["lint"] = lint;

    CapabilityLockEntry docs;
    docs.type = CapabilityType::mcp_server;
    docs.source = pack_source();
    TargetLockEntry& target = docs.targets["claude"];
    target.installed_path = ".claude/mcp-servers/docs";
    target.managed_mcp_entry = ManagedMcpEntry{".mcp.json", "x"};
    ManagedHook hook;
    hook.settings_path = ".claude/settings.json";
    target.managed_hooks.push_back(hook);
    docs.targets["codex"].managed_mcp_entry = ManagedMcpEntry{".codex/config.toml", "x"};
    lockfile.capabilities["docs"] = docs;

    CapabilityLockEntry index;
    index.type = CapabilityType::skill;
    index.source = LocalSource{};
    index.targets["claude"].installed_path = ".claude/skills/vorn-capabilities";
    lockfile.capabilities["vorn-capabilities"] = index;
    return lockfile;
}

const std::vector<std::string> kMembers = {"docs", "lint"};

TEST(CheckPackRecords, VornsOwnPathsPass) {
    test::TempDir dir;
    EXPECT_TRUE(check_pack_records(dir.path(), recorded_pack(), kMembers));
    // An empty installed path records no folder.
    Lockfile lockfile = recorded_pack();
    lockfile.capabilities["lint"].targets["claude"].installed_path.clear();
    EXPECT_TRUE(check_pack_records(dir.path(), lockfile, kMembers));
    // An entry that is not a member is not looked at.
    lockfile.capabilities["other"].targets["claude"].installed_path = ".";
    EXPECT_TRUE(check_pack_records(dir.path(), lockfile, kMembers));
}

TEST(CheckPackRecords, AnyOtherPathIsRefusedNamingIt) {
    test::TempDir dir;
    struct Case {
        std::string label;
        void (*edit)(Lockfile&);
        std::string recorded;
    };
    const std::vector<Case> cases = {
        {"project root", [](Lockfile& l) { l.capabilities["lint"].targets["claude"].installed_path = "."; }, "."},
        {"empty text after normalising",
         [](Lockfile& l) { l.capabilities["lint"].targets["claude"].installed_path = ".claude/.."; }, ".claude/.."},
        {"harness folder", [](Lockfile& l) { l.capabilities["lint"].targets["claude"].installed_path = ".claude"; },
         ".claude"},
        {"another member's folder",
         [](Lockfile& l) { l.capabilities["lint"].targets["claude"].installed_path = ".claude/skills/review"; },
         ".claude/skills/review"},
        {"the other harness's folder",
         [](Lockfile& l) { l.capabilities["lint"].targets["claude"].installed_path = ".agents/skills/lint"; },
         ".agents/skills/lint"},
        {"wrong type folder",
         [](Lockfile& l) { l.capabilities["lint"].targets["claude"].installed_path = ".claude/tools/lint"; },
         ".claude/tools/lint"},
        {"outside",
         [](Lockfile& l) { l.capabilities["lint"].targets["claude"].installed_path = "../x/.claude/skills/lint"; },
         "../x/.claude/skills/lint"},
        {"a project file as hook settings",
         [](Lockfile& l) { l.capabilities["docs"].targets["claude"].managed_hooks[0].settings_path = "README.md"; },
         "README.md"},
        {"another harness's MCP file",
         [](Lockfile& l) { l.capabilities["docs"].targets["codex"].managed_mcp_entry->config_path = ".mcp.json"; },
         ".mcp.json"},
        {"the index",
         [](Lockfile& l) { l.capabilities["vorn-capabilities"].targets["claude"].installed_path = ".claude/skills"; },
         ".claude/skills"},
    };
    for (const Case& c : cases) {
        Lockfile lockfile = recorded_pack();
        c.edit(lockfile);
        const Status checked = check_pack_records(dir.path(), lockfile, kMembers);
        ASSERT_FALSE(checked) << c.label;
        EXPECT_EQ(checked.error().kind, ErrorKind::refused) << c.label;
        EXPECT_NE(checked.error().message.find("'" + c.recorded + "'"), std::string::npos)
            << c.label << ": " << checked.error().message;
    }
}

TEST(CheckPackRecords, UnknownHarnessAndLinks) {
    test::TempDir dir;
    Lockfile lockfile = recorded_pack();
    lockfile.capabilities["lint"].targets["vim"].installed_path = ".vim/skills/lint";
    const Status unknown = check_pack_records(dir.path(), lockfile, kMembers);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, ErrorKind::usage);
    EXPECT_EQ(unknown.error().message, "unknown harness 'vim'");

    // The capability folder itself a link: never walked.
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / ".claude/skills");
    fs::create_directory_symlink(dir / "elsewhere", dir / ".claude/skills/lint");
    const Status link = check_pack_records(dir.path(), recorded_pack(), kMembers);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().kind, ErrorKind::refused);
    fs::remove(dir / ".claude/skills/lint");

    // The harness folder leading out of the project.
    test::TempDir outside;
    fs::create_directory_symlink(outside.path(), dir / ".agents");
    const Status out = check_pack_records(dir.path(), recorded_pack(), kMembers);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ErrorKind::refused);
    EXPECT_NE(out.error().message.find("leads outside"), std::string::npos) << out.error().message;
}

TEST(CollectProjectTree, RegularFilesInComponentOrderLinksPassedOver) {
    test::TempDir dir;
    dir.write(".claude/skills/lint/SKILL.md", "a");
    dir.write(".claude/skills/lint/a-b", "b");
    dir.write(".claude/skills/lint/a/b", "c");
    dir.write("secret", "s");
    fs::create_symlink(dir / "secret", dir / ".claude/skills/lint/link");
    fs::create_directory_symlink(dir.path(), dir / ".claude/skills/lint/up");
    ProjectPaths owned;
    ASSERT_TRUE(collect_project_tree(dir.path(), dir / ".claude/skills/lint", owned));
    EXPECT_EQ(std::vector<std::string>(owned.begin(), owned.end()),
              (std::vector<std::string>{".claude/skills/lint/SKILL.md", ".claude/skills/lint/a/b",
                                        ".claude/skills/lint/a-b"}));

    const Status missing = collect_project_tree(dir.path(), dir / "nope", owned);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::io);
    const Status foreign = collect_project_tree(dir / ".claude/skills/lint/a", dir / ".claude/skills/lint", owned);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().kind, ErrorKind::io);
}

}  // namespace
}  // namespace vorn::cli
