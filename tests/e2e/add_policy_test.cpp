// `vorn add` of a local policy for every harness that takes one, as a user
// types it: the native permission entries and evaluate hooks written, what
// vorn.lock records, each refusal leaving every file as it was, drift in
// `vorn check`, and `vorn delete` taking out exactly what was written.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/inspect.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

using nlohmann::json;

// The tail of the note on standard error for a denied command on Claude when no hook is
// registered. Once the policy is installed with --runtime-hook, a different caveat is expected in
// its place, so the two texts have to be kept apart.
constexpr std::string_view kClaudeCommandCaveat =
    "matches the command as Claude writes it, including inside compound commands; the same program run another "
    "way, such as by absolute path, through sh -c, or as git -C . push, is not matched unless the policy is "
    "installed with --runtime-hook, which also registers vorn policy evaluate as a PreToolUse hook on Bash; a "
    "script or program that runs the command itself is not seen either way";

// The first line of .codex/rules/vorn.rules. It ends in a newline, so tests append rule lines
// straight after it, and a hand-edited file can be imitated by writing this header followed by
// other text.
constexpr std::string_view kHeader =
    "# Managed by Vorn: rules compiled from policy capabilities. Change the policy and run vorn update rather than "
    "editing this file.\n";

// The rules go last because in TOML a key written after a [[policy.rules]] header belongs to that
// table, not to the policy. The id is put between the quotes as it is, so it must hold no quote or
// backslash.
std::string policy_toml(const std::string& id, const std::string& rules) {
    return "id = \"" + id + "\"\nversion = \"1.0.0\"\ntype = \"policy\"\ndescription = \"Keeps pushes in\"\n\n" + rules;
}

// Each rule text ends with a blank line so that rules can be joined by plain concatenation. The
// order of joining decides the number a rule has in messages: kPushRule first makes the push "rule
// 1".
constexpr std::string_view kPushRule =
    "[[policy.rules]]\neffect = \"deny\"\ncommand = [\"git\", \"push\"]\nreason = \"pushes go through review\"\n\n";
// The same pattern takes a different form in each harness: mcp__github__delete_* in Claude's deny
// list, github_delete_* in OpenCode's permission object.
constexpr std::string_view kMcpDenyRule = "[[policy.rules]]\neffect = \"deny\"\nmcp = \"github:delete_*\"\n\n";
constexpr std::string_view kEnvReadRule = "[[policy.rules]]\neffect = \"deny\"\nread = [\".env\"]\n\n";
// For Codex this rule needs a [mcp_servers.github] table already in .codex/config.toml; without it
// the add is refused.
constexpr std::string_view kIssueAskRule = "[[policy.rules]]\neffect = \"ask\"\nmcp = \"github:create_issue\"\n\n";

// A project with every harness registered and vorn on the PATH of the hooks.
class AddPolicy : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a failed init does not show up as
    // a string of unrelated mismatches.
    void SetUp() override {
        ASSERT_EQ(sb_.vorn({"init"}).exit_code, 0);
        // Written after init so that this agent list is the one in place when a test starts.
        write_file(sb_.project() / "vorn.config.json",
                   R"({"agents":["open-agents","claude","codex","cursor","opencode"],"defaultAgent":"claude"})");
        // The directory of the binary under test comes first, so a hook that calls plain `vorn`
        // gets this build and not one installed on the machine. The system directories stay for sh
        // and the like.
        sb_.env()["PATH"] = fs::path(vorn_binary()).parent_path().string() + ":/usr/bin:/bin";
    }
    // The draft is always written to the same path, so a second call replaces the policy and the
    // next add is a reinstall. The id may differ from the directory name, which is how the refusal
    // of "team/guard" is reached.
    void policy(const std::string& rules, const std::string& id = "guard") const {
        write_file(sb_.project() / "drafts/guard/vorn.toml", policy_toml(id, rules));
    }
    // The source comes first and the options after it, so callers pass options alone, such as
    // {"-a", "claude"}.
    CommandResult add(std::vector<std::string> extra) const {
        std::vector<std::string> args{"add", "drafts/guard"};
        args.insert(args.end(), extra.begin(), extra.end());
        return sb_.vorn(args);
    }
    std::string read(const std::string& rel) const { return read_file(sb_.project() / rel); }
    bool exists(const std::string& rel) const { return fs::exists(sb_.project() / rel); }

    // GoogleTest builds a new fixture for each TEST_F, so tests do not see each other's files.
    // Cases looped over inside one test do share this sandbox.
    Sandbox sb_;
};

// The call as the hook receives it on standard input. The double braces around "command" matter:
// they make tool_input an object with one key, where single braces would make it a two-element
// array.
std::string claude_bash(const std::string& command) {
    return json{{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_input", {{"command", command}}}}
        .dump();
}

// A policy hook runs `vorn` by name: an install says so when the hooks it
// registered could not find it, and is silent when they can.
TEST_F(AddPolicy, WarnsWhenTheHooksCannotFindVorn) {
    // An MCP rule suits both halves of this test: Cursor enforces it through a hook, OpenCode
    // through a permission entry.
    policy(std::string(kMcpDenyRule));
    const std::string warning =
        "warning: 'vorn' is not on PATH; the hooks of policy 'guard' will not run until it is\n";
    // Drops the directory of the vorn binary from the PATH. The case holds as long as neither
    // system directory has a vorn of its own.
    sb_.env()["PATH"] = "/usr/bin:/bin";
    auto r = add({"-a", "cursor"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with(warning)) << r.err;
    // Together with the check above, this proves the warning is printed once: if it came twice,
    // find would return the earlier offset and not size minus length.
    EXPECT_EQ(r.err.find(warning), r.err.size() - warning.size()) << r.err;
    ASSERT_TRUE(exists(".cursor/hooks.json"));

    // Permission entries alone run nothing: no warning.
    sb_.env()["PATH"] = "/usr/bin:/bin";
    r = add({"-a", "opencode"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("is not on PATH"), std::string::npos) << r.err;

    // Same policy and same harness as the first add, so the PATH alone accounts for the missing
    // warning.
    sb_.env()["PATH"] = fs::path(vorn_binary()).parent_path().string() + ":/usr/bin:/bin";
    r = add({"-a", "cursor"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("is not on PATH"), std::string::npos) << r.err;
}

// The steps build on each other: a plain add, an add with the hook, an add of a smaller policy
// without the option, then the delete. Each one starts from the settings file and lock record the
// one before left, so they cannot be reordered or run alone.
TEST_F(AddPolicy, ClaudeWritesItsPermissionsThenTheHookThatDeniesAndKeepsItOnReinstall) {
    policy(std::string(kPushRule) + std::string(kMcpDenyRule));
    auto r = add({"-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "installed guard (claude) -> .claude/policies/guard/policy.toml\n"
              "compiled 2 permission rule(s) for guard (claude) -> .claude/settings.json\n");
    // The whole of standard error is compared, so this also shows that the MCP rule, rule 2, gets
    // no note and counts as fully enforced.
    EXPECT_EQ(r.err, "Claude: rule 1 (deny command \"git push\") is enforced partially: " +
                         std::string(kClaudeCommandCaveat) + "\n");
    // Compared byte for byte, so the two-space indent, the order of the entries and the absence of
    // a final newline are all part of what is expected.
    EXPECT_EQ(read(".claude/settings.json"),
              "{\n  \"permissions\": {\n    \"deny\": [\n      \"Bash(git push *)\",\n      \"mcp__github__delete_*\"\n"
              "    ]\n  }\n}");
    json record = lock_record(sb_, "guard", "claude");
    // The raw string needs the j delimiter because the rule text "Bash(git push *)" contains a
    // parenthesis followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(record["managed_permissions"],
              json::parse(R"j([{"settingsPath":".claude/settings.json","list":"deny","rule":"Bash(git push *)"},
                               {"settingsPath":".claude/settings.json","list":"deny","rule":"mcp__github__delete_*"}])j"));
    // Either a missing field or an empty one is accepted. contains has to come first, since
    // operator[] on a non-const json would add the key with a null value.
    EXPECT_FALSE(record.contains("managed_hooks") && !record["managed_hooks"].empty());
    EXPECT_FALSE(record.contains("unenforced_rules") && !record["unenforced_rules"].empty());

    r = add({"-a", "claude", "--runtime-hook"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "installed guard (claude) -> .claude/policies/guard/policy.toml\n"
              "compiled 2 permission rule(s) for guard (claude) -> .claude/settings.json\n"
              "registered vorn policy evaluate for guard (claude) -> .claude/settings.json\n");
    // With the hook registered, the caveat says what the hook does not see.
    const std::string hooked_caveat =
        "Claude: rule 1 (deny command \"git push\") is enforced partially: a command made from a value from "
        "outside the text, from the output of a program the hook does not work out, from a file's contents or from "
        "the names find puts in {} is not seen, nor one a script or program runs itself\n";
    // An exact match, so the caveat for an install without the hook must be gone, not merely
    // joined by the new one.
    EXPECT_EQ(r.err, hooked_caveat);
    const std::string hooked =
        "{\n  \"hooks\": {\n    \"PreToolUse\": [\n      {\n        \"hooks\": [\n          {\n"
        "            \"command\": \"vorn policy evaluate --harness claude --policy guard\",\n"
        "            \"type\": \"command\"\n          }\n        ],\n        \"matcher\": \"Bash\"\n      }\n    ]\n"
        "  },\n  \"permissions\": {\n    \"deny\": [\n      \"Bash(git push *)\",\n      \"mcp__github__delete_*\"\n"
        "    ]\n  }\n}";
    EXPECT_EQ(read(".claude/settings.json"), hooked);
    record = lock_record(sb_, "guard", "claude");
    // Fatal on purpose, as the next lines index element 0.
    ASSERT_EQ(record["managed_hooks"].size(), 1u);
    EXPECT_EQ(record["managed_hooks"][0]["settingsPath"], ".claude/settings.json");
    EXPECT_EQ(record["managed_hooks"][0]["event"], "PreToolUse");

    // The registered command, run as Claude Code runs it, denies the push.
    const std::string command =
        json::parse(read(".claude/settings.json"))["hooks"]["PreToolUse"][0]["hooks"][0]["command"];
    // The command is taken from the settings file instead of being spelled out again, so what runs
    // is the entry Claude would run. sh finds vorn through the PATH set in SetUp.
    auto hook = sb_.run("sh", {"-c", command}, sb_.project(), claude_bash("git push origin main"));
    // A denial still exits with 0: the decision travels in the JSON on standard output, not in the
    // exit code.
    EXPECT_EQ(hook.exit_code, 0) << hook.err;
    const json answer = json::parse(hook.out);
    EXPECT_EQ(answer["hookSpecificOutput"]["permissionDecision"], "deny");
    EXPECT_NE(
        answer["hookSpecificOutput"]["permissionDecisionReason"].get<std::string>().find("pushes go through review"),
        std::string::npos);
    hook = sb_.run("sh", {"-c", command}, sb_.project(), claude_bash("git status"));
    EXPECT_EQ(hook.exit_code, 0);
    // An allowed call prints nothing at all, so the output cannot be parsed as JSON here as it was
    // for the denial.
    EXPECT_EQ(hook.out, "");

    // Installed again without the option and without the MCP rule: the hook
    // stays, the dropped rule's entry goes.
    policy(std::string(kPushRule));
    r = add({"-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The count falls from 2 to 1, while the "registered" line is printed again although
    // --runtime-hook was not passed this time.
    EXPECT_EQ(r.out,
              "installed guard (claude) -> .claude/policies/guard/policy.toml\n"
              "compiled 1 permission rule(s) for guard (claude) -> .claude/settings.json\n"
              "registered vorn policy evaluate for guard (claude) -> .claude/settings.json\n");
    EXPECT_EQ(r.err, hooked_caveat);
    // The expected text is derived from the earlier one by cutting the second deny entry together
    // with the comma and line break before it, which leaves a valid one-element list. If the
    // literal were not found, replace would throw.
    std::string without_mcp = hooked;
    without_mcp.replace(without_mcp.find(",\n      \"mcp__github__delete_*\""),
                        std::string_view(",\n      \"mcp__github__delete_*\"").size(), "");
    EXPECT_EQ(read(".claude/settings.json"), without_mcp);
    EXPECT_EQ(lock_record(sb_, "guard", "claude")["managed_permissions"].size(), 1u);

    // Delete takes out exactly what was written.
    r = sb_.vorn({"delete", "guard", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The emptied permissions object is removed while an empty hooks object stays, and the file
    // itself is kept.
    EXPECT_EQ(read(".claude/settings.json"), "{\n  \"hooks\": {}\n}\n");
    EXPECT_FALSE(exists(".claude/policies/guard"));
}

// An entry the user already had is theirs: the policy records it marked as
// the user's and does not take it away on delete, in every kind of
// permission file.
TEST_F(AddPolicy, TheUsersOwnIdenticalEntryStaysAfterDelete) {
    // Every text is a whole file, so both the entries and the layout after each step are compared.
    struct Case {
        std::string harness;
        std::string file;
        std::string users;      // the file as the user wrote it
        std::string installed;  // the file after the add
        std::string after;      // the file after the delete
        json recorded;          // the lock record's managed_permissions
    };
    // In each case the user already has the entry for the push rule but not the one for the MCP
    // rule. The first must be recorded with userOwned and survive the delete; the second has no
    // such mark and must go.
    const std::vector<Case> cases{
        {"claude", ".claude/settings.json",
         "{\"permissions\": {\"allow\": [\"Bash(ls *)\"], \"deny\": [\"Bash(git push *)\"]}}\n",
         "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(ls *)\"\n    ],\n    \"deny\": [\n"
         "      \"Bash(git push *)\",\n      \"mcp__github__delete_*\"\n    ]\n  }\n}",
         "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(ls *)\"\n    ],\n    \"deny\": [\n"
         "      \"Bash(git push *)\"\n    ]\n  }\n}\n",
         json::parse(R"j([{"settingsPath":".claude/settings.json","list":"deny","rule":"Bash(git push *)",
                           "userOwned":true},
                          {"settingsPath":".claude/settings.json","list":"deny","rule":"mcp__github__delete_*"}])j")},
        {"opencode", ".opencode/opencode.json", "{\"permission\": {\"bash\": {\"git push *\": \"deny\"}}}\n",
         "{\n  \"permission\": {\n    \"bash\": {\n      \"git push *\": \"deny\"\n    },\n"
         "    \"github_delete_*\": \"deny\"\n  }\n}\n",
         "{\n  \"permission\": {\n    \"bash\": {\n      \"git push *\": \"deny\"\n    }\n  }\n}\n",
         json::parse(R"j([{"settingsPath":".opencode/opencode.json","list":"deny","rule":"bash git push *",
                           "userOwned":true},
                          {"settingsPath":".opencode/opencode.json","list":"deny","rule":"github_delete_*"}])j")},
    };
    // Both cases run in one sandbox. That works because they use different files and the Claude
    // install is deleted before the OpenCode one begins.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.harness);
        policy(std::string(kPushRule) + std::string(kMcpDenyRule));
        // Has to happen before the add, which decides whose entry it is by finding it already
        // there.
        write_file(sb_.project() / c.file, c.users);
        auto r = add({"-a", c.harness});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read(c.file), c.installed);
        EXPECT_EQ(lock_record(sb_, "guard", c.harness)["managed_permissions"], c.recorded);
        // An entry owned by the user must not be taken for drift.
        r = sb_.vorn({"check"});
        EXPECT_EQ(r.exit_code, 0) << r.out;

        r = sb_.vorn({"delete", "guard", "-a", c.harness});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // What comes back is the user's content, not the user's bytes: the one-line file has been
        // laid out with a two-space indent.
        EXPECT_EQ(read(c.file), c.after);
    }
}

TEST_F(AddPolicy, CodexCursorAndOpenCodeFilesThenDeleteLeavesExactlyWhatWasThere) {
    // The comment line shows whether the file is edited as text, since parsing and writing it
    // again could lose it. The github table is what the ask rule needs in order to be accepted for
    // Codex.
    const std::string config = "# my servers\n[mcp_servers.github]\ncommand = \"gh-mcp\"\n";
    write_file(sb_.project() / ".codex/config.toml", config);
    policy(std::string(kPushRule) + std::string(kEnvReadRule) + std::string(kIssueAskRule));
    // The rules are numbered 1 for the push, 2 for the read of .env and 3 for the ask. One command
    // installs for three harnesses, and the output is grouped in the order they were given.
    auto r = add({"-a", "codex", "-a", "cursor", "-a", "opencode"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Three rules give different counts. Codex has one entry in each of two files and leaves the
    // read to its hook; Cursor uses hooks alone; OpenCode has 4 entries, one for the push, one for
    // the ask, and two for .env.
    EXPECT_EQ(r.out,
              "installed guard (codex) -> .agents/policies/guard/policy.toml\n"
              "compiled 1 permission rule(s) for guard (codex) -> .codex/config.toml\n"
              "compiled 1 permission rule(s) for guard (codex) -> .codex/rules/vorn.rules\n"
              "registered vorn policy evaluate for guard (codex) -> .codex/hooks.json\n"
              "installed guard (cursor) -> .cursor/policies/guard/policy.toml\n"
              "registered vorn policy evaluate for guard (cursor) -> .cursor/hooks.json\n"
              "installed guard (opencode) -> .opencode/policies/guard/policy.toml\n"
              "compiled 4 permission rule(s) for guard (opencode) -> .opencode/opencode.json\n");
    // The partly enforced rules, harness by harness and rule by rule.
    std::vector<std::string> heads;
    // Takes one line per turn, with nl at its newline and at moved just past it, and keeps the
    // part before the marker. In a line without the marker find returns npos, so the whole line is
    // kept and the comparison below fails showing it.
    for (std::size_t at = 0, nl; (nl = r.err.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = r.err.substr(at, nl - at);
        heads.push_back(line.substr(0, line.find(" is enforced partially: ")));
    }
    // Seven notes for three harnesses: rule 3 is missing for Cursor and OpenCode, so the ask must
    // be fully enforced there and partial only for Codex.
    EXPECT_EQ(heads, (std::vector<std::string>{
                         "Codex: rule 1 (deny command \"git push\")", "Codex: rule 2 (deny read \".env\")",
                         "Codex: rule 3 (ask mcp \"github:create_issue\")",
                         "Cursor: rule 1 (deny command \"git push\")", "Cursor: rule 2 (deny read \".env\")",
                         "OpenCode: rule 1 (deny command \"git push\")", "OpenCode: rule 2 (deny read \".env\")"}));

    // The rule's reason ends up as the justification, and the deny effect as the decision
    // "forbidden".
    EXPECT_EQ(read(".codex/rules/vorn.rules"),
              std::string(kHeader) +
                  "prefix_rule(pattern = [\"git\", \"push\"], decision = \"forbidden\", justification = \"pushes go "
                  "through review\")\n");
    // The original text must come first and unchanged, with the new table added after a blank
    // line. That is what lets the delete below restore the file byte for byte.
    EXPECT_EQ(read(".codex/config.toml"), config +
                                              "\n[mcp_servers.github.tools.create_issue]\napproval_mode = "
                                              "\"prompt\"\n");
    // Parsed before comparing, so the layout of this file is left open, unlike that of the others.
    EXPECT_EQ(json::parse(read(".codex/hooks.json")),
              json::parse(R"j({"hooks":{"PreToolUse":[{"matcher":"^Bash$","hooks":[{"type":"command",
                  "command":"vorn policy evaluate --harness codex --policy guard"}]}]}})j"));
    // Each kind of rule lands on its own event: command on beforeShellExecution, read on
    // beforeReadFile, mcp on beforeMCPExecution. All three run the same command, which makes the 3
    // hooks counted in the lock record further down.
    EXPECT_EQ(read(".cursor/hooks.json"),
              "{\n  \"hooks\": {\n"
              "    \"beforeMCPExecution\": [\n      {\n"
              "        \"command\": \"vorn policy evaluate --harness cursor --policy guard\",\n"
              "        \"failClosed\": true\n      }\n    ],\n"
              "    \"beforeReadFile\": [\n      {\n"
              "        \"command\": \"vorn policy evaluate --harness cursor --policy guard\",\n"
              "        \"failClosed\": true\n      }\n    ],\n"
              "    \"beforeShellExecution\": [\n      {\n"
              "        \"command\": \"vorn policy evaluate --harness cursor --policy guard\",\n"
              "        \"failClosed\": true\n      }\n    ]\n  },\n  \"version\": 1\n}");
    // Compared as text because nlohmann::json sorts its keys, so a parsed comparison would hide
    // the order of the entries. The $schema line belongs to a file the add creates; a file the
    // user already had does not gain one.
    EXPECT_EQ(read(".opencode/opencode.json"),
              "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"permission\": {\n"
              "    \"github_create_issue\": \"ask\",\n    \"bash\": {\n      \"git push *\": \"deny\"\n    },\n"
              "    \"read\": {\n      \".env\": \"deny\",\n      \"*/.env\": \"deny\"\n    }\n  }\n}\n");
    // The order follows the rules, 1 then 3, and not the order of the printed lines. Rule 2 is
    // absent because the hook carries it. The backslashes in the raw string are JSON escapes.
    EXPECT_EQ(lock_record(sb_, "guard", "codex")["managed_permissions"],
              json::parse(R"j([{"settingsPath":".codex/rules/vorn.rules","list":"deny",
                  "rule":"prefix_rule(pattern = [\"git\", \"push\"], decision = \"forbidden\", justification = \"pushes go through review\")"},
                  {"settingsPath":".codex/config.toml","list":"ask","rule":"github:create_issue"}])j"));
    EXPECT_EQ(lock_record(sb_, "guard", "cursor")["managed_hooks"].size(), 3u);

    // Cursor's hook, run through sh, denies a read of .env.
    const std::string command = json::parse(read(".cursor/hooks.json"))["hooks"]["beforeReadFile"][0]["command"];
    // The test writes no .env file, so the denial has to come from the path in the call and not
    // from the file being there.
    const json call = {{"hook_event_name", "beforeReadFile"},
                       {"file_path", (sb_.project() / ".env").string()},
                       {"workspace_roots", {sb_.project().string()}}};
    auto hook = sb_.run("sh", {"-c", command}, sb_.project(), call.dump());
    EXPECT_EQ(hook.exit_code, 0) << hook.err;
    // Cursor's answer has the decision at the top level, where Claude's nests it in
    // hookSpecificOutput.
    EXPECT_EQ(json::parse(hook.out)["permission"], "deny");

    r = sb_.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.out;

    r = sb_.vorn({"delete", "guard", "-a", "codex", "-a", "cursor", "-a", "opencode"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read(".codex/config.toml"), config);
    EXPECT_FALSE(exists(".codex/rules/vorn.rules"));
    // The add created this file, so nothing of the user's is left to keep. In the test of the
    // user's own entries the same file stays after the delete.
    EXPECT_FALSE(exists(".opencode/opencode.json"));
    // Looks at the hooks member alone, because the file stays and may hold other keys, such as
    // Cursor's version.
    EXPECT_EQ(json::parse(read(".codex/hooks.json"))["hooks"], json::object());
    EXPECT_EQ(json::parse(read(".cursor/hooks.json"))["hooks"], json::object());
    // A null value stands for a harness that has no record.
    EXPECT_TRUE(lock_record(sb_, "guard", "codex").is_null());
}

// A permission rule removed by hand is drift wherever it is shown: `list`,
// `status` and the report say what `check` says, harness by harness.
TEST_F(AddPolicy, ListStatusAndReportShowTheDriftCheckFinds) {
    struct Case {
        const char* harness;
        std::vector<std::string> args;
        std::string file;
        std::function<std::string(const std::string&)> edit;  // the file's text after the user's edit
        std::string location;                                 // as check names it
    };
    // Takes the text by value and removes the first occurrence of part. The second test of the
    // position is needed because EXPECT_NE does not stop the function, and erase with npos would
    // throw.
    const auto without = [](std::string text, const std::string& part) {
        const auto at = text.find(part);
        EXPECT_NE(at, std::string::npos) << text;
        if (at != std::string::npos) text.erase(at, part.size());
        return text;
    };
    // Each edit removes the entry for the push rule and leaves the rest of the policy in place.
    // The expected location is as fine as the file allows: a list or an object after '#' in the
    // JSON files, just the path for the Codex rules.
    const std::vector<Case> cases = {
        {"claude",
         {"-a", "claude", "--runtime-hook"},
         ".claude/settings.json",
         [&](const std::string& text) {
             json settings = json::parse(text);
             auto& deny = settings["permissions"]["deny"];
             // Relies on the entry being in the list, which the install just before guarantees,
             // since erasing the end iterator is not allowed.
             deny.erase(std::find(deny.begin(), deny.end(), "Bash(git push *)"));
             return settings.dump(2);
         },
         ".claude/settings.json#permissions.deny"},
        {"codex",
         {"-a", "codex"},
         ".codex/rules/vorn.rules",
         [&](const std::string& text) {
             // Removes the rule with its newline and leaves the header, so the file still exists
             // and the drift is about its content.
             return without(text,
                            "prefix_rule(pattern = [\"git\", \"push\"], decision = \"forbidden\", justification = "
                            "\"pushes go through review\")\n");
         },
         ".codex/rules/vorn.rules"},
        {"opencode",
         {"-a", "opencode"},
         ".opencode/opencode.json",
         [&](const std::string& text) {
             json config = json::parse(text);
             // The bash object holds nothing but the push entry, so dropping it whole removes that
             // one rule, while the read entries stay.
             config["permission"].erase("bash");
             return config.dump(2);
         },
         ".opencode/opencode.json#permission.bash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.harness);
        // A sandbox per case, in place of the fixture's, so that the count of one missing file in
        // the report comes from this harness alone.
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        sb.env()["PATH"] = fs::path(vorn_binary()).parent_path().string() + ":/usr/bin:/bin";
        write_file(sb.project() / "policies/guard/vorn.toml",
                   policy_toml("guard", std::string(kPushRule) + std::string(kEnvReadRule)));
        std::vector<std::string> add_args = {"add", "policies/guard"};
        add_args.insert(add_args.end(), c.args.begin(), c.args.end());
        const auto added = sb.vorn(add_args);
        ASSERT_EQ(added.exit_code, 0) << added.err;
        // Runs `list` afresh on each call, so it can be used before and after the edit. The
        // fallback text makes a missing row show up as a readable mismatch.
        const auto list_status = [&] {
            const auto listed = json::parse(sb.vorn({"list", "--json"}).out);
            for (const auto& row : listed)
                if (row["id"] == "guard") return row["status"].get<std::string>();
            return std::string("no row");
        };
        // Sets the starting point: the install is clean, so whatever is reported later comes from
        // the edit.
        ASSERT_EQ(sb.vorn({"check"}).exit_code, 0);
        ASSERT_EQ(list_status(), "clean");

        write_file(sb.project() / c.file, c.edit(read_file(sb.project() / c.file)));
        const auto check = sb.vorn({"check"});
        EXPECT_EQ(check.exit_code, 1);
        // The wording differs by command for the same drift: check says "modified" with the
        // location, while list, status and the report say "missing".
        EXPECT_NE(check.out.find("modified (" + c.location + ")"), std::string::npos) << check.out;
        // A rule that is gone from its list is missing there.
        EXPECT_EQ(list_status(), "missing");
        const auto status = sb.vorn({"status"});
        EXPECT_NE(status.out.find("guard  project  missing\n"), std::string::npos) << status.out;
        const auto report = sb.vorn({"generate", "report"});
        ASSERT_EQ(report.exit_code, 0) << report.err;
        const std::string text = read_file(sb.project() / "vorn-report.md");
        EXPECT_NE(text.find("- Missing files: 1\n"), std::string::npos) << text;
        EXPECT_NE(text.find("- `guard` (policy, version `1.0.0`) - `missing`\n"), std::string::npos) << text;
    }
}

// The cases fill these fields by position, so a new field or a change of order means going through
// every case.
struct Refusal {
    std::string name;
    std::string id;
    std::string rules;
    std::vector<std::string> args;
    std::string prepare_path;  // a file written before the add, when not empty
    std::string prepare_text;
    int status;
    std::string err;  // the error and its hint, word for word, after any partial-enforcement notes
};

// In four cases Claude, which could take the policy, is named before the harness that refuses.
// They show that all harnesses are checked before the first file is written, so no install is left
// half done.
TEST_F(AddPolicy, EveryRefusalLeavesEveryFileAsItWas) {
    const std::string push(kPushRule);
    // Shared by the cases where --accept-unenforced would help. Where the flag was already given
    // and the agent enforces none of the rules, a shorter hint is expected.
    const std::string kUnenforcedHint =
        "hint: run 'vorn policy matrix' to see what each agent can enforce, or pass --accept-unenforced to install "
        "the rules each agent enforces and record the rest in vorn.lock\n";
    // In the "team/guard" case OpenCode needs no hook for the read rule but Codex does, and the
    // slash is outside the characters a hook can name, so the refusal is about Codex while neither
    // is installed.
    const std::vector<Refusal> cases{
        {"open-agents enforces nothing",
         "guard",
         push,
         {"-a", "claude", "-a", "open-agents"},
         "",
         "",
         1,
         "error: policy 'guard' would not be enforced as written, so it was not installed:\n"
         "  Open Agents: rule 1 (deny command \"git push\") is not enforced: Vorn does not compile policy rules for "
         "this agent yet\n" +
             kUnenforcedHint},
        {"accepted, but open-agents enforces none",
         "guard",
         push,
         {"-a", "claude", "-a", "open-agents", "--accept-unenforced"},
         "",
         "",
         1,
         "error: policy 'guard' was not installed: Open Agents enforces none of its rules:\n"
         "  Open Agents: rule 1 (deny command \"git push\") is not enforced: Vorn does not compile policy rules for "
         "this agent yet\nhint: run 'vorn policy matrix' to see what each agent can enforce\n"},
        {"codex cannot ask before a read",
         "guard",
         push + "[[policy.rules]]\neffect = \"ask\"\nread = [\".env\"]\n",
         {"-a", "codex"},
         "",
         "",
         1,
         "error: policy 'guard' would not be enforced as written, so it was not installed:\n"
         "  Codex: rule 2 (ask read \".env\") is not enforced: Codex rules match commands, not file paths, and a "
         "Codex PreToolUse hook can deny a call but cannot ask\n" +
             kUnenforcedHint},
        {"codex has no form for a '*' pattern",
         "guard",
         push + "[[policy.rules]]\neffect = \"deny\"\nmcp = \"github:*\"\n",
         {"-a", "codex"},
         "",
         "",
         1,
         "error: policy 'guard' would not be enforced as written, so it was not installed:\n"
         "  Codex: rule 2 (deny mcp \"github:*\") is not enforced: Codex names MCP servers and tools exactly in "
         "disabled_tools and approval_mode, so a pattern with '*' has no Codex form\n" +
             kUnenforcedHint},
        {"server missing from config.toml",
         "guard",
         std::string(kIssueAskRule),
         {"-a", "claude", "-a", "codex"},
         ".codex/config.toml",
         "[mcp_servers.other]\ncommand = \"x\"\n",
         1,
         "error: policy rule mcp \"github:create_issue\" needs the MCP server 'github' in .codex/config.toml, where "
         "Codex reads the tools it disables and asks about, so the policy was not installed\nhint: install the server "
         "for Codex first ('vorn add <source> -a codex'), or add [mcp_servers.github] to .codex/config.toml\n"},
        {"opencode already allows the command",
         "guard",
         push,
         {"-a", "claude", "-a", "opencode"},
         ".opencode/opencode.json",
         "{\"permission\": {\"bash\": {\"git push *\": \"allow\"}}}\n",
         1,
         "error: .opencode/opencode.json already has its own permission.bash \"git push *\" with a different action, "
         "so the policy was not installed\nhint: remove or change that rule in the file, or change the policy\n"},
        {"an id the hook cannot name",
         "team/guard",
         std::string(kEnvReadRule),
         {"-a", "opencode", "-a", "codex"},
         "",
         "",
         1,
         "error: policy 'team/guard' was not installed: vorn policy evaluate takes a policy id of ASCII letters, "
         "digits, '-', '.' and '_' not starting with '.', so the hook it registers for Codex would deny every "
         "call\nhint: give the policy an id made of those characters\n"},
        {"a settings file that is not an object",
         "guard",
         push,
         {"-a", "claude"},
         ".claude/settings.json",
         "[]",
         1,
         "error: .claude/settings.json must be a JSON object\n"},
    };
    // The cases share one sandbox, so each relies on the one before having left nothing behind.
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        policy(c.rules, c.id);
        if (!c.prepare_path.empty()) write_file(sb_.project() / c.prepare_path, c.prepare_text);
        // Taken after the prepared file is written, so that file too must come through the refused
        // add unchanged.
        const auto before = snapshot(sb_);
        auto r = add(c.args);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(r.out, "");
        // Partly enforced rules are reported before a later refusal, one
        // note line each; then the error and its hint.
        const auto at = r.err.find("error: ");
        // Fatal because substr would throw on npos; it ends the whole test, including the
        // remaining cases.
        ASSERT_NE(at, std::string::npos) << r.err;
        // Runs to the end of the output, so nothing may follow the hint.
        EXPECT_EQ(r.err.substr(at), c.err);
        // With the error at offset 0 the stream is empty and the loop does nothing: notes are
        // allowed before the error but not required.
        std::istringstream notes(r.err.substr(0, at));
        for (std::string line; std::getline(notes, line);)
            EXPECT_NE(line.find(" is enforced partially: "), std::string::npos) << line;
        EXPECT_EQ(snapshot(sb_), before);
        // Otherwise a prepared file, such as the settings file holding "[]", would still be there
        // for later cases.
        if (!c.prepare_path.empty()) fs::remove(sb_.project() / c.prepare_path);
    }
}

TEST_F(AddPolicy, AcceptedGapsAreRecordedCheckedAndKeptOnReinstall) {
    // Codex can enforce rule 1 but not rule 2. At least one enforced rule is needed, as the flag
    // does not help an agent that enforces none.
    policy(std::string(kPushRule) + "[[policy.rules]]\neffect = \"ask\"\nread = [\".env\"]\n");
    auto r = add({"-a", "codex", "--accept-unenforced"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string gap_reason =
        "Codex rules match commands, not file paths, and a Codex PreToolUse hook can deny a call but cannot ask";
    EXPECT_NE(r.err.find("Codex: rule 2 (ask read \".env\") is not enforced, so it was not installed: " + gap_reason +
                         "; recorded in vorn.lock\n"),
              std::string::npos)
        << r.err;
    // The raw string stops inside the "reason" value and the reason is spliced in, which gives
    // valid JSON because that text has no quotes or backslashes. Rules are counted from 1.
    EXPECT_EQ(lock_record(sb_, "guard", "codex")["unenforced_rules"],
              json::parse(R"j([{"rule":2,"description":"ask read \".env\"","reason":")j" + gap_reason + "\"}]"));

    // Installed again without the flag: the earlier acceptance holds.
    r = add({"-a", "codex"});
    // The same policy with the same options is refused in a project with no earlier acceptance, so
    // success here depends on what vorn.lock recorded.
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const std::string ok_line = "✓ guard                    policy     codex        ok\n";
    // A gap gets its own line, marked "!", in addition to the "ok" line of the same policy, and it
    // comes after the rows for all installed items.
    const std::string gap_line =
        "! guard                    policy codex        rule 2 (ask read \".env\") is not "
        "enforced: " +
        gap_reason + "\n";
    r = sb_.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0);
    // check covers the whole project, so a skill this test does not add has a row as well.
    EXPECT_EQ(r.out, ok_line + "✓ vorn-cli-guide           skill      open-agents  ok\n" + gap_line);
    r = sb_.vorn({"check", "--strict"});
    // The state is the same as for the plain check, which exits with 0; --strict alone turns the
    // recorded gap into a failure.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: 1 policy rule(s) are recorded as not enforced, and --strict fails on them\n");

    // A compiled rule taken out by hand is drift.
    write_file(sb_.project() / ".codex/rules/vorn.rules", std::string(kHeader) + "user_rule()\n");
    r = sb_.vorn({"check"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("✗ guard                    policy     codex        modified (.codex/rules/vorn.rules)\n"),
              std::string::npos)
        << r.out;
    r = sb_.vorn({"delete", "guard", "-a", "codex"});
    // Delete stops at a file changed by hand. The policy must still be installed afterwards, or
    // the forced delete below would have nothing to remove.
    EXPECT_EQ(r.exit_code, 1);
    r = sb_.vorn({"delete", "guard", "-a", "codex", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The file survives because it holds a line that is not Vorn's. When the compiled rule was all
    // it held, delete removed the file.
    EXPECT_EQ(read(".codex/rules/vorn.rules"), std::string(kHeader) + "user_rule()\n");
}

}  // namespace
}  // namespace vorn::test
