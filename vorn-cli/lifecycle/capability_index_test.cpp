// The capability index: its line forms, which entries it lists, and how a
// regeneration writes, keeps and removes the skill.
#include "vorn-cli/lifecycle/capability_index.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/model/config.h"

namespace fs = std::filesystem;

namespace vorn::cli {
namespace {

using test::read_file;
using test::TempDir;

// The two cases at the limit are 300 characters, returned whole, and 301, cut. With 299 letters
// and two "é" the first "é" is character 300 and stays complete, although the text is 303 bytes
// long.
TEST(SanitizeInline, Table) {
    const std::string a300(300, 'a');
    const struct {
        std::string in, out;
    } cases[] = {
        {"  two\r\nlines\t ", "two  lines"},
        {"tab\tstays", "tab\tstays"},
        {a300, a300},
        {a300 + "b", a300 + "\u2026"},
        {std::string(299, 'a') + "\u00e9\u00e9", std::string(299, 'a') + "\u00e9\u2026"},
        {"\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_inline(c.in), c.out) << c.in;
}

// The targets are default values, since `indexable` looks only at the harness name.
// `implementation` and `server` stay unset, so an entry is rendered with the "unavailable" line
// unless the test fills them in.
CapabilityLockEntry entry(CapabilityType type, std::string description, std::vector<std::string> harnesses) {
    CapabilityLockEntry e;
    e.type = type;
    e.description = std::move(description);
    for (auto& h : harnesses) e.targets.emplace(h, TargetLockEntry{});
    return e;
}

TEST(Indexable, KeepsTypeAndHarnessAndNeverTheIndexItself) {
    std::map<std::string, CapabilityLockEntry> caps;
    caps.emplace("b-tool", entry(CapabilityType::tool, "", {"claude"}));
    caps.emplace("a-tool", entry(CapabilityType::tool, "", {"claude", "cursor"}));
    // Given the type `tool` on purpose: the type filter would let it through, so only the check of
    // the name keeps it out.
    caps.emplace("vorn-capabilities", entry(CapabilityType::tool, "", {"claude"}));
    caps.emplace("skill", entry(CapabilityType::skill, "", {"claude"}));
    const auto kept = indexable(caps, CapabilityType::tool, "claude");
    ASSERT_EQ(kept.size(), 2u);
    // `a-tool` was added after `b-tool`, so this shows the order by name.
    EXPECT_EQ(kept[0].first, "a-tool");
    EXPECT_EQ(kept[1].first, "b-tool");
    EXPECT_EQ(indexable(caps, CapabilityType::tool, "cursor").size(), 1u);
}

TEST(RenderCapabilityIndex, ToolsThenServers) {
    CapabilityLockEntry tool = entry(CapabilityType::tool, "Formats\ncode", {"claude"});
    tool.implementation = ImplementationConfig{};
    tool.implementation->language = "python3";
    tool.implementation->entrypoint = "main.py";
    // Covers the lenient cases: a `type` that is a list, a property that is not an object, and a
    // number among the required names. The first two are shown as "any" and the 7 is ignored.
    tool.parameters = nlohmann::json::parse(R"({"properties": {"path": {"type": "string", "description": "file"},
        "mode": {"type": ["a", "b"]}, "n": 3}, "required": ["path", 7]})");
    // With neither description nor implementation, the heading ends in the dash and a space, and
    // the hint replaces the command.
    CapabilityLockEntry bare = entry(CapabilityType::tool, "", {"claude"});
    CapabilityLockEntry server = entry(CapabilityType::mcp_server, "Docs", {"claude"});
    server.server = McpServerConfig{};
    // The surrounding spaces must be gone in the "Tools:" line.
    server.server->metadata = McpServerMetadata{"  search, fetch  "};
    CapabilityLockEntry unknown = entry(CapabilityType::mcp_server, "Old", {"claude"});
    // `fmt` is passed before `bare` and must stay there, as rendering does not sort the entries.
    // The arguments do come sorted, `mode`, `n`, `path`, because the JSON object orders its names.
    const std::string text =
        render_capability_index(".claude", {{"fmt", &tool}, {"bare", &bare}}, {{"docs", &server}, {"old", &unknown}});
    EXPECT_EQ(text,
              "---\nname: vorn-capabilities\ndescription: \"Index of project tools and MCP servers installed via "
              "Vorn. Consult when a task involves one of the capabilities listed below, to find the exact "
              "invocation command.\"\n---\n\n# Installed capabilities\n"
              "\n## Tools\n"
              "\n### fmt \u2014 Formats code\n"
              "Run: `python3 .claude/tools/fmt/main.py '<json-args>'`\n"
              "Arguments (JSON object on argv[1]):\n"
              "- `mode` (any, optional)\n"
              "- `n` (any, optional)\n"
              "- `path` (string, required): file\n"
              "\n### bare \u2014 \n"
              "Run: invocation details unavailable \u2014 reinstall this tool to populate them.\n"
              "\n## MCP Servers\nThese are already loaded by the harness; call their tools directly.\n"
              "\n### docs \u2014 Docs\nTransport: stdio\nTools: search, fetch\n"
              "\n### old \u2014 Old\nDetails unavailable \u2014 reinstall this server to populate them.\n");
}

class RegenerateTest : public ::testing::Test {
protected:
    // Writing an index also stores its tree under the home folder, so HOME and the cache folder
    // are redirected before any regeneration runs.
    void SetUp() override {
        env_.set("HOME", home_.path().string());
        env_.set("XDG_CACHE_HOME", (home_ / "cache").string());
    }
    test::ScopedEnv env_;
    TempDir home_;
    TempDir root_;
};

TEST_F(RegenerateTest, WritesKeepsAndRemovesTheIndex) {
    // Both harnesses are registered but the tool is installed for `claude` only, so `cursor` has
    // nothing to list and must get no folder.
    ASSERT_TRUE(write_config(root_.path(), VornConfig{{"claude", "cursor"}, "claude"}));
    Lockfile lock;
    // The tool exists only in the lockfile. That is enough, because the index is made from the
    // recorded entries and not from the installed files.
    lock.capabilities.emplace("fmt", entry(CapabilityType::tool, "Formats", {"claude"}));
    ASSERT_TRUE(write_lockfile(root_.path(), lock));

    ASSERT_TRUE(regenerate_capability_index(root_.path(), Scope::project));
    const fs::path skill = root_ / ".claude/skills/vorn-capabilities/SKILL.md";
    ASSERT_TRUE(fs::exists(skill));
    EXPECT_NE(read_file(skill).find("### fmt \u2014 Formats\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(root_ / ".cursor"));
    Lockfile after = require_lockfile(root_.path()).value();
    const CapabilityLockEntry index = after.capabilities.at("vorn-capabilities");
    ASSERT_EQ(index.targets.size(), 1u);
    EXPECT_EQ(index.targets.at("claude").installed_path, ".claude/skills/vorn-capabilities");
    EXPECT_EQ(index.version, "1.0.0");

    // Unchanged content: the recorded target is copied as it stands (its
    // hash is not compared), and an edited file is written again.
    Lockfile marked = after;
    // A hash that the real tree does not have serves as a marker: it survives the next run only if
    // the target is copied and not computed again.
    marked.capabilities.at("vorn-capabilities").targets.at("claude").sha256 = std::string(64, 'f');
    ASSERT_TRUE(write_lockfile(root_.path(), marked));
    ASSERT_TRUE(regenerate_capability_index(root_.path(), Scope::project));
    EXPECT_EQ(require_lockfile(root_.path()).value(), marked);
    test::write_file(skill, "edited\n");
    ASSERT_TRUE(regenerate_capability_index(root_.path(), Scope::project));
    // The rewrite computes the hash anew. The text is the same as at first, so the marker is gone
    // and the lockfile equals `after` again.
    EXPECT_EQ(require_lockfile(root_.path()).value(), after);

    // Nothing left to list: the files go and so does the entry.
    after.capabilities.erase("fmt");
    // The index entry is still in this lockfile, and it must be: only a recorded harness with
    // nothing to list has its index removed.
    ASSERT_TRUE(write_lockfile(root_.path(), after));
    ASSERT_TRUE(regenerate_capability_index(root_.path(), Scope::project));
    EXPECT_FALSE(fs::exists(root_ / ".claude/skills/vorn-capabilities"));
    // The last target is gone, so the whole entry is erased and not kept with an empty target
    // list.
    EXPECT_FALSE(require_lockfile(root_.path()).value().capabilities.contains("vorn-capabilities"));
}

}  // namespace
}  // namespace vorn::cli
