// The policy slots of the five adapters: coverage matrices, hook calls read
// into requests, and answers written in each harness's format.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/adapters/harnesses.h"
#include "vorn-adapter-codex/codex_policy.h"

namespace vorn::test {
namespace {

using nlohmann::json;

// The second field is the rule number printed in messages: kDeny reads 'rule 2 (deny command "git
// push"): no pushes'. kAsk has no reason, so its message ends at the closing parenthesis.
const PolicyDecision kDeny{"guard", 2, PolicyEffect::deny, "deny command \"git push\"", "no pushes"};
const PolicyDecision kAsk{"guard", 1, PolicyEffect::ask, "ask read \".env\"", std::nullopt};

// These builders and kAllow give the three kinds of outcome that the answer tests feed to the
// adapters: the decision of a rule, the text of a failure, and Allow.
PolicyHookOutcome outcome(PolicyDecision d) { return PolicyHookOutcome{std::move(d)}; }
PolicyHookOutcome failure(std::string text) { return PolicyHookOutcome{PolicyHookOutcome::Failure{std::move(text)}}; }
const PolicyHookOutcome kAllow{PolicyHookOutcome::Allow{}};

// Row i stands for effect i / 4, deny first, and subject i % 4, so a row can be indexed directly:
// row 5 is ask with the subject numbered 1. The numeric values of the subject enum are therefore
// part of this order, and renumbering them would fail here.
TEST(PolicyMatrices, EveryHarnessHasEightRowsInTheFixedOrder) {
    for (const AgentAdapter* adapter : kHarnesses) {
        auto rows = adapter->policy_compatibility();
        // Stops the test before the loop below could index past the end of a short list.
        ASSERT_EQ(rows.size(), 8u) << adapter->id();
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(rows[i].effect, i < 4 ? PolicyEffect::deny : PolicyEffect::ask) << adapter->id();
            EXPECT_EQ(static_cast<std::size_t>(rows[i].subject), i % 4) << adapter->id();
        }
    }
    EXPECT_EQ(kOpenAgents.policy_compatibility(), not_implemented_matrix());
    EXPECT_EQ(kCodex.policy_compatibility()[5].coverage, CoverageLevel::unsupported);
    EXPECT_FALSE(kClaude.policy_compatibility()[3].caveat);
    EXPECT_EQ(kCursor.policy_compatibility()[2].coverage, CoverageLevel::unsupported);
}

TEST(ClaudeHook, ReadsEachToolIntoItsAction) {
    using A = PolicyAction;
    struct Case {
        json call;
        std::vector<A> actions;
    };
    // An empty action list is a success that leaves policies nothing to judge, unlike the errors
    // in the next test. Read without a file_path ends that way, as does a tool with no mapping
    // such as Glob, whose input need not even be an object. MCP names need the exact lower-case
    // prefix 'mcp__' and split at the next '__': 'mcp__a__b__c' is server 'a' and tool 'b__c',
    // while 'mcp__github' has no tool part and yields nothing.
    const std::vector<Case> cases{
        {{{"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}}}, {{A::Command{"ls"}}}},
        {{{"tool_name", "Read"}, {"tool_input", {{"file_path", "/p/.env"}}}}, {{A::Read{"/p/.env"}}}},
        {{{"tool_name", "Read"}, {"tool_input", json::object()}}, {}},
        {{{"tool_name", "Write"}, {"tool_input", {{"file_path", "a"}}}}, {{A::Edit{"a"}}}},
        {{{"tool_name", "MultiEdit"}, {"tool_input", {{"file_path", "a"}}}}, {{A::Edit{"a"}}}},
        {{{"tool_name", "NotebookEdit"}, {"tool_input", {{"notebook_path", "n.ipynb"}}}}, {{A::Edit{"n.ipynb"}}}},
        {{{"tool_name", "mcp__github__create_issue"}}, {{A::Mcp{"github", "create_issue"}}}},
        {{{"tool_name", "mcp__a__b__c"}}, {{A::Mcp{"a", "b__c"}}}},
        {{{"tool_name", "mcp__github"}}, {}},
        {{{"tool_name", "mcp_x"}}, {}},
        {{{"tool_name", "Mcp__a__b"}}, {}},
        {{{"tool_name", "Glob"}, {"tool_input", 3}}, {}},
    };
    for (const auto& c : cases) {
        auto r = kClaude.policy_hook_request(c.call);
        ASSERT_TRUE(r) << c.call.dump() << ": " << r.error().message;
        EXPECT_EQ(r->actions, c.actions) << c.call.dump();
        // The calls in the table carry no hook_event_name, so this is the default.
        EXPECT_EQ(r->event, "PreToolUse");
        EXPECT_TRUE(r->workspace_roots.empty());
    }
    // An event name that is a string is kept even when empty; one of another type, like the 7
    // further down, falls back to the default.
    auto with_cwd = kClaude.policy_hook_request(
        {{"tool_name", "Bash"}, {"hook_event_name", ""}, {"cwd", "/p/sub"}, {"tool_input", {{"command", "ls"}}}});
    ASSERT_TRUE(with_cwd);
    EXPECT_EQ(with_cwd->event, "");
    EXPECT_EQ(with_cwd->cwd, "/p/sub");
    EXPECT_EQ(kClaude.policy_hook_request({{"tool_name", "Glob"}, {"hook_event_name", 7}})->event, "PreToolUse");
}

TEST(ClaudeHook, RefusesCallsWithoutToolOrCommand) {
    struct Case {
        json call;
        std::string message;
    };
    // Bash without a readable command is an error, so it does not pass for a call with nothing to
    // judge. The list form of command, which the Codex reader accepts, is refused here too. The
    // empty array shows that input that is not an object gives the same message as a missing name.
    const std::vector<Case> cases{
        {json::array(), "hook input has no tool_name"},
        {{{"tool_name", 1}}, "hook input has no tool_name"},
        {{{"tool_name", "Bash"}, {"tool_input", {{"command", {"ls"}}}}}, "Bash hook input has no tool_input.command"},
        {{{"tool_name", "Bash"}}, "Bash hook input has no tool_input.command"},
    };
    for (const auto& c : cases) {
        auto r = kClaude.policy_hook_request(c.call);
        ASSERT_FALSE(r) << c.call.dump();
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().kind, ErrorKind::usage);
    }
}

TEST(ClaudeHook, AnswersCompactWithSortedKeys) {
    EXPECT_EQ(kClaude.policy_hook_answer("PreToolUse", kAllow), (HookAnswer{"", 0}));
    // The delimiter x is needed because the expected JSON contains a closing parenthesis followed
    // by a quote, which would end a plain raw string.
    EXPECT_EQ(
        kClaude.policy_hook_answer("PreToolUse", outcome(kAsk)).text,
        R"x({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"ask",)x"
        R"x("permissionDecisionReason":"Vorn policy 'guard' asks before this call: rule 1 (ask read \".env\")"}})x");
    // A failure is answered as a deny, so a policy that cannot be evaluated does not let the call
    // through. The event name is echoed as given, and the newline appears in the JSON as the two
    // characters of its escape.
    EXPECT_EQ(kClaude.policy_hook_answer("E", failure("bad\nthing")),
              (HookAnswer{R"({"hookSpecificOutput":{"hookEventName":"E","permissionDecision":"deny",)"
                          R"("permissionDecisionReason":"bad\nthing"}})",
                          0}));
}

TEST(CodexHook, ReadsBashListsQuotedAndPatchPaths) {
    using A = PolicyAction;
    struct Case {
        json call;
        std::vector<A> actions;
    };
    // A list command is joined into one shell line, with quotes only where a word needs them: 'cat
    // .env' is quoted, ls is not, the apostrophe in it's gets double quotes of its own, and an
    // empty word becomes ''. The number 1 is dropped. In the patch, indentation and the carriage
    // return are trimmed. '*** Move to: ' with nothing after the space still counts as an edit of
    // an empty path, while '*** Move to:' without the space is not a marker.
    const std::vector<Case> cases{
        {{{"tool_name", "Bash"}, {"tool_input", {{"command", {"bash", "-lc", "ls"}}}}}, {{A::Command{"bash -lc ls"}}}},
        {{{"tool_name", "Bash"}, {"tool_input", {{"command", {"bash", "-lc", "cat .env"}}}}},
         {{A::Command{"bash -lc 'cat .env'"}}}},
        {{{"tool_name", "Bash"}, {"tool_input", {{"command", {"echo", 1, "it's", ""}}}}},
         {{A::Command{"echo 'it'\"'\"'s' ''"}}}},
        {{{"tool_name", "apply_patch"},
          {"tool_input",
           {{"command",
             "*** Begin Patch\n*** Update File: src/a.rs\r\n  *** Move to: src/b.rs\n*** Move to: \n"
             "*** Move to:\n*** End Patch"}}}},
         {{A::Edit{"src/a.rs"}}, {A::Edit{"src/b.rs"}}, {A::Edit{""}}}},
        {{{"tool_name", "mcp__fs__write"}}, {{A::Mcp{"fs", "write"}}}},
        {{{"tool_name", "Read"}}, {}},
        {{{"tool_name", "Write"}}, {}},
    };
    for (const auto& c : cases) {
        auto r = kCodex.policy_hook_request(c.call);
        ASSERT_TRUE(r) << c.call.dump() << ": " << r.error().message;
        EXPECT_EQ(r->actions, c.actions) << c.call.dump();
    }
    // A patch that is not text is an error, not an empty action list, since the paths it edits
    // cannot be known.
    auto refused = kCodex.policy_hook_request({{"tool_name", "apply_patch"}, {"tool_input", {{"command", 1}}}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "apply_patch hook input has no tool_input.command");
}

// Add and Delete are checked here, Update and Move to in the test above. Spaces around a path are
// trimmed, a line with another marker is ignored, and the paths come out in patch order.
TEST(CodexHook, PatchPathsTakeTheFourMarkers) {
    EXPECT_EQ(adapters::codex::patch_paths("*** Add File: a\n*** Delete File:  b  \n*** Other: c\n"),
              (std::vector<std::string>{"a", "b"}));
}

TEST(CodexHook, AsksAreLeftToCodexAndDenialsAnswered) {
    // An ask gets the same empty answer as an allow, so it is not the hook that raises the
    // question; for commands and exact MCP names the native texts exist for that.
    EXPECT_EQ(kCodex.policy_hook_answer("PreToolUse", outcome(kAsk)), (HookAnswer{"", 0}));
    EXPECT_EQ(kCodex.policy_hook_answer("PreToolUse", kAllow), (HookAnswer{"", 0}));
    EXPECT_EQ(
        kCodex.policy_hook_answer("PreToolUse", outcome(kDeny)).text,
        R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
        R"("permissionDecisionReason":"Vorn policy 'guard' denies this call: rule 2 (deny command \"git push\"): no pushes"}})");
}

TEST(CursorHook, ReadsTheThreeEvents) {
    using A = PolicyAction;
    // The number in workspace_roots is skipped, and the strings around it are kept in order.
    auto shell = kCursor.policy_hook_request({{"hook_event_name", "beforeShellExecution"},
                                              {"command", "rm x"},
                                              {"cwd", "/w"},
                                              {"workspace_roots", {"/a", 2, "/b"}}});
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->actions, (std::vector<A>{{A::Command{"rm x"}}}));
    EXPECT_EQ(shell->workspace_roots, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(shell->cwd, "/w");
    // A workspace_roots that is not a list gives no roots rather than an error.
    auto read = kCursor.policy_hook_request(
        {{"hook_event_name", "beforeReadFile"}, {"file_path", "/a/.env"}, {"workspace_roots", "/a"}});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->actions, (std::vector<A>{{A::Read{"/a/.env"}}}));
    EXPECT_TRUE(read->workspace_roots.empty());
    // Server and tool arrive as separate fields, so no name is split here. Both are required, as
    // the refusals below show.
    auto mcp = kCursor.policy_hook_request(
        {{"hook_event_name", "beforeMCPExecution"}, {"mcp_server_name", "gh"}, {"tool_name", "delete"}});
    ASSERT_TRUE(mcp);
    EXPECT_EQ(mcp->actions, (std::vector<A>{{A::Mcp{"gh", "delete"}}}));

    struct Case {
        json call;
        std::string message;
    };
    // Unlike an unmapped tool in the Claude reader, an event this adapter does not handle is an
    // error, not an empty action list. An empty event name counts as present, so it gets the
    // message for an unhandled event, with two spaces where the name would stand.
    const std::vector<Case> refused{
        {json::object(), "hook input has no hook_event_name"},
        {{{"hook_event_name", "beforeSubmitPrompt"}},
         "vorn policy evaluate does not handle Cursor's beforeSubmitPrompt hook"},
        {{{"hook_event_name", ""}}, "vorn policy evaluate does not handle Cursor's  hook"},
        {{{"hook_event_name", "beforeMCPExecution"}, {"mcp_server_name", "gh"}},
         "beforeMCPExecution hook input has no tool_name"},
        {{{"hook_event_name", "beforeMCPExecution"}, {"tool_name", "x"}},
         "beforeMCPExecution hook input has no mcp_server_name"},
        {{{"hook_event_name", "beforeShellExecution"}, {"command", json::array()}},
         "beforeShellExecution hook input has no command"},
    };
    for (const auto& c : refused) {
        auto r = kCursor.policy_hook_request(c.call);
        ASSERT_FALSE(r) << c.call.dump();
        EXPECT_EQ(r.error().message, c.message);
    }
}

TEST(CursorHook, AnswersPermissionWithMessages) {
    // Cursor gets an explicit allow where Claude and Codex get empty text.
    EXPECT_EQ(kCursor.policy_hook_answer("beforeShellExecution", kAllow), (HookAnswer{R"({"permission":"allow"})", 0}));
    // The same ask comes out as allow for beforeReadFile but as ask for beforeShellExecution
    // below, so the answer depends on the event as well as on the outcome.
    EXPECT_EQ(kCursor.policy_hook_answer("beforeReadFile", outcome(kAsk)),
              (HookAnswer{R"({"permission":"allow"})", 0}));
    // Written already escaped for JSON, because it is pasted twice between the quotes of the
    // expected text.
    const std::string ask = "Vorn policy 'guard' asks before this call: rule 1 (ask read \\\".env\\\")";
    EXPECT_EQ(kCursor.policy_hook_answer("beforeShellExecution", outcome(kAsk)).text,
              R"({"agent_message":")" + ask + R"(","permission":"ask","user_message":")" + ask + R"("})");
    // A failure denies even with an empty event name, and both messages carry its text.
    EXPECT_EQ(kCursor.policy_hook_answer("", failure("f")),
              (HookAnswer{R"({"agent_message":"f","permission":"deny","user_message":"f"})", 0}));
}

TEST(DefaultHook, OpenAgentsAndOpenCodeRefuseAndAnswerPlainly) {
    // The casts give both pointers one type; without them no common element type could be deduced
    // for the braced list.
    for (const AgentAdapter* adapter :
         {static_cast<const AgentAdapter*>(&kOpenAgents), static_cast<const AgentAdapter*>(&kOpenCode)}) {
        auto r = adapter->policy_hook_request(json::object());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::unsupported);
        EXPECT_EQ(r.error().message, std::string(adapter->display_name()) + " does not run policy hooks");
        // With no format of their own, these harnesses get the plain message with 2 for a failure
        // or a denial, and empty text with 0 for an allow.
        EXPECT_EQ(adapter->policy_hook_answer("", failure("why")), (HookAnswer{"why", 2}));
        EXPECT_EQ(adapter->policy_hook_answer("", outcome(kDeny)), (HookAnswer{kDeny.message(), 2}));
        EXPECT_EQ(adapter->policy_hook_answer("", kAllow), (HookAnswer{"", 0}));
    }
}

}  // namespace
}  // namespace vorn::test
