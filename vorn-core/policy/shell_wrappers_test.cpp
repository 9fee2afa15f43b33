/*
 * Checks which commands and scripts `wrapped` finds in a wrapper's arguments, and which words
 * `is_variable_name` accepts. The table cases send a command line through `runs`, which flattens
 * the result into one list of strings and compares it, in order, with the expected list. The `env
 * -S` cases call `wrapped` directly, since their text holds spaces that splitting a line would
 * break up. Nothing here compares the folders, options or `replace` text of a result, so a change
 * to those passes unnoticed.
 */
#include "vorn-core/policy/shell_wrappers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/words.h"
#include "vorn-core/policy/command_words.h"
#include "vorn-core/policy/shell_names.h"

namespace vorn {
namespace {

// Every command `line` (a program and its arguments split at spaces) runs,
// as words joined by spaces, and then its scripts marked "sh:".
std::vector<std::string> runs(const std::string& line) {
    const std::vector<std::string> words = test::split_words(line);
    // A view into `words`, which must stay alive and unchanged until the last join below. The line
    // needs at least one word, as `subspan(1)` and `front()` are undefined on an empty list.
    const std::span<const std::string> args = std::span<const std::string>(words).subspan(1);
    std::optional<Wrapped> w = wrapped(program_name(words.front()), args);
    // Keeps a program that is no wrapper apart from a wrapper left with nothing to run: "git push"
    // gives this text, "timeout 5" an empty list.
    if (!w) return {"not a wrapper"};
    std::vector<std::string> out;
    // The bounds count from the word after the program, and `last` is excluded: over "-n5 git
    // push", [1, 3) has length 2 and gives "git push".
    for (auto [first, last] : w->runs) out.push_back(join(args.subspan(first, last - first)));
    // Gathered words need not stand together: "choom git -n0 push" expects "git push", which no
    // single run of its arguments could give.
    for (const auto& command : w->commands) out.push_back(join(command));
    // The mark tells a script from a command of the same words; "watch -n 1 git push;ls" expects
    // both.
    for (const auto& script : w->scripts) out.push_back("sh:" + script);
    return out;
}

struct WrapperCase {
    std::string line;
    // Order and duplicates count, as whole vectors are compared; empty means a wrapper that runs
    // nothing.
    std::vector<std::string> runs;
};

class Wrappers : public ::testing::TestWithParam<WrapperCase> {};

TEST_P(Wrappers, RunWhatTheirOptionsLeave) { EXPECT_EQ(runs(GetParam().line), GetParam().runs); }

// In "-ao /dev/null" the "o" ends its cluster, so it takes the next word; in "timeout -vk 1 5 git
// push" the "k" takes 1 and 5 is the duration. A "+" ends a `find -exec` command only right after
// "{}", so elsewhere it stays a word. Words after the value of `env -S` join its script. Keys from
// successive tmux sends add up to one script, "git Space pu" and then "sh enter" giving "git
// push\n", while "-l" keeps "Enter" as plain letters.
INSTANTIATE_TEST_SUITE_P(
    Options, Wrappers,
    ::testing::Values(
        WrapperCase{"/usr/bin/time -ao /dev/null git push", {"git push"}},
        WrapperCase{"time -o/dev/null -p git push", {"git push"}},
        WrapperCase{"time --output=log --format %e git push", {"git push"}},
        WrapperCase{"time --out log git push", {"git push"}},  // an abbreviated long option
        WrapperCase{"sudo -uroot -- git push", {"git push"}}, WrapperCase{"sudo -nu root git push", {"git push"}},
        WrapperCase{"sudo -h git push", {"git push"}},  // -h takes only an attached host
        WrapperCase{"nice -n5 git push", {"git push"}},
        // nice's older "-N" is the adjustment itself.
        WrapperCase{"nice -5 git push", {"git push"}}, WrapperCase{"nice -19 echo git push", {"echo git push"}},
        // An unknown letter may take the next word: both readings.
        WrapperCase{"ionice -Z x git push", {"x git push", "git push"}},
        WrapperCase{"sudo --frobnicate x git push", {"x git push", "git push"}},
        WrapperCase{"xargs -i git push", {"git push"}}, WrapperCase{"xargs -I {} git push {}", {"git push {}"}},
        WrapperCase{"xargs -0a /dev/null git push", {"git push"}},
        WrapperCase{"timeout -vk 1 5 git push", {"git push"}}, WrapperCase{"timeout 5", {}},
        WrapperCase{"env -vS git", {"sh:git"}}, WrapperCase{"env --split-string=git push", {"sh:git push"}},
        WrapperCase{"env -S-i git push", {"sh:env -i git push"}}, WrapperCase{"env -i A=1 -u B rm x", {"rm x"}},
        WrapperCase{"env -u X -S git push", {"sh:env -u X git push"}}, WrapperCase{"env - rm x", {"rm x"}},
        WrapperCase{"watch -d git push", {"git push"}}, WrapperCase{"watch -dx git push", {"git push"}},
        WrapperCase{"watch -n 1 git push;ls", {"git push;ls", "sh:git push;ls"}},
        WrapperCase{"find . -exec git push ; -execdir rm {} + -ok", {"git push", "rm {}"}},
        WrapperCase{"find . -exec git push + -name x", {"git push + -name x"}},
        WrapperCase{"flock -w 5 /tmp/l git push", {"git push"}}, WrapperCase{"flock /tmp/l -c git", {"sh:git"}},
        // chrt's priority is a number; without one the command follows.
        WrapperCase{"chrt -o 0 git push", {"git push"}}, WrapperCase{"chrt -o git push", {"git push"}},
        WrapperCase{"chrt --rr 10 git push", {"git push"}}, WrapperCase{"chrt -o 0 0 git", {"0 git"}},
        WrapperCase{"valgrind -q --tool=none git push", {"git push"}},
        WrapperCase{"valgrind --trace-children=yes -v git push", {"git push"}},
        WrapperCase{"tmux -L x new -d -s s git push", {"git push", "sh:git push"}},
        WrapperCase{"tmux new-session -dc docs git", {"sh:git"}}, WrapperCase{"tmux -cgit", {"sh:git"}},
        WrapperCase{"tmux splitw -t s -l 5 git ;", {"sh:git"}},
        WrapperCase{"tmux new -d ; send -t s git Space pu ; send-k sh enter", {"sh:git push\n"}},
        WrapperCase{"tmux send-keys -l git Enter", {"sh:gitEnter"}},
        WrapperCase{"tmux kill-server ; list-sessions git", {}}, WrapperCase{"taskset -c 0 git push", {"git push"}},
        WrapperCase{"chroot / git push", {"git push"}}, WrapperCase{"script out.log -qc git", {"sh:git"}},
        WrapperCase{"script -q out.log", {}}, WrapperCase{"su root -c git", {"sh:git"}},
        WrapperCase{"su - root -- -c git", {"sh:git"}}, WrapperCase{"runuser -u root git push", {"git push"}},
        WrapperCase{"unshare -m git push", {"git push"}}, WrapperCase{"unshare --mount /x git push", {"/x git push"}},
        WrapperCase{"nsenter -t 1 -m git push", {"git push"}}, WrapperCase{"setpriv --reuid 0 git push", {"git push"}},
        WrapperCase{"strace -fo /dev/null git push", {"git push"}},
        WrapperCase{"prlimit --nofile=100 -n git push", {"git push"}},
        WrapperCase{"prlimit -p 1 git push", {"git push"}}, WrapperCase{"fakeroot -i state -- git push", {"git push"}},
        WrapperCase{"setarch x86_64 -R git push", {"git push"}}, WrapperCase{"setarch -R git push", {"git push"}},
        WrapperCase{"setarch x86_64", {}}, WrapperCase{"linux64 git push", {"git push"}},
        WrapperCase{"choom -n 0 -- git push", {"git push"}}, WrapperCase{"choom git -n0 push", {"git push"}},
        WrapperCase{"ssh-agent -t 60 git push", {"git push"}},
        WrapperCase{"dbus-run-session --dbus-daemon d git push", {"git push"}}, WrapperCase{"fakeroot", {}},
        WrapperCase{"sg - root -c git push", {"sh:git push"}}, WrapperCase{"sg root", {}},
        WrapperCase{"git push", {"not a wrapper"}}));

// `env -S` splits its string as env does, not as a shell would: the
// arguments come back as a script's words, a variable left to expand.
TEST(EnvSplitString, SplitsByEnvsOwnRules) {
    // Each pair is the string env receives and the script expected. Outside quotes "\_" separates
    // words, inside double quotes it is a space within one word, and inside single quotes it stays
    // as written. "\c" drops the rest, and "#" starts a comment only at the start of a word.
    // Expected words are quoted so that a shell reads back the same ones, with "${G}" in double
    // quotes to expand without being split.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"git push", "git push"},
        {"git\\_push", "git push"},
        {"\"git\\_push\"", "'git push'"},
        {"git push\\c --dry-run", "git push"},
        {"git #push", "git"},
        {"git p#ush", "git 'p#ush'"},
        {"'git' \"\" 'a\\_b'", "git '' 'a\\_b'"},
        {"'it''s' \\$x a\\tb", "its '$x' 'a\tb'"},
        {"${G} x${P}y '${P}'", "\"${G}\" x\"${P}\"y '${P}'"},
        // Options and assignments first: env reads them as its own.
        {"  -i  A=1 git", "env -i A=1 git"},
        {"'A=1' git", "env A=1 git"},
    };
    for (const auto& [text, script] : cases) {
        const std::vector<std::string> args{"-S", text};
        const std::optional<Wrapped> w = wrapped("env", args);
        ASSERT_TRUE(w.has_value());
        // Guards `front()` below, which is undefined on an empty vector. A failed ASSERT leaves
        // the whole test, so later pairs go unchecked; the EXPECT after it lets the loop go on.
        ASSERT_EQ(w->scripts.size(), 1u) << text;
        EXPECT_EQ(w->scripts.front(), script) << text;
    }
}

TEST(ShellAssignment, VariableNamesStartWithALetterOrUnderscore) {
    for (std::string_view name : {"a", "_", "A_9", "PROMPT_COMMAND"}) EXPECT_TRUE(is_variable_name(name)) << name;
    // A subscript is not part of a name, so "a[1]" fails here although its "a" alone would pass.
    for (std::string_view name : {"", "9a", "a-b", "a[1]", "a b", "@"}) EXPECT_FALSE(is_variable_name(name)) << name;
}

}  // namespace
}  // namespace vorn
