#include "vorn-core/policy/command_rules.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn {
namespace {

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

struct MatchCase {
    std::string rule;
    std::string command;
    bool matches;
};

class CommandMatches : public ::testing::TestWithParam<MatchCase> {};

TEST_P(CommandMatches, Decides) {
    const auto& c = GetParam();
    EXPECT_EQ(command_matches(words(c.rule), words(c.command)), c.matches) << c.rule << " / " << c.command;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CommandMatches,
    ::testing::Values(
        MatchCase{"rm", "/bin/rm x", true}, MatchCase{"rm", "./rm", true}, MatchCase{"rm", "rmdir x", false},
        MatchCase{"rm", "bin/", false}, MatchCase{"rm -rf", "rm -f -r x", true},
        MatchCase{"rm -rf", "/usr/bin/rm -rfv x", true}, MatchCase{"rm -rf", "rm -r x", false},
        MatchCase{"rm -f", "rm -rf x", true}, MatchCase{"git push", "git push", true},
        MatchCase{"git push", "git -C repo push origin main", true},
        MatchCase{"git push", "git --git-dir=x push", true}, MatchCase{"git push", "git -c a=b push", true},
        MatchCase{"git push", "git log push", false}, MatchCase{"git push", "git commit -m push", false},
        MatchCase{"git push", "git -- push", true}, MatchCase{"git push", "git -- log push", false},
        MatchCase{"git push", "git -p push", true}, MatchCase{"git push --force", "git push origin --force", true},
        MatchCase{"git push --force", "git push origin -f", false}, MatchCase{"git push --force", "git push -f", false},
        MatchCase{"docker run", "docker -H tcp://h run img", true},
        MatchCase{"docker run", "docker --log-level=debug run img", true},
        MatchCase{"docker run", "docker image run", false},
        MatchCase{"kubectl delete", "kubectl -n prod delete pod x", true},
        MatchCase{"npm publish", "npm --prefix pkg publish", true}, MatchCase{"ls -la", "ls -al", true},
        MatchCase{"ls -l -a", "ls -al", true}, MatchCase{"git push origin main", "git push main origin", false},
        MatchCase{"git push origin main", "git push -v origin x main", true}));

TEST(CommandMatches, EmptyListsNeverMatch) {
    EXPECT_FALSE(command_matches({}, words("ls")));
    EXPECT_FALSE(command_matches(words("ls"), {}));
    EXPECT_TRUE(words_follow({}, words("a b")));
}

struct FilesCase {
    ShellCommand command;
    std::vector<std::string> reads;
    std::vector<std::string> writes;
};

class CommandFilesTest : public ::testing::TestWithParam<FilesCase> {};

TEST_P(CommandFilesTest, FindsReadsAndWrites) {
    const auto& c = GetParam();
    CommandFiles files = command_files(c.command);
    EXPECT_EQ(files.reads, c.reads);
    EXPECT_EQ(files.writes, c.writes);
}

ShellCommand cmd(std::string_view text, std::vector<std::string> inputs = {}, std::vector<std::string> outputs = {}) {
    return ShellCommand{words(text), std::move(inputs), std::move(outputs)};
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CommandFilesTest,
    ::testing::Values(
        FilesCase{cmd("cat a.txt"), {"a.txt"}, {}},
        FilesCase{cmd("grep x", {}, {"out.txt", "/dev/null"}), {"x"}, {"out.txt"}},
        FilesCase{cmd("sed -i s/a/b/ f.txt"), {"s/a/b/", "f.txt"}, {"s/a/b/", "f.txt"}},
        FilesCase{cmd("sed -i.bak s/a/b/ f"), {"s/a/b/", "f"}, {"s/a/b/", "f"}},
        FilesCase{cmd("grep -i x f"), {"x", "f"}, {"x", "f"}}, FilesCase{cmd("grep -iE x f"), {"x", "f"}, {}},
        FilesCase{cmd("cp a b c"), {"a", "b"}, {"c"}}, FilesCase{cmd("cp"), {}, {}},
        FilesCase{cmd("dd if=in of=out of="), {"in"}, {"out", ""}}, FilesCase{cmd("ls -la"), {}, {}},
        FilesCase{cmd("cat", {"in.txt"}, {"/dev/null"}), {"in.txt"}, {}}, FilesCase{cmd("mv a b"), {}, {"a", "b"}},
        FilesCase{cmd("touch"), {}, {}}, FilesCase{cmd("perl -pe s/x/y/ f"), {}, {}},
        FilesCase{cmd("perl -pi -e s/x/y/ f"), {}, {"s/x/y/", "f"}}, FilesCase{cmd("/usr/bin/tee -a log"), {}, {"log"}},
        FilesCase{cmd("", {"x"}, {"y"}), {"x"}, {"y"}}));

}  // namespace
}  // namespace vorn
