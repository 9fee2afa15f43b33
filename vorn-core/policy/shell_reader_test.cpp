#include "vorn-core/policy/shell_reader.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vorn-core/policy/shell_parse.h"
#include "vorn-core/policy/shell_scan.h"
#include "vorn-core/policy/shell_wrappers.h"

namespace vorn {
namespace {

// Whether reading `script` left text unread at the nesting limit; the read
// must not run out of its budget first.
bool too_deep(const std::string& script) {
    std::vector<ShellCommand> out;
    ReadBudget budget;
    collect_commands(script, 0, out, budget);
    EXPECT_FALSE(budget.spent()) << script;
    return budget.too_deep;
}

// One command as text: its words joined by spaces, then "<target" for each
// input and ">target" for each output; a word shown as [] when empty.
std::string show(const ShellCommand& c) {
    std::string out;
    auto add = [&](std::string_view prefix, const std::string& w) {
        if (!out.empty()) out += ' ';
        out += prefix;
        out += w.empty() ? "[]" : w;
    };
    for (const auto& w : c.words) add("", w);
    for (const auto& w : c.inputs) add("<", w);
    for (const auto& w : c.outputs) add(">", w);
    return out;
}

std::vector<std::string> collect(std::string_view script) {
    std::vector<ShellCommand> out;
    ReadBudget budget;
    collect_commands(script, 0, out, budget);
    EXPECT_FALSE(budget.spent()) << script;
    std::vector<std::string> shown;
    for (const auto& c : out) shown.push_back(show(c));
    return shown;
}

struct Case {
    std::string script;
    std::vector<std::string> commands;
};

class Collect : public ::testing::TestWithParam<Case> {};

TEST_P(Collect, GivesTheCommandsInOrder) { EXPECT_EQ(collect(GetParam().script), GetParam().commands); }

INSTANTIATE_TEST_SUITE_P(
    Scripts, Collect,
    ::testing::Values(Case{"ls -la", {"ls -la"}},
                      Case{"cat a.txt | grep x > out.txt 2>/dev/null", {"cat a.txt", "grep x >out.txt >/dev/null"}},
                      Case{"echo hi>out", {"echo hi >out"}}, Case{"echo 2>out", {"echo >out"}},
                      Case{"cmd 2>&1", {"cmd"}}, Case{"\"\">out x", {"x >out"}},
                      Case{"a && b; c || d", {"a", "b", "c", "d"}}, Case{"a |& b & c", {"a", "b", "c"}},
                      Case{"cmd &>log &>>log2", {"cmd >log >log2"}},
                      Case{"cat <in <>rw <|x >|y >>z", {"cat <in <rw <x >y >z"}}, Case{"cmd >&- <&3 2>&1", {"cmd"}},
                      Case{"(a; b) { c; }", {"a", "b", "c", ""}}, Case{"# all a comment\nls # trailing", {"ls"}},
                      Case{"echo a#b", {"echo a#b"}},
                      Case{"FOO=1 sudo -u root rm -rf build", {"sudo -u root rm -rf build", "rm -rf build"}},
                      Case{"timeout -s KILL 10 rm x", {"timeout -s KILL 10 rm x", "rm x"}},
                      Case{"env -i A=1 -u B rm x", {"env -i A=1 -u B rm x", "rm x"}},
                      Case{"env -S 'rm x'", {"env -S rm x", "rm x"}}, Case{"env -- rm y", {"env -- rm y", "rm y"}},
                      Case{"env A=1", {"env A=1", ""}}, Case{"busybox rm -f z", {"busybox rm -f z", "rm -f z"}},
                      Case{"nohup -- git push", {"nohup -- git push", "git push"}},
                      Case{"sudo >log rm a", {"sudo rm a", "rm a >log"}}, Case{"sudo", {"sudo", ""}},
                      Case{"if true; then rm a; fi", {"true", "rm a", ""}}, Case{"A=1 B=2", {""}},
                      Case{"bash -ec 'rm -rf a; touch b'", {"bash -ec rm -rf a; touch b", "rm -rf a", "touch b"}},
                      Case{"bash script.sh", {"bash script.sh"}}, Case{"sh -c", {"sh -c"}},
                      Case{"bash -c -- 'git push'", {"bash -c -- git push", "git push"}},
                      Case{"bash -o pipefail -c 'git push'", {"bash -o pipefail -c git push", "git push"}},
                      Case{"zsh +o posix -lc 'rm a'", {"zsh +o posix -lc rm a", "rm a"}},
                      Case{"sh '' -c x", {"sh [] -c x"}}, Case{"eval 'rm  a' b", {"eval rm  a b", "rm a b"}},
                      Case{"watch -n 5 git status", {"watch -n 5 git status", "git status"}},
                      Case{"echo $(cat secret)", {"cat secret", "echo $(cat secret)"}},
                      Case{"echo `cat s2`", {"cat s2", "echo `cat s2`"}}, Case{"echo '$(rm x)'", {"echo $(rm x)"}},
                      Case{"echo \"$(rm x)\"", {"rm x", "echo $(rm x)"}}, Case{"echo $((1+2))", {"echo $((1+2))"}},
                      Case{"echo \"$((1+2))\"", {"echo $((1+2))"}},
                      Case{"echo $HOME/x ~ *.c", {"echo $HOME/x ~ *.c", "echo /x ~ *.c"}},
                      Case{"echo $'a\\nb' $'it\\'s'", {"echo a\nb it's"}},
                      Case{"echo \"a\\\"b\\$c\\d\"", {"echo a\"b$c\\d"}}, Case{"echo a\\ b", {"echo a b"}},
                      Case{"echo 'unclosed", {"echo unclosed"}}, Case{"cat <<EOF\nrm -rf /\nEOF\nls", {"cat", "ls"}},
                      Case{"cat <<-EOF\n\trm x\n\tEOF\nls", {"cat", "ls"}},
                      Case{"cat <<EOF | grep a\nrm -rf /\nEOF\nls", {"cat", "grep a", "ls"}},
                      Case{"cat <<A <<B\nx\nA\ny\nB\nls", {"cat", "ls"}},
                      Case{"cat <<EOF\nit's $(rm a)\n`rm b`\nEOF\nls", {"rm a", "rm b", "cat", "ls"}},
                      Case{"cat <<EOF\n\\$(rm a) \\`rm b\\` \\\\$(rm c)\nEOF", {"rm c", "cat"}},
                      Case{"cat <<'EOF'\n$(rm a)\nEOF", {"cat"}}, Case{"cat <<E\\OF\n$(rm a)\nEOF", {"cat"}},
                      Case{"cat <<\\\nEOF\n$(rm a)\nEOF", {"rm a", "cat"}},
                      Case{"cat <<EOF\n$(rm a\nEOF\n) ls", {"rm a", "cat", "ls"}},
                      Case{"echo $(( $(rm a) + `rm b` ))", {"rm a", "rm b", "echo $(( $(rm a) + `rm b` ))"}},
                      Case{"echo $(( 1 + $(( $(rm a) )) ))", {"rm a", "echo $(( 1 + $(( $(rm a) )) ))"}},
                      Case{"echo $((cd a) && rm b)", {"cd a", "rm b", "echo $((cd a) && rm b)"}},
                      Case{"echo \"$((rm a) ) $(( $(rm b) ))\"", {"rm a", "rm b", "echo $((rm a) ) $(( $(rm b) ))"}},
                      Case{"cat <<EOF\n$((cd a) && rm b) $(( $(rm c) ))\nEOF", {"cd a", "rm b", "rm c", "cat"}},
                      Case{"time -p rm a", {"time -p rm a", "rm a"}},
                      Case{"/usr/bin/time -f %e -o log rm a", {"/usr/bin/time -f %e -o log rm a", "rm a"}},
                      Case{"cat <<<\"$(rm q)\" f", {"rm q", "cat f"}},
                      Case{"git \\\n  push --force", {"git push --force"}}, Case{"ls \\\n", {"ls"}},
                      Case{"grep -r pattern . | xargs -n 1 rm", {"grep -r pattern .", "xargs -n 1 rm", "rm"}},
                      Case{"привет мир", {"привет мир"}}, Case{"", {}},
                      Case{"for rm in -rf; do :; done; select x in .env; do :; done", {"", ":", "", "", ":", ""}}));

// What runs text it is given: a shell's options before its script, a shell
// fed the input of the script that starts it or a copied descriptor, a
// callback, a prompt read when a shell starts, and history run again.
INSTANTIATE_TEST_SUITE_P(
    TextSinks, Collect,
    ::testing::Values(Case{"bash -c -o errexit 'rm a'", {"bash -c -o errexit rm a", "rm a"}},
                      Case{"echo 'rm a' | bash -c bash", {"echo rm a", "bash -c bash", "bash", "rm a"}},
                      Case{"exec 3<<<'rm a'; sh <&3", {"exec", "", "sh", "rm a"}},
                      Case{"exec 3<<<'rm a'; cat <&3", {"exec", "", "cat"}},
                      Case{"mapfile -C 'rm a' -c 1 x", {"mapfile -C rm a -c 1 x", "rm a"}},
                      Case{"PS4='$(rm a)'; echo; set -x", {"", "echo", "rm a", "set -x"}},
                      Case{"PS4='$(rm a)'; echo", {"", "echo"}},
                      Case{"set -o history\nrm a\nfc -s a=b",
                           {"set -o history", "rm a", "fc -s a=b", "rm b", "fc -s b=b"}},
                      Case{"echo $(case a in a) rm b;; esac)", {"", "rm b", "", "echo $(case a in a) rm b;; esac)"}},
                      Case{"function f { let 'a[$(rm a)]=1'; }", {"rm a", "let a[$(rm a)]=1", ""}}));

// Text the shell expands where quotes keep it from other reading: "$\"",
// arithmetic nested anywhere, and words it evaluates again.
INSTANTIATE_TEST_SUITE_P(
    Expansions, Collect,
    ::testing::Values(
        Case{"echo $\"a\\$b $(rm c)\" $'$(rm d)'", {"rm c", "echo a$b $(rm c) $(rm d)"}},
        Case{"echo $(( $((rm a) ) ))", {"rm a", "echo $(( $((rm a) ) ))"}},
        Case{"(( x = '$(rm a)' )); ((rm b) )", {"rm a", "rm b"}},
        Case{"for ((i=`rm a`; i<1; i++)); do :; done", {"rm a", "", ":", ""}},
        Case{"let \"a[$(rm a)]\" 'b[$(rm b)]' 'c=$(rm c)'", {"rm a", "rm b", "let a[$(rm a)] b[$(rm b)] c=$(rm c)"}},
        Case{"[[ 'a[`rm a`]' -eq 1 && -v 'b[$(rm b)]' ]]", {"rm a", "rm b", "[[ a[`rm a`] -eq 1", "-v b[$(rm b)] ]]"}},
        Case{"[ 'a[$(rm a)]' -eq 1 ]", {"[ a[$(rm a)] -eq 1 ]"}},
        Case{"declare -a 'a[$(rm a)]=1' 'b=$(rm b)'", {"rm a", "declare -a a[$(rm a)]=1 b=$(rm b)"}},
        Case{"a['$(rm a)']=1 b[$(rm b)]+=2", {"rm b", "rm a", ""}},
        Case{"a[$(rm a)]=1 X+=2 git push", {"rm a", "git push"}},
        Case{"echo ${a['$(rm a)']} ${a:-'$(rm b)'}",
             {"rm a", "echo ${a[$(rm a)]} ${a:-$(rm b)}", "echo ${a:-$(rm b)}", "echo ${a[$(rm a)]} $(rm b)",
              "echo $(rm b)"}},
        Case{"echo ${x:'$(rm a)':`rm b`} ${x:='$(rm c)'}",
             // x is unset where it is read: also a reading where it is empty.
             {"rm b", "rm a", "echo ${x:$(rm a):`rm b`} ${x:=$(rm c)}", std::string("echo \0\x02 $(rm c)", 15),
              std::string("echo \0\x02", 7)}},
        Case{"echo $[ '$(rm a)' ]x \"$[1]\" '$[ $(rm b) ]' $[ $(rm c)",
             {"rm a", "rm c", "echo $[ '$(rm a)' ]x $[1] $[ $(rm b) ] $[ $(rm c)"}},
        Case{"a=(['$(rm a)']=1 [2]=x)", {"rm a", ""}},
        Case{"declare -i x='a[$(rm a)]' y='$(rm b)'; declare z='a[$(rm c)]'",
             {"rm a", "declare -i x=a[$(rm a)] y=$(rm b)", "declare z=a[$(rm c)]"}}));

TEST(ShellReader, AnsiCQuotesDecodeTheirEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {R"($'\a\b\e\E\f\n\r\t\v')", "\a\b\x1b\x1b\f\n\r\t\v"},
        {R"($'\\\'\"\?')", "\\'\"?"},
        {R"($'\x67\x6' \x)", std::string("g\x06") + " x"},
        {R"($'\x677\xg\x')", "g7\\xg\\x"},
        {R"($'\x{67}\x{0067}7\x{6g}')", std::string("gg7\x06") + "g}"},
        {R"($'\147\1471\0147\8')", "gg1\f7\\8"},
        {R"($'\u0067\u00e9\U0001F600\u\U')", "g\u00e9\U0001F600\\u\\U"},
        {R"($'\xc3\xa9\x80\uD800')", "\u00e9\uFFFD\uFFFD"},
        {R"($'\cG\ca\c?\c[\c\\x\c')", "\a\x01\x7f\x1b\x1cx\\c"},
        {R"($'ab\0cd'ef $'\x{}x'y $'\u0000z' $'\c@q')", "abef y [] []"},
        {R"($'a\'b' $'\q\ä')", "a'b \\q\\ä"},
    };
    for (const auto& [script, expected] : cases) {
        std::vector<std::string> shown = collect("echo " + script);
        ASSERT_EQ(shown.size(), 1u) << script;
        EXPECT_EQ(shown[0], "echo " + expected) << script;
    }
}

TEST(ShellReader, ArithmeticNestsToTheReadersDepth) {
    auto read = [](int levels, const std::string& inner) {
        std::string script = inner;
        for (int i = 0; i < levels; ++i) script = "$(( 1 + " + script + " ))";
        std::vector<ShellCommand> out;
        ReadBudget budget;
        collect_commands("echo " + script, 0, out, budget);
        EXPECT_FALSE(budget.spent());
        return std::pair{std::ranges::any_of(out, [](const ShellCommand& c) { return show(c) == "rm deep"; }),
                         budget.too_deep};
    };
    EXPECT_EQ(read(8, "$(rm deep)"), std::pair(true, false));
    EXPECT_EQ(read(9, "$(rm deep)"), std::pair(false, true));
    EXPECT_EQ(read(9, "`rm deep`"), std::pair(false, true));
    // Arithmetic that could hold no command loses nothing when left unread.
    EXPECT_EQ(read(9, "2"), std::pair(false, false));
}

// Commands run from what another command leaves to be run: the text it is
// fed, a string kept for later, an alias, a function's or coprocess's body.
INSTANTIATE_TEST_SUITE_P(
    CommandsRunLater, Collect,
    ::testing::Values(Case{"bash <<< 'rm x'", {"bash", "rm x"}}, Case{"sh -s <<EOF\nrm x\nEOF", {"sh -s", "rm x"}},
                      Case{"cat <<< 'rm x'", {"cat"}}, Case{"echo rm x | sh", {"echo rm x", "sh", "rm x"}},
                      Case{"echo rm x || sh", {"echo rm x", "sh"}},
                      Case{"{ echo rm x; } | sh", {"echo rm x", "", "sh", "rm x"}},
                      Case{"echo rm x | (sh)", {"echo rm x", "sh", "rm x"}},
                      Case{"printf '%s %s' rm x | timeout 5 sh", {"printf %s %s rm x", "timeout 5 sh", "sh", "rm x"}},
                      Case{"echo -e 'rm\\x20\\xff' | sh",
                           {"echo -e rm\\x20\\xff", "sh", "rm \xef\xbf\xbd", "rmx20xff"}},
                      Case{"echo x | xargs rm", {"echo x", "xargs rm", "rm x"}},
                      Case{"echo x | xargs -I{} rm {}.c", {"echo x", "xargs -I{} rm {}.c", "rm {}.c x", "rm x.c"}},
                      Case{"trap 'rm x' EXIT", {"trap rm x EXIT", "rm x"}},
                      Case{"alias r='rm -f'\nr x", {"rm -f", "alias r=rm -f", "rm -f x", "r x"}},
                      Case{"alias ls='ls -l'\nls", {"ls -l", "alias ls=ls -l", "ls -l", "ls"}},
                      Case{"function f { rm x; }", {"rm x", ""}}, Case{"coproc c { rm x; }", {"c { rm x", "rm x", ""}},
                      Case{"coproc rm x", {"rm x", "x"}}));

// Text that a command makes for another: what scripts, functions and
// process substitutions write, and how xargs splits it.
INSTANTIATE_TEST_SUITE_P(
    TextMadeForAnother, Collect,
    ::testing::Values(
        Case{"sh -c 'echo rm x' | sh", {"sh -c echo rm x", "echo rm x", "sh", "rm x"}},
        Case{"f() { echo rm x; }; f | sh", {"f", "echo rm x", "", "f", "sh", "rm x"}},
        Case{"bash <(echo rm x)", {"echo rm x", "rm x", "bash <(echo rm x)"}},
        Case{"sh < <(echo rm x)", {"echo rm x", "sh <<(echo rm x)", "rm x"}},
        Case{"eval \"$(echo rm x)\"",
             {"echo rm x", "eval rm x", "rm x", "eval $(echo rm x)", "rm x", "echo rm x", "rm x", "$(echo rm x)"}},
        Case{"printf 'x\\0y z\\0' | xargs -0 rm", {"printf x\\0y z\\0", "xargs -0 rm", "rm x y z"}},
        Case{"echo a b c | xargs -n2 rm", {"echo a b c", "xargs -n2 rm", "rm a b", "rm c"}},
        Case{"echo rm x | xargs | sh", {"echo rm x", "xargs", "echo rm x", "sh", "rm x"}},
        Case{"$(echo rm) \"$(printf 'x *')\"", {"echo rm", "printf x *", "rm x *", "$(echo rm) $(printf 'x *')"}}));

TEST(ShellReader, APatternPrintedForXargsStillNamesFiles) {
    std::vector<ShellCommand> out;
    ReadBudget budget;
    collect_commands("printf '%s\\n' ./.e* '*' | xargs -n1 cat", 0, out, budget);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(show(out[2]), "cat ./.e*");
    EXPECT_EQ(out[2].globs, (std::vector<std::pair<std::string, std::string>>{{"./.e*", "./.e*"}}));
    EXPECT_EQ(show(out[3]), "cat *");
    EXPECT_TRUE(out[3].globs.empty());
}

TEST(ShellReader, CopiedWordsAndTextsCountAgainstTheBudget) {
    auto exceeded = [](const std::string& script) {
        std::vector<ShellCommand> out;
        ReadBudget budget;
        collect_commands(script, 0, out, budget);
        return budget.exceeded;
    };
    // Each level of the chain copies the words of the levels inside it.
    std::string finds = "git push";
    for (int i = 0; i < 1000; ++i) finds = "find . -exec " + finds + " ;";
    EXPECT_EQ(exceeded(finds), ReadBudget::Exceeded::words);
    // A pipeline that passes a long text on counts it at every step.
    std::string cats = "cat <<EOF";
    for (int i = 0; i < 64; ++i) cats += " | cat";
    cats += " | sh\n" + std::string(1 << 20, 'x') + "\nEOF";
    EXPECT_EQ(exceeded(cats), ReadBudget::Exceeded::characters);
    EXPECT_EQ(exceeded("cat <<EOF | cat | sh\nrm x\nEOF"), ReadBudget::Exceeded::none);
}

TEST(ShellReader, ScriptsAreReadAsTheirUtf8Text) {
    // Characters past ASCII are word characters like letters; invalid
    // sequences read as U+FFFD, one per maximal subpart.
    const std::pair<std::string, std::vector<std::string>> rows[] = {
        {"echo é\\é 'ü ü' \"ö\\ß\\\"\" $'\\ä\\'' x", {"echo éé ü ü ö\\ß\" \\ä' x"}},
        {"cat <<ÉOF\nrm -rf /\nÉOF\nls ñ", {"cat", "ls ñ"}},
        {"grep ü <<<ø f >ü.txt 2>&1 <λ", {"grep ü f <λ >ü.txt"}},
        {"echo \"a $(cat ü) b\" `rm \\é` $((1+ü))", {"cat ü", "rm é", "echo a $(cat ü) b `rm \\é` $((1+ü))"}},
        {"ls 'unclosed ü", {"ls unclosed ü"}},
        {"echo \xff\xfe a\xc3 \xe2\x82 b", {"echo \uFFFD\uFFFD a\uFFFD \uFFFD b"}},
        {"printf \"%s\" ü\\\nü; echo ü#ü # ü", {"printf %s üü", "echo ü#ü"}},
    };
    for (const auto& [script, commands] : rows) EXPECT_EQ(collect(script), commands) << script;
}

TEST(ShellReader, ReadsEightNestedLevelsAndNotTheNinth) {
    // Level k wraps the script of level k+1 in "$( ... )".
    auto nested = [](int levels) {
        std::string script = "rm deep";
        for (int i = 0; i < levels; ++i) script = "echo $(" + script + ")";
        return script;
    };
    auto has_rm = [&](int levels) {
        auto commands = collect(nested(levels));
        return std::ranges::find(commands, "rm deep") != commands.end();
    };
    EXPECT_TRUE(has_rm(8));
    EXPECT_FALSE(has_rm(9));
}

TEST(ShellReader, TextLeftUnreadAtTheNestingLimitIsRecorded) {
    auto nested = [](int levels, const std::string& open, const std::string& close, std::string inner) {
        for (int i = 0; i < levels; ++i) inner = open + inner + close;
        return inner;
    };
    EXPECT_FALSE(too_deep(nested(8, "echo $(", ")", "cat .env")));
    EXPECT_TRUE(too_deep(nested(9, "echo $(", ")", "cat .env")));
    EXPECT_FALSE(too_deep(nested(8, "eval ", "", "cat .env")));
    EXPECT_TRUE(too_deep(nested(9, "eval ", "", "cat .env")));
    // Nothing but blanks left unread is nothing lost.
    EXPECT_FALSE(too_deep(nested(9, "echo $(", ")", " ")));
}

TEST(ShellReader, NestedScriptsStopAtTheSameDepth) {
    auto chain = [](int evals) {
        std::string script = "rm deep";
        for (int i = 0; i < evals; ++i) script = "eval " + script;
        return script;
    };
    EXPECT_EQ(collect(chain(8)).back(), "rm deep");
    EXPECT_EQ(collect(chain(9)).back(), "eval rm deep");  // the ninth level is not read
}

TEST(ShellReader, ShortCluster) {
    EXPECT_EQ(short_cluster("-rf"), "rf");
    EXPECT_EQ(short_cluster("-x9"), "x9");
    for (std::string_view w : {"-", "--force", "-n=1", "-ä", "rf", ""}) EXPECT_FALSE(short_cluster(w)) << w;
}

TEST(ShellReader, BalancedAndBackquotedReportWhereTheyEnd) {
    std::string text = "a (b) \")\" c) tail";
    auto [inner, end] = balanced_text(text, 0);
    EXPECT_EQ(inner, "a (b) \")\" c");
    EXPECT_EQ(text.substr(end), " tail");
    auto [open, open_end] = balanced_text("no close", 0);
    EXPECT_EQ(open, "no close");
    EXPECT_EQ(open_end, 8u);
    auto [quoted, q_end] = backquoted_text("a\\`b` rest", 0);
    EXPECT_EQ(quoted, "a`b");
    EXPECT_EQ(q_end, 5u);
    // Other backslashes stay for the script to read; a line break joins.
    EXPECT_EQ(backquoted_text("echo '\\''x\\\\\\$\\\nz`", 0).first, "echo '\\''x\\$z");
    // In "$'...'" a backslash escapes the quote.
    const std::string ansi = "echo $'a\\')' b) tail";
    EXPECT_EQ(ansi.substr(balanced_close(ansi, 0)), ") tail");
}

// An alias read again is read with what the names in it hold by then, at
// the depth it is read at, and counts every word it puts out each time.
TEST(ShellReader, AnAliasReadAgainIsReadAsItStandsThen) {
    auto count = [](const std::vector<std::string>& commands, const std::string& command) {
        return std::ranges::count(commands, command);
    };
    // The name in it is another alias the second time.
    const std::vector<std::string> redefined =
        collect("shopt -s expand_aliases\nalias b=echo\nalias a='b push'\na\nalias b=git\na");
    EXPECT_EQ(count(redefined, "echo push"), 1);
    EXPECT_EQ(count(redefined, "git push"), 1);
    const std::vector<std::string> chained =
        collect("shopt -s expand_aliases\nalias c=echo\nalias b=c\nalias a='b push'\na\nalias c=git\na");
    EXPECT_EQ(count(chained, "echo push"), 1);
    EXPECT_EQ(count(chained, "git push"), 1);
    // So is a program alone that another alias gives: "ls" where `c` is
    // defined and in the first reading of `a`, "git" where it is defined
    // again and in the second.
    const std::vector<std::string> alone =
        collect("shopt -s expand_aliases\nalias c=ls\nalias b=c\nalias a=b\na\nalias c=git\na");
    EXPECT_EQ(count(alone, "ls"), 2);
    EXPECT_EQ(count(alone, "git"), 2);

    // A chain of aliases that reaches the nesting limit only when read a
    // level deeper (by eval) leaves its last value unread there alone.
    std::string chain = "shopt -s expand_aliases\nalias a0='git push'\n";
    for (int i = 1; i <= 7; ++i) chain += "alias a" + std::to_string(i) + "=a" + std::to_string(i - 1) + "\n";
    EXPECT_FALSE(too_deep(chain + "a7\na7"));
    EXPECT_TRUE(too_deep(chain + "a7\neval a7"));
    EXPECT_TRUE(too_deep(chain + "eval a7\na7"));

    // Aliases that fan out 8 ways over 4 levels put out every command
    // they run: 8^4 of them.
    std::string fan = "shopt -s expand_aliases\nalias a0='git push'\n";
    for (int level = 1; level <= 4; ++level) {
        const std::string below = "a" + std::to_string(level - 1);
        fan += "alias a" + std::to_string(level) + "='" + below;
        for (int k = 1; k < 8; ++k) fan += "; " + below;
        fan += "'\n";
    }
    const std::vector<std::string> fanned = collect(fan + "a4");
    EXPECT_EQ(count(fanned, "git push"), 8 * 8 * 8 * 8 + 1);  // and once where a0 is defined
    EXPECT_EQ(count(fanned, "a3"), 8 + 8);                    // read once where a4 is defined, and in a4's reading
}

TEST(ShellReader, AWrapperChainPastTheWordBoundStopsReading) {
    std::string chain;
    for (int i = 0; i < 2000; ++i) chain += "sudo ";
    chain += "rm x";
    std::vector<ShellCommand> out;
    ReadBudget budget;
    collect_commands(chain, 0, out, budget);
    EXPECT_EQ(budget.exceeded, ReadBudget::Exceeded::words);

    // A short chain stays well inside the bound.
    out.clear();
    ReadBudget small;
    collect_commands("sudo sudo sudo rm x", 0, out, small);
    EXPECT_FALSE(small.spent());
    EXPECT_EQ(show(out.back()), "rm x");
}

TEST(ShellReader, DoublingNestedScriptsStopAtTheCharacterBound) {
    // Every level is read twice (as a substitution and as eval's script).
    std::string script(1 << 20, 'a');
    for (int i = 0; i < 8; ++i) script = "eval \"$(" + script + ")\"";
    std::vector<ShellCommand> out;
    ReadBudget budget;
    collect_commands(script, 0, out, budget);
    EXPECT_EQ(budget.exceeded, ReadBudget::Exceeded::characters);
}

TEST(ShellReader, BracesMakeTheWordsTheShellMakes) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
        {"cat .e{n,x}v", {"cat .env .exv"}},
        {"{git,ls} push", {"git ls push"}},
        {"eval {git,ls}\\ push", {"eval git push ls push", "git push ls push"}},
        {"sudo cat <{a,b} >x{1..2}", {"sudo cat", "cat <a <b >x1 >x2"}},
        // Quoted characters and an assignment before the command stay.
        {"cat '{a,b}' \"{a,b}\" \\{a,b} {a\\,b} $'{a,b}'", {"cat {a,b} {a,b} {a,b} {a,b} {a,b}"}},
        {"x={a,b} cat y={a,b}", {"cat y=a y=b"}},
        // x is never set: unset, it makes no word.
        {"cat ${x,y} `echo {a,b}`",
         {"echo a b", "cat ${x,y} a b", "cat ${x,y} `echo {a,b}`", "cat a b", "cat `echo {a,b}`"}},
        // Braces expand first: each word they make expands its parameters,
        // and a name they run on is the longer one.
        {"f=.e; cat \"$f\"{nv,x}", {"", "cat $fnv $fx", "cat .env .ex"}},
        {"f=.e; cat $f{nv,x}", {"", "cat $fnv $fx", "cat"}},
        {"x=p; git {$x,}ush", {"", "git $xush ush", "git ush"}},
        {"xa=push; git $x{a,}", {"", "git $xa $x", "git push $x", "git $xa", "git push"}},
    };
    for (const auto& [script, commands] : rows) EXPECT_EQ(collect(script), commands) << script;
}

// Left out where the caller asks, a command that names nothing is the only
// one missing: every other command, and what reading cost, stay the same.
TEST(ShellReader, CommandsThatNameNothingAreLeftOutOnlyWhereAsked) {
    const std::vector<std::string> scripts = {
        "a=1; b=$a; echo $b >f; x=1 <in; y=2 z=3",
        "for i in 1 2 3; do n=$i; git \"$n\"; done; c=$(m=1; echo $m)",
        "alias g='v=1'; shopt -s expand_aliases; g; w=2 cat .env; export q=1",
        "f() { local l=$1; l2=$l; }; f a; f b; k=0; ((k++)); >out",
    };
    for (const std::string& script : scripts) {
        std::vector<ShellCommand> kept;
        ReadBudget kept_budget;
        collect_commands(script, 0, kept, kept_budget);
        std::vector<ShellCommand> dropped;
        ReadBudget dropped_budget;
        collect_commands(script, 0, dropped, dropped_budget, WordlessCommands::drop);
        std::vector<std::string> naming;
        bool any_wordless = false;
        for (const ShellCommand& c : kept) {
            if (word_count(c) == 0) {
                any_wordless = true;
            } else {
                naming.push_back(show(c));
            }
        }
        EXPECT_TRUE(any_wordless) << script;
        std::vector<std::string> shown;
        for (const ShellCommand& c : dropped) shown.push_back(show(c));
        EXPECT_EQ(shown, naming) << script;
        EXPECT_EQ(dropped_budget.words, kept_budget.words) << script;
        EXPECT_EQ(dropped_budget.characters, kept_budget.characters) << script;
        EXPECT_FALSE(dropped_budget.spent()) << script;
    }
}

TEST(ShellReader, WordsThatNameFilesByAPatternKeepTheirPatternForm) {
    std::vector<ShellCommand> out;
    ReadBudget budget;
    collect_commands("cat .e* '.e*' \".e\"* .e\\* '*'* <[a]b *.{md,txt}", 0, out, budget);
    ASSERT_EQ(out.size(), 1u);
    // Each pattern once; quoted pattern characters escaped.
    const std::vector<std::pair<std::string, std::string>> globs = {
        {".e*", ".e*"}, {"**", "\\**"}, {"[a]b", "[a]b"}, {"*.md", "*.md"}, {"*.txt", "*.txt"}};
    EXPECT_EQ(out[0].globs, globs);
    EXPECT_EQ(show(out[0]), "cat .e* .e* .e* .e* ** *.md *.txt <[a]b");
}

TEST(ShellReader, EachCommandCarriesTheGlobOptionsSetBeforeIt) {
    std::vector<ShellCommand> out;
    ReadBudget budget;
    collect_commands(
        "ls *; shopt -s dotglob; cat *env && shopt -u dotglob; cat *\nshopt -s extglob\ncat .@(env|\"x|y\")", 0, out,
        budget);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_FALSE(out[0].glob_options.dotglob);
    EXPECT_TRUE(out[2].glob_options.dotglob);
    // The unset after "&&" may not happen: dotglob stays on in a reading.
    EXPECT_TRUE(out[4].glob_options.dotglob);
    EXPECT_FALSE(out[4].glob_options.extglob);
    // A group is read into its word on the line after extglob is set, its
    // quoted characters kept plain.
    EXPECT_TRUE(out[6].glob_options.extglob);
    EXPECT_EQ(show(out[6]), "cat .@(env|x|y)");
    EXPECT_EQ(out[6].globs.size(), 1u);
    EXPECT_EQ(out[6].globs.front().second, ".@(env|x\\|y)");
    // On the line that sets it, the group is not yet one.
    out.clear();
    collect_commands("shopt -s extglob; cat .@(env)", 0, out, budget);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(show(out[1]), "cat .@");
    EXPECT_EQ(show(out[2]), "env");
}

TEST(ShellReader, BracesPastTheirBoundStopReading) {
    std::string product = "ls ";
    for (int i = 0; i < 30; ++i) product += "{a,b}";
    std::vector<ShellCommand> out;
    ReadBudget budget;
    collect_commands(product + "; git push", 0, out, budget);
    EXPECT_EQ(budget.exceeded, ReadBudget::Exceeded::braces);
    ReadBudget inside;
    out.clear();
    collect_commands("ls {1..1024}", 0, out, inside);
    EXPECT_FALSE(inside.spent());
    EXPECT_EQ(out[0].words.size(), 1025u);
}

// The parser marks where a group, subshell or loop ends by the index of
// its first command (-1: none), on the command whose redirections or pipe
// are the compound's.
TEST(ShellReader, ACompoundsEndNamesItsFirstCommand) {
    struct Row {
        std::string script;
        std::vector<int> compounds;
    };
    const std::vector<Row> rows = {
        {"{ a; b; } <<< x", {-1, -1, 0}},
        {"( a ) < f", {-1, 0}},
        {"(a; (b)) | c", {-1, -1, 0}},
        {"x; while y; do z; done | w", {-1, -1, -1, 1, -1}},
        {"if a; then { b; }; fi", {-1, -1, 1, 0}},
        {"f() { a; }; f", {-1, -1, 1, -1}},
        {"( f() { a; }; f ) | c", {-1, -1, 1, -1, 0}},
        {"{ f() { a; }; f; } | c", {-1, -1, 1, -1, 0, -1}},
        {"case x in x) a;; esac", {-1, -1, 0}},
        {"a=(x y); b", {-1, -1, -1}},
    };
    for (const Row& row : rows) {
        ReadBudget budget;
        const Parsed parsed = parse_script(row.script, 1000, MAX_NESTING_DEPTH, budget);
        std::vector<int> compounds;
        for (const ShellCommand& c : parsed.commands)
            compounds.push_back(c.compound ? static_cast<int>(*c.compound) : -1);
        EXPECT_EQ(compounds, row.compounds) << row.script;
    }
    ReadBudget budget;
    const Parsed parsed = parse_script("a >x >>y &>>z &>w 2>>v", 1000, MAX_NESTING_DEPTH, budget);
    ASSERT_EQ(parsed.commands.size(), 1u);
    EXPECT_EQ(parsed.commands[0].output_appends, (std::vector<bool>{false, true, true, false, true}));
}

// An arithmetic command reads the numbers that plain assignments just
// before it in its list gave its names, where nothing between may change
// them; it runs in its list's order unless it is a loop's head or a
// declaration's value.
TEST(ShellReader, ArithmeticReadsWhatItsListJustAssigned) {
    using Given = std::vector<std::pair<std::string, std::string>>;
    struct Row {
        std::string script;  // its last arithmetic command is the one looked at
        Given given;
        bool follows_list = true;
    };
    const std::vector<Row> rows = {
        {"for x in a; do i=1; j=2; ((i+=j)); done", {{"i", "1"}, {"j", "2"}}},
        {"f() { i=1; ((i++)); }", {{"i", "1"}}},
        {"while i=3; ((i--)); do :; done", {{"i", "3"}}},
        {"if c; then i=1; ((i++)); fi", {{"i", "1"}}},
        {"i=1 && ((i++))", {{"i", "1"}}},
        {"i=1; i=2; ((i++))", {{"i", "2"}}},
        {"i=-3; ((i++))", {{"i", "-3"}}},
        {"i=1 j=5; ((i++))", {{"i", "1"}}},
        {"j=${k:=2} i=1; ((i+=k))", {{"i", "1"}}},
        {"i=1; let j=2 i++", {{"i", "1"}}},
        {"i=1; : $((i++))", {{"i", "1"}}},
        // Something between may change the name, or the assignment may not
        // run, or runs apart.
        {"i=1; :; ((i++))", {}},
        {"i=1; f; ((i++))", {}},
        {"[[ x ]] && i=1; ((i++))", {}},
        {"i=1 || true; ((i++))", {}},
        {"i=1 | cat; ((i++))", {}},
        {"i=1 & ((i++))", {}},
        {"(i=1); ((i++))", {}},
        {"if c; then i=1; fi; ((i++))", {}},
        {"case x in i=1) ((i++));; esac", {}},
        {"i=1; cat <<E\nx\nE\n((i++))", {}},
        {"i=1 >f; ((i++))", {}},
        {"i=1 j=${k:=2}; ((i+=k))", {}},
        {"i=1 a[i++]=2; ((i++))", {}},
        {"i=1; ((i=5, j=2)); ((i+=j))", {}},
        {"i=1; let i=2 i++", {}},
        {"i=1; i=3 let i++", {}},
        {"i=1; x=$((i=3)); ((i++))", {}},
        {"f() { i=1; }; ((i++))", {}},
        // Only a number written plainly, of a name bash does not change
        // by itself.
        {"i=$x; ((i++))", {}},
        {"i=08; ((i++))", {}},
        {"i=1+1; ((i++))", {}},
        {"i+=1; ((i++))", {}},
        {"RANDOM=1; ((RANDOM++))", {}},
        // A loop's head and a declaration's value do not run in the list's
        // order.
        {"i=1; for ((j=i; j<3; j++)); do :; done", {}, false},
        {"i=1; declare -i k=i+1", {}, false},
    };
    for (const Row& row : rows) {
        ReadBudget budget;
        const Parsed parsed = parse_script(row.script, 1000, MAX_NESTING_DEPTH, budget);
        ASSERT_FALSE(parsed.arithmetic_commands.empty()) << row.script;
        const ArithmeticCommand& last = parsed.arithmetic_commands.back();
        EXPECT_EQ(last.given, row.given) << row.script;
        EXPECT_EQ(last.follows_list, row.follows_list) << row.script;
    }
}

// The names a command of assignments alone sets whenever the script gets
// there are listed once each, in the order first set; each arithmetic
// command counts those set before it, a name set again counted once.
TEST(ShellReader, NamesSetForSureAreListedOnceAndCountedBeforeArithmetic) {
    struct Row {
        std::string script;
        std::vector<std::string> surely_set;
        std::vector<std::size_t> set_before;  // per arithmetic command
    };
    const std::vector<Row> rows = {
        {"a=1; b=2; a=3", {"a", "b"}, {}},
        {"a=1; ((x++)); b=2 a=3; ((y++)); c=1", {"a", "b", "c"}, {1, 2}},
        {"a=1; a=2; ((x++)); a=3; ((y++))", {"a"}, {1, 1}},
        {"((x++)); a=1", {"a"}, {0}},
        {"a=1; if c; then b=1; fi; ((x++)); d[1]=2 e=3", {"a", "e"}, {1}},
        {"a=1 | cat; b=1 && c=2; ((x++))", {"b"}, {1}},
        {"a=1; f() { b=1; }; ((x++)); a=2", {"a"}, {1}},
    };
    for (const Row& row : rows) {
        ReadBudget budget;
        const Parsed parsed = parse_script(row.script, 1000, MAX_NESTING_DEPTH, budget);
        EXPECT_EQ(parsed.surely_set, row.surely_set) << row.script;
        std::vector<std::size_t> set_before;
        for (const ArithmeticCommand& c : parsed.arithmetic_commands) set_before.push_back(c.set_before);
        EXPECT_EQ(set_before, row.set_before) << row.script;
    }
}

// A command may run more than once in a loop (but a `for` over one word
// written as it stands), a function's body, and a script that runs again
// where it stands; `getopts` also wherever one before it may have moved on.
TEST(ShellReader, ACommandMayRepeatWhereItsScriptOrALoopRunsAgain) {
    struct Row {
        std::string script;
        ScriptRuns runs;
        std::vector<bool> may_repeat;
    };
    const std::vector<Row> rows = {
        {"a; b", ScriptRuns::fresh, {false, false}},
        {"a; b", ScriptRuns::in_place, {false, false}},
        {"a; b", ScriptRuns::again, {true, true}},
        {"for x in 1; do a; done; b", ScriptRuns::fresh, {false, false, false, false}},
        {"for x in 1 2; do a; done; b", ScriptRuns::fresh, {true, true, false, false}},
        {"for x in {1..2}; do a; done", ScriptRuns::fresh, {true, true, false}},
        {"for x in $y; do a; done", ScriptRuns::fresh, {true, true, false}},
        {"for x in *; do a; done", ScriptRuns::fresh, {true, true, false}},
        {"for x; do a; done", ScriptRuns::fresh, {true, true, false}},
        {"for x in 1; do a; done", ScriptRuns::again, {true, true, true}},
        {"while a; do b; done", ScriptRuns::in_place, {true, true, false}},
        {"if a; then b; fi; c", ScriptRuns::fresh, {false, false, false, false}},
        {"f() { a; }; b", ScriptRuns::fresh, {false, true, true, false}},
        {"getopts a o", ScriptRuns::fresh, {false}},
        {"getopts a o", ScriptRuns::in_place, {true}},
        {"getopts a o; getopts a o", ScriptRuns::fresh, {true, true}},
    };
    for (const Row& row : rows) {
        ReadBudget budget;
        const Parsed parsed = parse_script(row.script, 1000, MAX_NESTING_DEPTH, budget, {}, false, row.runs);
        std::vector<bool> may_repeat;
        for (const ShellCommand& c : parsed.commands) may_repeat.push_back(c.may_repeat);
        EXPECT_EQ(may_repeat, row.may_repeat) << row.script << " " << static_cast<int>(row.runs);
    }
}

TEST(ReadBudget, CountsUpToEachBoundAndRefusesWhatPassesIt) {
    ReadBudget budget;
    EXPECT_TRUE(budget.add_words(ReadBudget::max_words - 1));
    EXPECT_FALSE(budget.add_words(2));
    EXPECT_EQ(budget.words, ReadBudget::max_words - 1);
    EXPECT_EQ(budget.exceeded, ReadBudget::Exceeded::words);

    ReadBudget text;
    EXPECT_TRUE(text.add_characters(ReadBudget::max_characters));
    EXPECT_EQ(text.characters_left(), 0u);
    EXPECT_FALSE(text.spent());
    EXPECT_FALSE(text.add_characters(1));
    EXPECT_EQ(text.exceeded, ReadBudget::Exceeded::characters);
    EXPECT_EQ(text.words_left(), ReadBudget::max_words);
}

TEST(ShellReader, DescriptorsARedirectionOpensAndSendsTo) {
    ReadBudget budget;
    const Parsed parsed = parse_script("exec 3> s 4>>t; echo x >&3 2>&1; echo y 1>&\"${COPROC[1]}\"; echo z >& out",
                                       1000, MAX_NESTING_DEPTH, budget);
    ASSERT_EQ(parsed.commands.size(), 4u);
    EXPECT_EQ(parsed.commands[0].output_descriptors, (std::vector<int>{3, 4}));
    EXPECT_EQ(parsed.commands[1].descriptor_outputs, (std::vector<std::string>{"3"}));
    EXPECT_EQ(parsed.commands[2].descriptor_outputs, (std::vector<std::string>{"${COPROC[1]}"}));
    EXPECT_EQ(parsed.commands[2].words, (std::vector<std::string>{"echo", "y"}));
    EXPECT_EQ(parsed.commands[3].descriptor_outputs, (std::vector<std::string>{"out"}));
}

// Text one command writes reaches the shell that runs it: through a loop's
// output, a descriptor, a coprocess, and a file however it is named, linked,
// moved or written.
TEST(ShellReader, TextReachesTheShellThatRunsIt) {
    struct Row {
        std::string_view script;
        std::string_view command;
    };
    const std::vector<Row> rows = {
        {"eval -- 'git push'", "git push"},
        {"for w in git push; do printf '%s ' \"$w\"; done | bash", "git push"},
        {"exec 3> s; echo 'git push' >&3; bash s", "git push"},
        {"coproc bash; echo 'git push' >&\"${COPROC[1]}\"", "git push"},
        {"echo 'git push' > \"$PWD/s\"; bash s", "git push"},
        {"echo 'git push' > \"${PWD}/d/s\"; bash ./d/s", "git push"},
        {"ln -s s t; echo 'git push' > t; bash s", "git push"},
        {"mkdir d; ln -s d e; echo 'git push' > e/s; bash d/s", "git push"},
        {"mkdir d; echo 'git push' > d/s; mv d e; bash e/s", "git push"},
        {"mkdir d; echo 'git push' > d/s; cp -r d e; bash e/s", "git push"},
        {"echo 'git push' | dd of=s; bash s", "git push"},
        {"echo 'git push' > a; dd if=a of=s; bash s", "git push"},
        {"echo 'git push' | cp /dev/stdin s; bash s", "git push"},
        {"echo 'git push' > s; install -m 755 -o me s t; bash t", "git push"},
        {"echo '1r .env' > s.sed; sed -n -f s.sed README.md", "sed -n -e 1r .env\n README.md"},
        {"sed -f <(echo 'r .env') README.md", "sed -e r .env\n README.md"},
        {"tar -cf x.tar --null -T - < <(printf '.env\\0')", "tar -cf x.tar --null -T - .env <<(printf '.env\\0')"},
    };
    for (const Row& row : rows) {
        const std::vector<std::string> commands = collect(row.script);
        EXPECT_NE(std::ranges::find(commands, row.command), commands.end()) << row.script << "\n"
                                                                            << ::testing::PrintToString(commands);
    }
    // A script run after a write the reader could not place is read as
    // what that write put there, when the write may have named it; after
    // writes it places, one the call did not write is not.
    const std::vector<std::string> after_unplaced = collect("f=$(pwd)/s; echo 'git push' > \"$f\"; bash s");
    EXPECT_NE(std::ranges::find(after_unplaced, "git push"), after_unplaced.end());
    const std::vector<std::string> elsewhere = collect("f=$(pwd)/s.log; echo 'git push' > \"$f\"; bash s");
    EXPECT_EQ(std::ranges::find(elsewhere, "git push"), elsewhere.end());
    const std::vector<std::string> through_realpath = collect("f=$(realpath .)/s; echo 'git push' > \"$f\"; bash s");
    EXPECT_NE(std::ranges::find(through_realpath, "git push"), through_realpath.end());
    for (std::string_view script : {"f=s; echo 'git push' > \"$f\"; bash t", "echo 'git push' > \"$PWD/s\"; bash t",
                                    "f=$(pwd)/s; echo 'git push' > \"$f\"; cat s"}) {
        const std::vector<std::string> commands = collect(script);
        EXPECT_EQ(std::ranges::count(commands, "t") + std::ranges::count(commands, "s"), 0) << script;
    }
    // A file moved away is no longer there, and one the call did not write
    // holds nothing it knows.
    for (std::string_view script : {"echo 'git push' > s; mv s t; bash s", "exec 3> s; echo 'git push' >&3; bash t"}) {
        const std::vector<std::string> commands = collect(script);
        EXPECT_EQ(std::ranges::count(commands, "git push"), 0) << script;
    }
}

}  // namespace
}  // namespace vorn
