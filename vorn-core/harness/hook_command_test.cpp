/*
 * Checks which hook commands count as a capability's own, from the command text and the recorded
 * registrations alone: no test creates a file. Two tables run spellings through
 * `runs_file_inside`, one of commands that must match and one of near misses that must not. The
 * later tests cover a project folder with a blank in its name, commands another capability has
 * recorded, and the words `hook_command_words` makes of quotes and escapes.
 */
#include "vorn-core/harness/hook_command.h"

#include <memory>

#include <gtest/gtest.h>

namespace vorn {
namespace {

// The installed path is relative, so it leads from `/p`. Name and records stay at their defaults,
// which is enough for `runs_file_inside`: it judges by folder and not by who recorded what.
const HookFolder kOwn = recorded_hook_folder("/p", ".claude/hooks/h");

// The spellings of a command that runs the capability's script, as the
// harness's shell would run it from the project's folder.
TEST(HookCommand, ACommandThatRunsAFileOfTheFolderIsKnownHoweverSpelled) {
    // Options that take a value must be skipped together with it: in `bash -o pipefail X` the
    // script is X, not `pipefail`, and `exec -a guard` and `env -u HOME` work alike. Paths are
    // compared after normalising, so `hooks/other/../h/run.sh` lands back in the folder.
    for (const char* command : {
             "sh .claude/hooks/h/run.sh",
             "sh ./.claude/hooks/h/run.sh",
             "sh \"$CLAUDE_PROJECT_DIR\"/.claude/hooks/h/run.sh",
             "sh \"${CLAUDE_PROJECT_DIR}/.claude/hooks/h/run.sh\"",
             "sh $CLAUDE_PROJECT_DIR/.claude/hooks/h/run.sh",
             "sh \"$CURSOR_PROJECT_DIR/.claude/hooks/h/run.sh\"",
             "bash .claude/hooks/h/run.sh",
             "dash .claude/hooks/h/run.sh",
             "/bin/sh .claude/hooks/h/run.sh",
             "sh -e -- .claude/hooks/h/run.sh --verbose",
             "bash -o pipefail .claude/hooks/h/run.sh",
             "sh /p/.claude/hooks/h/run.sh",
             "sh .claude/hooks/other/../h/run.sh",
             "sh '.claude/hooks/h/run.sh'",
             "sh .claude/hooks/h/r\\un.sh",
             "LEVEL=2 DEBUG= sh .claude/hooks/h/run.sh",
             ".claude/hooks/h/check.sh",
             "./.claude/hooks/h/bin/check.sh -x",
             "  sh\t.claude/hooks/h/run.sh  # the guard",
             "exec sh .claude/hooks/h/run.sh",
             "exec -a guard sh .claude/hooks/h/run.sh",
             "exec -cl .claude/hooks/h/check.sh",
             "env FOO=1 sh .claude/hooks/h/run.sh",
             "env -i FOO=1 BAR=2 bash .claude/hooks/h/run.sh",
             "env -u HOME --unset=PATH -- sh .claude/hooks/h/run.sh",
             "env - .claude/hooks/h/check.sh",
             "command sh .claude/hooks/h/run.sh",
             "LEVEL=2 exec env FOO=1 command -p sh .claude/hooks/h/run.sh",
         }) {
        EXPECT_TRUE(runs_file_inside(command, kOwn)) << command;
    }
}

// What runs no file of the folder, or what the reader cannot tell from the
// text alone, is not the capability's.
TEST(HookCommand, AnythingElseIsNot) {
    // Each group guards one rule. `h2` shares only a prefix with `h`, `h` is the folder and no
    // file in it, and `h/../other` leaves it. After `-c` comes command text, and with `-s` the
    // script is read from standard input, so the path there is no script file. `env -C` moves the
    // folder relative paths lead from. The quoted `LEVEL=2` is a command name, and a newline after
    // a comment starts a second command.
    for (const char* command : {
             "npm test",
             "npm test --coverage",
             "sh .claude/hooks/h2/run.sh",
             "sh .claude/hooks/h",
             "sh .claude/hooks/h/../other/run.sh",
             "sh run.sh",
             "cat .claude/hooks/h/run.sh",
             "python3 .claude/hooks/h/run.py",
             "sh -c .claude/hooks/h/run.sh",
             "sh -s .claude/hooks/h/run.sh",
             "sh other.sh .claude/hooks/h/run.sh",
             "\"LEVEL=2\" sh .claude/hooks/h/run.sh",
             "sh .claude/hooks/h/run.sh; rm -rf /",
             "sh .claude/hooks/h/run.sh && echo done",
             "sh .claude/hooks/h/run.sh > /dev/null",
             "sh .claude/hooks/h/run.sh | tee log",
             "sh $(echo .claude/hooks/h/run.sh)",
             "sh `echo .claude/hooks/h/run.sh`",
             "sh \"$HOME\"/.claude/hooks/h/run.sh",
             "sh $OTHER_DIR/.claude/hooks/h/run.sh",
             "sh .claude/hooks/h/*.sh",
             "sh .claude/hooks/{h,g}/run.sh",
             "sh ~/.claude/hooks/h/run.sh",
             "sh '.claude/hooks/h/run.sh",
             "sh .claude/hooks/h/run.sh # x\nrm -rf /",
             "",
             "LEVEL=2",
             "exec",
             "env FOO=1",
             "exec cat .claude/hooks/h/run.sh",
             "env -C /tmp sh .claude/hooks/h/run.sh",
             "env --chdir=/tmp sh .claude/hooks/h/run.sh",
             "env -S 'sh .claude/hooks/h/run.sh'",
             "command -v sh .claude/hooks/h/run.sh",
             "exec -x sh .claude/hooks/h/run.sh",
             "env FOO=1 sh -c .claude/hooks/h/run.sh",
         }) {
        EXPECT_FALSE(runs_file_inside(command, kOwn)) << command;
    }
    // With no installed folder nothing can lie inside it, so even a command accepted above is
    // refused.
    EXPECT_FALSE(runs_file_inside("sh .claude/hooks/h/run.sh", recorded_hook_folder("/p", "")));
}

// An unquoted project variable whose value holds a blank would split into
// several words: not followed. Quoted, it is one word.
TEST(HookCommand, AProjectFolderWithABlankIsOneWordOnlyWhenQuoted) {
    const HookFolder own = recorded_hook_folder("/my project", ".claude/hooks/h");
    EXPECT_TRUE(runs_file_inside("sh \"$CLAUDE_PROJECT_DIR\"/.claude/hooks/h/run.sh", own));
    EXPECT_TRUE(runs_file_inside("sh '/my project/.claude/hooks/h/run.sh'", own));
    // The shell would split this into `/my` and `project/.claude/hooks/h/run.sh`, and so run `/my`
    // as the script.
    EXPECT_FALSE(runs_file_inside("sh $CLAUDE_PROJECT_DIR/.claude/hooks/h/run.sh", own));
}

// A command another capability records in the same settings file is
// theirs, whatever file it runs; the same command in another file is not.
TEST(HookCommand, AnotherCapabilitysRecordedCommandIsNotOwn) {
    // The file lies in the folder of `h`, so only the record of `nb` can make this command someone
    // else's.
    const std::string theirs = "sh .claude/hooks/h/a.sh --from-b";
    // One settings path is relative and another absolute, so that both spellings are matched
    // against the path asked about.
    const auto recorded = std::make_shared<const std::vector<RecordedHook>>(std::vector<RecordedHook>{
        {"nb", ManagedHook{".claude/settings.json", "PreToolUse", std::nullopt, theirs, "x"}},
        {"nc", ManagedHook{"/p/.cursor/hooks.json", "stop", std::nullopt, "sh .claude/hooks/h/b.sh", "x"}},
        {"h", ManagedHook{".claude/settings.json", "PreToolUse", std::nullopt, "sh .claude/hooks/h/run.sh", "x"}},
    });
    const HookFolder own = recorded_hook_folder("/p", ".claude/hooks/h", "h", recorded);
    EXPECT_TRUE(runs_file_inside(theirs, own));
    EXPECT_FALSE(runs_own_file(".claude/settings.json", theirs, own));
    // Settings paths are compared as the file they lead to, not as text.
    EXPECT_FALSE(runs_own_file("./.claude/../.claude/settings.json", theirs, own));
    EXPECT_FALSE(runs_own_file("/p/.claude/settings.json", theirs, own));
    EXPECT_TRUE(runs_own_file(".codex/hooks.json", theirs, own));
    // Without `--from-b` the text differs from what `nb` records: a record claims a whole command,
    // not the file it runs.
    EXPECT_TRUE(runs_own_file(".claude/settings.json", "sh .claude/hooks/h/a.sh", own));
    EXPECT_FALSE(runs_own_file(".cursor/hooks.json", "sh .claude/hooks/h/b.sh", own));
    // Nobody else records this one, but it runs no file of the folder, and both conditions must
    // hold.
    EXPECT_FALSE(runs_own_file(".claude/settings.json", "npm test", own));
    // Its own records are its own.
    EXPECT_TRUE(runs_own_file(".claude/settings.json", "sh .claude/hooks/h/run.sh", own));
    // Read for another capability, nb's command is nb's own.
    EXPECT_FALSE(recorded_by_another(".claude/settings.json", theirs, recorded_hook_folder("/p", "x", "nb", recorded)));
}

TEST(HookCommand, WordsKeepWhatTheShellMakesOfThem) {
    // The quoted `a b`, the escaped blank and `c` touch, so they form the single word `a b c`.
    // Quoting keeps `B=2` from being an assignment, which makes it the command name, and `C=3`
    // after it is a plain argument.
    const auto words = hook_command_words(R"(A=1 "B=2" sh 'a b'\ c "x\"y\$" C=3)", "/p");
    ASSERT_TRUE(words);
    std::vector<std::pair<std::string, bool>> seen;
    for (const HookCommandWord& w : *words) seen.emplace_back(w.text, w.assignment);
    EXPECT_EQ(seen,
              (std::vector<std::pair<std::string, bool>>{
                  {"A=1", true}, {"B=2", false}, {"sh", false}, {"a b c", false}, {"x\"y$", false}, {"C=3", false}}));
}

}  // namespace
}  // namespace vorn
