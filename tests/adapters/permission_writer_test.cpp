// The adapters' permission forms: each merge goes to the adapter whose form
// the file's path has, as a path the lockfile recorded is handled.
#include "vorn-core/harness/permission_writer.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/adapters/harnesses.h"

namespace vorn {
namespace {

// Checks how permission entries are merged into the files of four kinds that harnesses read, and
// when a merge is turned down. Apart from the last test, which calls adapters directly, each test
// goes through merge_permissions: the path picks the adapter, which gets the file's current text,
// the entries recorded earlier and the entries wanted now. The outcome is either the whole new
// text of the file or an error with a kind, a message and an optional hint. Files are held as
// strings here, so a sequence of installs is played by passing one merge's output in as the next
// one's existing text, with the earlier entries as previous.
Result<std::string> merge_permissions(std::string_view path, const std::optional<std::string>& existing,
                                      std::span<const RuleEntry> previous, std::span<const RuleEntry> rules) {
    return test::permission_file_owner(path).merge_permission_file(path, existing, previous, rules);
}

// The form of the text depends on the file it is meant for: "Bash(rm:*)" is a list element for
// Claude, "gh:rm" is server and tool for Codex, "bash rm *" is tool and pattern for OpenCode, and
// in the rules file the text is a whole line.
RuleEntry deny(std::string text) { return {PolicyEffect::deny, std::move(text)}; }
// The effect decides where an entry lands. In the Codex configuration a deny joins the server's
// disabled_tools list, while an ask becomes approval_mode = "prompt" in the tool's own table. In
// the rules file it leaves no trace: r1 and r2 are written alike as bare lines.
RuleEntry ask(std::string text) { return {PolicyEffect::ask, std::move(text)}; }

constexpr std::string_view kClaude = ".claude/settings.json";
// This path and the next share the .codex folder but not a form: this one is plain lines under a
// header, the next is TOML edited in place.
constexpr std::string_view kRules = ".codex/rules/vorn.rules";
constexpr std::string_view kCodex = ".codex/config.toml";
constexpr std::string_view kOpenCode = ".opencode/opencode.json";

// Holds no line ending, so each case adds its own "\n" or "\r\n". Being a std::string lets the
// cases join it to literals with +.
const std::string kHeader(kRulesFileHeader);

// One merge and the exact text it must give. Previous entries are taken out and the wanted ones
// put in; whatever is in neither list belongs to the user and has to survive.
struct MergeCase {
    const char* name;
    std::string_view path;
    // No value stands for a file that does not exist, and "" for one with zero bytes. Claude gives
    // the same kind of new object for both, but a file holding just "\n" is an error there, while
    // OpenCode accepts a blank file.
    std::optional<std::string> existing;
    // Every copy of a previous entry goes. With deny holding Old, Mine, Old, previous Old and the
    // new rule New, the list ends as Mine, New.
    std::vector<RuleEntry> previous;
    std::vector<RuleEntry> rules;
    // Compared byte for byte, so the last line ending counts: Claude's JSON ends right after the
    // brace, while OpenCode's JSON and a rules file that is not empty end with a newline.
    std::string want;
};

// Removal has to match what was installed, not just the name. An ask for X leaves X in Claude's
// deny list. A Codex tool whose approval_mode is now "never" and an OpenCode pattern whose action
// is now "allow" stay, because the user changed them. A previous entry whose server is gone, such
// as gone:x, is passed over without an error.
TEST(PermissionWriter, MergesEachFileKind) {
    const MergeCase cases[] = {
        // Claude settings: a plain JSON value, keys written in byte order.
        {"claude new file",
         kClaude,
         std::nullopt,
         {},
         {deny("Bash(rm:*)")},
         "{\n  \"permissions\": {\n    \"deny\": [\n      \"Bash(rm:*)\"\n    ]\n  }\n}"},
        {"claude zero-byte file",
         kClaude,
         "",
         {},
         {ask("Read(.env)")},
         "{\n  \"permissions\": {\n    \"ask\": [\n      \"Read(.env)\"\n    ]\n  }\n}"},
        {"claude keeps foreign content",
         kClaude,
         R"j({"z": 1, "permissions": {"allow": ["Bash(ls)"], "deny": ["Old", "Mine", "Old"]}, "a": {"y": 2, "b": 3}})j",
         {deny("Old")},
         {deny("New"), ask("Q")},
         "{\n  \"a\": {\n    \"b\": 3,\n    \"y\": 2\n  },\n  \"permissions\": {\n    \"allow\": [\n      "
         "\"Bash(ls)\"\n"
         "    ],\n    \"ask\": [\n      \"Q\"\n    ],\n    \"deny\": [\n      \"Mine\",\n      \"New\"\n    ]\n  },\n"
         "  \"z\": 1\n}"},
        {"claude does not add a text the user wrote",
         kClaude,
         R"j({"permissions": {"deny": ["X"]}})j",
         {},
         {deny("X")},
         "{\n  \"permissions\": {\n    \"deny\": [\n      \"X\"\n    ]\n  }\n}"},
        {"claude removing the last entry drops permissions",
         kClaude,
         R"j({"permissions": {"deny": ["X"], "ask": ["Y"]}, "k": true})j",
         {deny("X"), ask("Y")},
         {},
         "{\n  \"k\": true\n}"},
        {"claude allow keeps permissions",
         kClaude,
         R"j({"permissions": {"deny": ["X"], "allow": []}})j",
         {deny("X")},
         {},
         "{\n  \"permissions\": {\n    \"allow\": []\n  }\n}"},
        {"claude previous without permissions",
         kClaude,
         R"j({"b": 1, "a": 2})j",
         {deny("X")},
         {},
         "{\n  \"a\": 2,\n  \"b\": 1\n}"},
        {"claude removal is by effect",
         kClaude,
         R"j({"permissions": {"deny": ["X"], "ask": ["X"]}})j",
         {ask("X")},
         {},
         "{\n  \"permissions\": {\n    \"deny\": [\n      \"X\"\n    ]\n  }\n}"},

        // Rules file: lines under the managed header.
        {"rules new file", kRules, std::nullopt, {}, {deny("r1"), ask("r2")}, kHeader + "\nr1\nr2\n"},
        {"rules header inserted above user lines", kRules, "user()\n", {}, {deny("r1")}, kHeader + "\nuser()\nr1\n"},
        {"rules previous replaced, user line kept in place",
         kRules,
         kHeader + "\nold\nuser()\n# note\n",
         {deny("old")},
         {deny("new")},
         kHeader + "\nuser()\n# note\nnew\n"},
        {"rules only header and comments left", kRules, kHeader + "\n\nold\n  # note\n", {ask("old")}, {}, ""},
        {"rules carriage returns dropped",
         kRules,
         kHeader + "\r\nuser()\r\nold\r\n",
         {deny("old")},
         {},
         kHeader + "\nuser()\n"},
        {"rules text present once", kRules, kHeader + "\nr1\n", {}, {deny("r1")}, kHeader + "\nr1\n"},

        // Codex configuration: the format-preserving editor.
        {"codex deny in a standard table",
         kCodex,
         "# servers\n[mcp_servers.gh]  # github\ncommand = 'npx'   # launcher\n\n[other]\nk = 1\n",
         {},
         {deny("gh:delete_repo")},
         "# servers\n[mcp_servers.gh]  # github\ncommand = 'npx'   # launcher\ndisabled_tools = [\"delete_repo\"]\n\n"
         "[other]\nk = 1\n"},
        {"codex deny already listed",
         kCodex,
         "[mcp_servers.gh]\ndisabled_tools = [ \"x\" ]\n",
         {},
         {deny("gh:x")},
         "[mcp_servers.gh]\ndisabled_tools = [ \"x\" ]\n"},
        {"codex ask in a standard table",
         kCodex,
         "[mcp_servers.gh]\ncommand = \"npx\"\n",
         {},
         {ask("gh:create_issue")},
         "[mcp_servers.gh]\ncommand = \"npx\"\n\n[mcp_servers.gh.tools.create_issue]\napproval_mode = \"prompt\"\n"},
        {"codex ask in an inline table",
         kCodex,
         "[mcp_servers]\ngh = { command = \"npx\" }\n",
         {},
         {ask("gh:push"), deny("gh:rm")},
         "[mcp_servers]\ngh = { command = \"npx\", tools = { push = { approval_mode = \"prompt\" } }, "
         "disabled_tools = [\"rm\"] }\n"},
        {"codex prompt set by hand is accepted",
         kCodex,
         "[mcp_servers.gh.tools.t]\napproval_mode = \"prompt\" # mine\n",
         {},
         {ask("gh:t")},
         "[mcp_servers.gh.tools.t]\napproval_mode = \"prompt\" # mine\n"},
        {"codex removal tidies emptied tables and lists",
         kCodex,
         "[mcp_servers.gh]\ncommand = \"npx\"\ndisabled_tools = [\"a\", \"b\", \"a\"]\n\n"
         "[mcp_servers.gh.tools.t]\napproval_mode = \"prompt\"\n\n[mcp_servers.gh.tools.u]\napproval_mode = "
         "\"never\"\n",
         {deny("gh:a"), ask("gh:t"), ask("gh:u"), deny("gone:x")},
         {},
         "[mcp_servers.gh]\ncommand = \"npx\"\ndisabled_tools = [\"b\"]\n\n"
         "[mcp_servers.gh.tools.u]\napproval_mode = \"never\"\n"},
        {"codex removal of a tool the user took out",
         kCodex,
         "# c\n[mcp_servers.gh]\ncommand = \"npx\"\n",
         {deny("gh:a"), ask("gh:b")},
         {},
         "# c\n[mcp_servers.gh]\ncommand = \"npx\"\n"},

        // OpenCode: key order kept at every depth.
        {"opencode new file",
         kOpenCode,
         std::nullopt,
         {},
         {ask("bash git push *")},
         "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"permission\": {\n    \"bash\": {\n"
         "      \"git push *\": \"ask\"\n    }\n  }\n}\n"},
        {"opencode shorthand expanded",
         kOpenCode,
         R"j({"permission": {"bash": "ask"}, "model": "m"})j",
         {},
         {deny("bash rm *")},
         "{\n  \"permission\": {\n    \"bash\": {\n      \"*\": \"ask\",\n      \"rm *\": \"deny\"\n    }\n  },\n"
         "  \"model\": \"m\"\n}\n"},
        {"opencode asks before denies, tool entries last",
         kOpenCode,
         R"j({"z": 1, "permission": {"edit": {"a/*": "deny", "b": "allow"}, "bash": {}}, "a": 2})j",
         {},
         {deny("edit a/*"), ask("edit c"), deny("github_*")},
         "{\n  \"z\": 1,\n  \"permission\": {\n    \"edit\": {\n      \"b\": \"allow\",\n      \"c\": \"ask\",\n"
         "      \"a/*\": \"deny\"\n    },\n    \"bash\": {},\n    \"github_*\": \"deny\"\n  },\n  \"a\": 2\n}\n"},
        {"opencode removal of the last entries deletes",
         kOpenCode,
         R"j({"$schema": "s", "permission": {"bash": {"rm *": "deny"}, "gh_*": "ask"}})j",
         {deny("bash rm *"), ask("gh_*")},
         {},
         ""},
        {"opencode removal keeps another root key",
         kOpenCode,
         R"j({"$schema": "s", "permission": {"bash": {"rm *": "deny"}}, "model": "m"})j",
         {deny("bash rm *")},
         {},
         "{\n  \"$schema\": \"s\",\n  \"model\": \"m\"\n}\n"},
        {"opencode removal leaves a changed action",
         kOpenCode,
         R"j({"permission": {"bash": {"rm *": "allow"}, "t": "allow"}})j",
         {deny("bash rm *"), deny("t")},
         {},
         "{\n  \"permission\": {\n    \"bash\": {\n      \"rm *\": \"allow\"\n    },\n    \"t\": \"allow\"\n  }\n}\n"},
        {"opencode blank file with previous",
         kOpenCode,
         " \n\t\r\n",
         {deny("bash rm *")},
         {},
         "{\n  \"$schema\": \"https://opencode.ai/config.json\"\n}\n"},
    };
    for (const MergeCase& c : cases) {
        auto got = merge_permissions(c.path, c.existing, c.previous, c.rules);
        // Stops the whole test on an error, since the next line reads the value. A plain text
        // mismatch lets the remaining cases run.
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
        EXPECT_EQ(*got, c.want) << c.name;
    }
}

// Adding entries and then removing them gives back the original bytes.
TEST(PermissionWriter, AddThenRemoveRestoresTheFile) {
    // The same rules are used twice: as the wanted entries of the first merge and as the previous
    // entries of the second.
    struct Case {
        std::string_view path;
        // Has to be in a form the writer itself keeps. Claude and OpenCode text is laid out anew,
        // so it already has the two-space indent, the right ending and, for Claude, sorted keys.
        // The rules text starts with the header and has a user line, because removal keeps the
        // header above such a line but gives an empty text when only comments are left.
        std::string original;
        std::vector<RuleEntry> rules;
    };
    // The Codex cases mix CRLF endings, comments, single quotes, a trailing comma and an inline
    // table, all of which an editor that rebuilt the file from its values would lose. In the
    // OpenCode case the edit object exists only between the two merges and must vanish with its
    // one pattern.
    const Case cases[] = {
        {kClaude,
         "{\n  \"env\": {\n    \"A\": \"1\"\n  },\n  \"permissions\": {\n    \"allow\": [\n      \"x\"\n"
         "    ]\n  }\n}",
         {deny("Bash(rm:*)"), ask("Read(.env)")}},
        {kRules, kHeader + "\nuser()\n# mine\n", {deny("prefix_rule(pattern=[\"rm\"], decision=\"forbidden\")")}},
        {kCodex,
         "# Codex\r\n\r\n[mcp_servers.gh] # github\r\ncommand = \"npx\"\r\nargs = [\r\n  \"-y\",  # flag\r\n]\r\n\r\n"
         "[mcp_servers.other]\r\nurl = 'http://x'\r\n",
         {deny("gh:delete_repo"), ask("gh:create_issue"), ask("other:t")}},
        {kCodex,
         "[mcp_servers]\ngh = { command = \"npx\" }   # inline\n[profile]\nk = 1\n",
         {deny("gh:rm"), ask("gh:push")}},
        {kOpenCode,
         "{\n  \"model\": \"m\",\n  \"permission\": {\n    \"webfetch\": \"allow\",\n    \"bash\": {\n"
         "      \"ls\": \"allow\"\n    }\n  }\n}\n",
         {deny("bash rm *"), ask("edit *.env"), deny("github_*")}},
    };
    for (const Case& c : cases) {
        auto added = merge_permissions(c.path, c.original, {}, c.rules);
        ASSERT_TRUE(added.has_value()) << c.path << ": " << added.error().message;
        // Without this check a merge that changed nothing would pass the round trip.
        EXPECT_NE(*added, c.original) << c.path;
        // The entries move from wanted to previous, which is how an uninstall looks to the
        // adapter: everything recorded goes and nothing replaces it.
        auto removed = merge_permissions(c.path, *added, c.rules, {});
        ASSERT_TRUE(removed.has_value()) << c.path << ": " << removed.error().message;
        EXPECT_EQ(*removed, c.original) << c.path;
    }
}

// Installing the same entries again gives the same bytes.
TEST(PermissionWriter, ReinstallIsStable) {
    const std::vector<RuleEntry> rules = {deny("gh:rm"), ask("gh:push")};
    auto once = merge_permissions(kCodex, "[mcp_servers.gh]\ncommand = \"x\"\n", {}, rules);
    ASSERT_TRUE(once.has_value());
    // A reinstall passes the entries as both previous and wanted. They must neither double up nor
    // move, even though each one counts as old and as new in the same merge.
    auto twice = merge_permissions(kCodex, *once, rules, rules);
    ASSERT_TRUE(twice.has_value()) << twice.error().message;
    EXPECT_EQ(*twice, *once);

    // The deny is listed before the ask, against the order OpenCode entries are written in. The
    // file's order therefore comes from the effect, and the second merge has to arrive at the same
    // one.
    const std::vector<RuleEntry> open = {deny("bash rm *"), ask("bash git *")};
    // Starts with no file, so the second merge also has to read back the $schema line and the
    // layout that the first one created.
    auto first = merge_permissions(kOpenCode, std::nullopt, {}, open);
    ASSERT_TRUE(first.has_value());
    auto second = merge_permissions(kOpenCode, *first, open, open);
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(*second, *first);
}

// Two kinds of failure are kept apart. Corrupt means that the file does not parse, that a field
// has the wrong shape, or that a rule's text lacks its form. Refused means that the file is
// readable but the policy cannot go in: the server is absent, or the user already chose something
// else for the same tool or pattern.
TEST(PermissionWriter, RefusesWhatItCannotEdit) {
    struct Case {
        std::string_view path;
        std::string existing;
        // Some cases fill only this list, because the checks hold for removals too: a permissions
        // field that is null or a recorded rule without a colon fails even when nothing is to be
        // added.
        std::vector<RuleEntry> previous;
        std::vector<RuleEntry> rules;
        ErrorKind kind;
        std::string message;
        // Empty for the corrupt cases and set for the refused ones, where the user can act on it.
        std::optional<std::string> hint;
    };
    const std::string codex_hint = "remove or change that setting in the file, or change the policy";
    const std::string opencode_hint = "remove or change that rule in the file, or change the policy";
    // The conflicts here are the counterpart of accepted cases in the merge table. An
    // approval_mode of "prompt" set by hand satisfies an ask, but "never" blocks it. For OpenCode,
    // "rm *" set to "allow" blocks a deny, and an object under "github_*" counts as a different
    // action as well. Null is not taken for a missing field: both permissions and permission.bash
    // reject it as a wrong type. The two UTF-8 cases use a lone \xff and a \xc3 with no
    // continuation byte after it.
    const Case cases[] = {
        {kClaude,
         "{",
         {},
         {deny("X")},
         ErrorKind::corrupt,
         ".claude/settings.json is not valid JSON: EOF while parsing an object at line 1 column 1",
         {}},
        {kClaude,
         "\n",
         {},
         {deny("X")},
         ErrorKind::corrupt,
         ".claude/settings.json is not valid JSON: EOF while parsing a value at line 2 column 0",
         {}},
        {kClaude, "[1]", {}, {deny("X")}, ErrorKind::corrupt, ".claude/settings.json must be a JSON object", {}},
        {kClaude,
         R"j({"permissions": []})j",
         {},
         {deny("X")},
         ErrorKind::corrupt,
         ".claude/settings.json field 'permissions' must be an object",
         {}},
        {kClaude,
         R"j({"permissions": null})j",
         {deny("X")},
         {},
         ErrorKind::corrupt,
         ".claude/settings.json field 'permissions' must be an object",
         {}},
        {kClaude,
         R"j({"permissions": {"ask": "Y"}})j",
         {ask("Y")},
         {},
         ErrorKind::corrupt,
         ".claude/settings.json field 'permissions.ask' must be an array",
         {}},
        {kClaude,
         R"j({"permissions": {"deny": {}}})j",
         {},
         {deny("X")},
         ErrorKind::corrupt,
         ".claude/settings.json field 'permissions.deny' must be an array",
         {}},
        {kRules, "ok\n\xff\n", {}, {deny("r")}, ErrorKind::corrupt, ".codex/rules/vorn.rules is not valid UTF-8", {}},
        {kCodex, "a = \"\xc3\"\n", {}, {deny("s:t")}, ErrorKind::corrupt, ".codex/config.toml is not valid UTF-8", {}},
        {kCodex,
         "mcp_servers = 1\n",
         {},
         {deny("s:t")},
         ErrorKind::corrupt,
         ".codex/config.toml field 'mcp_servers' must be a table",
         {}},
        {kCodex,
         "[mcp_servers.s]\n",
         {deny("no colon 'here'")},
         {},
         ErrorKind::corrupt,
         "recorded rule 'no colon \\'here\\'' for .codex/config.toml is not <server>:<tool>",
         {}},
        {kCodex,
         "[mcp_servers.s]\n",
         {},
         {ask("s")},
         ErrorKind::corrupt,
         "recorded rule 's' for .codex/config.toml is not <server>:<tool>",
         {}},
        {kCodex,
         "[mcp_servers.other]\n",
         {},
         {deny("gh:rm")},
         ErrorKind::refused,
         "policy rule mcp \"gh:rm\" needs the MCP server 'gh' in .codex/config.toml, where Codex reads the tools it "
         "disables and asks about, so the policy was not installed",
         "install the server for Codex first ('vorn add <source> -a codex'), or add [mcp_servers.gh] to "
         ".codex/config.toml"},
        {kCodex,
         "[mcp_servers.s]\ndisabled_tools = \"t\"\n",
         {},
         {deny("s:t")},
         ErrorKind::corrupt,
         ".codex/config.toml field 'mcp_servers.s.disabled_tools' must be an array",
         {}},
        {kCodex,
         "[mcp_servers.s]\ntools = 1\n",
         {},
         {ask("s:t")},
         ErrorKind::corrupt,
         ".codex/config.toml field 'mcp_servers.s.tools' must be a table",
         {}},
        {kCodex,
         "[mcp_servers.s]\ntools = { t = [] }\n",
         {},
         {ask("s:t")},
         ErrorKind::corrupt,
         ".codex/config.toml field 'mcp_servers.s.tools.t' must be a table",
         {}},
        {kCodex,
         "[mcp_servers.s.tools.t]\napproval_mode = \"never\"\n",
         {},
         {ask("s:t")},
         ErrorKind::refused,
         ".codex/config.toml already sets its own approval_mode for mcp_servers.s.tools.t, so the policy was not "
         "installed",
         codex_hint},
        {kOpenCode,
         "nope",
         {},
         {deny("bash x")},
         ErrorKind::corrupt,
         ".opencode/opencode.json is not valid JSON: expected ident at line 1 column 2",
         {}},
        {kOpenCode,
         "\"s\"",
         {},
         {deny("bash x")},
         ErrorKind::corrupt,
         ".opencode/opencode.json must be a JSON object",
         {}},
        {kOpenCode,
         R"j({"permission": 1})j",
         {},
         {deny("bash x")},
         ErrorKind::corrupt,
         ".opencode/opencode.json field 'permission' must be an object",
         {}},
        {kOpenCode,
         R"j({"permission": {"bash": [1]}})j",
         {},
         {deny("bash x")},
         ErrorKind::corrupt,
         ".opencode/opencode.json field 'permission.bash' must be an object or an action",
         {}},
        {kOpenCode,
         R"j({"permission": {"bash": null}})j",
         {},
         {deny("bash x")},
         ErrorKind::corrupt,
         ".opencode/opencode.json field 'permission.bash' must be an object or an action",
         {}},
        {kOpenCode,
         R"j({"permission": {"bash": {"rm *": "allow"}}})j",
         {},
         {deny("bash rm *")},
         ErrorKind::refused,
         ".opencode/opencode.json already has its own permission.bash \"rm *\" with a different action, so the "
         "policy was not installed",
         opencode_hint},
        {kOpenCode,
         R"j({"permission": {"github_*": {"x": "deny"}}})j",
         {},
         {ask("github_*")},
         ErrorKind::refused,
         ".opencode/opencode.json already has its own permission \"github_*\" with a different action, so the "
         "policy was not installed",
         opencode_hint},
    };
    for (const Case& c : cases) {
        auto got = merge_permissions(c.path, c.existing, c.previous, c.rules);
        // The cases have no name, so the expected message identifies the one that failed. The
        // lines below read the error, which exists only if this holds.
        ASSERT_FALSE(got.has_value()) << c.message;
        EXPECT_EQ(got.error().message, c.message);
        EXPECT_EQ(got.error().kind, c.kind) << c.message;
        EXPECT_EQ(got.error().hint, c.hint) << c.message;
    }
    // A TOML syntax error carries the editor's description.
    const std::vector<RuleEntry> rules = {deny("s:t")};
    // The table header is never closed. Its two characters fill columns 1 and 2, so the error is
    // placed at column 3.
    auto bad = merge_permissions(kCodex, std::string("[x"), {}, rules);
    ASSERT_FALSE(bad.has_value());
    // Only the start and the end of the message are fixed here; the wording between them is left
    // to the editor.
    EXPECT_TRUE(bad.error().message.starts_with(".codex/config.toml is not valid TOML: ")) << bad.error().message;
    EXPECT_TRUE(bad.error().message.ends_with("at line 1 column 3")) << bad.error().message;
    // A missing file has no server to edit.
    auto absent = merge_permissions(kCodex, std::nullopt, {}, rules);
    ASSERT_FALSE(absent.has_value());
    // The same kind as for a file that lacks the server's table. A new Codex file is not started
    // for a policy, since there is no server entry to attach the tool to.
    EXPECT_EQ(absent.error().kind, ErrorKind::refused);
}

// Harnesses without a permission file refuse to edit one.
TEST(PermissionWriter, HarnessesWithoutAPermissionFileRefuse) {
    const std::vector<RuleEntry> rules{{PolicyEffect::deny, "X"}};
    // Called directly rather than through merge_permissions, which chooses its adapter by path and
    // so cannot be told to use these two.
    const std::vector<const AgentAdapter*> harnesses{&test::kCursor, &test::kOpenAgents};
    for (const AgentAdapter* adapter : harnesses) {
        // Both adapters get the same path, so the refusal must come from the harness having no
        // such file and not from the path.
        auto got = adapter->merge_permission_file(".cursor/settings.json", std::nullopt, {}, rules);
        ASSERT_FALSE(got) << adapter->id();
        // A separate kind from refused: changing the file or the policy would not help here.
        EXPECT_EQ(got.error().kind, ErrorKind::unsupported);
    }
}

}  // namespace
}  // namespace vorn
