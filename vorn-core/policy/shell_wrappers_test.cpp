#include "vorn-core/policy/shell_wrappers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn {
namespace {

// Every command `line` (a program and its arguments split at spaces) runs,
// as words joined by spaces, and then its scripts marked "sh:".
std::vector<std::string> runs(const std::string& line) {
    std::vector<std::string> words;
    for (std::size_t p = 0; p <= line.size();) {
        std::size_t end = line.find(' ', p);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(p, end - p));
        p = end + 1;
    }
    const std::span<const std::string> args = std::span<const std::string>(words).subspan(1);
    std::optional<Wrapped> w = wrapped(program_name(words.front()), args);
    if (!w) return {"not a wrapper"};
    std::vector<std::string> out;
    for (auto [first, last] : w->runs) out.push_back(join(args.subspan(first, last - first)));
    for (const auto& command : w->commands) out.push_back(join(command));
    for (const auto& script : w->scripts) out.push_back("sh:" + script);
    return out;
}

struct WrapperCase {
    std::string line;
    std::vector<std::string> runs;
};

class Wrappers : public ::testing::TestWithParam<WrapperCase> {};

TEST_P(Wrappers, RunWhatTheirOptionsLeave) { EXPECT_EQ(runs(GetParam().line), GetParam().runs); }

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
        WrapperCase{"env - rm x", {"rm x"}}, WrapperCase{"watch -d git push", {"git push"}},
        WrapperCase{"watch -dx git push", {"git push"}},
        WrapperCase{"watch -n 1 git push;ls", {"git push;ls", "sh:git push;ls"}},
        WrapperCase{"find . -exec git push ; -execdir rm {} + -ok", {"git push", "rm {}"}},
        WrapperCase{"find . -exec git push + -name x", {"git push + -name x"}},
        WrapperCase{"flock -w 5 /tmp/l git push", {"git push"}}, WrapperCase{"flock /tmp/l -c git", {"sh:git"}},
        WrapperCase{"chrt -o 0 git push", {"git push", "0 git push"}},
        WrapperCase{"taskset -c 0 git push", {"git push"}}, WrapperCase{"chroot / git push", {"git push"}},
        WrapperCase{"script out.log -qc git", {"sh:git"}}, WrapperCase{"script -q out.log", {}},
        WrapperCase{"su root -c git", {"sh:git"}}, WrapperCase{"su - root -- -c git", {"sh:git"}},
        WrapperCase{"runuser -u root git push", {"git push"}}, WrapperCase{"unshare -m git push", {"git push"}},
        WrapperCase{"unshare --mount /x git push", {"/x git push"}},
        WrapperCase{"nsenter -t 1 -m git push", {"git push"}}, WrapperCase{"setpriv --reuid 0 git push", {"git push"}},
        WrapperCase{"strace -fo /dev/null git push", {"git push"}},
        WrapperCase{"prlimit --nofile=100 -n git push", {"git push"}},
        WrapperCase{"prlimit -p 1 git push", {"git push"}}, WrapperCase{"fakeroot -i state -- git push", {"git push"}},
        WrapperCase{"fakeroot", {}}, WrapperCase{"sg - root -c git push", {"sh:git push"}}, WrapperCase{"sg root", {}},
        WrapperCase{"git push", {"not a wrapper"}}));

struct OutputCase {
    std::string program;
    std::vector<std::string> args;
    std::string text;
};

class Outputs : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Outputs, AreWhatTheProgramPrints) {
    const OutputCase& c = GetParam();
    const ProgramOutput out = program_output(c.program, c.args, "fed", 1000);
    EXPECT_FALSE(out.too_long);
    EXPECT_EQ(out.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Outputs,
    ::testing::Values(
        OutputCase{"echo", {"git", "push"}, "git push"}, OutputCase{"echo", {"-ne", "a\\tb"}, "a\tb\na\\tb"},
        OutputCase{"echo", {"-x", "y"}, "-x y"},
        OutputCase{"echo", {"-e", "\\0101\\101\\x41\\u00e9\\cgone"}, "A\\101A\xc3\xa9\n\\0101\\101\\x41\\u00e9\\cgone"},
        OutputCase{"printf", {"%s %s\\n", "git", "push"}, "git push\n"},
        OutputCase{"printf", {"%s;", "a", "b", "c"}, "a;b;c;"},
        OutputCase{"printf", {"\\101\\0101%%|%.3s|%5s|%c", "abcdef", "g", "hij"}, "A\b1%|abc|g|h"},
        OutputCase{"printf", {"%b|%s", "x\\cy", "z"}, "x"}, OutputCase{"printf", {"a\\cb"}, "a\\cb"},
        OutputCase{"printf", {"%q", "a b'c"}, "'a b'\\''c'"}, OutputCase{"printf", {"-v", "var", "--", "%s", "x"}, "x"},
        OutputCase{"cat", {}, "fed"}, OutputCase{"ls", {"x"}, ""}));

TEST(XargsItems, SplitAtBlanksOutsideQuotes) {
    EXPECT_EQ(xargs_items(" a\tb\n\nc "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(xargs_items("'git push' \"x y\"z a\\ b"), (std::vector<std::string>{"git push", "x yz", "a b"}));
    EXPECT_EQ(xargs_items("'open"), (std::vector<std::string>{"open"}));
    EXPECT_TRUE(xargs_items(" \n").empty());
}

TEST(ProgramOutput, StopsPastTheLimit) {
    const std::vector<std::string> args{"%s%s%s%s%s%s%s%s%s%s", std::string(200, 'x')};
    EXPECT_TRUE(program_output("printf", args, "", 100).too_long);
    std::vector<std::string> many{"0123456789%s"};
    many.resize(1000, "a");
    EXPECT_TRUE(program_output("printf", many, "", 5000).too_long);
    EXPECT_FALSE(program_output("printf", many, "", 20000).too_long);
}

}  // namespace
}  // namespace vorn
