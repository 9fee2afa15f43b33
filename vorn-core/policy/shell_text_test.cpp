#include "vorn-core/policy/shell_text.h"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vorn-core/policy/part_word.h"

namespace vorn {
namespace {

std::vector<TextValue> values(const std::vector<std::string>& words) {
    std::vector<TextValue> out;
    for (const std::string& w : words) out.push_back({w, {}});
    return out;
}

struct OutputCase {
    std::string program;
    std::vector<std::string> args;
    std::string text;
};

class Outputs : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Outputs, AreWhatTheProgramPrints) {
    const OutputCase& c = GetParam();
    const ProgramOutput out = program_output(c.program, values(c.args), {"fed", {}}, 1000);
    EXPECT_FALSE(out.too_long);
    EXPECT_EQ(out.text.text, c.text);
}

// Each row as bash 5.2's own echo and printf print it.
INSTANTIATE_TEST_SUITE_P(
    Programs, Outputs,
    ::testing::Values(
        OutputCase{"echo", {"git", "push"}, "git push\n"}, OutputCase{"echo", {"-ne", "a\\tb"}, "a\tb\na\\tb"},
        OutputCase{"echo", {"-x", "y"}, "-x y\n"}, OutputCase{"echo", {"-n", "x"}, "x"},
        OutputCase{
            "echo", {"-e", "\\0101\\101\\x41\\u00e9\\cgone"}, "A\\101A\xc3\xa9\n\\0101\\101\\x41\\u00e9\\cgone\n"},
        OutputCase{"printf", {"%s %s\\n", "git", "push"}, "git push\n"},
        OutputCase{"printf", {"%s;", "a", "b", "c"}, "a;b;c;"},
        OutputCase{"printf", {"\\101\\0101%%|%.3s|%5s|%c", "abcdef", "g", "hij"}, "A\b1%|abc|    g|h"},
        OutputCase{"printf", {"%b|%s", "x\\cy", "z"}, "x"}, OutputCase{"printf", {"a\\cb"}, "a\\cb"},
        OutputCase{"printf", {"%q", "a b'c"}, "a\\ b\\'c"}, OutputCase{"printf", {"--", "%s", "x"}, "x"},
        OutputCase{"printf", {"-v", "var", "%s", "x"}, ""},
        OutputCase{"printf", {"%-4s%s\\n", "git", "push"}, "git push\n"},
        OutputCase{"printf", {"%*s|%-*s|", "4", "a", "3", "b"}, "   a|b  |"},
        OutputCase{"printf", {"%*s|", "-3", "a"}, "a  |"},
        OutputCase{"printf",
                   {"%05s|%-05d|%+d|% d|%#x|%#o|%5.2f|%d|%d|%03d", "ab", "7", "3", "4", "255", "8", "3.14159", "'a",
                    "0x10", "5"},
                   "   ab|7    |+3| 4|0xff|010| 3.14|97|16|005"},
        OutputCase{"printf", {"%.*s|%c", "2", "push", "git"}, "pu|g"}, OutputCase{"printf", {"a%zb", "x"}, "ax"},
        OutputCase{"printf", {"a%kb", "x"}, "a"}, OutputCase{"cat", {}, "fed"}, OutputCase{"ls", {"x"}, ""},
        OutputCase{"compgen", {"-W", " zz push\tpull\n-x  zz"}, "zz\npush\npull\n-x\nzz\n"},
        OutputCase{"compgen", {"-W", "zz push pull", "pu"}, "push\npull\n"},
        OutputCase{"compgen", {"-W", "zz -x", "--", "-"}, "-x\n"}, OutputCase{"compgen", {"-W", ""}, ""}));

// Beyond a plain word list (and a plain word its words start with),
// `compgen` prints what the reader does not work out: what it expands, the
// other lists it makes, and under a shell that has no `compgen`.
TEST(ProgramOutput, CompgenBeyondAPlainListIsNotKnown) {
    const std::vector<std::vector<std::string>> cases{
        {"-W", "$x"},
        {"-W", "~"},
        {"-W", "{a,b}"},
        {"-W", "a*"},
        {"-W", "a\\ b"},
        {"-W", "a\rb"},
        {"-W", "p", "-X"},
        {"-W", "p", "$w"},
        {"-W", "p", "a", "b"},
        {"-A", "command"},
        {"-W"},
        {"-W", "p", "-A", "command"},
    };
    for (const std::vector<std::string>& args : cases) {
        EXPECT_TRUE(program_output("compgen", values(args), {}, 1000).unknown) << testing::PrintToString(args);
    }
    EXPECT_FALSE(program_output("compgen", values({"-W", "push"}), {}, 1000).unknown);
    EXPECT_TRUE(program_output("compgen", values({"-W", "push"}), {}, 1000, true).unknown);
}

// `pwd` prints PWD as written; with "-P", the last of "-L" and "-P", a path
// from "/" the text does not give: one unknown piece after the "/".
TEST(Outputs, PwdPrintsTheFolderOrAnAbsolutePathNotGiven) {
    const std::string physical = "/" + PartWord::unknown(true) + "\n";
    for (const auto& [args, text] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "$PWD\n"},
             {{"-L"}, "$PWD\n"},
             {{"-P"}, physical},
             {{"-LP"}, physical},
             {{"-P", "-L"}, "$PWD\n"},
             {{"-L", "-P"}, physical},
             {{"--", "-P"}, "$PWD\n"},
         }) {
        EXPECT_EQ(program_output("pwd", values(args), {}, 1000).text.text, text) << args.size();
    }
}

TEST(ProgramOutput, StopsPastTheLimit) {
    const std::vector<std::string> args{"%s%s%s%s%s%s%s%s%s%s", std::string(200, 'x')};
    EXPECT_TRUE(program_output("printf", values(args), {}, 100).too_long);
    std::vector<std::string> many{"0123456789%s"};
    many.resize(1000, "a");
    EXPECT_TRUE(program_output("printf", values(many), {}, 5000).too_long);
    EXPECT_FALSE(program_output("printf", values(many), {}, 20000).too_long);
    // A width alone may pass it.
    EXPECT_TRUE(program_output("printf", values({"%999999999s", "x"}), {}, 1000).too_long);
    EXPECT_TRUE(program_output("printf", values({"%.999999999d", "1"}), {}, 1000).too_long);
}

TEST(ProgramOutput, KeepsThePatternsOfItsWords) {
    const std::vector<TextValue> args{word_value(".e*", ".e*"), {"'*'", {}}, word_value("a*b", "a\\*b")};
    const ProgramOutput out = program_output("echo", args, {}, 1000);
    EXPECT_EQ(out.text.text, ".e* '*' a*b\n");
    EXPECT_EQ(out.text.pattern_form(), ".e* '\\*' a\\*b\n");
    TextValue printed;
    ASSERT_TRUE(printf_text(std::vector<TextValue>{{"./%-5s|", {}}, args[0]}, 1000, printed));
    EXPECT_EQ(printed.pattern_form(), "./.e*  \\|");
}

std::vector<std::vector<std::string>> runs_of(const std::string& input, const XargsReading& reading) {
    std::vector<std::vector<std::string>> out;
    for (const auto& run : xargs_runs({input, {}}, reading)) {
        out.emplace_back();
        for (const TextValue& item : run) out.back().push_back(item.text);
    }
    return out;
}

using Runs = std::vector<std::vector<std::string>>;

// A text held as several readings gives each back as it was added, an empty
// one too, without the line break put between readings, while a reader of
// its lines still reads each reading's lines apart.
TEST(TextReadings, GiveEachBackAsAdded) {
    struct Case {
        std::vector<std::string> readings;
        std::string text;
    };
    for (const Case& c : {Case{{"pu", "sh"}, "pu\nsh"}, Case{{"a\n", "b"}, "a\nb"}, Case{{"", "x", ""}, "x\n"},
                          Case{{"one"}, "one"}, Case{{"x", "x\n", "y"}, "x\nx\ny"}}) {
        const std::vector<TextValue> added = values(c.readings);
        const TextValue made = TextValue::of_readings(added);
        EXPECT_EQ(made.text, c.text);
        std::vector<std::string> back;
        for (const TextValue& one : made.each_reading()) back.push_back(one.text);
        EXPECT_EQ(back, c.readings) << c.text;
        // Added one by one, the non-empty ones read back alike.
        TextValue grown;
        std::vector<std::string> non_empty;
        for (const TextValue& one : added) {
            if (one.empty()) continue;
            grown.add_reading(one);
            non_empty.push_back(one.text);
        }
        back.clear();
        for (const TextValue& one : grown.each_reading()) back.push_back(one.text);
        EXPECT_EQ(back, non_empty) << c.text;
        // A copy of a part keeps the line breaks put between its readings.
        const TextValue copy = made.substr(0);
        EXPECT_EQ(copy.breaks, made.breaks);
    }
}

TEST(XargsRuns, SplitAtBlanksOutsideQuotes) {
    EXPECT_EQ(runs_of(" a\tb\n\nc ", {}), (Runs{{"a", "b", "c"}}));
    EXPECT_EQ(runs_of("'git push' \"x y\"z a\\ b", {}), (Runs{{"git push", "x yz", "a b"}}));
    EXPECT_EQ(runs_of("'open", {}), (Runs{{"open"}}));
    EXPECT_EQ(runs_of(" \n", {}), (Runs{{}}));
}

// Each row as GNU xargs splits and groups it.
TEST(XargsRuns, FollowTheOptions) {
    auto reading = [](std::vector<std::pair<std::string, std::string>> options) { return xargs_reading(options); };
    EXPECT_EQ(runs_of(std::string("push\0\x03"
                                  "a b\0\x03\0\x03"
                                  "c",
                                  14),
                      reading({{"0", ""}})),
              (Runs{{"push", "a b", "", "c"}}));
    EXPECT_EQ(runs_of("a b,c\n", reading({{"d", ","}})), (Runs{{"a b", "c\n"}}));
    EXPECT_EQ(runs_of("a b\nc d\n", reading({{"d", "\\n"}})), (Runs{{"a b", "c d"}}));
    EXPECT_EQ(runs_of("a b c", reading({{"n", "2"}})), (Runs{{"a", "b"}, {"c"}}));
    EXPECT_EQ(runs_of("a b\nc\nd \ne\n", reading({{"L", "1"}})), (Runs{{"a", "b"}, {"c"}, {"d", "e"}}));
    EXPECT_EQ(runs_of("  a b\nc\n", reading({{"I", "{}"}})), (Runs{{"a b"}, {"c"}}));
    EXPECT_EQ(runs_of("a STOP b", reading({{"E", "STOP"}})), (Runs{{"a"}}));
}

// The names `command -v`, `type -p`/`-P` and `which` print: each one looked
// up, as the path found runs that program.
TEST(LocatedPrograms, PrintEachNameLookedUp) {
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> rows = {
        {{"command", "-v", "git"}, "git\n"},        {{"command", "-V", "git"}, std::nullopt},
        {{"command", "git", "push"}, std::nullopt}, {{"type", "-P", "git", "cat"}, "git\ncat\n"},
        {{"type", "-ap", "--", "git"}, "git\n"},    {{"type", "git"}, std::nullopt},
        {{"which", "-a", "git"}, "git\n"},          {{"echo", "-v", "git"}, std::nullopt},
    };
    for (const auto& [words, expected] : rows) {
        EXPECT_EQ(located_programs(words.front(), std::span<const std::string>(words).subspan(1)), expected)
            << words.front();
    }
}

}  // namespace
}  // namespace vorn
