// `vorn create` in scratch projects: the scaffolds, their modes, the hook
// registrations (run the way the harness runs them) and the lock entry; and
// every refusal leaving all files as they were.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "tests/support/inspect.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// Keeps the permission bits together with setuid, setgid and sticky, and drops the file type bits,
// so the result compares directly with a value such as 0755u. A failed stat gives 0, which makes a
// missing file fail that comparison instead of throwing. A link is followed, so the mode is that
// of the file it leads to.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Compared byte for byte with the SKILL.md that create writes, so a change of wording or of the
// final newline in the scaffold has to be made here too.
const std::string kSkill =
    "# notes\n\n## Purpose\n\nDescribe when the agent should use this skill.\n\n## Guidance\n\n"
    "- Add the key rules the agent should follow.\n- Add examples, constraints, and team conventions.\n";
const std::string kTool = "#!/usr/bin/env bash\nset -euo pipefail\n\necho \"replace with tool logic\"\n";

TEST(Create, SkillForTheDefaultHarnessCreatesTheLockfileWithOnlyTheEntry) {
    Sandbox sb;
    // The name is passed with blanks and a tab around it, while the message, the folder and the
    // lock entry below all expect plain `notes`: the trimming must come before the name is used
    // for a path.
    CommandResult result = sb.vorn({"create", "skill", "  notes\t"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              "created and tracked skill 'notes' (open-agents) -> .agents/skills/notes/SKILL.md\n"
              "next: edit the generated files, then run `vorn list` or `vorn diff notes`\n");
    EXPECT_EQ(read_file(sb.project() / ".agents/skills/notes/SKILL.md"), kSkill);

    const nlohmann::json lock = nlohmann::json::parse(read_file(sb.project() / "vorn.lock"));
    // An ASSERT, because the next line indexes element 0 of a const array, which is undefined when
    // the array is empty.
    ASSERT_EQ(lock["capabilities"].size(), 1u);
    const nlohmann::json record = lock["capabilities"][0];
    EXPECT_EQ(record["name"], "notes");
    EXPECT_EQ(record["type"], "skill");
    EXPECT_EQ(record["version"], "0.1.0");
    EXPECT_EQ(record["version_scheme"], "declared");
    EXPECT_EQ(record["description"], "What this skill helps the agent do.");
    EXPECT_EQ(record["target"], "open-agents");
    // The installed path and the source path below are the same folder: a scaffold made in place
    // is its own source.
    EXPECT_EQ(record["installed_path"], ".agents/skills/notes");
    EXPECT_EQ(record["ownership"], "generated");
    // The parentheses around the braced value are needed: the preprocessor does not group by
    // braces and would split the macro's arguments at the commas inside.
    EXPECT_EQ(record["source"], (nlohmann::json{{"kind", "local"}, {"path", ".agents/skills/notes"}}));
    EXPECT_EQ(nlohmann::json::parse(read_file(sb.project() / "vorn.config.json"))["agents"],
              nlohmann::json::array({"open-agents"}));
    // Nothing reports drift right after the create, and no index was written.
    CommandResult check = sb.vorn({"check"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_FALSE(fs::exists(sb.project() / ".agents/skills/vorn-capabilities"));
}

TEST(Create, ToolForTwoHarnessesWritesExecutableScriptsAndOneEntry) {
    Sandbox sb;
    // Cursor is registered beforehand, so the check of `agents` at the end shows both that an
    // existing harness keeps its place without being doubled and that a new one is appended.
    write_file(sb.project() / "vorn.config.json", R"({"agents":["cursor"],"defaultAgent":"open-agents"})");
    // `claude-code` and `claude` name the same harness, so three options give two scaffolds. The
    // order is that of first mention, claude before cursor, and not the order in the
    // configuration.
    CommandResult result = sb.vorn({"create", "tool", "lint", "-a", "claude-code", "-a", "cursor", "-a", "claude"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              "created and tracked tool 'lint' (claude) -> .claude/tools/lint/run.sh\n"
              "created and tracked tool 'lint' (cursor) -> .cursor/tools/lint/run.sh\n"
              "next: edit the generated files, then run `vorn list` or `vorn diff lint`\n");
    for (const char* folder : {".claude/tools/lint", ".cursor/tools/lint"}) {
        EXPECT_EQ(read_file(sb.project() / folder / "run.sh"), kTool);
        // The length follows from the four lines with their newlines: 20 for the shebang, 18 for
        // the `set` line, 1 for the blank line and 31 for the echo make 70.
        EXPECT_EQ(read_file(sb.project() / folder / "run.sh").size(), 70u);
        EXPECT_EQ(mode_of(sb.project() / folder / "run.sh"), 0755u) << folder;
    }
    const nlohmann::json claude = lock_record(sb, "lint", "claude");
    const nlohmann::json cursor = lock_record(sb, "lint", "cursor");
    EXPECT_EQ(claude["source"]["path"], ".claude/tools/lint");
    // The source is the folder of the first harness named, also in the record of the second one.
    // Only `installed_path` tells the two copies apart.
    EXPECT_EQ(cursor["source"]["path"], ".claude/tools/lint");
    EXPECT_EQ(cursor["installed_path"], ".cursor/tools/lint");
    EXPECT_EQ(claude["description"], "What this tool does for the agent.");
    EXPECT_FALSE(claude.contains("implementation"));
    EXPECT_EQ(nlohmann::json::parse(read_file(sb.project() / "vorn.config.json"))["agents"],
              nlohmann::json::array({"cursor", "claude"}));
}

// Runs the command of the one registration that `settings` holds under
// `event` with `sh` (dash on Debian), as the harness would.
void expect_registered_command_runs(const Sandbox& sb, const nlohmann::json& hooks, const std::string& command) {
    // Stays empty when no entry has a command, and then the comparison with the expected command
    // fails. If there were several commands, the last one would be kept.
    std::string found;
    // Two shapes are read here: a group with an inner `hooks` array, as claude and codex use, and
    // cursor's flat entry that holds `command` itself. A flat entry is wrapped in an array of one
    // so that the inner loop serves both.
    for (const auto& group : hooks)
        for (const auto& hook : group.contains("hooks") ? group["hooks"] : nlohmann::json::array({group}))
            if (hook.contains("command")) found = hook["command"];
    EXPECT_EQ(found, command);
    // The registered path is relative, so the script is found only when the shell starts in the
    // project folder. An empty command would also exit with 0, which is why the output is checked
    // as well as the exit code.
    CommandResult ran = sb.run("/bin/sh", {"-c", found});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    // Passes when the output holds either text: the second is searched for only when the first is
    // absent, so the value is npos only if both are missing.
    EXPECT_NE(ran.out.find("review hook") == std::string::npos ? ran.out.find("replace with hook logic")
                                                               : ran.out.find("review hook"),
              std::string::npos)
        << ran.out;
}

TEST(Create, HookForClaudeRegistersACommandThatShRuns) {
    Sandbox sb;
    CommandResult result = sb.vorn({"create", "hook", "guard", "--harness", "claude"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              "created and tracked hook 'guard' (claude) -> .claude/settings.json\n"
              "created and tracked hook 'guard' (claude) -> .claude/hooks/guard/run.sh\n"
              "next: edit the generated files, then run `vorn list` or `vorn diff guard`\n");
    EXPECT_EQ(mode_of(sb.project() / ".claude/hooks/guard/run.sh"), 0755u);
    const nlohmann::json settings = nlohmann::json::parse(read_file(sb.project() / ".claude/settings.json"));
    // No event was given on the command line, so the registration is expected under SessionStart.
    // The command names `sh` itself and so does not depend on the executable bit checked above.
    expect_registered_command_runs(sb, settings["hooks"]["SessionStart"], "sh .claude/hooks/guard/run.sh");

    const nlohmann::json record = lock_record(sb, "guard", "claude");
    ASSERT_EQ(record["managed_hooks"].size(), 1u);
    EXPECT_EQ(record["managed_hooks"][0]["settingsPath"], ".claude/settings.json");
    // Covers the registration as well as the script: both must still match what the lock entry
    // recorded when create finished.
    CommandResult check = sb.vorn({"check"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

TEST(Create, HookForOpenAgentsAndCodexSharesTheFolderWithoutDrift) {
    Sandbox sb;
    CommandResult result = sb.vorn({"create", "hook", "guard", "-a", "open-agents", "-a", "codex"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const nlohmann::json open = lock_record(sb, "guard", "open-agents");
    const nlohmann::json codex = lock_record(sb, "guard", "codex");
    EXPECT_EQ(open["installed_path"], ".agents/hooks/guard");
    EXPECT_EQ(codex["installed_path"], ".agents/hooks/guard");
    // Both records describe one folder, so their digests must agree. If writing for the second
    // harness changed a file after the first digest was taken, the first record would drift at
    // once, which the check below would report.
    EXPECT_EQ(open["sha256"], codex["sha256"]);
    CommandResult check = sb.vorn({"check"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

    // Codex keeps its settings under .codex but runs the script from the shared .agents folder, so
    // the two paths differ in their first part.
    const nlohmann::json codex_hooks = nlohmann::json::parse(read_file(sb.project() / ".codex/hooks.json"));
    expect_registered_command_runs(sb, codex_hooks["hooks"]["SessionStart"], "sh .agents/hooks/guard/run.sh");
    // For open-agents the test asks only that the file parses and is not empty; the shape of its
    // entries is not pinned here.
    const nlohmann::json open_hooks = nlohmann::json::parse(read_file(sb.project() / ".agents/hook.json"));
    ASSERT_FALSE(open_hooks.empty());
}

TEST(Create, HookForCursorRegistersItsSessionStartEvent) {
    Sandbox sb;
    CommandResult result = sb.vorn({"create", "hook", "guard", "-a", "cursor"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              "created and tracked hook 'guard' (cursor) -> .cursor/hooks.json\n"
              "created and tracked hook 'guard' (cursor) -> .cursor/hooks/guard/run.sh\n"
              "next: edit the generated files, then run `vorn list` or `vorn diff guard`\n");
    EXPECT_EQ(result.err, "");
    // Pins the exact text: two-space indent, `hooks` before `version`, and no newline at the end.
    // The entry sits directly under the event, without the inner `hooks` array that claude's
    // settings have.
    EXPECT_EQ(read_file(sb.project() / ".cursor/hooks.json"),
              "{\n  \"hooks\": {\n    \"sessionStart\": [\n      {\n        \"command\": \"sh "
              ".cursor/hooks/guard/run.sh\"\n      }\n    ]\n  },\n  \"version\": 1\n}");
    const nlohmann::json settings = nlohmann::json::parse(read_file(sb.project() / ".cursor/hooks.json"));
    expect_registered_command_runs(sb, settings["hooks"]["sessionStart"], "sh .cursor/hooks/guard/run.sh");
    const nlohmann::json record = lock_record(sb, "guard", "cursor");
    ASSERT_EQ(record["managed_hooks"].size(), 1u);
    EXPECT_EQ(record["managed_hooks"][0]["settingsPath"], ".cursor/hooks.json");
    // The record keeps both spellings: `event` is the key used in cursor's file, `canonicalEvent`
    // the name that does not depend on the harness.
    EXPECT_EQ(record["managed_hooks"][0]["event"], "sessionStart");
    EXPECT_EQ(record["managed_hooks"][0]["canonicalEvent"], "session_start");
    CommandResult check = sb.vorn({"check"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    // The column padding is part of the comparison, and so is there being a single line: the new
    // hook is all that this project tracks.
    EXPECT_EQ(check.out, "✓ guard                    hook       cursor       ok\n");
}

TEST(Create, RefusalsWriteNothing) {
    // In the cases below, exit code 2 goes with an argument that is itself invalid, an empty name
    // or an unknown harness, and 1 with a request that is refused for any other reason.
    // `{project}` in a message is replaced by the sandbox's project path before comparing.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    // The names rely on the files that the loop sets up: `taken` is in the lock, `busy` has a
    // folder, and `out` meets the linked .cursor. `taken` is recorded for claude but created for
    // the default open-agents, so a name counts as used whichever harness holds it. Where two
    // harnesses are given, the obstacle may lie with the second, and the first must still get no
    // files.
    const std::vector<Case> cases = {
        {{"create", "skill", " \t "}, 2, "error: capability name must not be empty\n"},
        {{"create", "skill", "../../x"},
         1,
         "error: capability id must be a relative path of plain names: '../../x'\n"
         "hint: use a name such as 'release-checklist' or 'security/review', without '..', '.', a leading '/', or "
         "'\\'\n"},
        {{"create", "skill", "x", "-a", "vim"},
         2,
         "error: unknown harness 'vim'\nhint: run 'vorn harness list' to see available harnesses\n"},
        {{"create", "tool", "t", "-a", "opencode"}, 1, "error: OpenCode does not yet support tool capabilities\n"},
        {{"create", "mcp-server", "m", "-a", "claude"},
         1,
         "error: mcp-server capabilities are not scaffolded; use `vorn add mcp <catalog-id|path|git-url>` instead\n"},
        {{"create", "skill", "taken"}, 1, "error: capability 'taken' is already tracked\nhint: choose another id\n"},
        {{"create", "skill", "out", "-a", "claude", "-a", "cursor"},
         1,
         "error: refusing to write a scaffold outside the project: .cursor/skills/out\n"},
        {{"create", "tool", "busy", "-a", "claude", "-a", "codex"},
         1,
         "error: refusing to overwrite existing capability scaffold: .claude/tools/busy\n"},
        // A settings file of a later harness that cannot take the
        // registration stops the command before the first harness's files.
        {{"create", "hook", "late", "-a", "open-agents", "-a", "codex"},
         1,
         "error: .codex/hooks.json is not valid JSON: EOF while parsing an object at line 2 column 0\n"},
        {{"create", "hook", "late", "-a", "open-agents", "-a", "claude"},
         1,
         "error: refusing to write {project}/.claude/settings.json: it leads outside {project}\n"
         "hint: replace the link with a real file or folder inside the scope\n"},
    };
    for (const Case& c : cases) {
        // Each case gets a sandbox of its own, so files left by a failing case cannot change the
        // result of the next.
        Sandbox sb;
        write_file(sb.project() / "vorn.config.json", R"({"agents":[],"defaultAgent":"open-agents"})");
        write_file(sb.project() / "vorn.lock",
                   R"({"version":3,"capabilities":[{"name":"taken","type":"skill","version":"0.1.0",)"
                   R"("version_scheme":"declared","target":"claude","installed_path":".claude/skills/taken",)"
                   R"("sha256":")" +
                       std::string(64, 'a') +
                       R"(","ownership":"generated","source":{"kind":"local","path":""}}]})"
                       "\n");
        // The folder holds a file other than the scaffold's run.sh, so the refusal has to come
        // from the folder being there and not from a clash of file names.
        write_file(sb.project() / ".claude/tools/busy/notes.txt", "mine\n");
        write_file(sb.project() / ".codex/hooks.json", "{\n");
        fs::create_directories(sb.project() / ".claude");
        // The link's target is never created. A write that followed the link would make a new file
        // outside the project, and one that replaced the link would be caught by the read_symlink
        // check at the end.
        fs::create_symlink(sb.root().path() / "elsewhere/settings.json", sb.project() / ".claude/settings.json");
        fs::create_directories(sb.root().path() / "elsewhere");
        fs::create_directory_symlink(sb.root().path() / "elsewhere", sb.project() / ".cursor");
        // Taken after the whole setup and just before the command, so any difference is the
        // command's doing.
        const auto before = snapshot(sb);
        CommandResult result = sb.vorn(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.args[2] << ": " << result.err;
        std::string message = c.message;
        // The 9 is the length of `{project}`. The loop is needed because one message holds the
        // marker twice.
        for (auto at = message.find("{project}"); at != std::string::npos; at = message.find("{project}", at))
            message.replace(at, 9, sb.project().string());
        EXPECT_EQ(result.err, message);
        EXPECT_EQ(snapshot(sb), before) << c.args[2];
        EXPECT_EQ(fs::read_symlink(sb.project() / ".claude/settings.json"),
                  sb.root().path() / "elsewhere/settings.json");
    }
}

// Below a project, the commands that would start a second one there (or read
// an empty one) name the project's folder and write nothing; with no project
// above, create still makes one.
TEST(Create, FromASubFolderOfAProjectNamesTheProject) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const fs::path below = sb.project() / "sub";
    // Gives `pack build p` and `pack check p` a manifest to find, so that their error is about the
    // enclosing project and not about a missing pack.
    write_file(below / "p/vorn-pack.toml",
               "schema = 1\nname = \"team/tools\"\nversion = \"1.0.0\"\ndescription = \"d\"\n"
               "[build]\ntargets = [\"claude\"]\n[project]\ncapabilities = [\"one\"]\n");
    const std::string root = sb.project().string();
    const std::string text =
        "error: no vorn.lock here; the project is at " + root + "\nhint: run vorn in " + root + "\n";
    // The same error as one line of JSON with its keys in alphabetical order. The path is pasted
    // in unescaped, so this holds only while it contains no quote or backslash.
    const std::string json = "{\"error\":{\"hint\":\"run vorn in " + root +
                             "\",\"kind\":\"not_found\",\"message\":\"no vorn.lock here; the project is at " + root +
                             "\"}}\n";
    const std::vector<std::vector<std::string>> commands = {
        {"create", "skill", "one"},
        {"create", "hook", "guard", "-a", "claude"},
        {"pack", "build", "--name", "team"},
        {"pack", "build", "p"},
        {"pack", "check", "p"},
        {"hooks", "matrix"},
        {"scan"},
        {"scan", "--json"},
    };
    // One snapshot serves all the commands, since none may write. A mismatch after the loop
    // therefore does not tell which command caused it.
    const auto before = snapshot(sb);
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front() + " " + args.back());
        const CommandResult r = sb.vorn(args, {}, below);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        // With `--json` the error object still goes to standard error, and standard output stays
        // empty, as for the plain text.
        EXPECT_EQ(r.err, args.back() == "--json" ? json : text);
    }
    EXPECT_EQ(snapshot(sb), before);
    // A second project started here would have left its own vorn.lock beside `p`.
    EXPECT_EQ(names_in(below), std::vector<std::string>{"p"});

    // A folder with no project above is a project of its own to create.
    Sandbox alone;
    // No `init` comes first: create makes the lockfile itself when no folder above has one.
    const CommandResult r = alone.vorn({"create", "skill", "one"}, {}, alone.project());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(alone.project() / "vorn.lock"));
}

}  // namespace
}  // namespace vorn::test
