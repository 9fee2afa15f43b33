/*
 * Tests how harness records (hooks, MCP entries, permissions, unenforced rules) are written to
 * JSON and read back from JSON or TOML, and how the text behind baseline hashes is formed. Small
 * helpers parse a literal, wrap it in a cursor and hand it to the reader under test, so parser and
 * reader errors come out through the same result. The writer tests compare whole strings, which
 * pins key order and the keys that are left out. The last tests turn a settings fragment into hook
 * records, tying the canonical text and the hash together.
 */
#include "vorn-core/lock/harness_entry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/hook_fragment.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/toml_reader.h"

namespace vorn {
namespace {

using test::parse_json;

// `T` is deduced from the reader's function pointer, so callers pass only text and reader. The
// parsed tree is local and gone on return, so the record handed back must not point into it.
template <class T>
Result<T> read_json(std::string_view text, Result<T> (*reader)(const doc::Cursor&)) {
    // A syntax error is returned before the reader runs; a test that expects a reader message
    // therefore needs text that parses.
    auto node = json::parse(text);
    if (!node) return fail(node.error());
    return reader(doc::Cursor(*node, doc::Format::json));
}

// Reads the value of key `x` of a TOML document.
template <class T>
Result<T> read_toml(std::string_view text, Result<T> (*reader)(const doc::Cursor&)) {
    auto root = toml::parse(text);
    if (!root) return fail(root.error());
    // The cursor for `x` is built from this parent and its key, which is what lets an error name a
    // path such as `x.event`.
    doc::Cursor top(*root, doc::Format::toml);
    for (const auto& m : root->members()) {
        if (m.key == "x") return reader(doc::Cursor(m.value, top, m.key));
    }
    // Reached only when the document has no top-level `x`; a mistake in the literal then shows up
    // as this error instead of an empty record.
    return fail(VornError::corrupt("no x"));
}

template <class T>
std::string compact(void (*writer)(json::Writer&, const T&), const T& record) {
    // Each call uses a fresh writer, so the text returned holds exactly one record.
    json::Writer w(json::Writer::Style::compact);
    writer(w, record);
    return w.take();
}

TEST(HarnessEntryRecords, RoundTripThroughJsonAndToml) {
    // The two hooks cover both forms of the optional field: `hook` has a canonical event, while
    // `plain` has none and its key must vanish. `plain` also has an empty baseline hash, which
    // must still be written as `""`, because only an absent optional drops its key.
    const ManagedHook hook{".claude/settings.json", "PreToolUse", "pre_tool_use", "sh run.sh", "ab"};
    const ManagedHook plain{".codex/hooks.json", "Stop", std::nullopt, "x", ""};
    EXPECT_EQ(
        compact(&write_managed_hook, hook),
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
    // This is 2^64 - 1, the largest u64. A path through a signed integer or a double could not
    // keep it exactly, so the round trip shows that the number stays unsigned throughout.
    const UnenforcedRule rule{18446744073709551615u, "network", "no hook"};
    EXPECT_EQ(compact(&write_unenforced_rule, rule),
              R"({"rule":18446744073709551615,"description":"network","reason":"no hook"})");
    EXPECT_EQ(*read_json(compact(&write_unenforced_rule, rule), &read_unenforced_rule), rule);

    // The TOML form of schemas 1 and 2: tables and arrays of tables.
    auto hooks = read_toml(
        "[[x]]\nsettingsPath = \".claude/settings.json\"\nevent = \"PreToolUse\"\n"
        "canonicalEvent = \"pre_tool_use\"\ncommand = \"sh run.sh\"\nbaselineHash = \"ab\"\n"
        "[[x]]\nsettingsPath = \".codex/hooks.json\"\nevent = \"Stop\"\ncommand = \"x\"\n"
        "baselineHash = \"\"\nunknown = [1, 2]\n",
        &read_managed_hooks);
    ASSERT_TRUE(hooks) << hooks.error().message;
    // The order of the tables is kept. The second one has no `canonicalEvent`, which reads as
    // none, and its `unknown` array is skipped without an error.
    EXPECT_EQ(*hooks, (std::vector<ManagedHook>{hook, plain}));
    // A single `[x]` table goes to the reader of one record; `[[x]]` and inline arrays go to the
    // list readers.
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
    // An empty list is a successful read with no records, not a failure.
    auto empty = read_toml("x = []\n", &read_managed_hooks);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// The user's mark follows `rule` when set and is left out when not; a
// record without it reads as vorn's own, and the mark must be a boolean.
TEST(HarnessEntryRecords, TheUsersMarkIsWrittenAfterTheRuleOnlyWhenSet) {
    const ManagedPermission mine{".codex/config.toml", "ask", "github:create_issue", true};
    EXPECT_EQ(compact(&write_managed_permission, mine),
              R"({"settingsPath":".codex/config.toml","list":"ask","rule":"github:create_issue","userOwned":true})");
    // The default style is pretty: two spaces of indent, a space after each colon and no final
    // line feed.
    json::Writer pretty;
    write_managed_permission(pretty, mine);
    EXPECT_EQ(pretty.take(),
              "{\n  \"settingsPath\": \".codex/config.toml\",\n  \"list\": \"ask\",\n  \"rule\": "
              "\"github:create_issue\",\n  \"userOwned\": true\n}");
    auto back = read_json(compact(&write_managed_permission, mine), &read_managed_permission);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, mine);

    // An explicit `false` is accepted but not kept on writing, so the text comes back shorter than
    // it went in: absent and false mean the same.
    auto unmarked =
        read_json(R"({"settingsPath":"s","list":"deny","rule":"r","userOwned":false})", &read_managed_permission);
    ASSERT_TRUE(unmarked) << unmarked.error().message;
    EXPECT_FALSE(unmarked->user_owned);
    EXPECT_EQ(compact(&write_managed_permission, *unmarked), R"({"settingsPath":"s","list":"deny","rule":"r"})");
    auto toml_marked = read_toml("x = [{ settingsPath = \"s\", list = \"deny\", rule = \"r\", userOwned = true }]\n",
                                 &read_managed_permissions);
    ASSERT_TRUE(toml_marked) << toml_marked.error().message;
    EXPECT_EQ(*toml_marked, (std::vector<ManagedPermission>{{"s", "deny", "r", true}}));

    auto text =
        read_json(R"({"settingsPath":"s","list":"deny","rule":"r","userOwned":"yes"})", &read_managed_permission);
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().message.starts_with("invalid type: string \"yes\", expected a boolean"))
        << text.error().message;

    // `same_entry` ignores the mark but compares the list: the first pair differs only in the mark
    // and matches, the second has equal marks but `deny` against `ask` and does not.
    EXPECT_TRUE(mine.same_entry({".codex/config.toml", "ask", "github:create_issue", false}));
    EXPECT_FALSE(mine.same_entry({".codex/config.toml", "deny", "github:create_issue", true}));
}

TEST(HarnessEntryRecords, NullCanonicalEventReadsAsAbsentAndUnknownKeysDrop) {
    // `Command` differs from `command` in case, so it is an unknown key: it neither replaces `c`
    // nor counts as a duplicate. Writing the record again drops both it and the null.
    auto h = read_json(
        R"({"settingsPath":"s","event":"e","canonicalEvent":null,"command":"c","baselineHash":"h","Command":"z"})",
        &read_managed_hook);
    ASSERT_TRUE(h) << h.error().message;
    EXPECT_FALSE(h->canonical_event);
    EXPECT_EQ(compact(&write_managed_hook, *h), R"({"settingsPath":"s","event":"e","command":"c","baselineHash":"h"})");
}

TEST(HarnessEntryRecords, RefuseBadInputWithTheReaderText) {
    using Reader = Result<bool> (*)(std::string_view);
    // Each lambda throws the record away and returns a plain `Result<bool>`, so readers of
    // different record types fit in one table. They must capture nothing, or they would not
    // convert to the `Reader` function pointer.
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
    // A missing field is found at the closing brace: the first text is 51 characters long, hence
    // column 51. When several are missing, the first in record order is named, so a lone
    // `baselineHash` reports `settingsPath`. For a u64, `-1` is an invalid value, while `1.5` and
    // `"1"` are invalid types.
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
        // Stops the test at the first input that is wrongly accepted, since the checks below read
        // an error that would not exist.
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().kind, ErrorKind::corrupt);
        // Only the start is compared, so most rows need not spell out the position that follows
        // the message.
        EXPECT_TRUE(got.error().message.starts_with(want)) << text << " -> " << got.error().message;
    }
    // TOML errors carry the key path.
    auto bad = read_toml("[[x]]\nsettingsPath = \"s\"\nevent = 1\ncommand = \"c\"\nbaselineHash = \"h\"\n",
                         &read_managed_hooks);
    ASSERT_FALSE(bad);
    // The path names the keys but not the index of the array element.
    EXPECT_TRUE(bad.error().message.starts_with("invalid type: integer `1`, expected a string for key `x.event`"))
        << bad.error().message;
    // A single table is not taken as a list of one.
    auto table = read_toml("[x]\nsettingsPath = \"s\"\n", &read_managed_hooks);
    ASSERT_FALSE(table);
    EXPECT_TRUE(table.error().message.starts_with("invalid type: map, expected a sequence")) << table.error().message;
    auto negative = read_toml("[[x]]\nrule = -1\ndescription = \"d\"\nreason = \"r\"\n", &read_unenforced_rules);
    ASSERT_FALSE(negative);
    EXPECT_TRUE(negative.error().message.starts_with("invalid value: integer `-1`, expected u64"));
}

TEST(HashBytes, IsLowerCaseHexSha256) {
    // Empty input gives a full 64-digit digest, so an empty `baselineHash` in a record is not the
    // hash of empty text.
    EXPECT_EQ(hash_bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Hashes are taken over text of this form, so any change to spacing, key order, escapes or number
// form would change the hash of an unchanged entry.
TEST(BaselineText, IsCompactSortedWithTheCanonicalNumberForms) {
    // Whole floats keep `.0`, so `1.0` stays distinct from `1`. Exponents start at 1e16 and at
    // 1e-6: 1e15 is written out, and so is 0.00001. An integer one past the u64 maximum becomes a
    // float. Keys sort by byte, `B` before `a`, and the last of two equal keys wins. Control
    // characters are escaped, but 0x7f and `é` stay raw.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"[1.0, 0.00001, 1e16, 1.5e-7, 1e15, 0.25, 2.5e300, 0.0, -0.5, 1E2, 0.000001]",
         "[1.0,0.00001,1e+16,1.5e-7,1000000000000000.0,0.25,2.5e+300,0.0,-0.5,100.0,1e-6]"},
        {"[0, -5, 9223372036854775807, -9223372036854775808, 18446744073709551615, 18446744073709551616]",
         "[0,-5,9223372036854775807,-9223372036854775808,18446744073709551615,1.8446744073709552e+19]"},
        {"{ \"b\" : { \"y\": true, \"x\": null },\n  \"a\": [ ], \"B\": {} }",
         R"({"B":{},"a":[],"b":{"x":null,"y":true}})"},
        {R"({"k":"v","k":"w"})", R"({"k":"w"})"},
        {R"(["\u0041\/\u007f\u001f\n\t\"\\é"])", "[\"A/\x7f\\u001f\\n\\t\\\"\\\\é\"]"},
    };
    for (const auto& [in, want] : cases) {
        auto text = baseline_text(parse_json(in));
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, want) << in;
    }
}

using test::kFragment;

// Upper case sorts before lower case, so `afterEdit` comes last, and `PostToolUse` precedes
// `PreToolUse` because `o` is below `r`.
TEST(ManagedHooksFromFragment, WalksEventsInByteOrderThenGroupsAndEntries) {
    auto hooks =
        managed_hooks_from_fragment_with_canonical(".claude/settings.json", parse_json(kFragment), "pre_tool_use");
    ASSERT_TRUE(hooks);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& h : *hooks) {
        got.emplace_back(h.event, h.command);
        EXPECT_EQ(h.settings_path, ".claude/settings.json");
        // The canonical name is the caller's and goes on every hook, whatever its own event. An
        // absent value would compare unequal, so this also checks that it is set.
        EXPECT_EQ(h.canonical_event, "pre_tool_use");
    }
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, std::string>>{
                  {"PostToolUse", "c.sh"}, {"PreToolUse", "a.sh"}, {"PreToolUse", "b.sh"}, {"afterEdit", "d.sh"}}));
    // The hash covers the whole entry with sorted keys, not just the command: `b.sh` includes its
    // `timeout`, so editing that alone changes the hash. Index 0 is `c.sh`, which is why `a.sh` is
    // at 1.
    EXPECT_EQ((*hooks)[1].baseline_hash, hash_bytes(R"({"command":"a.sh","type":"command"})"));
    EXPECT_EQ((*hooks)[2].baseline_hash, hash_bytes(R"({"command":"b.sh","timeout":5,"type":"command"})"));

    auto plain = managed_hooks_from_fragment(".cursor/hooks.json", parse_json(kFragment));
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 4u);
    for (const auto& h : *plain) EXPECT_FALSE(h.canonical_event);

    // A fragment with `hooks` missing, empty or of the wrong type, or whose top level is not an
    // object, gives no hooks and no error.
    for (std::string_view empty : {R"({})", R"({"hooks":[]})", R"({"hooks":{}})", R"([1])", R"({"hooks":"x"})"}) {
        auto none = managed_hooks_from_fragment("s", parse_json(empty));
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty()) << empty;
    }
}

}  // namespace
}  // namespace vorn
