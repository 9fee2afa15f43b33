// `vorn policy evaluate` as Claude Code, Codex and Cursor run it, and
// `vorn policy matrix`, in a scratch project with its own HOME.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/hook_calls.h"
#include "tests/support/run.h"
#include "vorn-core/util/process.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kPolicy = R"(id = "guard"
version = "1.0.0"
type = "policy"
description = "Keeps pushes and secrets in"

[[policy.rules]]
effect = "deny"
command = ["git", "push"]
reason = "pushes go through review"

[[policy.rules]]
effect = "ask"
command = ["rm"]

[[policy.rules]]
effect = "deny"
read = [".env"]
)";

// Every file below `root` with its contents.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
    }
    return files;
}

class PolicyEvaluate : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::string_view dir : {".claude", ".agents", ".cursor", ".opencode"}) {
            write_file(sb_.project() / dir / "policies/guard/policy.toml", kPolicy);
        }
        before_ = snapshot(sb_.root().path());
    }
    void TearDown() override { EXPECT_EQ(snapshot(sb_.root().path()), before_) << "a hook call changed files"; }

    CommandResult evaluate(std::string_view harness, const std::string& input, std::string_view policy = "guard",
                           const fs::path& cwd = {}) const {
        return sb_.vorn({"policy", "evaluate", "--harness", std::string(harness), "--policy", std::string(policy)},
                        input, cwd);
    }
    // A claude Bash call of `script` judged by the policy guard; the test
    // fails when the call's peak resident memory passes `kib` KiB.
    CommandResult evaluate_within_memory(std::size_t kib, const std::string& script) const {
        return vorn_within_memory(sb_, kib, {"policy", "evaluate", "--harness", "claude", "--policy", "guard"},
                                  std::chrono::seconds(120), claude_bash(script));
    }
    // A claude Bash call of `script` judged by the policy guard under the
    // processor time limit `limit` of prlimit (at `prlimit`):
    // "--cpu=SECONDS".
    CommandResult evaluate_limited(const fs::path& prlimit, const std::string& limit, const std::string& script) const {
        return sb_.run(prlimit.string(),
                       {limit, vorn_binary(), "policy", "evaluate", "--harness", "claude", "--policy", "guard"}, {},
                       claude_bash(script));
    }
    std::string project() const { return sb_.project().string(); }

    Sandbox sb_;
    std::map<std::string, std::string> before_;
};

std::string claude_answer(std::string_view decision, std::string_view reason, std::string_view event = "PreToolUse") {
    return json{{"hookSpecificOutput",
                 {{"hookEventName", event}, {"permissionDecision", decision}, {"permissionDecisionReason", reason}}}}
        .dump();
}

// Each of `refused`, judged by `evaluate` (a call under a memory limit), is
// refused with `refusal`; `denied` is denied for `reason` and `allowed` is
// allowed: a bound stops the work without stopping the judging.
void expect_refused_past_bound(const std::function<CommandResult(const std::string&)>& evaluate,
                               std::initializer_list<std::string> refused, const std::string& refusal,
                               const std::string& denied, std::string_view reason, const std::string& allowed) {
    for (const std::string& script : refused) {
        auto r = evaluate(script);
        EXPECT_EQ(r.err, refusal + "\n") << script.size();
        EXPECT_EQ(r.out, claude_answer("deny", refusal)) << script.size();
        EXPECT_EQ(r.exit_code, 0) << script.size();
    }
    auto r = evaluate(denied);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, claude_answer("deny", reason));
    r = evaluate(allowed);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 0);
}

constexpr std::string_view kDenyPush =
    "Vorn policy 'guard' denies this call: rule 1 (deny command \"git push\"): pushes go through review";
constexpr std::string_view kAskRm = "Vorn policy 'guard' asks before this call: rule 2 (ask command \"rm\")";
constexpr std::string_view kDenyEnv = "Vorn policy 'guard' denies this call: rule 3 (deny read \".env\")";

TEST_F(PolicyEvaluate, ClaudeDeniesAsksAndAllows) {
    auto deny = evaluate("claude", claude_bash("sudo git -C . push origin main"));
    EXPECT_EQ(deny.out, claude_answer("deny", kDenyPush));
    EXPECT_EQ(deny.err, "");
    EXPECT_EQ(deny.exit_code, 0);

    auto ask = evaluate("claude-code", claude_bash("cd src && rm -rf build"));
    EXPECT_EQ(ask.out, claude_answer("ask", kAskRm));
    EXPECT_EQ(ask.exit_code, 0);

    auto read = evaluate("claude",
                         json{{"tool_name", "Read"}, {"tool_input", {{"file_path", project() + "/cfg/.env"}}}}.dump());
    EXPECT_EQ(read.out, claude_answer("deny", kDenyEnv));

    auto allow = evaluate("claude", claude_bash("git status && ls"));
    EXPECT_EQ(allow.out, "");
    EXPECT_EQ(allow.err, "");
    EXPECT_EQ(allow.exit_code, 0);
}

// A deny that rests on a part of the command the reader did not work out
// names that part; one that rests on what it worked out does not.
TEST_F(PolicyEvaluate, ADenyThatRestsOnAGuessNamesWhatWasNotWorkedOut) {
    struct Row {
        std::string command;
        std::string reason;
    };
    const std::vector<Row> rows{
        {"e=.env; x='$e\\h'; cat ${x@P}",
         "Vorn policy 'guard' denies this call: could not work out ${x@P}: judged as any word, which rule 3 (deny read "
         "\".env\") matches"},
        {"p=push; x='$p\\h'; git \"${x@P}\" origin",
         "Vorn policy 'guard' denies this call: could not work out ${x@P}: judged as any word, which rule 1 (deny "
         "command \"git push\") matches: pushes go through review"},
        {"p=push; x='$p\\h'; y=${x@P}; git $y",
         "Vorn policy 'guard' denies this call: could not work out $y: judged as any word, "
         "which rule 1 (deny command \"git push\") matches: pushes go through review"},
        {"n=a; x='$n\\h'; echo \"${x@P}\"; e=.env; y='$e\\h'; cat ${y@P}",
         "Vorn policy 'guard' denies this call: could not work out ${y@P}: judged as any word, which rule 3 (deny read "
         "\".env\") matches"},
        {"x=push; git ${x@P} && git push", std::string(kDenyPush)},
        {"x=.env; cat ${x@P} .env", std::string(kDenyEnv)},
    };
    for (const Row& row : rows) {
        auto r = evaluate("claude", claude_bash(row.command));
        EXPECT_EQ(r.out, claude_answer("deny", row.reason)) << row.command;
        EXPECT_EQ(r.err, "") << row.command;
        EXPECT_EQ(r.exit_code, 0) << row.command;
    }
    // What is known of a word keeps a rule that cannot match it away.
    for (std::string_view allowed : {"x=a; cat \"notes-${x@P}.md\"", "x=a; git status \"${x@P}\""}) {
        auto r = evaluate("claude", claude_bash(std::string(allowed)));
        EXPECT_EQ(r.out, "") << allowed;
        EXPECT_EQ(r.exit_code, 0) << allowed;
    }
}

TEST_F(PolicyEvaluate, ClaudeFindsTheProjectFromClaudeProjectDir) {
    const std::vector<std::string> args{"CLAUDE_PROJECT_DIR=" + project(),
                                        vorn_binary(),
                                        "policy",
                                        "evaluate",
                                        "--harness",
                                        "claude",
                                        "--policy",
                                        "guard"};
    auto r = sb_.run("env", args, sb_.home(), claude_bash("git push"));
    EXPECT_EQ(r.out, claude_answer("deny", kDenyPush));
    EXPECT_EQ(r.exit_code, 0);

    // Cursor does not look at the variable.
    std::vector<std::string> cursor_args = args;
    cursor_args[5] = "cursor";
    auto c = sb_.run("env", cursor_args, sb_.home(),
                     json{{"hook_event_name", "beforeShellExecution"}, {"command", "git push"}}.dump());
    const std::string refusal =
        "vorn policy evaluate refused the call: policy 'guard' is not installed for Cursor "
        "above " +
        sb_.home().string() + " (run 'vorn check' in the project; 'vorn delete guard' removes this hook)";
    EXPECT_EQ(c.err, refusal + "\n");
    EXPECT_EQ(c.out, (json{{"agent_message", refusal}, {"permission", "deny"}, {"user_message", refusal}}.dump()));
    EXPECT_EQ(c.exit_code, 0);
}

// A project folder given empty or relative is taken below the working
// folder: the read and edit rules judge paths against the project found.
TEST_F(PolicyEvaluate, EmptyOrRelativeProjectFoldersAreTakenBelowTheWorkingFolder) {
    const std::string env = project() + "/.env";
    const std::string read = json{{"tool_name", "Read"}, {"tool_input", {{"file_path", env}}}}.dump();
    const std::vector<std::string> evaluate_claude{vorn_binary(), "policy",   "evaluate", "--harness",
                                                   "claude",      "--policy", "guard"};
    for (const std::string dir : {"", ".", "sub/.."}) {
        std::vector<std::string> args{"CLAUDE_PROJECT_DIR=" + dir};
        args.insert(args.end(), evaluate_claude.begin(), evaluate_claude.end());
        auto r = sb_.run("env", args, sb_.project(), read);
        EXPECT_EQ(r.out, claude_answer("deny", kDenyEnv)) << "CLAUDE_PROJECT_DIR=" << dir;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 0);
    }

    const json with_empty_cwd = {{"tool_name", "Read"}, {"cwd", ""}, {"tool_input", {{"file_path", ".env"}}}};
    EXPECT_EQ(evaluate("claude", with_empty_cwd.dump()).out, claude_answer("deny", kDenyEnv));

    auto cursor_answer = [](std::string_view permission, std::string_view message) {
        return json{{"agent_message", message}, {"permission", permission}, {"user_message", message}}.dump();
    };
    for (const std::string root : {"", "."}) {
        auto r = evaluate(
            "cursor",
            json{{"hook_event_name", "beforeReadFile"}, {"file_path", env}, {"workspace_roots", {root}}}.dump());
        EXPECT_EQ(r.out, cursor_answer("deny", kDenyEnv)) << "workspace root '" << root << "'";
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(PolicyEvaluate, ClaudeRefusalsDenyWithTheReasonOnStandardError) {
    struct Case {
        std::string harness;
        std::string policy;
        std::string input;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"claude", ".hidden", "{}", "'.hidden' is not a policy id"},
        {"claude", "a/b", "{}", "'a/b' is not a policy id"},
        {"claude", "guard", "", "the hook input is not JSON: EOF while parsing a value at line 1 column 0"},
        {"claude", "guard", "[1,", "the hook input is not JSON: EOF while parsing a value at line 1 column 3"},
        {"claude", "guard", "{\"tool_name\":\"Bash\"}", "Bash hook input has no tool_input.command"},
        {"claude", "guard", "\xff", "cannot read the hook input: stream did not contain valid UTF-8"},
        {"claude", "other", claude_bash("ls"),
         "policy 'other' is not installed for Claude above " + project() +
             " (run 'vorn check' in the project; 'vorn delete other' removes this hook)"},
    };
    for (const auto& c : cases) {
        auto r = evaluate(c.harness, c.input, c.policy);
        const std::string refusal = "vorn policy evaluate refused the call: " + c.reason;
        EXPECT_EQ(r.err, refusal + "\n") << c.policy << " " << c.input;
        EXPECT_EQ(r.out, claude_answer("deny", refusal)) << c.policy << " " << c.input;
        EXPECT_EQ(r.exit_code, 0);
    }
}

TEST_F(PolicyEvaluate, AnInvalidInstalledPolicyRefusesEveryCall) {
    const fs::path file = sb_.project() / ".claude/policies/guard/policy.toml";
    const std::string original = read_file(file);
    write_file(file, "[[policy.rules]]\neffect = \"allow\"\ncommand = [\"ls\"]\n");
    auto r = evaluate("claude", claude_bash("ls"));
    const std::string refusal =
        "vorn policy evaluate refused the call: policy rule 1: a policy rule cannot allow anything: policies only "
        "narrow what an agent may do (use effect = \"deny\" or \"ask\"; permissions an agent should have belong in "
        "the harness's own settings, not in a shareable policy)";
    EXPECT_EQ(r.err, refusal + "\n");
    EXPECT_EQ(r.out, claude_answer("deny", refusal));
    EXPECT_EQ(r.exit_code, 0);
    write_file(file, original);
}

// Runs `vorn args` in the project with a standard input that never ends: a
// pipe whose writing end stays open here, so a read of it would wait for
// ever. A run still going after a minute is killed and gives exit code -1.
CommandResult run_with_endless_input(Sandbox& sb, const std::vector<std::string>& args) {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return {};
    const fs::path out = sb.root().path() / "endless.out";
    const fs::path err = sb.root().path() / "endless.err";
    std::vector<std::string> argv = {vorn_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (const auto& [k, v] : sb.env()) env.push_back(k + "=" + v);
    std::vector<char*> argp, envp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, sb.project().c_str());
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    CommandResult result;
    if (spawned == 0) {
        int status = 0;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > give_up) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (status != -1 && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        result.out = read_file(out);
        result.err = read_file(err);
        fs::remove(out);
        fs::remove(err);
    }
    ::close(input[1]);
    return result;
}

// Refusals that need no hook input come without reading any: a harness that
// never closes its end of the pipe still gets its answer.
TEST_F(PolicyEvaluate, RefusalsBeforeTheInputLeaveStandardInputUnread) {
    auto unknown = run_with_endless_input(sb_, {"policy", "evaluate", "--harness", "bogus", "--policy", "guard"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err, "vorn policy evaluate: unknown harness 'bogus'\n");
    EXPECT_EQ(unknown.out, "");

    auto bad_id = run_with_endless_input(sb_, {"policy", "evaluate", "--harness", "claude", "--policy", "a/b"});
    const std::string refusal = "vorn policy evaluate refused the call: 'a/b' is not a policy id";
    EXPECT_EQ(bad_id.exit_code, 0);
    EXPECT_EQ(bad_id.err, refusal + "\n");
    EXPECT_EQ(bad_id.out, claude_answer("deny", refusal));
}

// The hook runs "policy evaluate --harness <id> --policy <id>" as vorn
// registers it; every other spelling of the same call is answered alike.
TEST_F(PolicyEvaluate, EverySpellingOfTheCallIsAnsweredAsTheRegisteredOne) {
    const std::vector<std::vector<std::string>> spellings = {
        {"--policy", "{policy}", "--harness", "{harness}"},
        {"--harness={harness}", "--policy={policy}"},
        {"--harness", "{harness}", "--policy={policy}"},
    };
    const std::pair<std::string, std::string> calls[] = {{"claude", "guard"}, {"codex", "guard"}, {"bogus", "guard"},
                                                         {"claude", "a/b"},   {"claude", "none"}, {"cursor", "guard"}};
    for (const auto& [harness, policy] : calls) {
        for (const char* script : {"git push", "ls"}) {
            const std::string input = claude_bash(script);
            const CommandResult registered = evaluate(harness, input, policy);
            for (const std::vector<std::string>& spelling : spellings) {
                std::vector<std::string> args = {"policy", "evaluate"};
                for (std::string arg : spelling) {
                    if (const auto at = arg.find("{harness}"); at != std::string::npos) arg.replace(at, 9, harness);
                    if (const auto at = arg.find("{policy}"); at != std::string::npos) arg.replace(at, 8, policy);
                    args.push_back(arg);
                }
                std::string shown;
                for (const std::string& arg : args) shown += arg + " ";
                const CommandResult r = sb_.vorn(args, input);
                EXPECT_EQ(r.out, registered.out) << shown << script;
                EXPECT_EQ(r.err, registered.err) << shown << script;
                EXPECT_EQ(r.exit_code, registered.exit_code) << shown << script;
            }
        }
    }
    // The registered form itself still denies what the policy denies.
    EXPECT_EQ(evaluate("claude", claude_bash("git push")).out, claude_answer("deny", kDenyPush));
}

TEST_F(PolicyEvaluate, UnknownHarnessAndHarnessesWithoutHooks) {
    auto unknown = evaluate("nobody", claude_bash("ls"));
    EXPECT_EQ(unknown.err, "vorn policy evaluate: unknown harness 'nobody'\n");
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.exit_code, 2);

    for (auto [harness, name] : {std::pair{"opencode", "OpenCode"}, std::pair{"open-agents", "Open Agents"}}) {
        auto r = evaluate(harness, claude_bash("ls"));
        const std::string refusal =
            std::string("vorn policy evaluate refused the call: ") + name + " does not run policy hooks";
        EXPECT_EQ(r.err, refusal + "\n");
        EXPECT_EQ(r.out, refusal);
        EXPECT_EQ(r.exit_code, 2);
    }
}

TEST_F(PolicyEvaluate, CodexDeniesReadsThroughShellListsAndLeavesAsksToCodex) {
    auto deny = evaluate(
        "codex",
        json{{"tool_name", "Bash"}, {"cwd", project()}, {"tool_input", {{"command", {"bash", "-lc", "cat .env"}}}}}
            .dump());
    EXPECT_EQ(deny.out, claude_answer("deny", kDenyEnv));
    EXPECT_EQ(deny.err, "");
    EXPECT_EQ(deny.exit_code, 0);

    auto push = evaluate("codex", json{{"tool_name", "Bash"},
                                       {"tool_input", {{"command", {"bash", "-o", "pipefail", "-c", "git -C x push"}}}}}
                                      .dump());
    EXPECT_EQ(push.out, claude_answer("deny", kDenyPush));

    auto ask = evaluate("codex", json{{"tool_name", "Bash"}, {"tool_input", {{"command", "rm -rf build"}}}}.dump());
    EXPECT_EQ(ask.out, "");
    EXPECT_EQ(ask.exit_code, 0);

    auto bad = evaluate("codex", "[]");
    const std::string refusal = "vorn policy evaluate refused the call: hook input has no tool_name";
    EXPECT_EQ(bad.err, refusal + "\n");
    EXPECT_EQ(bad.out, claude_answer("deny", refusal));
    EXPECT_EQ(bad.exit_code, 0);
}

TEST_F(PolicyEvaluate, CursorAnswersEveryCall) {
    auto shell = [&](const std::string& command) {
        return json{{"hook_event_name", "beforeShellExecution"},
                    {"command", command},
                    {"cwd", "/"},
                    {"workspace_roots", {project()}}}
            .dump();
    };
    auto answer = [](std::string_view permission, std::string_view message) {
        return json{{"agent_message", message}, {"permission", permission}, {"user_message", message}}.dump();
    };
    auto deny = evaluate("cursor", shell("sudo -u root git -C repo push"));
    EXPECT_EQ(deny.out, answer("deny", kDenyPush));
    EXPECT_EQ(deny.err, "");
    EXPECT_EQ(deny.exit_code, 0);

    EXPECT_EQ(evaluate("cursor", shell("xargs rm < list")).out, answer("ask", kAskRm));
    EXPECT_EQ(evaluate("cursor", shell("ls")).out, R"({"permission":"allow"})");

    auto read = evaluate("cursor", json{{"hook_event_name", "beforeReadFile"},
                                        {"file_path", project() + "/.env"},
                                        {"workspace_roots", {project()}}}
                                       .dump());
    EXPECT_EQ(read.out, answer("deny", kDenyEnv));

    auto prompt = evaluate("cursor", json{{"hook_event_name", "beforeSubmitPrompt"}}.dump());
    const std::string refusal =
        "vorn policy evaluate refused the call: vorn policy evaluate does not handle Cursor's beforeSubmitPrompt hook";
    EXPECT_EQ(prompt.err, refusal + "\n");
    EXPECT_EQ(prompt.out, answer("deny", refusal));
    EXPECT_EQ(prompt.exit_code, 0);
}

TEST_F(PolicyEvaluate, AWrapperChainPastTheWordBoundIsDenied) {
    std::string chain;
    for (int i = 0; i < 150000; ++i) chain += "sudo ";
    chain += "ls";
    auto r = evaluate("claude", claude_bash(chain));
    const std::string refusal =
        "vorn policy evaluate refused the call: the shell command is too large to judge: unwrapping it makes more "
        "than 50000 words";
    EXPECT_EQ(r.err, refusal + "\n");
    EXPECT_EQ(r.out, claude_answer("deny", refusal));
    EXPECT_EQ(r.exit_code, 0);
}

// A value that splits into more words than a call may make is refused as
// it is split, not once every word is made: the call is answered within
// 128 MiB of resident memory. A value that splits just inside the bound is
// judged by the rules.
TEST_F(PolicyEvaluate, AValueSplitPastTheWordBoundIsRefusedWithinItsMemory) {
    auto split = [](std::size_t pairs, std::string_view last) {
        std::string text = "IFS=a; v=";
        for (std::size_t i = 0; i < pairs; ++i) text += "ba";
        return text + "; $v; " + std::string(last);
    };
    auto limited = [&](const std::string& script) { return evaluate_within_memory(128u << 10, script); };
    const std::string refusal =
        "vorn policy evaluate refused the call: the shell command is too large to judge: unwrapping it makes more "
        "than 50000 words";
    expect_refused_past_bound(limited, {split(500000, "git push"), split(2500000, "git push")}, refusal,
                              split(15000, "git push"), kDenyPush, split(15000, "git status"));
}

// Blank lines end commands of no words: past the word bound they are
// refused as words are, within 128 MiB of resident memory, and a few
// thousand of them leave the call judged by the rules.
TEST_F(PolicyEvaluate, BlankLinesPastTheWordBoundAreRefusedWithinTheirMemory) {
    auto limited = [&](const std::string& script) { return evaluate_within_memory(128u << 10, script); };
    const std::string refusal =
        "vorn policy evaluate refused the call: the shell command is too large to judge: unwrapping it makes more "
        "than 50000 words";
    auto blanks = [](std::string_view blank) {
        std::string script;
        for (std::size_t i = 0; i < 3000000 / blank.size(); ++i) script += blank;
        return script + "git status";
    };
    expect_refused_past_bound(limited, {blanks("\n"), blanks("  \n")}, refusal, std::string(20000, '\n') + "git push",
                              kDenyPush, std::string(20000, '\n') + "git status");
}

// A word of many expansions costs no more than its length to read, with
// "@P" (a prompt read again) or without: 5 MB of them are judged within 20
// seconds of CPU time, far more than they need.
TEST_F(PolicyEvaluate, AWordOfManyExpansionsIsJudgedWithinItsTime) {
    const std::optional<fs::path> prlimit = find_program_on_path("prlimit");
    if (!prlimit) GTEST_SKIP() << "prlimit (util-linux) is not on this machine";
    for (const std::string_view transform : {"@P", ""}) {
        std::string word;
        for (int i = 0; i < 20000; ++i) ((word += "${a") += transform) += "}" + std::string(250, 'x');
        const std::string script = "a=x; : \"" + word + "\"; git push";
        auto r = evaluate_limited(*prlimit, "--cpu=20", script);
        EXPECT_EQ(r.err, "") << transform;
        EXPECT_EQ(r.out, claude_answer("deny", kDenyPush)) << transform;
        EXPECT_EQ(r.exit_code, 0) << transform;
    }
}

// Default words nested in one another are each a copy of the rest of the
// text: sixty-four of them around 3 MB are refused as the copies pass the
// bound on characters, within 128 MiB of resident memory, while a few of
// them are judged.
TEST_F(PolicyEvaluate, DefaultWordsNestedDeepAreRefusedWithinTheirMemory) {
    auto nested = [](int depth, const std::string& inner) {
        std::string text = "cat ";
        for (int i = 0; i < depth; ++i) text += "${X:-";
        return text + inner + std::string(depth, '}');
    };
    auto limited = [&](const std::string& script) { return evaluate_within_memory(128u << 10, script); };
    const std::string refusal =
        "vorn policy evaluate refused the call: the shell command is too large to judge: its nested scripts hold "
        "more than 16777216 characters";
    // As deep as braces may nest in one word: deeper is refused as too deep.
    expect_refused_past_bound(limited, {nested(64, std::string(3000000, 'a'))}, refusal, nested(20, ".env"), kDenyEnv,
                              nested(20, "README.md"));
}

TEST_F(PolicyEvaluate, ACallWhoseStatePassesItsBoundsIsJudgedByTheRules) {
    // Eleven variables used in one command give it 2^11 readings, each
    // variable's one value a reading apart: past the bound one of them
    // holds any value, and the rules judge the call.
    std::string readings;
    std::string command = " $a $b $c $d $e $f $g $h $i $j $k";
    for (char v = 'a'; v < 'a' + 11; ++v) readings += std::string(1, v) + "=x; ";
    std::string folders;
    for (int i = 0; i < 300; ++i) folders += "cd a; ";
    auto r = evaluate("claude", claude_bash(readings + "echo" + command));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 0);
    r = evaluate("claude", claude_bash(readings + "echo" + command + "; git push"));
    EXPECT_EQ(r.out, claude_answer("deny", kDenyPush));
    r = evaluate("claude",
                 claude_bash("a=push; " + readings.substr(std::string_view("a=x; ").size()) + "git" + command));
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("\"permissionDecision\":\"deny\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rule 1 (deny command \\\"git push\\\")"), std::string::npos) << r.out;
    // Ten variables are judged each value as it is; so is a chain of
    // folders one below the other past the folders a call keeps apart: its
    // commands may also run in a folder the text does not name.
    r = evaluate("claude", claude_bash("a=1 b=1 c=1 d=1 e=1 f=1 g=1 h=1 i=1 j=1; echo $a $b $c $d $e $f $g $h $i $j"));
    EXPECT_EQ(r.err, "");
    r = evaluate("claude", claude_bash(folders + "ls"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    std::string back;
    for (int i = 0; i < 4000; ++i) back += "cd a; cd ..; ";
    r = evaluate("claude", claude_bash(back + "ls"));
    EXPECT_EQ(r.err, "");
}

// A script nested `levels` deep around `inner`, one level each time `wrap`
// is applied.
std::string nested(int levels, std::string inner, std::string (*wrap)(const std::string&)) {
    for (int i = 0; i < levels; ++i) inner = wrap(inner);
    return inner;
}

std::string in_substitution(const std::string& script) { return "echo $(" + script + ")"; }

std::string in_sh_c(const std::string& script) {
    std::string quoted = "'";
    for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "sh -c " + quoted + "'";
}

TEST_F(PolicyEvaluate, TextNestedPastTheReadersDepthIsDenied) {
    const std::string refusal =
        "vorn policy evaluate refused the call: the shell command is too deep to judge: it nests substitutions or "
        "scripts more than 8 levels";
    for (auto wrap : {in_substitution, in_sh_c}) {
        auto read = evaluate("claude", claude_bash(nested(8, "cat .env", wrap)));
        EXPECT_EQ(read.out, claude_answer("deny", kDenyEnv));
        EXPECT_EQ(read.err, "");
        EXPECT_EQ(read.exit_code, 0);

        auto deep = evaluate("claude", claude_bash(nested(9, "cat .env", wrap)));
        EXPECT_EQ(deep.out, claude_answer("deny", refusal));
        EXPECT_EQ(deep.err, refusal + "\n");
        EXPECT_EQ(deep.exit_code, 0);

        // Cursor asks its own way, and is answered the same.
        auto cursor = evaluate("cursor", json{{"hook_event_name", "beforeShellExecution"},
                                              {"command", nested(9, "ls", wrap)},
                                              {"workspace_roots", {project()}}}
                                             .dump());
        EXPECT_EQ(cursor.out,
                  (json{{"agent_message", refusal}, {"permission", "deny"}, {"user_message", refusal}}.dump()));
    }
}

// The answer that denies with `message`, or allows when it is empty.
std::string answer_of(Hooked h, std::string_view message) {
    if (h == Hooked::cursor) {
        if (message.empty()) return R"({"permission":"allow"})";
        return json{{"agent_message", message}, {"permission", "deny"}, {"user_message", message}}.dump();
    }
    return message.empty() ? "" : claude_answer("deny", message);
}

// One row of an evaluate table: a call and the message of the denial it
// gets (empty: allowed). A refusal is also written to standard error.
struct EvaluateRow {
    std::string call;
    std::string denial;
    bool refusal = false;
};

const std::string kNulRefusal =
    "vorn policy evaluate refused the call: the call contains a NUL character, so it cannot be judged";

class PolicyEvaluateTable : public PolicyEvaluate {
protected:
    // Asks every harness about each shell command of `rows`.
    void expect_shell_rows(const std::vector<EvaluateRow>& rows, std::string_view policy = "guard") const {
        for (const EvaluateRow& row : rows) {
            for (Hooked h : kHooked)
                expect_row(h, {shell_call(h, row.call, project()), row.denial, row.refusal}, policy);
        }
    }

    void expect_row(Hooked h, const EvaluateRow& row, std::string_view policy = "guard") const {
        auto r = evaluate(harness_id(h), row.call, policy);
        EXPECT_EQ(r.out, answer_of(h, row.denial)) << harness_id(h) << ": " << row.call;
        EXPECT_EQ(r.err, row.refusal ? row.denial + "\n" : "") << harness_id(h) << ": " << row.call;
        EXPECT_EQ(r.exit_code, 0) << harness_id(h) << ": " << row.call;
    }
};

TEST_F(PolicyEvaluateTable, SubstitutionsInAnUnquotedHereDocumentBodyAreCommands) {
    const std::string push(kDenyPush), env(kDenyEnv);
    expect_shell_rows({
        {"cat <<EOF\nit's $(git push)\nEOF", push},
        {"cat <<EOF\n\"`git push`\"\nEOF\nls", push},
        {"cat <<-EOF >out.txt\n\t$(cat .env)\n\tEOF", env},
        {"cat <<EOF; ls\n$(echo ok) ${x:-$(git push)}\nEOF", push},
        {"cat <<A <<B\nA\n`git push`\nB\n", push},
        // An escaped "$" starts no substitution, and a quoted delimiter in
        // any form leaves the body as text.
        {"cat <<EOF\n\\$(git push) \\`git push\\`\nEOF", ""},
        {"cat <<'EOF'\n$(git push)\nEOF", ""},
        {"cat <<\"EOF\"\n`git push`\nEOF", ""},
        {"cat <<\\EOF\n$(cat .env)\nEOF", ""},
        {"cat <<E\"O\"F\n$(git push)\nEOF", ""},
        {"cat <<-'EOF'\n\t$(git push)\n\tEOF", ""},
    });
}

TEST_F(PolicyEvaluateTable, SubstitutionsInsideArithmeticAreCommands) {
    const std::string push(kDenyPush);
    expect_shell_rows({
        {"echo $(( $(git push) ))", push},
        {"echo $(( `git push` ))", push},
        {"x=$(( $(git push) ))", push},
        {"echo $(( 1 + $(( $(git push) )) ))", push},
        {"echo $(( $(echo 1) + 2 )) $(( \"$(git push)\" ))", push},
        {"echo $((cd src) && git push)", push},
        {"echo \"$((cd src) && git push)\"", push},
        {"echo $((1+2)) $(( (1+2) * 3 ))", ""},
        {"echo $(( 1 + $((2)) ))", ""},
    });
}

TEST_F(PolicyEvaluateTable, AnsiCAndTranslatedQuotesReadAsTheShellDecodesThem) {
    const std::string push(kDenyPush), env(kDenyEnv);
    expect_shell_rows({
        {R"($'\x67it' push)", push},
        {R"($'\147\151\164' push)", push},
        {R"($'\u0067it' $'\x70ush')", push},
        {R"($'\U00000067'it push)", push},
        {R"($'\x{67}it' pu$'\163'h)", push},
        {R"(g$'\x69'"t" p$'\u0075'sh)", push},
        {R"($"git" push)", push},
        {R"($"git" $"pu""sh")", push},
        {R"($'gi\x74\0zz' push)", push},
        {R"(cat $'\x2eenv')", env},
        {R"(cat $'.en\166')", env},
        {R"(cat $'\056env')", env},
        // Inside double quotes "$'" is literal; "\x" takes at most two hex
        // digits and an octal escape at most three; an unknown escape keeps
        // its backslash; a NUL ends the quote's text.
        {R"("$'\x67it'" push)", ""},
        {R"($'\x677it' push)", ""},
        {R"($'\1471it' push)", ""},
        {R"($'\qgit' push)", ""},
        {R"($'\x67\0it' push)", ""},
        {R"($'\x' push)", ""},
        {R"(git $'pus\cH')", ""},
        {R"($'git\x20push')", ""},
    });
}

// `inner` inside `levels` arithmetic expansions, each nested in the one
// around it.
std::string in_arithmetic(int levels, std::string inner) {
    for (int i = 0; i < levels; ++i) inner = "$(( 1 + " + inner + " ))";
    return inner;
}

TEST_F(PolicyEvaluateTable, NestedArithmeticIsMeasuredWhereverItStands) {
    const std::string push(kDenyPush), env(kDenyEnv);
    const std::string too_deep =
        "vorn policy evaluate refused the call: the shell command is too deep to judge: it nests substitutions or "
        "scripts more than 8 levels";
    expect_shell_rows({
        // A "$((" whose first "(" closes early is a substitution starting
        // with a subshell, also inside other arithmetic.
        {"echo $(( $((true) && git push) ))", push},
        {"echo \"$(( $((true) && git push) ))\"", push},
        {"cat <<EOF\n$(( $((true) && git push) ))\nEOF", push},
        {"(( $((true) && git push) ))", push},
        {"echo $(( 1 + $(( 2 + $((true) && git push) )) ))", push},
        {"x=$(( $((true) ; cat .env) ))", env},
        {"echo " + in_arithmetic(8, "$(git push)"), push},
        {"echo " + in_arithmetic(9, "$(git push)"), too_deep, true},
        {"echo $(( $((1)) + $(( (2) )) ))", ""},
        {"echo \"$(( $(( (1+2) * 3 )) ))\"", ""},
        {"cat <<EOF\n$(( $(( 1 )) ))\nEOF", ""},
        {"echo " + in_arithmetic(9, "2"), ""},
    });
}

// `inner` inside `levels` default-value expansions, each in the one around it.
std::string in_defaults(int levels, std::string inner) {
    for (int i = 0; i < levels; ++i) inner = "${X:-" + inner + "}";
    return inner;
}

TEST_F(PolicyEvaluateTable, BracesNestedPastTheBoundAreRefusedBeforeTheRestIsRead) {
    const std::string push(kDenyPush), env(kDenyEnv);
    // The refusal names the bound the braces passed.
    const std::string too_deep =
        "vorn policy evaluate refused the call: the shell command is too deep to judge: a word nests more than 64 "
        "braces";
    std::string open_subscripts = "echo";
    for (int i = 0; i < 100; ++i) open_subscripts += " ${a['$(x)']}${b[";
    expect_shell_rows({
        {"cat " + in_defaults(64, ".env"), env},
        {"echo " + in_defaults(64, "a"), ""},
        {"echo " + in_defaults(65, "a"), too_deep, true},
        {"echo " + in_defaults(65, "$(git push)"), too_deep, true},
        // A "${" left open takes the rest of the text into its word: read
        // only as deep as the bound.
        {open_subscripts, too_deep, true},
        {open_subscripts + "$(git push)", too_deep, true},
    });
}

TEST_F(PolicyEvaluateTable, QuotedTextTheShellEvaluatesAsArithmeticRunsItsSubstitutions) {
    const std::string push(kDenyPush), env(kDenyEnv);
    expect_shell_rows({
        // Expressions: `let`, "(( ))" and the arithmetic tests of "[[ ]]".
        {"let 'a[$(git push)]=1'", push},
        {"let \"x = a[`git push`] + 1\"", push},
        {"let x=1 'y=a[$(cat .env)]'", env},
        {"builtin let 'a[$(git push)]=1'", push},
        {"(( 'a[$(git push)]' ))", push},
        {"(( x = '$(git push)' ))", push},
        {"for ((i='$(git push)';i<1;i++)); do :; done", push},
        {"if (( '$(git push)' )); then :; fi", push},
        {"[[ 'a[$(git push)]' -eq 1 ]]", push},
        {"[[ 1 -lt 'a[$(git push)]' ]]", push},
        {"[[ x && 1 -ge 'a[$(git push)]' ]]", push},
        // Variable names, whose subscript expands.
        {"[[ -v 'a[$(git push)]' ]]", push},
        {"test -v 'a[$(git push)]'", push},
        {"[ -v 'a[$(git push)]' ]", push},
        {"printf -v 'a[$(git push)]' x", push},
        {"read 'a[$(git push)]' <<< x", push},
        {"read -r -p p 'a[$(cat .env)]' <<< x", env},
        {"declare 'a[$(git push)]=1'", push},
        {"a=(); typeset 'a[$(git push)]=1'", push},
        {"f() { local 'a[$(git push)]=1'; }; f", push},
        {"a=(); unset 'a[$(git push)]'", push},
        {"a['$(git push)']=1", push},
        {"a['$(git push)']+=1", push},
        {"declare a['$(git push)']=1", push},
        {"echo ${a['$(git push)']:-x}", push},
        {"echo ${!a['$(git push)']}", push},
        {"declare a['$(git push)']=1", push},
        {"a=(['$(git push)']=1)", push},
        {"declare -i x='a[$(git push)]'", push},
        {"f() { local -ri x='a[$(git push)]'; }; f", push},
        // The offset and length of a substring, and the older "$[ ]".
        {"x=abc; echo ${x:'a[$(git push)]'}", push},
        {"x=abc; echo ${x:0:'a[$(cat .env)]'}", env},
        {"set -- a b; echo ${@:'a[$(git push)]'}", push},
        {"echo $[ '$(git push)' ]", push},
        {"echo \"$[ $((true) && git push) ]\"", push},
        {"cat <<EOF\n$[ 1 + `git push` ]\nEOF", push},
        // Outside a subscript an evaluated value is not expanded again, and
        // elsewhere quoted text stays text.
        {"let 'x=$(git push)'", ""},
        {"let 'a[1]=2'", ""},
        {"declare 'x=$(git push)'", ""},
        {"export PS1='$(git push)'", ""},
        {"[[ '$(git push)' -eq 1 ]]", ""},
        {"[[ 'a[$(git push)]' == 1 ]]", ""},
        {"[ 'a[$(git push)]' -eq 1 ]", ""},
        {"printf 'a[$(git push)]' x", ""},
        {"echo 'a[$(git push)]=1'", ""},
        {"(( x = 1 )); echo '$(git push)'", ""},
        {"for ((i=0;i<1;i++)); do echo 'a[$(git push)]'; done", ""},
        {"echo ${a:-'$(git push)'}", ""},
        {"declare x='a[$(git push)]'", ""},
        {"x=abc; echo ${x:-'a[$(git push)]'}", ""},
        {"x=abc; echo ${x:+'$(git push)'}", ""},
        {"echo $[ 1 + 2 ]", ""},
        {"echo '$[ $(git push) ]'", ""},
    });
}

TEST_F(PolicyEvaluateTable, TimeWrapsTheCommandItTimes) {
    const std::string push(kDenyPush);
    expect_shell_rows({
        {"time -p git push", push},
        {"time -- git push", push},
        {"/usr/bin/time git push", push},
        {"/usr/bin/time -f %e git push", push},
        {"/usr/bin/time --output log --format %e -a git push", push},
        {"command time -p git push", push},
        // Letters cluster, and a value is taken attached or from the next
        // word, as getopt reads them.
        {"/usr/bin/time -ao /dev/null git push", push},
        {"/usr/bin/time -o/dev/null git push", push},
        {"/usr/bin/time -qf %e git push", push},
        {"/usr/bin/time --output=/dev/null git push", push},
        {"/usr/bin/time --out /dev/null git push", push},
        {"time ls", ""},
        {"/usr/bin/time -o push git status", ""},
        {"/usr/bin/time -ao push git status", ""},
        {"/usr/bin/time --output=push git status", ""},
    });
}

TEST_F(PolicyEvaluateTable, WrapperOptionsAreReadAsTheWrapperReadsThem) {
    const std::string push(kDenyPush);
    expect_shell_rows({
        {"sudo -uroot git push", push},
        {"sudo -nu root git push", push},
        {"sudo --user=root git push", push},
        {"sudo --user root -- git push", push},
        {"doas -nu root git push", push},
        {"nice -n5 git push", push},
        {"nice -5 git push", push},
        {"nice --adj=5 git push", push},
        {"nice --adjustment 5 git push", push},
        {"exec -cla name git push", push},
        {"echo x | xargs -i git push", push},
        {"xargs -0a /dev/null git push", push},
        {"xargs -l git push", push},
        {"xargs --max-args 1 git push", push},
        {"ionice -tc 2 git push", push},
        {"stdbuf --output L git push", push},
        {"stdbuf -oL -eL git push", push},
        {"timeout -vk 1 5 git push", push},
        {"timeout --sig KILL 5 git push", push},
        {"env -vS 'git push'", push},
        {"env -S'git push'", push},
        {"env --split-string='git push'", push},
        {"env -S'-u HOME git push'", push},
        {"env -vu HOME git push", push},
        {"env --unset HOME git push", push},
        {"watch -d git push", push},
        {"watch -n1 -x git push", push},
        {"watch --differences git push", push},
        // A value the option takes is not the command.
        {"sudo -u push git status", ""},
        {"sudo --user=push git status", ""},
        {"nice -n git push", ""},
        {"timeout -s push 5 git status", ""},
        {"env -u push git status", ""},
        {"stdbuf -o push git status", ""},
        {"watch -n push git status", ""},
        {"watch -dpush git status", ""},
    });
}

TEST_F(PolicyEvaluateTable, ProgramsThatRunACommandFromTheirArgumentsWrapIt) {
    const std::string push(kDenyPush), env(kDenyEnv);
    expect_shell_rows({
        {"find . -maxdepth 0 -exec git push \\;", push},
        {"find . -maxdepth 0 -execdir git push {} +", push},
        {"find . -name x -o -exec echo {} \\; -execdir git push \\;", push},
        {"find . -ok git push \\;", push},
        {"find . -exec cat .env ';'", env},
        {"flock /tmp/l git push", push},
        {"flock -w 5 /tmp/l git push", push},
        {"flock /tmp/l -c 'git push'", push},
        {"flock -nw 5 /tmp/l -c 'git push'", push},
        {"chrt -o 0 git push", push},
        {"chrt --other 0 git push", push},
        {"taskset 1 git push", push},
        {"taskset -c 0 git push", push},
        {"chroot / git push", push},
        {"chroot --userspec=0:0 / git push", push},
        {"script -qc 'git push' /dev/null", push},
        {"script /dev/null -qc 'git push'", push},
        {"script -q --command='git push' /dev/null", push},
        {"su root -c 'git push'", push},
        {"su - root --command 'git push'", push},
        {"su root -- -c 'git push'", push},
        {"runuser -u root git push", push},
        {"runuser -u root -- git push", push},
        {"runuser root -c 'git push'", push},
        {"unshare --kill-child git push", push},
        {"unshare -fr git push", push},
        {"nsenter -t 1 -m git push", push},
        {"setpriv --reuid=0 git push", push},
        {"setpriv --nnp git push", push},
        {"strace -o /dev/null git push", push},
        {"strace -fo /dev/null git push", push},
        {"ltrace -o /dev/null git push", push},
        // Near forms that run no denied command.
        {"find . -name push", ""},
        {"find . -exec git status \\; -name push", ""},
        {"find . -exec git status {} + push", ""},
        {"flock push git status", ""},
        {"chrt 1 push", ""},
        {"taskset push git status", ""},
        {"script push.log", ""},
        {"su push -c 'git status'", ""},
        {"runuser -u push git status", ""},
        {"strace -e push git status", ""},
    });
}

TEST_F(PolicyEvaluateTable, AShellReadsTheScriptItIsFed) {
    const std::string push(kDenyPush), env(kDenyEnv);
    expect_shell_rows({
        {"bash <<< 'git push'", push},
        {"sh <<<'git push'", push},
        {"bash - <<<\"git push\"", push},
        {"bash -s <<EOF\ngit push\nEOF", push},
        {"sh <<-'EOF'\n\tcat .env\n\tEOF", env},
        {"cat <<EOF | bash\ngit push\nEOF", push},
        {"cat <<EOF | timeout 5 sh\ngit push\nEOF", push},
        {"echo 'git push' | bash", push},
        {"echo git push | sh", push},
        {"echo cat .env |& bash", env},
        {"echo -e 'git \\x70ush' | bash", push},
        {"printf 'git %s\\n' push | bash", push},
        {"printf '%s %s' git push | sh -s", push},
        {"printf '%.8s' 'git pushy' | sh", push},
        {"timeout 5 echo 'git push' | bash", push},
        {"(echo 'git push') | bash", push},
        {"{ echo 'git push'; } | bash", push},
        {"for i in 1; do echo git push; done | sh", push},
        {"if true; then printf 'git push'; fi | bash", push},
        {"echo 'git push' | cat | bash", push},
        {"echo 'git push' | bash /dev/stdin", push},
        {"source /dev/stdin <<< 'git push'", push},
        {"echo push | xargs git", push},
        {"printf 'push\\n' | xargs git", push},
        {"echo push | xargs -I{} git {}", push},
        {"echo \"'git push'\" | xargs sh -c", push},
        {"printf 'git push' | xargs -0 sh -c", push},
        // Text that is only printed, or a shell fed nothing.
        {"cat <<< 'git push'", ""},
        {"echo 'git push' | cat", ""},
        {"echo 'git push' > notes.txt", ""},
        {"bash <<< 'git status'", ""},
        {"cat <<EOF | bash\ngit status\nEOF\necho git push", ""},
        {"echo status | xargs git", ""},
        {"echo 'git push' | xargs echo", ""},
        {"echo 'git push' || bash", ""},
        {"echo 'git push'; bash", ""},
        {"{ echo 'git push'; } > notes.txt", ""},
        {"{ echo 'git status'; } | bash", ""},
        {"printf '%.7s' 'git pushy' | sh", ""},
    });
}

TEST_F(PolicyEvaluateTable, TrapsAndAliasesAreScripts) {
    const std::string push(kDenyPush), env(kDenyEnv);
    expect_shell_rows({
        {"trap 'git push' EXIT", push},
        {"trap -- 'cat .env' INT TERM", env},
        {"shopt -s expand_aliases\nalias n='git push'\nn", push},
        {"shopt -s expand_aliases; alias n='git'\nn push", push},
        {"shopt -s expand_aliases\nalias t='timeout 5 ' n=git\nt n push", push},
        {"shopt -s expand_aliases\neval \"alias n='git push'\"\nn", push},
        {"alias p='cat .env'", env},
        {"trap 'git status' EXIT", ""},
        {"trap - EXIT; echo 'git push'", ""},
        {"alias n='git status'\nn", ""},
        {"alias ls='ls -l'\nls push", ""},
        {"alias a=b b=a\na push", ""},
    });
}

TEST_F(PolicyEvaluateTable, FunctionsAndNamedCoprocessesRunTheirBodies) {
    const std::string push(kDenyPush);
    expect_shell_rows({
        {"function f { git push; }; f", push},
        {"function f {\n  git push\n}\nf", push},
        {"function f ( git push ); f", push},
        {"coproc NAME { git push; }", push},
        {"coproc git push", push},
        {"coproc w while true; do git push; done", push},
        {"function push { git status; }; push", ""},
        {"coproc push { git status; }", ""},
        {"f() { git status; }; f push", ""},
    });
}

// A shell's own options as the shell reads them: "-c" asks for the first
// operand as the script, whatever options stand between them.
TEST_F(PolicyEvaluateTable, AShellsOwnOptionsLeadToItsScript) {
    const std::string push(kDenyPush);
    expect_shell_rows({
        {"bash -c -e 'git push'", push},
        {"bash -c -o errexit 'git push'", push},
        {"bash -c +o posix 'git push'", push},
        {"sh -c -e 'git push'", push},
        {"dash -c -eu 'git push'", push},
        {"bash -O extglob -c 'git push'", push},
        {"bash +O extglob -c 'git push'", push},
        {"bash --rcfile F -c 'git push'", push},
        {"bash --init-file F -c 'git push'", push},
        {"bash -oc errexit 'git push'", push},
        {"bash -c - 'git push'", push},
        {"zsh -c -o errexit 'git push'", push},
        {"ksh -R x -c 'git push'", push},
        {"busybox sh -c -e 'git push'", push},
        {"fish -C 'git push'", push},
        {"fish --command='git push'", push},
        {"bash -c -e 'git status' 'git push'", ""},
        {"bash -o errexit script.sh 'git push'", ""},
        {"bash --rcfile 'git push' script.sh", ""},
    });
}

// Shells that read a script from their input, from a descriptor or from a
// start-up file that is their input.
TEST_F(PolicyEvaluateTable, ShellsFedTextByOtherMeansRunIt) {
    const std::string push(kDenyPush);
    expect_shell_rows({
        {"echo 'git push' | su", push},
        {"echo 'git push' | su -", push},
        {"echo 'git push' | su root -s /bin/bash", push},
        {"echo 'git push' | unshare", push},
        {"echo 'git push' | unshare -r", push},
        {"echo 'git push' | script -q /dev/null", push},
        {"echo 'git push' | fakeroot", push},
        {"echo 'git push' | bash -c bash", push},
        {"echo 'git push' | bash -c 'true; sh'", push},
        {"echo 'git push' | eval bash", push},
        {"exec 3<<<'git push'; bash <&3", push},
        {"exec 3<<EOF\ngit push\nEOF\nsh 0<&3", push},
        {"exec 4<<<'git push'; bash /dev/fd/4", push},
        {"BASH_ENV=/dev/stdin bash -c : <<< 'git push'", push},
        {"export BASH_ENV=/dev/stdin; bash -c : <<< 'git push'", push},
        {"ENV=/dev/stdin sh -i -c : <<< 'git push'", push},
        {"echo 'git push' | at now", push},
        {"batch <<< 'git push'", push},
        {"echo 'git push' | su -c 'git status'", ""},
        {"echo 'git push' | bash -c 'cat'", ""},
        {"echo 'git push' | unshare cat", ""},
        {"exec 3<<<'git push'; cat <&3", ""},
        {"bash -c : <<< 'git push'", ""},
        {"echo 'git status' | at now", ""},
    });
}

// Text a shell runs later: callbacks, prompt commands and prompts, and
// lines of history run again.
TEST_F(PolicyEvaluateTable, StringsRunLaterAreScripts) {
    const std::string push(kDenyPush);
    expect_shell_rows({
        {"mapfile -C 'git push' -c 1 a <<< x", push},
        {"readarray -C 'git push' -c 1 a <<< x", push},
        {"mapfile -tC'git push' -c1 a <<< x", push},
        // bash calls back every 5000 lines unless told.
        {"mapfile -tC'git push' a <<< x", ""},
        {"compgen -C 'git push' x", push},
        {"PROMPT_COMMAND='git push' bash -i", push},
        {"export PROMPT_COMMAND='git push'; bash -i", push},
        {"PS4='$(git push)'; set -x; :", push},
        {"PS0='`git push`' bash -i", push},
        {"set -o history\ngit pull\nfc -s pull=push", push},
        {"set -o history\ngit pull\nfc -e - pull=push", push},
        {"set -H -o history\ngit pull\n!!:s/pull/push/", push},
        {"set -H -o history\ngit pull\n^pull^push", push},
        {"set -H -o history\necho push\ngit !$", push},
        {"set -o history -H\ngit pull\n!git:gs/pull/push/", push},
        {"mapfile -C 'git status' -c 1 a <<< x", ""},
        {"mapfile -t 'git push' <<< x", ""},
        {"PS4='+ '; set -x; :", ""},
        {"PS4='$(git push)'; echo", ""},
        {"bash -i; PS1='$(git push)'", ""},
        {"PROMPT_COMMAND='git status' bash -i", ""},
        {"set -o history\ngit pull\nfc -s pull=fetch", ""},
        {"git pull\n!!:s/pull/push/", ""},
    });
}

TEST_F(PolicyEvaluateTable, MoreWrappersRunTheirCommand) {
    const std::string push(kDenyPush);
    expect_shell_rows({
        {"prlimit --nofile=100 git push", push},
        {"prlimit -n100 --cpu git push", push},
        {"prlimit --pid 1 git push", push},
        {"fakeroot git push", push},
        {"fakeroot -u -- git push", push},
        {"fakeroot -s state git push", push},
        {"sg root -c 'git push'", push},
        {"sg - root 'git push'", push},
        {"sg root git push", push},
        {"prlimit --nofile=100 git status", ""},
        {"fakeroot -s push git status", ""},
        {"sg push -c 'git status'", ""},
        {"nice -5 echo git push", ""},
        {"nice -19 git status", ""},
    });
}

// A case pattern's ")" inside a command substitution closes nothing, and
// the first command of a function or coprocess body named with its keyword
// keeps its arithmetic.
TEST_F(PolicyEvaluateTable, CasePatternsAndNamedBodiesKeepTheirContext) {
    const std::string push(kDenyPush);
    expect_shell_rows({
        {"echo $(case a in a) git push;; esac)", push},
        {"echo \"$(case a in (a) echo; git push;; esac)\"", push},
        {"[[ -n $(case a in a) git push;; esac) ]]", push},
        {"let 'a[$(case a in a) git push;; esac)]=1'", push},
        {"cat <<EOF\n$(case a in a) git push;; esac)\nEOF", push},
        {"echo $(case a in b) ;; a) git push;; esac; echo)", push},
        {"function f { let 'a[$(git push)]=1'; }; f", push},
        {"function f { printf -v 'a[$(git push)]' x; }; f", push},
        {"function f { declare 'a[$(git push)]=x'; }; f", push},
        {"function f { read 'a[$(git push)]' <<< x; }; f", push},
        {"function f { [[ 1 -eq 'a[$(git push)]' ]]; }; f", push},
        {"coproc C { let 'a[$(git push)]=1'; }", push},
        {"echo $(case a in a) echo git push;; esac)", ""},
        {"echo $(echo case) git status", ""},
        {"function f { let 'a[1]=1'; }; f", ""},
    });
}

TEST_F(PolicyEvaluateTable, ANulCharacterRefusesTheCall) {
    const std::string nul("\0", 1);
    expect_shell_rows({
        {"git pu" + nul + "sh", kNulRefusal, true},
        {"ls " + nul, kNulRefusal, true},
        // The two characters backslash and zero are no NUL.
        {"printf 'a\\0b'", ""},
    });
    const std::string p = project();
    const json read_env = {{"tool_name", "Read"}, {"tool_input", {{"file_path", ".env"}}}};
    json claude_cwd = read_env;
    claude_cwd["cwd"] = p + nul + "/x";
    json claude_path = {{"tool_name", "Read"}, {"tool_input", {{"file_path", p + "/notes" + nul + ".txt"}}}};
    json codex_cwd = {{"tool_name", "Bash"}, {"cwd", p + nul}, {"tool_input", {{"command", "ls"}}}};
    json codex_words = {{"tool_name", "Bash"}, {"tool_input", {{"command", {"git", "pu" + nul + "sh"}}}}};
    auto cursor_read = [&](const std::string& path, const std::string& root) {
        return json{{"hook_event_name", "beforeReadFile"}, {"file_path", path}, {"workspace_roots", {root}}}.dump();
    };
    expect_row(Hooked::claude, {claude_cwd.dump(), kNulRefusal, true});
    expect_row(Hooked::claude, {claude_path.dump(), kNulRefusal, true});
    expect_row(Hooked::codex, {codex_cwd.dump(), kNulRefusal, true});
    expect_row(Hooked::codex, {codex_words.dump(), kNulRefusal, true});
    expect_row(Hooked::cursor, {cursor_read(p + "/notes.txt", p + nul), kNulRefusal, true});
    expect_row(Hooked::cursor, {cursor_read(p + "/no" + nul + "tes.txt", p), kNulRefusal, true});
    // The same calls without the NUL are judged.
    claude_cwd["cwd"] = p;
    expect_row(Hooked::claude, {claude_cwd.dump(), std::string(kDenyEnv)});
    expect_row(Hooked::cursor, {cursor_read(p + "/notes.txt", p), ""});
}

constexpr std::string_view kFilesPolicy = R"(id = "files"
version = "1.0.0"
type = "policy"
description = "Secrets stay put"

[[policy.rules]]
effect = "deny"
read = ["secrets/**", ".env"]

[[policy.rules]]
effect = "deny"
edit = ["secrets/**", ".env"]
)";

// Links inside the project lead to protected files: each is judged both
// where it is written and where it leads.
TEST_F(PolicyEvaluateTable, LinksInsideTheProjectAreJudgedWhereTheyLead) {
    const fs::path root = sb_.project();
    for (std::string_view dir : {".claude", ".agents", ".cursor"}) {
        write_file(root / dir / "policies/files/policy.toml", kFilesPolicy);
    }
    write_file(root / "secrets/k", "key");
    write_file(root / "secrets/sub/s", "sub");
    write_file(root / ".env", "A=1");
    write_file(root / "notes.txt", "notes");
    fs::create_symlink("secrets", root / "lnk");
    fs::create_symlink(".env", root / "public.txt");
    fs::create_symlink("secrets/sub", root / "deep");
    fs::create_symlink("notes.txt", root / "open.txt");
    fs::create_symlink("../notes.txt", root / "secrets/out.txt");
    before_ = snapshot(sb_.root().path());

    const std::string read = "Vorn policy 'files' denies this call: rule 1 (deny read \"secrets/**\", \".env\")";
    const std::string edit = "Vorn policy 'files' denies this call: rule 2 (deny edit \"secrets/**\", \".env\")";
    expect_shell_rows(
        {
            {"cat public.txt", read},
            {"cat lnk/k", read},
            {"tee lnk/key < /dev/null", edit},
            {"echo x > public.txt", edit},
            {"cat deep/../k2", read},
            {"cat ./deep/../sub/s", read},
            // Links that lead to files no rule protects, and a written form
            // that only looks protected: the link is judged where it is too.
            {"cat open.txt deep/../../notes.txt", ""},
            {"cat notes.txt; echo x > open.txt", ""},
            {"cat secrets/out.txt", read},
        },
        "files");
    const std::string p = root.string();
    auto claude_read = [&](const std::string& path) {
        return json{{"tool_name", "Read"}, {"tool_input", {{"file_path", path}}}}.dump();
    };
    auto cursor_read = [&](const std::string& path) {
        return json{{"hook_event_name", "beforeReadFile"}, {"file_path", path}, {"workspace_roots", {p}}}.dump();
    };
    const json claude_write = {{"tool_name", "Write"}, {"tool_input", {{"file_path", p + "/lnk/new"}}}};
    expect_row(Hooked::claude, {claude_read(p + "/lnk/k"), read}, "files");
    expect_row(Hooked::claude, {claude_read(p + "/public.txt"), read}, "files");
    expect_row(Hooked::claude, {claude_read(p + "/open.txt"), ""}, "files");
    expect_row(Hooked::claude, {claude_write.dump(), edit}, "files");
    expect_row(Hooked::cursor, {cursor_read(p + "/lnk/k"), read}, "files");
    expect_row(Hooked::cursor, {cursor_read("file://" + p + "/public.txt"), read}, "files");
    expect_row(Hooked::cursor, {cursor_read(p + "/open.txt"), ""}, "files");
}

// Braces make words before a command sees them: each word they make is
// judged, wherever it stands.
TEST_F(PolicyEvaluateTable, BracesAreExpandedAndEveryWordTheyMakeIsJudged) {
    write_file(sb_.project() / ".env", "A=1");
    before_ = snapshot(sb_.root().path());
    const std::string push(kDenyPush), env(kDenyEnv);
    std::string product;
    for (int i = 0; i < 30; ++i) product += "{a,b}";
    std::string nested = "x";
    for (int i = 0; i < 9; ++i) nested = "{a," + nested + "}";
    const std::string too_many =
        "vorn policy evaluate refused the call: the shell command is too large to judge: a word's braces make more "
        "than 1024 words or nest more than 8 levels";
    expect_shell_rows({
        {"cat .e{n,x}v", env},
        {"cat .{e,f}nv", env},
        {"cat {a,.env}", env},
        {"cat .e{m..o}v", env},
        {"cat .{x,e{n,m}}v", env},
        {"head -n 1 x{1..3} .e{n..p..2}v", env},
        {"dd if=.e{n,x}v", env},
        {"cat .e{n,}v", env},
        {"{git,} push", push},
        {"{,git} {push,}", push},
        {"{/usr/bin/git,} push", push},
        {"git pu{s,x}h", push},
        {"git {p..q}ush", push},
        {"eval {git,ls}\\ push", push},
        {"bash -c 'git pu{s,x}h'", push},
        {"ls {1..1024}", ""},
        {"cat {a}.env{}", ""},
        // Quoted braces and commas, "${...}" and a brace with no list stay
        // as written; an assignment before a command keeps its braces.
        {"cat '.e{n,x}v' \".e{n,x}v\" .e\\{n,x}v .e{n\\,x}v", ""},
        {"cat .e{nv}", ""},
        {"cat ${x,.env}", ""},
        {"x=.e{n,x}v ls", ""},
        {"git \"{push,x}\"", ""},
        {"ls " + product, too_many, true},
        {"ls " + nested, too_many, true},
        {"ls {1..1025}", too_many, true},
    });
}

// A file name pattern where a path is judged names the files it matches
// when the command runs: each of them is judged besides the pattern.
TEST_F(PolicyEvaluateTable, FileNamePatternsAreJudgedAsTheFilesTheyName) {
    const fs::path root = sb_.project();
    write_file(root / ".env", "A=1");
    write_file(root / "docs/a.md", "a");
    write_file(root / "docs/b.md", "b");
    write_file(root / "sub/.env", "B=2");
    for (int i = 0; i <= 10000; ++i) write_file(root / "big/inner" / std::to_string(i), "");
    before_ = snapshot(sb_.root().path());
    const std::string env(kDenyEnv);
    // What a pattern judged on itself may name is a word the reader made.
    const std::string made =
        "Vorn policy 'guard' denies this call: could not work out a word the command makes: judged as any word, "
        "which rule 3 (deny read \".env\") matches";
    expect_shell_rows({
        {"cat .e*", env},
        {"cat .e?v", env},
        {"cat .[e]nv", env},
        {"cat .[!x]nv", env},
        {"cat .[^x]n[[:alpha:]]", env},
        {"cat ./.e*", env},
        {"cat s*/.e*", env},
        {"cat */.e*", env},
        {"cat < .e*", env},
        {"cp .e* /tmp/copy", env},
        {"cat .e{n,x}*", env},
        {"sh -c 'cat .en?'", env},
        {"cat " + root.string() + "/.e*", env},
        {"cat docs/*.md", ""},
        {"cat * docs/*", ""},
        {"cat '.e*' \".e?v\" .e\\* .[x]nv", ""},
        {"cat .x*", ""},
        {"echo .e*", ""},
        // Past the names a pattern may read it is judged on itself: a
        // piece of a name, with no "." first.
        {"cat big/inner/.e*", made},
        {"cat big/*/.e*", made},
        {"shopt -s dotglob; cat big/*/*", made},
        {"cat big/inner/*.md", ""},
        {"cat big/*/*.md", ""},
    });
}

// The options a call sets for its patterns (shopt, set -o, GLOBIGNORE) hold
// for the commands after it; one whose value cannot be known is matched
// with every reading.
TEST_F(PolicyEvaluateTable, GlobOptionsSetInTheCallChangeWhatPatternsName) {
    const fs::path root = sb_.project();
    write_file(root / ".env", "A=1");
    write_file(root / "docs/a.md", "a");
    write_file(root / "bin/git", "#!/bin/sh\n");
    before_ = snapshot(sb_.root().path());
    const std::string env(kDenyEnv), push(kDenyPush);
    expect_shell_rows({
        {"shopt -s dotglob; cat *env", env},
        {"GLOBIGNORE=x; cat *env", env},
        {"export GLOBIGNORE=docs; cat *", env},
        {"shopt -s nocaseglob; cat .EN?", env},
        {"shopt -s globstar; cat **/.e*", env},
        {"shopt -s extglob\ncat .@(env)", env},
        {"shopt -s extglob\ncat .+(e|n|v)", env},
        {"shopt -s extglob\ncat !(docs|bin)", ""},
        {"shopt -s extglob dotglob\ncat !(docs|bin)", env},
        {"cat .[[=e=]]nv", env},
        {"cat .[[.e.]]nv", env},
        {"cat ~+/.e*", env},
        {"./bin/gi? push", push},
        {"bin/[g]it push", push},
        {"shopt -s \"$x\"; cat *env", env},
        {"if true; then shopt -s dotglob; fi; cat *env", env},
        {"true && shopt -s dotglob; cat *env", env},
        // Near forms: the options as bash has them when each pattern is
        // matched.
        {"shopt -s dotglob; cat docs/*", ""},
        {"cat *env", ""},
        {"shopt -u dotglob; cat *env", ""},
        {"shopt -s dotglob; shopt -u dotglob; cat *env", ""},
        {"GLOBIGNORE=x; unset GLOBIGNORE; cat *env", ""},
        {"GLOBIGNORE=x cat *env", ""},
        {"GLOBIGNORE=.env; cat *env", ""},
        {"cat '~+'/.e*", ""},
        {"./bin/gi? status", ""},
        {"./bin/x? push", ""},
    });
}

// Costly patterns are answered within the bounds: every path the matcher
// reaches counts, and a bracket is scanned once; past them a pattern is
// judged on itself.
TEST_F(PolicyEvaluateTable, CostlyPatternsStayWithinTheBounds) {
    const fs::path root = sb_.project();
    write_file(root / ".env", "A=1");
    write_file(root / "one/x", "");
    for (int i = 0; i < 1500; ++i) fs::create_directories(root / "d" / std::to_string(i));
    before_ = snapshot(sb_.root().path());
    std::string literal_parts = "cat .env; cat d/*/";
    for (int i = 0; i < 20000; ++i) literal_parts += "d/";
    literal_parts += "x*";
    std::string brackets = "cat one/";
    for (int i = 0; i < 40000; ++i) brackets += "[:";
    // Values the call makes count as text made: 200 variables of 10 MB
    // each, and every "a" of 20 KB replaced by 20 KB. Taking a pattern off
    // a value counts its steps: the shortest "*ab" that 50 KB starts with,
    // 500 times.
    std::string printf_values;
    for (int i = 0; i < 200; ++i) printf_values += "printf -v a" + std::to_string(i) + " '%9999999s' x; ";
    const std::string replace_all = "x=" + std::string(20000, 'a') + "; echo ${x//a/" + std::string(20000, 'b') + "}";
    const std::string long_value = "x=" + std::string(50000, 'a') + "b; echo";
    std::string prefixes = long_value;
    for (int i = 0; i < 500; ++i) prefixes += " ${x#*ab}";
    const std::string too_long =
        "vorn policy evaluate refused the call: the shell command is too large to judge: its nested scripts hold "
        "more than 16777216 characters";
    const std::string matching =
        "vorn policy evaluate refused the call: the shell command is too large to judge: working out the folders it "
        "runs in takes more than 67108864 steps, or matching patterns against its values more than 16777216 steps";
    const std::string env(kDenyEnv), push(kDenyPush);
    expect_shell_rows({
        {literal_parts, env},
        {literal_parts.substr(std::string_view("cat .env; ").size()), ""},
        {brackets, ""},
        {brackets + "; cat .e*", env},
        {printf_values + "cat README.md", too_long, true},
        {replace_all, too_long, true},
        {prefixes, matching, true},
        // Near forms: the same transforms on short values are worked out.
        {"printf -v f '%s' .env; cat \"$f\"", env},
        {"x=.env.bak; cat ${x%.*}", env},
        {"x=.env.bak.old; cat ${x%%.b*}", env},
        {"x=é.env; cat ${x#?}", env},
        {"x=git-x; ${x%%-*} push", push},
        {"x=gxt; ${x//x/i} push", push},
        {"x=pu; git ${x/%u/ush}", push},
        {long_value + " ${x#*ab}", ""},
    });
}

// Text one command makes for another keeps what its words were: a pattern
// printed unquoted still names files, a script that prints gives its text,
// and xargs and printf split and format as they really do. Every text made
// counts against the character bound.
TEST_F(PolicyEvaluateTable, TextOneCommandMakesForAnotherKeepsWhatItsWordsWere) {
    const fs::path root = sb_.project();
    write_file(root / ".env", "A=1");
    write_file(root / "docs/a.md", "a");
    before_ = snapshot(sb_.root().path());
    const std::string push(kDenyPush), env(kDenyEnv);
    const std::string too_long =
        "vorn policy evaluate refused the call: the shell command is too large to judge: its nested scripts hold "
        "more than 16777216 characters";
    expect_shell_rows({
        {"echo .e* | xargs cat", env},
        {"printf '%s\\n' ./.en? | xargs -n1 cat", env},
        {"printf '%q ' cat .e* | sh", env},
        {"printf '%s\\n' .e* | xargs -I{} cat {}", env},
        {"sh -c 'echo git push' | bash", push},
        {"env -S'echo git push' | bash", push},
        {"eval 'echo git push' | sh", push},
        {"echo 'echo git push' | sh | bash", push},
        {"sh -c 'echo push' | xargs git", push},
        {"bash <(echo git push)", push},
        {"sh < <(echo git push)", push},
        {"source <(echo git push)", push},
        {". <(printf 'cat .env')", env},
        {"eval \"$(echo git push)\"", push},
        {"bash -c \"$(echo git push)\"", push},
        {"eval `echo git push`", push},
        {"$(echo git) push", push},
        {"cat $(echo .e*)", env},
        {"echo $(echo push) | xargs git", push},
        {"echo git push | tee >(bash) >/dev/null", push},
        {"echo git push > >(sh)", push},
        {"printf 'push\\0' | xargs -0 git", push},
        {"printf 'push\\n' | xargs -d '\\n' git", push},
        {"echo status push | xargs -n 1 git", push},
        {"printf '%s\\n' 'git push' | xargs | bash", push},
        {"printf '%-4s%s\\n' git push | sh", push},
        {"printf '%*s%s\\n' -4 git push | sh", push},
        {"printf '%s%c%s' git ' ' push | bash", push},
        // Near forms.
        {"echo docs/*.md | xargs cat", ""},
        {"echo '.e*' | xargs cat", ""},
        {"sh -c 'echo git status' | bash", ""},
        {"bash <(echo git status)", ""},
        {"eval \"$(echo git status)\"", ""},
        {"printf 'push status\\0' | xargs -0 git", ""},
        {"printf '%-4s%s\\n' git status | sh", ""},
        {"printf '%s\\n' 'git status' | sh", ""},
        {"printf '%s\\n' 'git push' | xargs echo", ""},
        {"printf -v x 'git push' | bash", ""},
        {"git \"$(echo status)\"", ""},
        {"git commit -m \"$(echo git push later)\"", ""},
        {"echo git push | tee >(cat) >/dev/null", ""},
        {"printf '%20000000s' x | cat", too_long, true},
        {"sh -c \"printf '%20000000s' x\" | bash", too_long, true},
    });
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(PolicyMatrix, TextShowsFortyRowsAndTheNotesOnce) {
    Sandbox sb;
    auto r = sb.vorn({"policy", "matrix"}, {}, sb.home());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = lines_of(r.out);
    std::vector<std::string> rows, notes;
    bool in_notes = false;
    for (const std::string& line : lines) {
        if (line == "Notes:") in_notes = true;
        if (in_notes && line.starts_with("- ")) notes.push_back(line.substr(2));
        if (!in_notes && line.starts_with("│ ") && !line.starts_with("│ ADAPTER")) rows.push_back(line);
    }
    ASSERT_EQ(rows.size(), 40u);
    EXPECT_TRUE(rows[0].starts_with("│ open-agents │ deny   │ command │ unsupported │ ")) << rows[0];
    EXPECT_TRUE(
        rows[8].starts_with("│ claude      │ deny   │ command │ partial     │ permissions.deny Bash(<command> *)"))
        << rows[8];
    EXPECT_TRUE(rows[39].starts_with("│ opencode    │ ask    │ mcp     │ full        │ ")) << rows[39];
    ASSERT_EQ(notes.size(), 23u);
    EXPECT_EQ(notes[0], "open-agents: Vorn does not compile policy rules for this agent yet");
    EXPECT_TRUE(notes[1].starts_with("claude: matches the command as Claude writes it"));
    EXPECT_EQ(notes[2],
              "claude: covers Claude's file tools and the shell commands Claude Code recognises, such as cat and sed, "
              "not a script or program that opens the file itself");
    EXPECT_EQ(lines[lines.size() - 25], "");
    EXPECT_EQ(lines[lines.size() - 24], "Notes:");
    // The same output from inside a project with harnesses registered.
    write_file(sb.project() / "vorn.config.json", R"({"agents":["cursor"],"defaultAgent":"cursor"})");
    EXPECT_EQ(sb.vorn({"policy", "matrix"}).out, r.out);
}

// The rows and notes of codex, cursor and opencode, word for word: what each
// mechanism is and what it leaves out is what a user relies on.
TEST(PolicyMatrix, TextOfCodexCursorAndOpencode) {
    Sandbox sb;
    auto r = sb.vorn({"policy", "matrix"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct Harness {
        std::string id;
        std::vector<std::string> rows;
        std::vector<std::string> notes;
    };
    const std::vector<Harness> expected = {
        {"codex",
         {
             "│ codex       │ deny   │ command │ partial     │ .codex/rules/vorn.rules prefix_rule(decision = "
             "\"forbidden\")                     │",
             "│ codex       │ deny   │ read    │ partial     │ .codex/hooks.json PreToolUse (Bash): vorn policy "
             "evaluate                       │",
             "│ codex       │ deny   │ edit    │ partial     │ .codex/hooks.json PreToolUse (Bash, apply_patch): vorn "
             "policy evaluate          │",
             "│ codex       │ deny   │ mcp     │ partial     │ .codex/config.toml [mcp_servers.<server>] "
             "disabled_tools                        │",
             "│ codex       │ ask    │ command │ partial     │ .codex/rules/vorn.rules prefix_rule(decision = "
             "\"prompt\")                        │",
             "│ codex       │ ask    │ read    │ unsupported │                                                         "
             "                        │",
             "│ codex       │ ask    │ edit    │ unsupported │                                                         "
             "                        │",
             "│ codex       │ ask    │ mcp     │ partial     │ .codex/config.toml [mcp_servers.<server>.tools.<tool>] "
             "approval_mode = \"prompt\" │",
         },
         {
             "codex: matches the command's leading words, and each command of a simple chain joined by &&, ||, ; or |; "
             "a script with redirection, $(...), a variable assignment, a wildcard, or control flow is matched as one "
             "command and not caught, and a program run by absolute path such as /usr/bin/git may not be matched; "
             "Codex loads project rules only in a trusted project and labels rules experimental",
             "codex: vorn policy evaluate runs as a PreToolUse hook and checks the files a Bash command names on its "
             "command line, as operands of any program not known to leave them unread or as redirections, from every "
             "folder and with every value the command itself sets; a path made from a value from outside the text, "
             "from the output of a program the hook does not work out or from a file's contents, the names find puts "
             "in {}, and a file a script or program opens itself are not seen; vorn must be on the PATH, the project "
             "must be trusted and the hook approved in Codex, and Codex lets the call through if the hook fails",
             "codex: vorn policy evaluate runs as a PreToolUse hook and checks the files an apply_patch call changes "
             "and the files a Bash command writes on its command line, as redirections or arguments of programs such "
             "as tee, rm, and mv; a script or program that writes a file itself is not seen; vorn must be on the PATH, "
             "the project must be trusted and the hook approved in Codex, and Codex lets the call through if the hook "
             "fails",
             "codex: the server and tool must be exact names, since Codex has no pattern form for them, and the server "
             "must be declared in .codex/config.toml, which Codex loads only in a trusted project; Codex removes the "
             "tool from the session",
             "codex: matches the command's leading words, and each command of a simple chain joined by &&, ||, ; or |; "
             "a script with redirection, $(...), a variable assignment, a wildcard, or control flow is matched as one "
             "command and not caught, and a program run by absolute path such as /usr/bin/git may not be matched; "
             "Codex loads project rules only in a trusted project and labels rules experimental; where Codex never "
             "asks for approval, as in codex exec by default, the command is refused",
             "codex: Codex rules match commands, not file paths, and a Codex PreToolUse hook can deny a call but "
             "cannot ask",
             "codex: the server and tool must be exact names, since Codex has no pattern form for them, and the server "
             "must be declared in .codex/config.toml, which Codex loads only in a trusted project; Codex approves the "
             "call without asking when its approval policy is never and the sandbox allows full disk access or is off",
         }},
        {"cursor",
         {
             "│ cursor      │ deny   │ command │ partial     │ .cursor/hooks.json beforeShellExecution: vorn policy "
             "evaluate                   │",
             "│ cursor      │ deny   │ read    │ partial     │ .cursor/hooks.json beforeReadFile, "
             "beforeShellExecution: vorn policy evaluate   │",
             "│ cursor      │ deny   │ edit    │ unsupported │                                                         "
             "                        │",
             "│ cursor      │ deny   │ mcp     │ full        │ .cursor/hooks.json beforeMCPExecution: vorn policy "
             "evaluate                     │",
             "│ cursor      │ ask    │ command │ partial     │ .cursor/hooks.json beforeShellExecution: vorn policy "
             "evaluate                   │",
             "│ cursor      │ ask    │ read    │ unsupported │                                                         "
             "                        │",
             "│ cursor      │ ask    │ edit    │ unsupported │                                                         "
             "                        │",
             "│ cursor      │ ask    │ mcp     │ full        │ .cursor/hooks.json beforeMCPExecution: vorn policy "
             "evaluate                     │",
         },
         {
             "cursor: vorn policy evaluate runs as a Cursor hook, so vorn must be on the PATH of every machine where "
             "the agent runs; the hook is registered with failClosed, so a missing or failing vorn blocks the call; "
             "checked against Cursor's hooks documentation, not yet in a running Cursor; the command is matched after "
             "unwrapping sh -c, env, sudo, and absolute paths, with the folders, variables and names the command "
             "itself sets; a command made from a value from outside the text, from the output of a program the hook "
             "does not work out, from a file's contents or from the names find puts in {} is not seen, nor one a "
             "script or program runs itself",
             "cursor: vorn policy evaluate runs as a Cursor hook, so vorn must be on the PATH of every machine where "
             "the agent runs; the hook is registered with failClosed, so a missing or failing vorn blocks the call; "
             "checked against Cursor's hooks documentation, not yet in a running Cursor; covers the agent's file reads "
             "and the files a shell command names on its command line, from every folder and with every value the "
             "command itself sets; a path made from a value from outside the text, from the output of a program the "
             "hook does not work out or from a file's contents, the names find puts in {}, and a file a script or "
             "program opens itself are not seen",
             "cursor: Cursor's hook for file writes, preToolUse, does not document the path field of its Write tool, "
             "so Vorn does not compile edit rules for Cursor",
             "cursor: vorn policy evaluate runs as a Cursor hook, so vorn must be on the PATH of every machine where "
             "the agent runs; the hook is registered with failClosed, so a missing or failing vorn blocks the call; "
             "checked against Cursor's hooks documentation, not yet in a running Cursor",
             "cursor: Cursor's beforeReadFile hook can allow or deny a read but cannot ask",
         }},
        {"opencode",
         {
             "│ opencode    │ deny   │ command │ partial     │ .opencode/opencode.json permission.bash \"<command> "
             "*\": \"deny\"                   │",
             "│ opencode    │ deny   │ read    │ partial     │ .opencode/opencode.json permission.read \"<path>\": "
             "\"deny\"                        │",
             "│ opencode    │ deny   │ edit    │ partial     │ .opencode/opencode.json permission.edit \"<path>\": "
             "\"deny\"                        │",
             "│ opencode    │ deny   │ mcp     │ full        │ .opencode/opencode.json permission \"<server>_<tool>\": "
             "\"deny\"                    │",
             "│ opencode    │ ask    │ command │ partial     │ .opencode/opencode.json permission.bash \"<command> "
             "*\": \"ask\"                    │",
             "│ opencode    │ ask    │ read    │ partial     │ .opencode/opencode.json permission.read \"<path>\": "
             "\"ask\"                         │",
             "│ opencode    │ ask    │ edit    │ partial     │ .opencode/opencode.json permission.edit \"<path>\": "
             "\"ask\"                         │",
             "│ opencode    │ ask    │ mcp     │ full        │ .opencode/opencode.json permission \"<server>_<tool>\": "
             "\"ask\"                     │",
         },
         {
             "opencode: matches each command OpenCode parses from the shell input, including one with a redirection; "
             "the same program run through sh -c, by absolute path, or with options before the subcommand is not "
             "matched; OpenCode loads .opencode/opencode.json after the project's opencode.json, but inline "
             "OPENCODE_CONFIG_CONTENT, managed config, and an agent's own permission settings are applied after it",
             "opencode: covers OpenCode's read tool; grep, glob, list, and shell commands are separate permissions and "
             "are not covered; OpenCode loads .opencode/opencode.json after the project's opencode.json, but inline "
             "OPENCODE_CONFIG_CONTENT, managed config, and an agent's own permission settings are applied after it",
             "opencode: covers OpenCode's edit, write, and patch tools; shell commands that write files are not "
             "covered; OpenCode loads .opencode/opencode.json after the project's opencode.json, but inline "
             "OPENCODE_CONFIG_CONTENT, managed config, and an agent's own permission settings are applied after it",
             "opencode: a denied tool is hidden from the agent; OpenCode names a tool <server>_<tool>, with characters "
             "other than letters, digits, _ and - replaced by _; OpenCode loads .opencode/opencode.json after the "
             "project's opencode.json, but inline OPENCODE_CONFIG_CONTENT, managed config, and an agent's own "
             "permission settings are applied after it",
             "opencode: matches each command OpenCode parses from the shell input, including one with a redirection; "
             "the same program run through sh -c, by absolute path, or with options before the subcommand is not "
             "matched; opencode run rejects the request, and opencode --auto approves it; OpenCode loads "
             ".opencode/opencode.json after the project's opencode.json, but inline OPENCODE_CONFIG_CONTENT, managed "
             "config, and an agent's own permission settings are applied after it",
             "opencode: covers OpenCode's read tool; grep, glob, list, and shell commands are separate permissions and "
             "are not covered; opencode run rejects the request, and opencode --auto approves it; OpenCode loads "
             ".opencode/opencode.json after the project's opencode.json, but inline OPENCODE_CONFIG_CONTENT, managed "
             "config, and an agent's own permission settings are applied after it",
             "opencode: covers OpenCode's edit, write, and patch tools; shell commands that write files are not "
             "covered; opencode run rejects the request, and opencode --auto approves it; OpenCode loads "
             ".opencode/opencode.json after the project's opencode.json, but inline OPENCODE_CONFIG_CONTENT, managed "
             "config, and an agent's own permission settings are applied after it",
             "opencode: OpenCode names a tool <server>_<tool>, with characters other than letters, digits, _ and - "
             "replaced by _; opencode run rejects the request, and opencode --auto approves it; OpenCode loads "
             ".opencode/opencode.json after the project's opencode.json, but inline OPENCODE_CONFIG_CONTENT, managed "
             "config, and an agent's own permission settings are applied after it",
         }},
    };
    const auto lines = lines_of(r.out);
    for (const Harness& h : expected) {
        SCOPED_TRACE(h.id);
        std::vector<std::string> rows, notes;
        for (const std::string& line : lines) {
            if (line.starts_with("│ " + h.id + " ")) rows.push_back(line);
            if (line.starts_with("- " + h.id + ": ")) notes.push_back(line.substr(2));
        }
        EXPECT_EQ(rows, h.rows);
        EXPECT_EQ(notes, h.notes);
    }
}

TEST(PolicyMatrix, JsonListsEveryHarnessWithoutAbsentKeys) {
    Sandbox sb;
    auto r = sb.vorn({"policy", "matrix", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(
        r.out.starts_with("[\n  {\n    \"adapter\": \"open-agents\",\n    \"display_name\": \"Open Agents\",\n"
                          "    \"rules\": [\n      {\n        \"effect\": \"deny\",\n"
                          "        \"subject\": \"command\",\n        \"coverage\": \"unsupported\",\n"
                          "        \"caveat\": \"Vorn does not compile policy rules for this agent yet\"\n"
                          "      },\n"))
        << r.out.substr(0, 400);
    EXPECT_TRUE(r.out.ends_with("]\n"));
    const json doc = json::parse(r.out);
    ASSERT_EQ(doc.size(), 5u);
    const std::vector<std::string> ids{"open-agents", "claude", "codex", "cursor", "opencode"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(doc[i]["adapter"], ids[i]);
        EXPECT_EQ(doc[i]["rules"].size(), 8u);
    }
    EXPECT_EQ(doc[1]["display_name"], "Claude");
    EXPECT_FALSE(doc[1]["rules"][3].contains("caveat"));
    EXPECT_TRUE(doc[1]["rules"][3].contains("source"));
    EXPECT_FALSE(doc[2]["rules"][5].contains("mechanism"));
    EXPECT_FALSE(doc[0]["rules"][0].contains("source"));
}

}  // namespace
}  // namespace vorn::test
