#include "vorn-core/policy/command_words.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/words.h"

namespace vorn {
namespace {

// An assignment word as "name", "[subscript]", "+=" or "=", then the value;
// "none" for a word that assigns nothing.
std::string assignment_parts(std::string_view w) {
    const std::optional<Assignment> a = assignment_of(w);
    EXPECT_EQ(a.has_value(), is_assignment(w)) << w;
    if (!a) return "none";
    std::string out(a->name);
    if (a->subscript) out += "[" + std::string(*a->subscript) + "]";
    out += a->append ? "+=" : "=";
    out += a->value;
    return out;
}

TEST(ShellAssignment, ReadsEachFormBashReadsBeforeAProgram) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"X=1", "X=1"},
        {"X=", "X="},
        {"_x9=a=b", "_x9=a=b"},
        {"X+=1", "X+=1"},
        {"X+=", "X+="},
        {"a[1]=x", "a[1]=x"},
        {"a[$i]+=x", "a[$i]+=x"},
        {"a[]=x", "a[]=x"},
        {"a[x=1]=y", "a[x=1]=y"},
        {"a[b[1]]+=y", "a[b[1]]+=y"},
        {"a[]]=x", "a[]]=x"},  // a["]"]=x with its quotes taken out
        {"a[1]=(", "a[1]=("},
        {"X=a[1]", "X=a[1]"},
        {"PROMPT_COMMAND+=git push", "PROMPT_COMMAND+=git push"},
        {"1X=1", "none"},
        {"=1", "none"},
        {"+=1", "none"},
        {"X++=1", "none"},
        {"X-=1", "none"},
        {"a.b=1", "none"},
        {"[1]=x", "none"},
        {"1[1]=x", "none"},
        {"a[1]", "none"},
        {"a[1]x=y", "none"},
        {"a[1=x", "none"},
        {"git", "none"},
        {"--opt=x", "none"},
        {"", "none"},
    };
    for (const auto& [word, parts] : cases) EXPECT_EQ(assignment_parts(word), parts) << word;
}

// What the option scanner tells its reader, one line an event: a value as
// "OPTION=TEXT" (or "OPTION" when it was given none) with "script",
// "attached" and "unknown" where they hold and where the words after it
// start; a flag as "flag OPTION", "known" when the grammar names it. The
// reader takes the letters of `claims` as known whatever the grammar says.
class Recorder final : public OptionReader {
public:
    explicit Recorder(std::string_view claims = {}) : claims_(claims) {}

    void value(OptionGiven given) override {
        std::string line(given.option);
        if (given.text) line += "=" + *given.text;
        if (given.script) line += " script";
        if (given.attached) line += " attached";
        if (!given.known) line += " unknown";
        line += " after " + std::to_string(given.after);
        events.push_back(line);
    }

    bool flag(std::string_view option, bool known, bool letter) override {
        const bool claimed = letter && claims_.find(option) != std::string_view::npos;
        events.push_back("flag " + std::string(option) + (known ? " known" : "") + (letter ? "" : " long"));
        return known || claimed;
    }

    std::vector<std::string> events;

private:
    std::string_view claims_;
};

constexpr LongOption kLongs[] = {
    {"output", OptionValue::required}, {"outfile", OptionValue::required}, {"verbose", OptionValue::none},
    {"command", OptionValue::script},  {"rcfile", OptionValue::required},  {"color", OptionValue::optional},
};

// A getopt reader's grammar: "a" a flag, "o" takes a value, "e" a script,
// "i" an optional value.
const OptionGrammar kGetopt{"a", "oe", "i", "e", kLongs};
// A shell's: "x" a flag, "o" and "O" each take the next word, "c" a script.
const OptionGrammar kShell{"x", "oO", {}, "c", kLongs, true};

struct ScanCase {
    const OptionGrammar* grammar;
    std::string line;  // the words; the option word read is the first
    std::vector<std::string> events;
    std::vector<std::size_t> next;
    std::string claims = {};
};

class OptionScanner : public ::testing::TestWithParam<ScanCase> {};

TEST_P(OptionScanner, ReadsAWordAsItsProgramDoes) {
    const ScanCase& c = GetParam();
    const std::vector<std::string> args = test::split_words(c.line);
    Recorder reader(c.claims);
    std::vector<std::size_t> next;
    read_option_word(*c.grammar, args, 0, reader, next);
    EXPECT_EQ(reader.events, c.events) << c.line;
    EXPECT_EQ(next, c.next) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Words, OptionScanner,
                         ::testing::Values(
                             // getopt: a letter with a value takes the rest of its word, else the
                             // next word, and ends the cluster.
                             ScanCase{&kGetopt, "-ao file x", {"flag a known", "o=file after 2"}, {2}},
                             ScanCase{&kGetopt, "-aofile x", {"flag a known", "o=file attached after 1"}, {1}},
                             ScanCase{&kGetopt, "-oa x", {"o=a attached after 1"}, {1}},
                             ScanCase{&kGetopt, "-o", {"o after 2"}, {2}},
                             ScanCase{&kGetopt, "-e git", {"e=git script after 2"}, {2}},
                             ScanCase{&kGetopt, "-i x", {"i= attached after 1"}, {1}},
                             ScanCase{&kGetopt, "-ikeep x", {"i=keep attached after 1"}, {1}},
                             // A letter it does not know may take the next word: both readings,
                             // unless the reader knows it.
                             ScanCase{&kGetopt, "-Za x", {"flag Z", "flag a known"}, {2, 1}},
                             ScanCase{&kGetopt, "-Za x", {"flag Z", "flag a known"}, {1}, "Z"},
                             // Long options: by a prefix of one name, with "=" or the next word.
                             ScanCase{&kGetopt, "--outp log x", {"output=log after 2"}, {2}},
                             // A prefix of two options that both take a value takes one.
                             ScanCase{&kGetopt, "--out log", {"out=log after 2"}, {2}},
                             ScanCase{&kGetopt, "--verbose x", {"flag verbose known long"}, {1}},
                             ScanCase{&kGetopt, "--output=log x", {"output=log attached after 1"}, {1}},
                             ScanCase{&kGetopt, "--comm git", {"command=git script after 2"}, {2}},
                             ScanCase{&kGetopt, "--frob x", {"flag frob long", "frob=x unknown after 2"}, {1, 2}},
                             // A shell: each letter with a value takes the next word in turn.
                             ScanCase{&kShell, "-oO a b c", {"o=a after 2", "O=b after 3"}, {3}},
                             ScanCase{&kShell, "+O a b", {"O after 2"}, {2}},
                             ScanCase{&kShell, "-xc git", {"flag x known", "c=git script after 2"}, {2}},
                             ScanCase{&kShell, "-Oc a git", {"O=a after 2", "c=git script after 3"}, {3}},
                             ScanCase{&kShell, "-cgit x", {"c=git script attached after 1"}, {1}},
                             ScanCase{&kShell, "+c x", {"c script after 1"}, {1}},
                             // Each letter it does not know may take one more word.
                             ScanCase{&kShell, "-ZY a b c", {"flag Z", "flag Y"}, {1, 2, 3}},
                             ScanCase{&kShell, "-ZO a b", {"flag Z", "O=a after 2"}, {2, 3}},
                             // Long options by their full name alone, and with one dash.
                             ScanCase{&kShell, "--rcfile f x", {"rcfile=f after 2"}, {2}},
                             ScanCase{&kShell, "--rc f x", {"flag rc long", "rc=f unknown after 2"}, {1, 2}},
                             ScanCase{&kShell, "-rcfile f x", {"rcfile=f after 2"}, {2}},
                             ScanCase{&kShell, "-verbose x", {"flag verbose known long"}, {1}},
                             ScanCase{&kShell, "-command git", {"c=ommand script attached after 1"}, {1}},
                             ScanCase{&kShell, "--command=git x", {"command=git script attached after 1"}, {1}}));

}  // namespace
}  // namespace vorn
