/*
 * Checks what the text sink functions report for sample commands: the scripts, script files and
 * standard input a program runs, the options a shell starts with, the variable values it uses
 * later, and the descriptors that file names reopen. A table of command lines goes through
 * sinks(), which flattens a SinkTexts into labelled strings, and a parameterized test compares the
 * whole list, order included. The other tests call the functions directly and look at single
 * fields.
 */
#include "vorn-core/policy/text_sinks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/words.h"

namespace vorn {
namespace {

// `line` (a program and its arguments split at spaces) as what it runs:
// "sh:" before each script, "file:" before each script file, and "input"
// when it runs its standard input.
std::vector<std::string> sinks(const std::string& line) {
    // The span below points into `words`, so it has to stay alive for the call. The line needs at
    // least one word, since front() is taken as the program.
    const std::vector<std::string> words = test::split_words(line);
    const std::optional<SinkTexts> texts = sink_texts(words.front(), std::span<const std::string>(words).subspan(1));
    // "no sink" is kept apart from the empty list: "echo -c x" gives the first, while "bash -c" is
    // a sink that was given no script and gives the second.
    if (!texts) return {"no sink"};
    std::vector<std::string> out;
    for (const auto& s : texts->scripts) out.push_back("sh:" + s);
    for (const auto& f : texts->files) out.push_back("file:" + f);
    if (texts->runs_input) out.push_back("input");
    return out;
}

// `runs` is spelled in the order sinks() builds it: scripts, then files, then "input".
struct SinkCase {
    std::string line;
    std::vector<std::string> runs;
};

// The prefix Table makes this suite Table/TextSinks, so it does not clash with the plain TextSinks
// tests below, which use another fixture class.
class TextSinks : public ::testing::TestWithParam<SinkCase> {};

TEST_P(TextSinks, RunWhatTheirOptionsAndOperandsGive) { EXPECT_EQ(sinks(GetParam().line), GetParam().runs); }

// In the shell rows `-c` takes no value itself: the script is the first operand left once the
// other options have taken theirs. In "bash -oc errexit x" the `o` takes errexit, which leaves x
// as the script.
INSTANTIATE_TEST_SUITE_P(
    Table, TextSinks,
    ::testing::Values(SinkCase{"bash -c -e x", {"sh:x"}}, SinkCase{"bash -c -o errexit x y", {"sh:x"}},
                      SinkCase{"bash -oc errexit x", {"sh:x"}}, SinkCase{"bash -O extglob +O nullglob -c x", {"sh:x"}},
                      SinkCase{"bash --rcfile F -c x", {"sh:x"}}, SinkCase{"bash -rcfile F x", {"file:x"}},
                      SinkCase{"bash -c -- x", {"sh:x"}}, SinkCase{"bash -c", {}}, SinkCase{"bash", {"input"}},
                      SinkCase{"bash -s a b", {"input"}}, SinkCase{"bash -i", {"input"}},
                      SinkCase{"bash -o pipefail script.sh x", {"file:script.sh"}}, SinkCase{"sh +c x", {"sh:x"}},
                      SinkCase{"dash -ce x", {"sh:x"}},
                      // A letter the shell does not know may take the next word or not.
                      SinkCase{"sh -c -Z y x", {"sh:x", "sh:y"}}, SinkCase{"fish -c x y", {"sh:x"}},
                      SinkCase{"fish --init-command=x", {"sh:x", "input"}}, SinkCase{"eval a b", {"sh:a b"}},
                      SinkCase{"eval -- a b", {"sh:a b"}}, SinkCase{"trap -- x EXIT", {"sh:x"}},
                      SinkCase{"source /dev/stdin", {"file:/dev/stdin"}}, SinkCase{"mapfile -t -C x -c 1 a", {"sh:x"}},
                      SinkCase{"readarray -tCx a", {"sh:x"}}, SinkCase{"mapfile -t x", {}},
                      SinkCase{"compgen -F f -C x w", {"sh:f", "sh:x"}}, SinkCase{"at now", {"input"}},
                      SinkCase{"watch -n 1 x", {"no sink"}}, SinkCase{"echo -c x", {"no sink"}}));

TEST(TextSinks, OptionsAShellStartsWith) {
    auto options = [](const std::string& line) {
        const std::vector<std::string> words = test::split_words(line);
        return shell_texts(words.front(), std::span<const std::string>(words).subspan(1)).shell_options;
    };
    using Names = std::vector<std::string>;
    // `+O` turns an option off, so nullglob is not listed.
    EXPECT_EQ(options("bash -O extglob +O nullglob -c x"), Names{"extglob"});
    // An `O` takes the next word wherever it stands among its letters. The parentheses keep the
    // macro from splitting the braced list at its comma.
    EXPECT_EQ(options("bash -eO dotglob -Oe nullglob -c x"), (Names{"dotglob", "nullglob"}));
    // Words after the script are its parameters, not options of the shell.
    EXPECT_EQ(options("bash -c x -O dotglob"), Names{});
    EXPECT_EQ(options("bash -O"), Names{});
}

TEST(TextSinks, VariablesAShellRunsLater) {
    const std::vector<std::string> words{"A=1", "PS4=$(x)", "bash", "PROMPT_COMMAND=y"};
    const std::vector<SinkValue> values = variable_sink_values(words);
    // Only PS4 counts: A is no variable a shell runs, and PROMPT_COMMAND=y follows the program, so
    // it is an argument. A wrong size stops the test before values[0] is read.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].use, VariableUse::quoted_text);
    EXPECT_EQ(values[0].value, "$(x)");
    const std::vector<std::string> exported{"export", "BASH_ENV=/dev/stdin", "PROMPT_COMMAND+=y"};
    const std::vector<SinkValue> both = variable_sink_values(exported);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].use, VariableUse::script_file);
    EXPECT_EQ(both[1].use, VariableUse::script);
    // For `+=` the value is just the appended text.
    EXPECT_EQ(both[1].value, "y");
    // Appends and elements before the program are assignments as much as
    // "NAME=value" is: the words after them still count.
    const std::vector<std::string> appended{"X+=1", "a[1]=x", "PROMPT_COMMAND+=y", "PS0[1]=$(z)", "bash", "-i"};
    const std::vector<SinkValue> before = variable_sink_values(appended);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].name, "PROMPT_COMMAND");
    EXPECT_EQ(before[0].value, "y");
    // The name is reported without its subscript.
    EXPECT_EQ(before[1].name, "PS0");
    EXPECT_EQ(before[1].value, "$(z)");
    // The options env gives a shell it starts.
    const std::vector<std::string> options{"env", "BASHOPTS=dotglob:extglob", "bash"};
    const std::vector<SinkValue> given = variable_sink_values(options);
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given[0].use, VariableUse::options);
    EXPECT_EQ(given[0].value, "dotglob:extglob");
}

TEST(TextSinks, DescriptorFiles) {
    EXPECT_EQ(descriptor_file("/dev/fd/3"), 3);
    EXPECT_EQ(descriptor_file("/proc/self/fd/0"), 0);
    EXPECT_EQ(descriptor_file("/dev/fd/x"), std::nullopt);
    EXPECT_TRUE(reads_standard_input("/dev/fd/0"));
    EXPECT_FALSE(reads_standard_input("/dev/fd/3"));
}

}  // namespace
}  // namespace vorn
