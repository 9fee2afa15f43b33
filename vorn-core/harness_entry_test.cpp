#include "vorn-core/harness_entry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/toml_reader.h"

namespace vorn {
namespace {

nlohmann::json parse_json(std::string_view text) {
    auto node = json::parse(text);
    EXPECT_TRUE(node) << (node ? "" : node.error().message);
    return node ? doc::to_json(*node) : nlohmann::json();
}

template <class T>
Result<T> read_json(std::string_view text, Result<T> (*reader)(const doc::Cursor&)) {
    auto node = json::parse(text);
    if (!node) return fail(node.error());
    return reader(doc::Cursor(*node, doc::Format::json));
}

// Reads the value of key `x` of a TOML document.
template <class T>
Result<T> read_toml(std::string_view text, Result<T> (*reader)(const doc::Cursor&)) {
    auto root = toml::parse(text);
    if (!root) return fail(root.error());
    doc::Cursor top(*root, doc::Format::toml);
    for (const auto& m : root->members) {
        if (m.key == "x") return reader(doc::Cursor(m.value, top, m.key));
    }
    return fail(VornError::corrupt("no x"));
}

template <class T>
std::string compact(void (*writer)(json::Writer&, const T&), const T& record) {
    json::Writer w(json::Writer::Style::compact);
    writer(w, record);
    return w.take();
}

TEST(HarnessEntryRecords, RoundTripThroughJsonAndToml) {
    const ManagedHook hook{".claude/settings.json", "PreToolUse", "pre_tool_use", "sh run.sh", "ab"};
    const ManagedHook plain{".codex/hooks.json", "Stop", std::nullopt, "x", ""};
    EXPECT_EQ(compact(&write_managed_hook, hook),
              R"({"settingsPath":".claude/settings.json","event":"PreToolUse","canonicalEvent":"pre_tool_use","command":"sh run.sh","baselineHash":"ab"})");
    EXPECT_EQ(compact(&write_managed_hook, plain),
              R"({"settingsPath":".codex/hooks.json","event":"Stop","command":"x","baselineHash":""})");
    for (const auto& h : {hook, plain}) {
        auto back = read_json(compact(&write_managed_hook, h), &read_managed_hook);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, h);
    }
    const ManagedMcpEntry mcp{".mcp.json", "cd"};
    EXPECT_EQ(compact(&write_managed_mcp_entry, mcp), R"({"configPath":".mcp.json","baselineHash":"cd"})");
    EXPECT_EQ(*read_json(compact(&write_managed_mcp_entry, mcp), &read_managed_mcp_entry), mcp);
    const ManagedPermission perm{".claude/settings.json", "deny", "Bash.rm"};
    EXPECT_EQ(compact(&write_managed_permission, perm),
              R"({"settingsPath":".claude/settings.json","list":"deny","rule":"Bash.rm"})");
    EXPECT_EQ(*read_json(compact(&write_managed_permission, perm), &read_managed_permission), perm);
    const UnenforcedRule rule{18446744073709551615u, "network", "no hook"};
    EXPECT_EQ(compact(&write_unenforced_rule, rule),
              R"({"rule":18446744073709551615,"description":"network","reason":"no hook"})");
    EXPECT_EQ(*read_json(compact(&write_unenforced_rule, rule), &read_unenforced_rule), rule);

    // The TOML form of schemas 1 and 2: tables and arrays of tables.
    auto hooks = read_toml("[[x]]\nsettingsPath = \".claude/settings.json\"\nevent = \"PreToolUse\"\n"
                           "canonicalEvent = \"pre_tool_use\"\ncommand = \"sh run.sh\"\nbaselineHash = \"ab\"\n"
                           "[[x]]\nsettingsPath = \".codex/hooks.json\"\nevent = \"Stop\"\ncommand = \"x\"\n"
                           "baselineHash = \"\"\nunknown = [1, 2]\n",
                           &read_managed_hooks);
    ASSERT_TRUE(hooks) << hooks.error().message;
    EXPECT_EQ(*hooks, (std::vector<ManagedHook>{hook, plain}));
    auto entry = read_toml("[x]\nconfigPath = \".mcp.json\"\nbaselineHash = \"cd\"\n", &read_managed_mcp_entry);
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, mcp);
    auto perms = read_toml("x = [{ settingsPath = \".claude/settings.json\", list = \"deny\", rule = \"Bash.rm\" }]\n",
                           &read_managed_permissions);
    ASSERT_TRUE(perms);
    EXPECT_EQ(*perms, std::vector<ManagedPermission>{perm});
    auto rules = read_toml("[[x]]\nrule = 0\ndescription = \"d\"\nreason = \"r\"\n", &read_unenforced_rules);
    ASSERT_TRUE(rules) << rules.error().message;
    EXPECT_EQ(*rules, (std::vector<UnenforcedRule>{{0, "d", "r"}}));
    auto empty = read_toml("x = []\n", &read_managed_hooks);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(HarnessEntryRecords, NullCanonicalEventReadsAsAbsentAndUnknownKeysDrop) {
    auto h = read_json(R"({"settingsPath":"s","event":"e","canonicalEvent":null,"command":"c","baselineHash":"h","Command":"z"})",
                       &read_managed_hook);
    ASSERT_TRUE(h) << h.error().message;
    EXPECT_FALSE(h->canonical_event);
    EXPECT_EQ(compact(&write_managed_hook, *h), R"({"settingsPath":"s","event":"e","command":"c","baselineHash":"h"})");
}

TEST(HarnessEntryRecords, RefuseBadInputWithTheReaderText) {
    using Reader = Result<bool> (*)(std::string_view);
    auto hook = [](std::string_view t) -> Result<bool> {
        VORN_TRY(read_json(t, &read_managed_hook));
        return true;
    };
    auto mcp = [](std::string_view t) -> Result<bool> {
        VORN_TRY(read_json(t, &read_managed_mcp_entry));
        return true;
    };
    auto rule = [](std::string_view t) -> Result<bool> {
        VORN_TRY(read_json(t, &read_unenforced_rule));
        return true;
    };
    auto hooks = [](std::string_view t) -> Result<bool> {
        VORN_TRY(read_json(t, &read_managed_hooks));
        return true;
    };
    auto perm = [](std::string_view t) -> Result<bool> {
        VORN_TRY(read_json(t, &read_managed_permission));
        return true;
    };
    const std::tuple<Reader, std::string_view, std::string_view> cases[] = {
        {hook, R"({"settingsPath":"s","event":"e","baselineHash":"h"})", "missing field `command` at line 1 column 51"},
        {hook, R"({"baselineHash":"h"})", "missing field `settingsPath`"},
        {hook, R"({"settingspath":"s","event":"e","command":"c","baselineHash":"h"})", "missing field `settingsPath`"},
        {hook, R"({"settingsPath":"s","event":"e","event":"f","command":"c","baselineHash":"h"})",
         "duplicate field `event`"},
        {hook, R"({"settingsPath":null,"event":"e","command":"c","baselineHash":"h"})",
         "invalid type: null, expected a string"},
        {hook, R"({"settingsPath":"s","event":"e","command":["c"],"baselineHash":"h"})",
         "invalid type: sequence, expected a string"},
        {hook, R"(null)", "invalid type: null, expected struct ManagedHook"},
        {hook, R"("s")", "invalid type: string \"s\", expected struct ManagedHook"},
        {mcp, R"({"configPath":".mcp.json"})", "missing field `baselineHash`"},
        {mcp, R"({})", "missing field `configPath`"},
        {mcp, R"(7)", "invalid type: integer `7`, expected struct ManagedMcpEntry"},
        {perm, R"([])", "invalid type: sequence, expected struct ManagedPermission"},
        {perm, R"({"settingsPath":"s","rule":"r"})", "missing field `list`"},
        {rule, R"({"rule":-1,"description":"d","reason":"r"})", "invalid value: integer `-1`, expected u64"},
        {rule, R"({"rule":1.5,"description":"d","reason":"r"})", "invalid type: floating point `1.5`, expected u64"},
        {rule, R"({"rule":"1","description":"d","reason":"r"})", "invalid type: string \"1\", expected u64"},
        {rule, R"(true)", "invalid type: boolean `true`, expected struct UnenforcedRule"},
        {hooks, R"({"settingsPath":"s"})", "invalid type: map, expected a sequence"},
        {hooks, R"(null)", "invalid type: null, expected a sequence"},
        {hooks, R"([{"settingsPath":"s","event":"e","command":"c","baselineHash":"h"},{"event":"e"}])",
         "missing field `settingsPath`"},
    };
    for (const auto& [reader, text, want] : cases) {
        auto got = reader(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().kind, ErrorKind::corrupt);
        EXPECT_TRUE(got.error().message.starts_with(want)) << text << " -> " << got.error().message;
    }
    // TOML errors carry the key path.
    auto bad = read_toml("[[x]]\nsettingsPath = \"s\"\nevent = 1\ncommand = \"c\"\nbaselineHash = \"h\"\n",
                         &read_managed_hooks);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("invalid type: integer `1`, expected a string for key `x.event`"))
        << bad.error().message;
    auto table = read_toml("[x]\nsettingsPath = \"s\"\n", &read_managed_hooks);
    ASSERT_FALSE(table);
    EXPECT_TRUE(table.error().message.starts_with("invalid type: map, expected a sequence")) << table.error().message;
    auto negative = read_toml("[[x]]\nrule = -1\ndescription = \"d\"\nreason = \"r\"\n", &read_unenforced_rules);
    ASSERT_FALSE(negative);
    EXPECT_TRUE(negative.error().message.starts_with("invalid value: integer `-1`, expected u64"));
}

TEST(HashBytes, IsLowerCaseHexSha256) {
    EXPECT_EQ(hash_bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(BaselineText, IsCompactSortedWithTheCanonicalNumberForms) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"[1.0, 0.00001, 1e16, 1.5e-7, 1e15, 0.25, 2.5e300, 0.0, -0.5, 1E2, 0.000001]",
         "[1.0,0.00001,1e+16,1.5e-7,1000000000000000.0,0.25,2.5e+300,0.0,-0.5,100.0,1e-6]"},
        {"[0, -5, 9223372036854775807, -9223372036854775808, 18446744073709551615, 18446744073709551616]",
         "[0,-5,9223372036854775807,-9223372036854775808,18446744073709551615,1.8446744073709552e+19]"},
        {"{ \"b\" : { \"y\": true, \"x\": null },\n  \"a\": [ ], \"B\": {} }", R"({"B":{},"a":[],"b":{"x":null,"y":true}})"},
        {R"({"k":"v","k":"w"})", R"({"k":"w"})"},
        {R"(["\u0041\/\u007f\u001f\n\t\"\\é"])", "[\"A/\x7f\\u001f\\n\\t\\\"\\\\é\"]"},
    };
    for (const auto& [in, want] : cases) {
        auto text = baseline_text(parse_json(in));
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, want) << in;
    }
}

constexpr std::string_view kFragment = R"({
  "hooks": {
    "PreToolUse": [
      {"matcher": "Bash", "hooks": [
        {"type": "command", "command": "a.sh"},
        {"type": "command", "command": "b.sh", "timeout": 5}
      ]}
    ],
    "PostToolUse": [
      {"command": "skipped.sh", "hooks": []},
      {"command": "c.sh"}
    ],
    "afterEdit": [{"command": "d.sh"}, {"command": 5}, {"command": null}, {"x": 1}, "text"],
    "Stop": "text",
    "Notify": {"command": "n.sh"},
    "Empty": []
  }
})";

TEST(ManagedHooksFromFragment, WalksEventsInByteOrderThenGroupsAndEntries) {
    auto hooks = managed_hooks_from_fragment_with_canonical(".claude/settings.json", parse_json(kFragment),
                                                            "pre_tool_use");
    ASSERT_TRUE(hooks);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& h : *hooks) {
        got.emplace_back(h.event, h.command);
        EXPECT_EQ(h.settings_path, ".claude/settings.json");
        EXPECT_EQ(h.canonical_event, "pre_tool_use");
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"PostToolUse", "c.sh"}, {"PreToolUse", "a.sh"}, {"PreToolUse", "b.sh"}, {"afterEdit", "d.sh"}}));
    EXPECT_EQ((*hooks)[1].baseline_hash, hash_bytes(R"({"command":"a.sh","type":"command"})"));
    EXPECT_EQ((*hooks)[2].baseline_hash, hash_bytes(R"({"command":"b.sh","timeout":5,"type":"command"})"));

    auto plain = managed_hooks_from_fragment(".cursor/hooks.json", parse_json(kFragment));
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 4u);
    for (const auto& h : *plain) EXPECT_FALSE(h.canonical_event);

    for (std::string_view empty : {R"({})", R"({"hooks":[]})", R"({"hooks":{}})", R"([1])", R"({"hooks":"x"})"}) {
        auto none = managed_hooks_from_fragment("s", parse_json(empty));
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty()) << empty;
    }
}

class HookDrift : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write(".claude/settings.json", kFragment);
        hooks = *managed_hooks_from_fragment(".claude/settings.json", parse_json(kFragment));
    }
    std::vector<std::string_view> statuses() const {
        std::vector<std::string_view> out;
        for (const auto& h : hooks) out.push_back(managed_hook_status(dir.path(), h));
        return out;
    }
    test::TempDir dir;
    std::vector<ManagedHook> hooks;
};

TEST_F(HookDrift, InstalledEntriesAreClean) {
    EXPECT_EQ(statuses(), (std::vector<std::string_view>{kClean, kClean, kClean, kClean}));
}

TEST_F(HookDrift, ReformattedFileWithOtherHooksStaysClean) {
    dir.write(".claude/settings.json",
              R"({"model":"x","hooks":{"afterEdit":[{"command":"d.sh"}],"PreToolUse":[{"hooks":[{"command":"a.sh","type":"command"},
{"timeout":5,"command":"b.sh","type":"command"},{"command":"other.sh"}],"matcher":"Bash"}],
"PostToolUse":[{"command":"c.sh"}]}})");
    EXPECT_EQ(statuses(), (std::vector<std::string_view>{kClean, kClean, kClean, kClean}));
}

TEST_F(HookDrift, EditedEntryIsModifiedAndChangedCommandIsMissing) {
    dir.write(".claude/settings.json",
              R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"a.sh","type":"command","timeout":9},{"command":"b2.sh"}]}],
"PostToolUse":[{"command":"c.sh"}],"afteredit":[{"command":"d.sh"}]}})");
    // a.sh gained a member, b.sh's command changed, afterEdit differs in letter case.
    EXPECT_EQ(statuses(), (std::vector<std::string_view>{kClean, kModified, kMissing, kMissing}));
}

TEST_F(HookDrift, FirstEntryWithTheCommandDecides) {
    dir.write(".claude/settings.json",
              R"({"hooks":{"PostToolUse":[{"command":"c.sh","x":1},{"command":"c.sh"}]}})");
    EXPECT_EQ(managed_hook_status(dir.path(), hooks[0]), kModified);
}

TEST_F(HookDrift, RemovedOrBrokenFiles) {
    dir.write(".claude/settings.json", "{\"hooks\": {");
    EXPECT_EQ(statuses(), (std::vector<std::string_view>{kModified, kModified, kModified, kModified}));
    dir.write(".claude/settings.json", "{\"hooks\": {\"PreToolUse\": []}}");
    EXPECT_EQ(managed_hook_status(dir.path(), hooks[1]), kMissing);
    dir.write(".claude/settings.json", "\xff\xfe{}");
    EXPECT_EQ(managed_hook_status(dir.path(), hooks[1]), kMissing);
    std::filesystem::remove(dir / ".claude/settings.json");
    EXPECT_EQ(statuses(), (std::vector<std::string_view>{kMissing, kMissing, kMissing, kMissing}));
    std::filesystem::create_directories(dir / ".claude/settings.json");
    EXPECT_EQ(managed_hook_status(dir.path(), hooks[1]), kMissing);
}

TEST_F(HookDrift, AbsoluteSettingsPathIsUsedUnchanged) {
    ManagedHook h = hooks[1];
    h.settings_path = (dir / ".claude/settings.json").string();
    EXPECT_EQ(managed_hook_status(dir.path(), h), kClean);
}

TEST_F(HookDrift, RecordedPathsOutsideTheRootAreNeverRead) {
    // A valid settings file one level above the scope root.
    std::filesystem::create_directories(dir / "project");
    std::filesystem::copy_file(dir / ".claude/settings.json", dir / "settings.json");
    ManagedHook h = hooks[1];
    for (std::string escape : {std::string("../settings.json"), std::string("sub/../../settings.json"),
                               (dir / "settings.json").string()}) {
        h.settings_path = escape;
        EXPECT_EQ(managed_hook_status(dir / "project", h), kMissing) << escape;
    }
    const ManagedMcpEntry mcp{"../.mcp.json", "x"};
    dir.write(".mcp.json", R"({"mcpServers":{"srv":{}}})");
    EXPECT_EQ(managed_mcp_entry_status(dir / "project", "srv", mcp), kMissing);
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
    dir.write(".mcp.json", R"({"mcpServers":{"srv":{"env":{"A":"2","B":"1"},"args":["-y","srv"],"command":"npx"}}})");
    EXPECT_EQ(status(), kClean);
    dir.write(".mcp.json", "{\n  \"mcpServers\": {\n    \"srv\": {\"command\": \"npx\", \"args\": [\"-y\", \"srv\"],"
                           " \"env\": {\"A\": \"2\", \"B\": \"1\"}},\n    \"other\": {}\n  }\n}\n");
    EXPECT_EQ(status(), kClean);
    dir.write(".mcp.json", R"({"mcpServers":{"srv":{"env":{"A":"2","B":"1"},"args":["srv"],"command":"npx"}}})");
    EXPECT_EQ(status(), kModified);
    dir.write(".mcp.json", R"({"mcpServers":{"srv":{"env":{"A":"2","B":"1"},"args":["-y","srv"],"command":"npx","tools":{}}}})");
    EXPECT_EQ(status(), kModified);  // in JSON every member counts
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
    const auto entry = parse_json(R"({"command":"npx","args":["-y","srv"],"env":{"TOKEN":"x"},"startup_timeout_sec":1.5})");
    const ManagedMcpEntry rec{".codex/config.toml", *managed_mcp_entry_baseline(entry)};
    auto status = [&] { return managed_mcp_entry_status(dir.path(), "srv", rec); };

    EXPECT_EQ(status(), kMissing);
    dir.write(".codex/config.toml", "# mine\nmodel = \"o3\"\n\n[mcp_servers.srv]\ncommand = \"npx\"\n"
                                    "args = [\"-y\", \"srv\"]\nenv = { TOKEN = \"x\" }\nstartup_timeout_sec = 1.5\n");
    EXPECT_EQ(status(), kClean);
    dir.write(".codex/config.toml", "[mcp_servers.srv]\nstartup_timeout_sec = 1.5\nenv.TOKEN = \"x\"\n"
                                    "args = [\"-y\", \"srv\"]\ncommand = \"npx\"\ndisabled_tools = [\"rm\"]\n"
                                    "[mcp_servers.srv.tools.write]\napproval_mode = \"prompt\"\n");
    EXPECT_EQ(status(), kClean);
    dir.write(".codex/config.toml", "[mcp_servers.srv]\ncommand = \"npx\"\nargs = [\"srv\"]\nenv = { TOKEN = \"x\" }\n"
                                    "startup_timeout_sec = 1.5\n");
    EXPECT_EQ(status(), kModified);
    dir.write(".codex/config.toml", "[mcp_servers.other]\ncommand = \"npx\"\n");
    EXPECT_EQ(status(), kMissing);
    dir.write(".codex/config.toml", "[mcp_servers\n");
    EXPECT_EQ(status(), kModified);
}

}  // namespace
}  // namespace vorn
