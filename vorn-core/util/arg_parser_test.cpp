/*
 * Drives the parser over a small two-level tree: one test checks matched values and where each
 * came from, the other the exact texts and status of every early end it lists. Both build the tree
 * afresh and go through `parse`, which hands an argument list without the program name to the
 * parser. The fallback for `count` is read from the process environment, so the first test sets
 * that variable around a single parse and removes it before the next.
 */
#include "vorn-core/util/arg_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn::arg_parser {
namespace {

// A small tree of its own: the parser knows nothing of any program's commands.
CommandSpec tool_tree() {
    ArgSpec verbose{
        .id = "verbose", .long_name = "verbose", .short_name = 'v', .kind = ValueKind::flag, .help = "Say more"};
    // Having a default, this option has a value even when the command line leaves it out. The
    // unlisted word "medium" would be refused as a value.
    ArgSpec level{.id = "level",
                  .long_name = "level",
                  .value_name = "LEVEL",
                  .kind = ValueKind::choice,
                  .default_value = "low",
                  .choices = {"low", "high"},
                  .help = "How hard"};
    // Optional and without a default, so it has no entry when neither the command line nor the
    // variable supplies it. With `show_env_value` false, the expected help text does not depend on
    // the variable's value.
    ArgSpec count{.id = "count",
                  .long_name = "count",
                  .short_name = 'n',
                  .value_name = "N",
                  .kind = ValueKind::u64,
                  .env = "ARG_PARSER_TEST_COUNT",
                  .show_env_value = false};
    ArgSpec input{.id = "input", .value_name = "INPUT", .kind = ValueKind::path, .required = true, .help = "File"};
    CommandSpec run{.name = "run", .about = "Run it", .args = {verbose, level, count, input}};
    return CommandSpec{
        .name = "tool", .about = "A tool", .subcommands = {run}, .subcommand_required = true, .version = "1.2"};
}

// Takes the list by value so that a test can write it in braces; the span made from it is valid
// until the call returns.
std::expected<Matches, ParseExit> parse(const CommandSpec& tree, std::vector<std::string> args) {
    return parse_command_line(tree, args);
}

TEST(ArgParser, MatchesValuesDefaultsAndEnvironment) {
    const CommandSpec tree = tool_tree();
    ::setenv("ARG_PARSER_TEST_COUNT", "7", 1);
    // Covers a short flag, a long option with its value after "=", and a positional, while `count`
    // is left to the environment.
    auto m = parse(tree, {"run", "-v", "--level=high", "in.txt"});
    ::unsetenv("ARG_PARSER_TEST_COUNT");
    // The message is evaluated only when the check fails, which matters because `error()` may be
    // read only when there is no value.
    ASSERT_TRUE(m) << m.error().err;
    ASSERT_TRUE(m->subcommand);
    // The sub-level is owned by `m`, so this reference is good as long as `m` is.
    const Matches& run = *m->subcommand;
    EXPECT_EQ(run.name, "run");
    EXPECT_TRUE(run.find("verbose")->given());
    EXPECT_EQ(run.find("level")->values, std::vector<std::string>{"high"});
    EXPECT_EQ(run.find("count")->values, std::vector<std::string>{"7"});
    EXPECT_EQ(run.find("count")->origin, ValueOrigin::environment);
    EXPECT_EQ(run.find("input")->values, std::vector<std::string>{"in.txt"});

    // With the variable gone, `count` has no source left and `find` returns null, while `level`
    // still has an entry from its default.
    auto defaults = parse(tree, {"run", "x"});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->subcommand->find("level")->origin, ValueOrigin::default_value);
    EXPECT_EQ(defaults->subcommand->find("count"), nullptr);
}

TEST(ArgParser, ExitsForHelpVersionAndUsageErrors) {
    const CommandSpec tree = tool_tree();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"--version"}, 0, "tool 1.2\n", ""},
        {{},
         2,
         "",
         "A tool\n\nUsage: tool <COMMAND>\n\nOptions:\n  -h, --help     Print help\n  -V, --version  Print version\n\n"
         "Commands:\n  run            Run it\n"
         "  help           Print this message or the help of the given subcommand(s)\n"},
        {{"run", "--help"},
         0,
         "Run it\n\nUsage: tool run [OPTIONS] <INPUT>\n\nArguments:\n  <INPUT>              File\n\nOptions:\n"
         "  -v, --verbose        Say more\n"
         "      --level <LEVEL>  How hard [default: low] [possible values: low, high]\n"
         "  -n, --count <N>      [env: ARG_PARSER_TEST_COUNT]\n"
         "  -h, --help           Print help\n",
         ""},
        {{"run", "--levle", "x"},
         2,
         "",
         "error: unexpected argument '--levle' found\n\n  tip: a similar argument exists: '--level'\n\n"
         "Usage: tool run [OPTIONS] <INPUT>\n\nFor more information, try '--help'.\n"},
        {{"run", "-n", "1x", "a"},
         2,
         "",
         "error: invalid value '1x' for '--count <N>': invalid digit found in string\n\n"
         "Usage: tool run [OPTIONS] <INPUT>\n\nFor more information, try '--help'.\n"},
        {{"run"},
         2,
         "",
         "error: the following required arguments were not provided:\n  <INPUT>\n\n"
         "Usage: tool run [OPTIONS] <INPUT>\n\nFor more information, try '--help'.\n"},
    };
    for (const auto& c : cases) {
        auto m = parse(tree, c.args);
        // Must stop the test on failure, since the lines below read `error()`. The word count
        // helps to tell which case failed.
        ASSERT_FALSE(m) << c.args.size();
        EXPECT_EQ(m.error().status, c.status);
        EXPECT_EQ(m.error().out, c.out);
        EXPECT_EQ(m.error().err, c.err);
    }
}

}  // namespace
}  // namespace vorn::arg_parser
