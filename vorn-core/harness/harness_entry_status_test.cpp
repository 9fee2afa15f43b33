/*
 * Checks drift statuses by writing configuration files into a temporary folder and asking for the
 * status after each rewrite. The clean cases compare with baselines computed from a fragment or a
 * parsed entry, so the tests fix what counts as a change and not the text of a hash. Status calls
 * without a cache argument read the file anew, which is what lets one test rewrite the same file
 * several times.
 */
#include "vorn-core/harness/harness_entry_status.h"

#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/hook_fragment.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"

namespace vorn {
namespace {

using test::kFragment;
using test::parse_json;

// The order of hooks is c.sh, a.sh, b.sh, d.sh, and the expected lists and hooks[1] depend on it.
// c.sh is under PostToolUse, a.sh and b.sh under PreToolUse, d.sh under afterEdit.
class HookDrift : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write(".claude/settings.json", kFragment);
        hooks = *managed_hooks_from_fragment(".claude/settings.json", parse_json(kFragment));
    }
    // With an empty installed folder, edited_hook_entry returns null at once, so these statuses
    // rest on exact command matches alone.
    std::vector<std::string_view> statuses() const {
        std::vector<std::string_view> out;
        for (const auto& h : hooks) out.push_back(managed_hook_status(h, recorded_hook_folder(dir.path(), "")));
        return out;
    }
    test::TempDir dir;
    std::vector<ManagedHook> hooks;
};

TEST_F(HookDrift, InstalledEntriesAreClean) {
    EXPECT_EQ(statuses(), (std::vector<std::string_view>{kClean, kClean, kClean, kClean}));
}

// Entries are hashed one by one, so the model setting and the added other.sh entry do not touch
// the baselines.
TEST_F(HookDrift, ReformattedFileWithOtherHooksStaysClean) {
    dir.write(
        ".claude/settings.json",
        R"({"model":"x","hooks":{"afterEdit":[{"command":"d.sh"}],"PreToolUse":[{"hooks":[{"command":"a.sh","type":"command"},
{"timeout":5,"command":"b.sh","type":"command"},{"command":"other.sh"}],"matcher":"Bash"}],
"PostToolUse":[{"command":"c.sh"}]}})");
    EXPECT_EQ(statuses(), (std::vector<std::string_view>{kClean, kClean, kClean, kClean}));
}

// The command changed to b2.sh is missing and not modified, because statuses() names no folder by
// which an edited command could be recognised.
TEST_F(HookDrift, EditedEntryIsModifiedAndChangedCommandIsMissing) {
    dir.write(
        ".claude/settings.json",
        R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"a.sh","type":"command","timeout":9},{"command":"b2.sh"}]}],
"PostToolUse":[{"command":"c.sh"}],"afteredit":[{"command":"d.sh"}]}})");
    // a.sh gained a member, b.sh's command changed, afterEdit differs in letter case.
    EXPECT_EQ(statuses(), (std::vector<std::string_view>{kClean, kModified, kMissing, kMissing}));
}

// Where no entry runs the recorded command, the first one that runs a file
// inside the capability's folder is its registration, edited; an entry that
// only shares words with the recorded command is not.
TEST_F(HookDrift, AnEntryRunningAFileOfTheFolderIsTheEditedRegistration) {
    // In X=1 bash ./h/b.sh -v the assignment is skipped, bash is a known shell and its first
    // operand resolves to h/b.sh below the root. The command a.sh --password x has no slash and
    // names no shell, and h2/c.sh lies beside h, not in it.
    dir.write(
        ".claude/settings.json",
        R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"a.sh --password x"},{"command":"X=1 bash ./h/b.sh -v"}]}],
"PostToolUse":[{"command":"c.sh -a"},{"command":"sh h2/c.sh"}],"afterEdit":[{"command":"d.shx"}]}})");
    std::vector<std::string_view> found;
    // Neither a.sh nor b.sh is found by its recorded command, so both land on the same edited
    // entry.
    for (const auto& h : hooks) found.push_back(managed_hook_status(h, recorded_hook_folder(dir.path(), "h")));
    // c.sh, a.sh and b.sh (their event holds an entry running h/b.sh), d.sh.
    EXPECT_EQ(found, (std::vector<std::string_view>{kMissing, kModified, kModified, kMissing}));
    EXPECT_EQ(statuses(), (std::vector<std::string_view>{kMissing, kMissing, kMissing, kMissing}));
    HarnessFileCache cache;
    const nlohmann::json* edited = managed_hook_value(hooks[1], recorded_hook_folder(dir.path(), "h"), cache);
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(*edited, nlohmann::json({{"command", "X=1 bash ./h/b.sh -v"}}));
}

// An entry running a command another capability records is that one's, even
// where it runs a file of this capability's folder: with this one's own
// registration gone, it is missing, never edited into the other's.
TEST_F(HookDrift, AnEntryAnotherCapabilityRecordsIsNeverThisOnesEdit) {
    dir.write(".claude/settings.json",
              R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"sh h/a.sh --from-b"}]}],
"PostToolUse":[{"command":"c.sh"}],"afterEdit":[{"command":"d.sh"}]}})");
    // The baseline x is not compared: recorded_by_another looks at capability, command and
    // settings file. It ignores the event too, so the absolute path case can name event x and
    // still block the match.
    const ManagedHook theirs{".claude/settings.json", "PreToolUse", std::nullopt, "sh h/a.sh --from-b", "x"};
    const ManagedHook theirs_elsewhere{"other/settings.json", "PreToolUse", std::nullopt, "sh h/a.sh --from-b", "x"};
    const struct {
        std::string label;
        std::vector<ManagedHook> others;  // recorded by `nb`
        std::string_view status;          // of a.sh's registration
    } cases[] = {
        {"nobody else records it", {}, kModified},
        {"another capability records it", {theirs}, kMissing},
        {"recorded with the file's absolute path",
         {{(dir / ".claude/settings.json").string(), "x", std::nullopt, "sh h/a.sh --from-b", "x"}},
         kMissing},
        {"recorded in another file", {theirs_elsewhere}, kModified},
        {"this capability records it too", {}, kModified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto recorded = std::make_shared<std::vector<RecordedHook>>();
        for (const ManagedHook& other : c.others) recorded->push_back({"nb", other});
        // Records under the own name, na, are passed over, so this one does not block the match.
        if (c.label == "this capability records it too") recorded->push_back({"na", theirs});
        const HookFolder own = recorded_hook_folder(dir.path(), "h", "na", recorded);
        EXPECT_EQ(managed_hook_status(hooks[1], own), c.status);
        HarnessFileCache cache;
        // The file parses in every case, so modified can come only from an entry that was found.
        EXPECT_EQ(managed_hook_value(hooks[1], own, cache) != nullptr, c.status == kModified);
    }
}

TEST_F(HookDrift, FirstEntryWithTheCommandDecides) {
    // The first c.sh has an extra member and fails the baseline. The second is not reached, since
    // the index keeps the first entry of a command.
    dir.write(".claude/settings.json", R"({"hooks":{"PostToolUse":[{"command":"c.sh","x":1},{"command":"c.sh"}]}})");
    EXPECT_EQ(managed_hook_status(hooks[0], recorded_hook_folder(dir.path(), "")), kModified);
}

TEST_F(HookDrift, RemovedOrBrokenFiles) {
    dir.write(".claude/settings.json", "{\"hooks\": {");
    EXPECT_EQ(statuses(), (std::vector<std::string_view>{kModified, kModified, kModified, kModified}));
    dir.write(".claude/settings.json", "{\"hooks\": {\"PreToolUse\": []}}");
    EXPECT_EQ(managed_hook_status(hooks[1], recorded_hook_folder(dir.path(), "")), kMissing);
    // These bytes are not valid UTF-8, so the read itself fails and gives missing, unlike the
    // broken JSON above.
    dir.write(".claude/settings.json", "\xff\xfe{}");
    EXPECT_EQ(managed_hook_status(hooks[1], recorded_hook_folder(dir.path(), "")), kMissing);
    std::filesystem::remove(dir / ".claude/settings.json");
    EXPECT_EQ(statuses(), (std::vector<std::string_view>{kMissing, kMissing, kMissing, kMissing}));
    // A folder in the file's place counts as unreadable. The removal above must come first, since
    // create_directories cannot replace a file.
    std::filesystem::create_directories(dir / ".claude/settings.json");
    EXPECT_EQ(managed_hook_status(hooks[1], recorded_hook_folder(dir.path(), "")), kMissing);
}

TEST_F(HookDrift, AbsoluteSettingsPathIsUsedUnchanged) {
    ManagedHook h = hooks[1];
    h.settings_path = (dir / ".claude/settings.json").string();
    EXPECT_EQ(managed_hook_status(h, recorded_hook_folder(dir.path(), "")), kClean);
}

TEST_F(HookDrift, RecordedPathsOutsideTheRootAreNeverRead) {
    // A valid settings file one level above the scope root.
    std::filesystem::create_directories(dir / "project");
    // An unaltered copy: if one of the escaping paths were followed, the status would be clean, so
    // missing shows that the path was refused.
    std::filesystem::copy_file(dir / ".claude/settings.json", dir / "settings.json");
    ManagedHook h = hooks[1];
    for (std::string escape :
         {std::string("../settings.json"), std::string("sub/../../settings.json"), (dir / "settings.json").string()}) {
        h.settings_path = escape;
        EXPECT_EQ(managed_hook_status(h, recorded_hook_folder(dir / "project", "")), kMissing) << escape;
    }
    // Baseline x matches no entry, so reading the file would give modified instead of missing.
    const ManagedMcpEntry mcp{"../.mcp.json", "x"};
    dir.write(".mcp.json", R"({"mcpServers":{"srv":{}}})");
    EXPECT_EQ(managed_mcp_entry_status(dir / "project", "srv", mcp), kMissing);
    // A path may contain .. as long as its normalised form stays below the root.
    EXPECT_EQ(scoped_path("/r", "a/../b.json"), std::filesystem::path("/r/b.json"));
    EXPECT_EQ(scoped_path("/r", "/r/x/y.json"), std::filesystem::path("/r/x/y.json"));
    EXPECT_FALSE(scoped_path("/r", "/etc/passwd"));
}

TEST(McpEntryDrift, JsonConfigurations) {
    test::TempDir dir;
    const auto entry = parse_json(R"({"command":"npx","args":["-y","srv"],"env":{"B":"1","A":"2"}})");
    const ManagedMcpEntry rec{".mcp.json", *managed_mcp_entry_baseline(entry)};
    auto status = [&] { return managed_mcp_entry_status(dir.path(), "srv", rec); };

    EXPECT_EQ(status(), kMissing);  // no file
    // Member order does not count, inside env either; the args element dropped further down does.
    dir.write(".mcp.json", R"({"mcpServers":{"srv":{"env":{"A":"2","B":"1"},"args":["-y","srv"],"command":"npx"}}})");
    EXPECT_EQ(status(), kClean);
    dir.write(".mcp.json",
              "{\n  \"mcpServers\": {\n    \"srv\": {\"command\": \"npx\", \"args\": [\"-y\", \"srv\"],"
              " \"env\": {\"A\": \"2\", \"B\": \"1\"}},\n    \"other\": {}\n  }\n}\n");
    EXPECT_EQ(status(), kClean);
    dir.write(".mcp.json", R"({"mcpServers":{"srv":{"env":{"A":"2","B":"1"},"args":["srv"],"command":"npx"}}})");
    EXPECT_EQ(status(), kModified);
    dir.write(".mcp.json",
              R"({"mcpServers":{"srv":{"env":{"A":"2","B":"1"},"args":["-y","srv"],"command":"npx","tools":{}}}})");
    EXPECT_EQ(status(), kModified);  // in JSON every member counts
    // A null value is still an entry, so the server is present but differs from the baseline.
    dir.write(".mcp.json", R"({"mcpServers":{"srv":null}})");
    EXPECT_EQ(status(), kModified);
    dir.write(".mcp.json", R"({"mcpServers":{"other":{}}})");
    EXPECT_EQ(status(), kMissing);
    dir.write(".mcp.json", R"({"mcp":{"srv":{}}})");
    EXPECT_EQ(status(), kMissing);
    dir.write(".mcp.json", "{");
    EXPECT_EQ(status(), kModified);

    // opencode.json keeps its servers under "mcp".
    const ManagedMcpEntry open{".opencode/opencode.json", rec.baseline_hash};
    dir.write(".opencode/opencode.json",
              R"({"$schema":"s","mcp":{"srv":{"command":"npx","args":["-y","srv"],"env":{"B":"1","A":"2"}}}})");
    EXPECT_EQ(managed_mcp_entry_status(dir.path(), "srv", open), kClean);
}

TEST(McpEntryDrift, TomlConfigurationIgnoresToolSettings) {
    test::TempDir dir;
    // Made from JSON but compared with TOML: the hash depends on the values, not on the format
    // they were written in.
    const auto entry =
        parse_json(R"({"command":"npx","args":["-y","srv"],"env":{"TOKEN":"x"},"startup_timeout_sec":1.5})");
    const ManagedMcpEntry rec{".codex/config.toml", *managed_mcp_entry_baseline(entry)};
    auto status = [&] { return managed_mcp_entry_status(dir.path(), "srv", rec); };

    EXPECT_EQ(status(), kMissing);
    dir.write(".codex/config.toml",
              "# mine\nmodel = \"o3\"\n\n[mcp_servers.srv]\ncommand = \"npx\"\n"
              "args = [\"-y\", \"srv\"]\nenv = { TOKEN = \"x\" }\nstartup_timeout_sec = 1.5\n");
    EXPECT_EQ(status(), kClean);
    // The dotted env.TOKEN builds the same table as the inline form. disabled_tools and the
    // tools.write table are extra members that do not count in TOML, whereas an extra tools member
    // made the JSON entry modified.
    dir.write(".codex/config.toml",
              "[mcp_servers.srv]\nstartup_timeout_sec = 1.5\nenv.TOKEN = \"x\"\n"
              "args = [\"-y\", \"srv\"]\ncommand = \"npx\"\ndisabled_tools = [\"rm\"]\n"
              "[mcp_servers.srv.tools.write]\napproval_mode = \"prompt\"\n");
    EXPECT_EQ(status(), kClean);
    dir.write(".codex/config.toml",
              "[mcp_servers.srv]\ncommand = \"npx\"\nargs = [\"srv\"]\nenv = { TOKEN = \"x\" }\n"
              "startup_timeout_sec = 1.5\n");
    EXPECT_EQ(status(), kModified);
    dir.write(".codex/config.toml", "[mcp_servers.other]\ncommand = \"npx\"\n");
    EXPECT_EQ(status(), kMissing);
    // A header without its closing bracket fails to parse and gives modified, while the absent
    // file at the start gave missing.
    dir.write(".codex/config.toml", "[mcp_servers\n");
    EXPECT_EQ(status(), kModified);
}

}  // namespace
}  // namespace vorn
