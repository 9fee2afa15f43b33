/*
 * Table-driven tests pin how shell words become file names: brace lists are expanded first, each
 * resulting pattern is matched against names under the glob options in force, and a globber
 * applies patterns to real folders. Most tests loop over rows of input and expected result, so a
 * new case is usually one more row. Option tracking is tested apart from matching, by feeding
 * commands in order to a settings object and comparing the options it ends with. The folder tests
 * build a temporary tree and check both the names found and the limits past which a pattern is
 * refused with an error instead of a partial answer.
 */
#include "vorn-core/policy/shell_expand.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "vorn-core/policy/shell_reader.h"

namespace vorn {
namespace {

// The texts that braces make of the pattern form `pattern`, joined by
// spaces.
std::string braces(std::string_view pattern) {
    std::vector<std::string> out;
    // Passed by reference and drawn down by the expansion. About a million is ample for the rows
    // that use this helper, so a row fails for its words and not for its cost.
    std::size_t allowance = 1u << 20;
    // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a string.
    EXPECT_EQ(expand_braces(pattern, MAX_NESTING_DEPTH, out, allowance), BraceFailure::none) << pattern;
    std::string shown;
    for (const std::string& w : out) {
        // Words that are empty at the front leave no trace here: "{,}" makes only empty words and
        // shows as "", which is also how an empty list would show.
        if (!shown.empty()) shown += ' ';
        // The expanded words are still in pattern form, with their backslashes, so "{a\,b,c}" has
        // to pass through pattern_text() to show as "a,b c".
        shown += pattern_text(w);
    }
    return shown;
}

// The number rows pin padding: a bound written with a leading zero pads each number to the widest
// bound, so "{1..010..4}" steps 1, 5, 9 and gives 001 005 009. A minus sign counts towards that
// width, so "{-05..3..4}" gives -05 -01 003. A step of 0 acts as 1, and a step's sign gives way to
// the direction of the bounds, as "{a..e..-2}" shows.
TEST(ShellExpand, BracesExpandAsTheShellExpandsThem) {
    // Each row as bash itself prints the words (`printf '%s ' WORD`).
    const std::vector<std::pair<std::string, std::string>> rows = {
        {".e{n,x}v", ".env .exv"},
        {"{git,ls}", "git ls"},
        {"{a,b{c,d}}", "a bc bd"},
        {"{a{b,c}}", "{ab} {ac}"},
        {"{a{b,c}", "{ab {ac"},
        {"{a}", "{a}"},
        {"x{}y{a,b}", "x{}ya x{}yb"},
        {"{a}b,c}", "a}b c"},
        {"{a..}b,c}", "a..}b c"},
        {"{a,b}}", "a} b}"},
        {"{1..10..3}", "1 4 7 10"},
        {"{3..1}", "3 2 1"},
        {"{1..10..0}", "1 2 3 4 5 6 7 8 9 10"},
        {"{a..e}", "a b c d e"},
        {"{a..e..-2}", "a c e"},
        {"{01..03}", "01 02 03"},
        {"{1..010..4}", "001 005 009"},
        {"{-05..3..4}", "-05 -01 003"},
        {"{+1..3}", "1 2 3"},
        {"{x..1}", "{x..1}"},
        {"{1..3..}", "{1..3..}"},
        {"{1..2..3..4}", "{1..2..3..4}"},
        {"{0..99999999999999999999}", "{0..99999999999999999999}"},
        {"{a..c{d,e}}", "a..cd a..ce"},
        {"x{a,}", "xa x"},
        {"{,}", ""},
        {"${x,y}{a,b}", "${x,y}a ${x,y}b"},
        {"\\{a,b}", "{a,b}"},
        {"{a\\,b,c}", "a,b c"},
        {"{a,b\\}c}", "a b}c"},
        {"\\${a,b}", "$a $b"},
        {"x{1..2}{a,b}y", "x1ay x1by x2ay x2by"},
        {"{1..3}{a,b", "1{a,b 2{a,b 3{a,b"},
    };
    for (const auto& [pattern, words] : rows) EXPECT_EQ(braces(pattern), words) << pattern;
}

TEST(ShellExpand, BracesPastTheirBoundsAreRefusedUnbuilt) {
    std::string product;
    // Thirty lists of two would make 2^30 words, over a thousand million, so the count has to be
    // refused before the words are built.
    for (int i = 0; i < 30; ++i) product += "{a,b}";
    std::string nested = "x";
    // Wraps from the inside out: "x", "{a,x}", "{a,{a,x}}" and so on, ending one level deeper than
    // the limit.
    for (int i = 0; i < MAX_NESTING_DEPTH + 1; ++i) nested = "{a," + nested + "}";
    std::string just_deep_enough = "x";
    // Exactly at the limit. Together with the string above it pins the bound from both sides, so
    // an off-by-one in either direction fails a row.
    for (int i = 0; i < MAX_NESTING_DEPTH; ++i) just_deep_enough = "{a," + just_deep_enough + "}";
    // The word bound is pinned at 1024 against 1025, and "{1..1024}{a,b}" shows that it holds for
    // the product, 2048, and not for each list alone. The widest range holds 2^64 - 1 numbers,
    // more than a signed 64-bit count can hold, so the size must be worked out without overflow.
    const std::vector<std::pair<std::string, BraceFailure>> rows = {
        {product, BraceFailure::too_many},
        {"{1..1025}", BraceFailure::too_many},
        {"{1..1024}{a,b}", BraceFailure::too_many},
        {"{-9223372036854775807..9223372036854775807}", BraceFailure::too_many},
        {nested, BraceFailure::too_deep},
        {just_deep_enough, BraceFailure::none},
        {"{1..1024}", BraceFailure::none},
    };
    for (const auto& [pattern, failure] : rows) {
        std::vector<std::string> out;
        // Fresh for each row, so that what one pattern spends cannot make the next one fail.
        std::size_t allowance = 1u << 20;
        EXPECT_EQ(expand_braces(pattern, MAX_NESTING_DEPTH, out, allowance), failure) << pattern;
        if (failure != BraceFailure::none) {
            // A refusal must leave nothing behind: a caller that read a partial list would judge
            // fewer words than the shell makes.
            EXPECT_TRUE(out.empty()) << pattern;
        }
    }
    // Scanning costs characters too: a long run of braces without a list
    // stays within a small allowance, and one the allowance cannot pay for
    // is refused.
    std::vector<std::string> out;
    std::size_t allowance = 4u << 20;
    EXPECT_EQ(expand_braces(std::string(1u << 20, '{'), MAX_NESTING_DEPTH, out, allowance), BraceFailure::none);
    // The text is 1048576 characters and the allowance 4194304, so leaving at least 2097152 means
    // paying at most two per character. A scan that started afresh at each brace would fail here.
    EXPECT_GE(allowance, 2u << 20);
    std::string costly;
    for (int i = 0; i < 20000; ++i) costly += "{";
    // The comma gives the braces something to find although none of them closes. Looking ahead
    // from each of the 20000 braces would take about 200 million steps, far past the allowance set
    // next.
    costly += ",";
    allowance = 1u << 20;
    // Both the list and the allowance were changed by the call above, so both are reset before
    // this one.
    out.clear();
    EXPECT_EQ(expand_braces(costly, MAX_NESTING_DEPTH, out, allowance), BraceFailure::too_costly);
}

TEST(ShellExpand, NamesMatchAsTheShellMatchesThem) {
    struct Row {
        std::string pattern;
        std::string name;
        bool matches;
    };
    // A leading dot must be matched by a dot written as such, plain or escaped; "*", "?" and "[.]"
    // do not reach it. "?" takes one character and not one byte, hence the two-byte UTF-8 name. A
    // bracket that does not close is plain text: "[[:alpha:]" is a "[" followed by a set of the
    // characters ":alph", so it matches "[a" but not ":". The long run of "[" would cost thousands
    // of millions of steps if each one searched to the end for its "]".
    const std::vector<Row> rows = {
        {".e*", ".env", true},
        {"*", ".env", false},
        {"?env", ".env", false},
        {"[.]env", ".env", false},
        {"\\.e*", ".env", true},
        {"*.md", "a.md", true},
        {"*.md", "a.mdx", false},
        {"[!a]*", "b.md", true},
        {"[!a]*", "a.md", false},
        {"[^a]*", "b", true},
        {"[[:alpha:]]nv", "env", true},
        {"[[:digit:]]nv", "env", false},
        {"[a-f]nv", "env", true},
        {"[]x]", "]", true},
        {"[a", "[a", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"*a*a*a*b", "aaaaaaaaaaaaaaa", false},
        {"?", "\xc3\xa9", true},
        {"[\xc3\xa9]", "\xc3\xa9", true},
        {"**", "x", true},
        {"[[=e=]]nv", "env", true},
        {"[[.e.]]nv", "env", true},
        {"a[[.hyphen.]]b", "a-b", true},
        {"[[:alpha:]", "[a", true},
        {"[[:alpha:]", ":", false},
        {std::string(100000, '[') + "x", "x", false},
        {"@(env)", "env", false},
    };
    for (const Row& row : rows) EXPECT_EQ(name_matches(row.pattern, row.name), row.matches) << row.pattern;
}

TEST(ShellExpand, PatternSyntaxIsMarkedOnTheTextItStandsFor) {
    struct Row {
        std::string pattern;
        bool extglob;
        std::string marks;  // one per byte of pattern_text(): '^' syntax, '.' plain
    };
    // In "\*[x]" the backslash is gone from the text and the star it protects is plain, so four
    // marks remain: ".^^^". Under extglob the whole group is syntax, its letters included; without
    // it the same characters are all plain.
    const std::vector<Row> rows = {
        {".[[:alpha:]]nv", false, ".^^^^^^^^^^^.."},
        {"pus?", false, "...^"},
        {"a*b", false, ".^."},
        {"\\*[x]", false, ".^^^"},
        {"[\\]]x", false, "^^^."},
        {"[a", false, ".."},
        {"@(a|b)c", true, "^^^^^^."},
        {"@(a|b)c", false, "......."},
        {"p\\.sh", false, "...."},
    };
    for (const Row& row : rows) {
        std::string marks;
        for (const bool b : pattern_syntax(row.pattern, row.extglob)) marks += b ? '^' : '.';
        EXPECT_EQ(marks, row.marks) << row.pattern;
        // Compares against the text itself and not the row, so a row whose marks were miscounted
        // fails as well. Marks are looked up by byte position in that text, which needs the two
        // lengths to agree.
        EXPECT_EQ(marks.size(), pattern_text(row.pattern).size()) << row.pattern;
    }
}

TEST(ShellExpand, OptionsChangeWhatNamesMatch) {
    struct Row {
        std::string pattern;
        std::string name;
        GlobOptions options;
        bool matches;
    };
    const GlobOptions dot{.dotglob = true};
    // Set without a list of names to ignore: having GLOBIGNORE set is enough to let "*" match a
    // leading dot.
    const GlobOptions ignore{.globignore = true};
    const GlobOptions nocase{.nocaseglob = true};
    const GlobOptions ext{.extglob = true};
    // Under extglob a ")" inside brackets does not close the group, so ".@([)]|x)nv" matches
    // ".)nv", and a group left open is plain text. Negation does not lift the rule on leading
    // dots; the rows for it use names that have none or patterns that write the dot.
    const std::vector<Row> rows = {
        {"*env", ".env", dot, true},
        {"*env", ".env", ignore, true},
        {"?env", ".env", dot, true},
        {".EN?", ".env", nocase, true},
        {".[E]nv", ".env", nocase, true},
        {".EN?", ".env", {}, false},
        {".@(env|x)", ".env", ext, true},
        {".@(x|y)", ".env", ext, false},
        {".?(e)nv", ".nv", ext, true},
        {".+(e|n)v", ".enenv", ext, true},
        {".*(e|n)v", ".v", ext, true},
        {".!(x)", ".env", ext, true},
        {".!(env)", ".env", ext, false},
        {"!(*.md)", "a.md", ext, false},
        {"!(*.md)", "a.txt", ext, true},
        {"@(.env)", ".env", ext, true},
        {"@(*)", ".env", ext, false},
        {".e@(n@(v))", ".env", ext, true},
        {".@([)]|x)nv", ".)nv", ext, true},
        {".@(env", ".@(env", ext, true},
        // A group that may match nothing, before a ".", matches a leading dot.
        {"?(zz).env", ".env", ext, true},
        {"*(zz).env", ".env", ext, true},
        {"+(zz).env", ".env", ext, false},
        {"@(zz|).env", ".env", ext, false},
        {"?(zz)env", ".env", ext, false},
        {"?(zz)[.]env", ".env", ext, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(name_matches(row.pattern, row.name, row.options), row.matches) << row.pattern << " " << row.name;
    }
}

TEST(ShellExpand, SettingsFollowTheCommandsThatMakeThem) {
    using Words = std::vector<std::string>;
    struct Row {
        std::vector<std::pair<Words, bool>> commands;  // words, may not run
        GlobOptions expected;
        bool extglob_sure;
    };
    // A value the text does not pin may turn any option on.
    const GlobOptions every_option{.dotglob = true,
                                   .nocaseglob = true,
                                   .globstar = true,
                                   .extglob = true,
                                   .nullglob = true,
                                   .failglob = true,
                                   .nocasematch = true,
                                   .patsub_off = true,
                                   .promptvars_off = true};
    // The expected options are what may hold, not what surely does. Turning dotglob on and then
    // off in a command that may not run leaves it on, and extglob set in such a command is on but
    // not sure. GLOBIGNORE set where it may not run keeps no list, since dropping names by it
    // could hide a file the shell would name. An assignment in front of a command, as in
    // "GLOBIGNORE=x cat", changes nothing for later ones.
    const std::vector<Row> rows = {
        // patsub_replacement is on unless turned off: surely, or in some
        // readings only.
        {{{{"shopt", "-u", "patsub_replacement"}, false}}, {.patsub_off = true, .patsub_surely_off = true}, false},
        {{{{"shopt", "-u", "patsub_replacement"}, true}}, {.patsub_off = true}, false},
        {{{{"shopt", "-u", "patsub_replacement"}, false}, {{"shopt", "-s", "patsub_replacement"}, false}}, {}, false},
        // So is promptvars.
        {{{{"shopt", "-u", "promptvars"}, true}}, {.promptvars_off = true}, false},
        {{{{"shopt", "-u", "promptvars"}, false}, {{"shopt", "-s", "promptvars"}, false}}, {}, false},
        {{{{"shopt", "-s", "dotglob", "extglob"}, false}}, {.dotglob = true, .extglob = true}, true},
        {{{{"shopt", "-s", "dotglob"}, false}, {{"shopt", "-u", "dotglob"}, false}}, {}, false},
        {{{{"shopt", "-s", "dotglob"}, false}, {{"shopt", "-u", "dotglob"}, true}}, {.dotglob = true}, false},
        {{{{"shopt", "-s", "extglob"}, true}}, {.extglob = true}, false},
        {{{{"shopt", "-s", "nocasematch"}, false}}, {.nocasematch = true}, false},
        {{{{"shopt", "-s", "$x"}, false}}, every_option, false},
        // The option itself may come from the value.
        {{{{"shopt", "${o[@]}"}, false}}, every_option, false},
        {{{{"if", "x"}, false}, {{"then", "shopt", "-s", "globstar"}, false}, {{"fi"}, false}},
         {.globstar = true},
         false},
        {{{{"GLOBIGNORE=x:*.md"}, false}}, {.globignore = true, .ignore = {"x", "*.md"}}, false},
        {{{{"GLOBIGNORE=x"}, false}, {{"unset", "GLOBIGNORE"}, false}}, {}, false},
        {{{{"GLOBIGNORE=x", "cat"}, false}}, {}, false},
        {{{{"export", "GLOBIGNORE=$v"}, false}}, {.globignore = true}, false},
        {{{{"GLOBIGNORE=x"}, true}}, {.globignore = true}, false},
        {{{{"set", "-o", "nocaseglob"}, false}}, {.nocaseglob = true}, false},
        // Values from input or a format set GLOBIGNORE to what is not known.
        {{{{"read", "GLOBIGNORE"}, false}}, {.globignore = true}, false},
        {{{{"read", "-r", "-d", "", "a", "GLOBIGNORE"}, false}}, {.globignore = true}, false},
        {{{{"read", "-p", "GLOBIGNORE", "x"}, false}}, {}, false},
        {{{{"read", "-a", "GLOBIGNORE"}, false}}, {}, false},
        {{{{"printf", "-v", "GLOBIGNORE", "x"}, false}}, {.globignore = true}, false},
        {{{{"printf", "-vGLOBIGNORE", "x"}, false}}, {.globignore = true}, false},
        {{{{"printf", "GLOBIGNORE"}, false}}, {}, false},
        // What a coprocess's body sets ends with it.
        {{{{"coproc", "f", "{", "shopt", "-s", "dotglob"}, false}}, {.dotglob = true}, false},
        {{{{"coproc", "f", "{", "shopt", "-s", "dotglob"}, false}, {{"}"}, false}}, {}, false},
        {{{{"coproc", "{", "{", "shopt", "-s", "dotglob"}, false}, {{"}"}, false}}, {.dotglob = true}, false},
        {{{{"coproc", "{", "{", "shopt", "-s", "dotglob"}, false}, {{"}"}, false}, {{"}"}, false}}, {}, false},
    };
    for (const Row& row : rows) {
        GlobSettings settings;
        // The commands must go in script order to one object, because each changes what the
        // earlier ones left: "shopt -u" after "shopt -s" is not the same as before it.
        for (const auto& [words, apart] : row.commands) settings.follow(words, apart);
        EXPECT_EQ(settings.options(), row.expected) << row.commands.front().first.front();
        EXPECT_EQ(settings.extglob_sure(), row.extglob_sure) << row.commands.front().first.front();
    }
}

TEST(ShellExpand, GlobsNameTheFilesThatMatchFromTheWorkingFolder) {
    test::TempDir dir;
    const std::filesystem::path root = dir.path();
    for (const char* f : {".env", "a.md", "b.md", "docs/c.md", "docs/.env", "sub/.env"}) dir.write(f, "x");
    FileGlobber globber(root.string());
    auto names = [&](std::string_view pattern) {
        auto found = globber.matches(pattern);
        EXPECT_TRUE(found.has_value()) << pattern;
        std::string shown;
        // value_or() keeps the loop valid when the pattern was refused; the EXPECT above has
        // already recorded that. The names are joined in the order returned, so these checks pin
        // the order too.
        for (const std::string& m : found.value_or(std::vector<std::string>())) shown += (shown.empty() ? "" : " ") + m;
        return shown;
    };
    EXPECT_EQ(names(".e*"), ".env");
    EXPECT_EQ(names("*.md"), "a.md b.md");
    EXPECT_EQ(names("*/.e*"), "docs/.env sub/.env");
    EXPECT_EQ(names("*/c.md"), "docs/c.md");
    // A trailing slash keeps folders alone: a.md and b.md match "*" but are left out.
    EXPECT_EQ(names("*/"), "docs/ sub/");
    // A folder that does not exist gives an empty list and not an error, as the helper's
    // has_value() check also demands.
    EXPECT_EQ(names("none/*"), "");
    EXPECT_EQ(names(root.string() + "/docs/?.md"), root.string() + "/docs/c.md");
    // An unquoted "~+" stands for the working folder, so the result is an absolute path. With the
    // backslash in the next check it is a folder really called "~+", which is not there.
    EXPECT_EQ(names("~+/.e*"), root.string() + "/.env");
    EXPECT_EQ(names("\\~+/.e*"), "");
}

TEST(ShellExpand, OptionsWidenWhatAGlobNames) {
    test::TempDir dir;
    for (const char* f : {".env", "a.md", "docs/c.md", "docs/.env", "docs/deep/.env", ".hidden/.env"})
        dir.write(f, "x");
    // A link back up is named but never entered.
    std::filesystem::create_directory_symlink("..", dir.path() / "docs" / "up");
    FileGlobber globber(dir.path().string());
    auto names = [&](std::string_view pattern, const GlobOptions& options) {
        auto found = globber.matches(pattern, options);
        EXPECT_TRUE(found.has_value()) << pattern;
        std::vector<std::string> sorted = found.value_or(std::vector<std::string>());
        // Sorted so that these checks do not depend on the order in which "**" walks the folders.
        std::ranges::sort(sorted);
        std::string shown;
        for (const std::string& m : sorted) shown += (shown.empty() ? "" : " ") + m;
        return shown;
    };
    EXPECT_EQ(names("*", {}), "a.md docs");
    EXPECT_EQ(names("*", {.dotglob = true}), ".env .hidden a.md docs");
    // Setting GLOBIGNORE brings in the dot names first and then drops those its patterns match: of
    // .env, .hidden, a.md and docs, two are left.
    EXPECT_EQ(names("*", {.globignore = true, .ignore = {"docs", ".h*"}}), ".env a.md");
    // Without globstar "**" is a plain "*": exactly one folder, and not one with a leading dot.
    // That leaves docs/.env out of the four .env files.
    EXPECT_EQ(names("**/.e*", {}), "docs/.env");
    EXPECT_EQ(names("**/.e*", {.globstar = true}), ".env docs/.env docs/deep/.env");
    // It takes dotglob as well for "**" to go into .hidden; globstar alone, in the check before,
    // passes it by.
    EXPECT_EQ(names("**/.e*", {.dotglob = true, .globstar = true}), ".env .hidden/.env docs/.env docs/deep/.env");
    EXPECT_EQ(names("**", {.globstar = true}), "a.md docs docs/c.md docs/deep docs/up");
    // A word without pattern characters is not matched against the folder's names, so ignoring
    // case does not help it. The "?" in the next check makes it a pattern, and a.md is found.
    EXPECT_EQ(names("A.MD", {.nocaseglob = true}), "");
    EXPECT_EQ(names("A.M?", {.nocaseglob = true}), "a.md");
    EXPECT_EQ(names("@(a|b).md", {.extglob = true}), "a.md");
    EXPECT_EQ(names("@(a|b).md", {}), "");
}

TEST(ShellExpand, AGlobOverAFolderPastTheNameBoundIsRefused) {
    test::TempDir dir;
    // The "<=" writes one file more than the bound, the smallest folder that must be refused.
    for (std::size_t i = 0; i <= FileGlobber::max_names; ++i) test::write_file(dir.path() / std::to_string(i), "");
    FileGlobber globber(dir.path().string());
    // None of the files ends in ".env", yet the pattern is refused: the bound counts names read,
    // not names matched.
    auto found = globber.matches("*.env");
    // An ASSERT, because error() below may be called only when there is no value.
    ASSERT_FALSE(found.has_value());
    EXPECT_TRUE(globber.over_bound());
    EXPECT_EQ(found.error().message,
              "the shell command is too large to judge: one of its file name patterns reads more than 10000 names");
}

TEST(ShellExpand, TheNameBoundHoldsPerPatternWithinABoundPerCall) {
    test::TempDir dir;
    for (const char* sub : {"a", "b"}) {
        for (int i = 0; i < 6000; ++i) test::write_file(dir.path() / sub / std::to_string(i), "");
    }
    test::write_file(dir.path() / "a" / ".env", "");
    FileGlobber globber(dir.path().string());
    auto first = globber.matches("a/.e*");
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_FALSE(globber.over_bound());
    EXPECT_EQ(*first, std::vector<std::string>{"a/.env"});
    // Together the two patterns read 12001 names, each one fewer than its
    // bound.
    auto second = globber.matches("b/1*");
    ASSERT_TRUE(second.has_value()) << second.error().message;
    // Of the names 0 to 5999, those starting with 1 are 1, 10 to 19, 100 to 199 and 1000 to 1999:
    // 1 + 10 + 100 + 1000 = 1111.
    EXPECT_EQ(second->size(), 1111u);
    // A pattern reading both folders passes its own bound.
    auto both = globber.matches("*/1*");
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error().message,
              "the shell command is too large to judge: one of its file name patterns reads more than 10000 names");
}

TEST(ShellExpand, MatchingPastItsCostIsRefused) {
    test::TempDir dir;
    for (int i = 0; i < 1000; ++i) dir.write(std::to_string(i), "");
    FileGlobber globber(dir.path().string());
    // Each part of a pattern costs the positions of a name it is tried at.
    std::string costly;
    // Makes 800 parts. Tried along names of some 250 characters, 1000 names cost in the order of
    // 800 * 250 * 1000 = 200 million steps, twice the limit.
    for (int i = 0; i < 400; ++i) costly += "*?";
    // Written after the globber was made, so the folder has to be read when the pattern is
    // matched. The 2000 files stay well under the bound on names, which leaves the cost of
    // matching as the reason for the refusal.
    for (int i = 0; i < 1000; ++i) dir.write(std::string(250, 'a') + std::to_string(i), "");
    auto found = globber.matches(costly);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().message,
              "the shell command is too large to judge: matching its file name patterns costs more than 100000000 "
              "steps");
    FileGlobber short_patterns(dir.path().string());
    auto fine = short_patterns.matches("1*[0-9]");
    ASSERT_TRUE(fine.has_value());
    // Names starting with 1 that end in a further digit: 10 to 19 and 100 to 199, so 10 + 100. The
    // name "1" has nothing left for the bracket to match.
    EXPECT_EQ(fine->size(), 110u);
}

// A pattern may name a path when each part names the path's part there,
// "**" under globstar any number of folders.
TEST(ShellExpand, APatternMayNameAPathPartByPart) {
    struct Row {
        std::string pattern;
        std::string path;
        GlobOptions options;
        bool names;
    };
    const GlobOptions star{.globstar = true};
    const std::vector<Row> rows = {
        {"pus?", "push", {}, true},
        {"pus?", "pull", {}, false},
        {"pus\\?", "push", {}, false},
        {"*ush", "push", {}, true},
        {"*", ".env", {}, false},
        {"*/push", "push", {}, false},
        {"**/push", "push", {}, false},
        {"**/push", "push", star, true},
        {"**/push", "a/b/push", star, true},
        {"**", "a/b", star, true},
        {"d/*", "d/push", {}, true},
        {"d/*", "e/push", {}, false},
        {"./p*", "push", {}, false},
        {"*", "..", {.dotglob = true}, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(pattern_may_name(row.pattern, row.path, row.options), row.names) << row.pattern << " " << row.path;
    }
}

}  // namespace
}  // namespace vorn
