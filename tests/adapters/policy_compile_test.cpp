// What a policy rule compiles to in each harness: native entry texts, whether
// it needs the runtime hook, and the hook registration that runs
// `vorn policy evaluate`.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/adapters/harnesses.h"
#include "vorn-adapter-claude/claude_policy.h"
#include "vorn-adapter-codex/codex_policy.h"
#include "vorn-adapter-opencode/opencode_policy.h"

namespace vorn::test {
namespace {

using nlohmann::json;
using S = PolicySubjectKind;

// The four builders below each fill one subject field and leave the others at their defaults, so
// the field that is set tells what the rule is about. A rule with none of them set is an error, as
// the end of the RuleGap test checks.
PolicyRule command_rule(std::string effect, std::vector<std::string> words,
                        std::optional<std::string> reason = std::nullopt) {
    PolicyRule r;
    r.effect = std::move(effect);
    r.command = std::move(words);
    r.reason = std::move(reason);
    return r;
}
PolicyRule read_rule(std::string effect, std::vector<std::string> patterns) {
    PolicyRule r;
    r.effect = std::move(effect);
    r.read = std::move(patterns);
    return r;
}
PolicyRule edit_rule(std::string effect, std::vector<std::string> patterns) {
    PolicyRule r;
    r.effect = std::move(effect);
    r.edit = std::move(patterns);
    return r;
}
PolicyRule mcp_rule(std::string effect, std::string pattern) {
    PolicyRule r;
    r.effect = std::move(effect);
    r.mcp = std::move(pattern);
    return r;
}

// Strips the outer result and leaves the optional that tells whether the harness has a native
// form. An error turns into nullopt as well, so the EXPECT here is what keeps a failed call from
// passing in a row that wants nullopt.
std::optional<NativePermissionRules> native(const AgentAdapter& adapter, const PolicyRule& rule) {
    auto r = adapter.native_permission_rules(rule);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::nullopt;
}

TEST(PermissionPaths, ClaudeAnchorsAndOpenCodeWidens) {
    struct Case {
        std::string pattern;
        std::string claude;
        std::vector<std::string> opencode;
    };
    const std::vector<Case> cases{
        {".env", "/**/.env", {".env", "*/.env"}},
        {"./secrets/", "/**/secrets/**", {"secrets/*", "*/secrets/*"}},
        {"././a", "/**/a", {"a", "*/a"}},
        {"config/*.json", "/config/*.json", {"config/*.json"}},
        {"secrets/**", "/secrets/**", {"secrets/**"}},
        {"node_modules/", "/**/node_modules/**", {"node_modules/*", "*/node_modules/*"}},
        {"logs//", "/**/logs//**", {"logs//*", "*/logs//*"}},
        {"", "/**/", {"", "*/"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(adapters::claude::permission_path(c.pattern), c.claude) << c.pattern;
        EXPECT_EQ(adapters::opencode::permission_paths(c.pattern), c.opencode) << c.pattern;
    }
}

TEST(NativeRules, EachHarnessWritesItsOwnTexts) {
    struct Case {
        const AgentAdapter* adapter;
        PolicyRule rule;
        std::optional<NativePermissionRules> want;
    };
    // A nullopt row means the harness has no native text for the rule, which is not an error.
    // Codex MCP entries are the bare pattern, the same for deny and ask, so the text alone does
    // not carry the effect. In the Codex justification, quotes and the backslash are escaped while
    // the tab and the newline each turn into one space. In OpenCode tool names the dot of
    // 'my.server' and the colon both become '_', but '*' is kept: 'my_server_delete_*'.
    const std::vector<Case> cases{
        {&kClaude, command_rule("deny", {"git", "push"}), NativePermissionRules{"Bash(git push *)"}},
        {&kClaude, read_rule("deny", {".env", "./secrets/", "config/*.json"}),
         NativePermissionRules{"Read(/**/.env)", "Read(/**/secrets/**)", "Read(/config/*.json)"}},
        {&kClaude, edit_rule("ask", {"secrets/**"}), NativePermissionRules{"Edit(/secrets/**)"}},
        {&kClaude, mcp_rule("ask", "*:*"), NativePermissionRules{"mcp__*__*"}},
        {&kClaude, mcp_rule("deny", "github:delete_*"), NativePermissionRules{"mcp__github__delete_*"}},
        {&kCodex, command_rule("deny", {"git", "push"}),
         NativePermissionRules{"prefix_rule(pattern = [\"git\", \"push\"], decision = \"forbidden\")"}},
        {&kCodex, command_rule("ask", {"rm"}, "look \"twice\"\\\tnow\nplease"),
         NativePermissionRules{
             "prefix_rule(pattern = [\"rm\"], decision = \"prompt\", justification = \"look \\\"twice\\\"\\\\ now "
             "please\")"}},
        {&kCodex, command_rule("deny", {"эхо", "🚀"}),
         NativePermissionRules{"prefix_rule(pattern = [\"эхо\", \"🚀\"], decision = \"forbidden\")"}},
        {&kCodex, mcp_rule("deny", "github:create_issue"), NativePermissionRules{"github:create_issue"}},
        {&kCodex, mcp_rule("ask", "github:create_issue"), NativePermissionRules{"github:create_issue"}},
        {&kCodex, mcp_rule("deny", "github:*"), std::nullopt},
        {&kCodex, read_rule("deny", {".env"}), std::nullopt},
        {&kCodex, edit_rule("deny", {"src/"}), std::nullopt},
        {&kCursor, command_rule("deny", {"ls"}), std::nullopt},
        {&kOpenAgents, command_rule("deny", {"ls"}), std::nullopt},
        {&kOpenCode, command_rule("ask", {"git", "push"}), NativePermissionRules{"bash git push *"}},
        {&kOpenCode, read_rule("deny", {".env", "config/x.json"}),
         NativePermissionRules{"read .env", "read */.env", "read config/x.json"}},
        {&kOpenCode, edit_rule("deny", {"./secrets/"}), NativePermissionRules{"edit secrets/*", "edit */secrets/*"}},
        {&kOpenCode, mcp_rule("deny", "my.server:delete_*"), NativePermissionRules{"my_server_delete_*"}},
        {&kOpenCode, mcp_rule("deny", "github:*"), NativePermissionRules{"github_*"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(native(*c.adapter, c.rule), c.want) << c.adapter->id() << " " << c.rule.describe();
}

TEST(NativeRules, StarlarkStringsBlankEveryControlCharacter) {
    using adapters::codex::starlark_string;
    EXPECT_EQ(starlark_string(""), "\"\"");
    // The length 6 keeps the NUL, which would otherwise end the string after 'a'. The literal is
    // split after \x1f because a hex escape takes in all hex digits that follow it, and 'c' is
    // one.
    EXPECT_EQ(starlark_string(std::string("a\0b\x1f"
                                          "c\x7f",
                                          6)),
              "\"a b c \"");
    // U+0085 and U+009F lie in the second control range, U+0080 to U+009F, and each becomes one
    // space although UTF-8 stores it in two bytes. U+00A0 is the first code point past that range
    // and stays.
    EXPECT_EQ(starlark_string("x\u0085y\u009fz\u00a0"), "\"x y z\u00a0\"");
    EXPECT_EQ(starlark_string("\"\\"), "\"\\\"\\\\\"");
    // Replacement goes by code point, not by byte: 'é' gives a single '_'. The plain letters, '-',
    // '_' and '*' are kept.
    EXPECT_EQ(adapters::opencode::tool_name_part("a.b:c-d_*é"), "a_b_c-d_*_");
}

// Two layers are checked: the outer result fails for a rule that is malformed, and the inner
// optional holds the reason why a valid rule has no form in the harness. The leading '*' on a call
// takes off the outer layer.
TEST(RuleGap, OnlyCodexMcpPatternsWithAnAsterisk) {
    const std::string gap =
        "Codex names MCP servers and tools exactly in disabled_tools and approval_mode, so a pattern with '*' has no "
        "Codex form";
    EXPECT_EQ(*kCodex.policy_rule_gap(mcp_rule("deny", "github:*")), gap);
    // An asterisk on either side of the colon is enough: here it stands for the server, in the
    // line above for the tool.
    EXPECT_EQ(*kCodex.policy_rule_gap(mcp_rule("ask", "*:delete")), gap);
    EXPECT_EQ(*kCodex.policy_rule_gap(mcp_rule("deny", "github:create_issue")), std::nullopt);
    EXPECT_EQ(*kCodex.policy_rule_gap(command_rule("deny", {"ls"})), std::nullopt);
    EXPECT_EQ(*kClaude.policy_rule_gap(mcp_rule("deny", "github:*")), std::nullopt);
    // An effect without a subject must fail in the outer result, not come back as an empty
    // optional, and three different entry points have to agree on that.
    PolicyRule none;
    none.effect = "deny";
    EXPECT_FALSE(kCodex.policy_rule_gap(none));
    EXPECT_FALSE(kCodex.native_permission_rules(none));
    EXPECT_FALSE(kClaude.policy_hook_use(none));
}

// These answers have to fit the other policy methods. Claude gets a hook only for commands, and
// only as on_runtime_hook, and its fragment in the next test matches Bash alone. Codex wants the
// hook for a denied read or edit, where it has no native text, but not for an asked read, which
// fits its empty hook answer to an ask.
TEST(HookUse, PerHarnessAndSubject) {
    struct Case {
        const AgentAdapter* adapter;
        PolicyRule rule;
        PolicyHookUse want;
    };
    using U = PolicyHookUse;
    const std::vector<Case> cases{
        {&kClaude, command_rule("deny", {"ls"}), U::on_runtime_hook},
        {&kClaude, read_rule("deny", {".env"}), U::none},
        {&kClaude, mcp_rule("ask", "a:b"), U::none},
        {&kCodex, read_rule("deny", {".env"}), U::always},
        {&kCodex, edit_rule("deny", {".env"}), U::always},
        {&kCodex, read_rule("ask", {".env"}), U::none},
        {&kCodex, command_rule("deny", {"ls"}), U::none},
        {&kCursor, command_rule("ask", {"ls"}), U::always},
        {&kCursor, read_rule("deny", {".env"}), U::always},
        {&kCursor, mcp_rule("deny", "a:b"), U::always},
        {&kCursor, edit_rule("deny", {".env"}), U::none},
        {&kOpenCode, command_rule("deny", {"ls"}), U::none},
        {&kOpenAgents, command_rule("deny", {"ls"}), U::none},
    };
    for (const Case& c : cases) {
        auto use = c.adapter->policy_hook_use(c.rule);
        ASSERT_TRUE(use) << use.error().message;
        // Comparing the names makes a failed row print words instead of bare enum values.
        EXPECT_EQ(hook_use_name(*use), hook_use_name(c.want)) << c.adapter->id() << " " << c.rule.describe();
    }
}

TEST(HookFragment, MatchersAndEventsFollowTheHookedKinds) {
    const std::string cmd = "vorn policy evaluate --harness h --policy p";
    // The registration shape that Claude and Codex share; only the matcher differs. json::array is
    // spelled out because nlohmann reads a brace list made up of two-item lists that start with a
    // string as an object.
    auto grouped = [&](std::string_view matcher) {
        return json{
            {"hooks",
             {{"PreToolUse", json::array({{{"matcher", matcher},
                                           {"hooks", json::array({{{"type", "command"}, {"command", cmd}}})}}})}}}};
    };
    // Cursor's form has no matcher: the event name does the selecting, and the same one-entry
    // array is repeated under each event.
    const json entry = json::array({{{"command", cmd}, {"failClosed", true}}});
    struct Case {
        const AgentAdapter* adapter;
        std::vector<S> kinds;
        std::optional<json> want;
    };
    // Kinds that a harness does not hook are skipped rather than refused, and nullopt means there
    // is nothing to register. For Codex, a read hooks only Bash, and an edit adds apply_patch but
    // keeps Bash even when it stands alone. A Cursor read registers beforeShellExecution as well
    // as beforeReadFile.
    const std::vector<Case> cases{
        {&kClaude, {S::read, S::command}, grouped("Bash")},
        {&kClaude, {S::read, S::edit, S::mcp}, std::nullopt},
        {&kCodex, {S::read}, grouped("^Bash$")},
        {&kCodex, {S::read, S::edit}, grouped("^(Bash|apply_patch)$")},
        {&kCodex, {S::edit}, grouped("^(Bash|apply_patch)$")},
        {&kCodex, {S::command, S::mcp}, std::nullopt},
        {&kCursor,
         {S::read},
         json{{"version", 1}, {"hooks", {{"beforeShellExecution", entry}, {"beforeReadFile", entry}}}}},
        {&kCursor, {S::mcp}, json{{"version", 1}, {"hooks", {{"beforeMCPExecution", entry}}}}},
        {&kCursor, {S::command}, json{{"version", 1}, {"hooks", {{"beforeShellExecution", entry}}}}},
        {&kCursor, {S::edit}, std::nullopt},
        {&kCursor, {}, std::nullopt},
        {&kOpenCode, {S::command}, std::nullopt},
        {&kOpenAgents, {S::command}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.adapter->policy_hook_fragment(cmd, c.kinds), c.want) << c.adapter->id();
}

}  // namespace
}  // namespace vorn::test
