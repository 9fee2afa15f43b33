/*
 * Holds the option parsers, the record cutting and the field splitting to literal words, inputs
 * and results. The record tables build their options by running the parsers on words, so a parsing
 * error can show up there as a wrong record. Field splitting and record starts are called
 * directly, and the kept-delimiter test sets its delimiter by hand. The tests share no state and
 * can run in any order.
 */
#include "vorn-core/policy/shell_input.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn {
namespace {

using Words = std::vector<std::string>;

TEST(ShellInput, ReadOptionsAsBashsParserTakesThem) {
    const ReadOptions plain = read_options(Words{"-r", "a", "b"});
    EXPECT_TRUE(plain.raw);
    EXPECT_EQ(plain.names, (Words{"a", "b"}));
    EXPECT_EQ(plain.delimiter, '\n');

    // In "-rd," the `r` stands alone while `d` takes the rest of the word, so the delimiter is
    // ","; "-u3" works the same way, and "-n" and "-p" take the next word. "--" ends the options,
    // which leaves "-x" as a variable name.
    const ReadOptions cluster = read_options(Words{"-rd,", "-n", "4", "-p", "x: ", "-u3", "--", "-x"});
    EXPECT_TRUE(cluster.raw);
    EXPECT_EQ(cluster.delimiter, ',');
    EXPECT_EQ(cluster.count, 4u);
    EXPECT_FALSE(cluster.exact_count);
    EXPECT_EQ(cluster.descriptor, "3");
    EXPECT_EQ(cluster.names, Words{"-x"});

    EXPECT_EQ(read_options(Words{"-d", ""}).delimiter, '\0');
    EXPECT_EQ(read_options(Words{"-a", "arr", "x"}).array, "arr");
    EXPECT_EQ(read_options(Words{}).names, Words{"REPLY"});
    EXPECT_TRUE(read_options(Words{"-N", "2"}).exact_count);
    // In turn: a letter that is no option, a count that is no number, a value left out, and a
    // descriptor that is no number.
    for (const Words& refused : {Words{"-q", "a"}, Words{"-n", "x", "a"}, Words{"-d"}, Words{"-u", "fd"}}) {
        EXPECT_TRUE(read_options(refused).unknown) << refused.front();
    }
    EXPECT_TRUE(read_options(Words{"-d", "$d", "a"}).unread);
}

TEST(ShellInput, MapfileOptions) {
    const MapfileOptions o = mapfile_options(Words{"-t", "-d,", "-s", "1", "-n", "2", "-O", "3", "-C", "cb", "arr"});
    EXPECT_TRUE(o.strip);
    EXPECT_EQ(o.delimiter, ',');
    EXPECT_EQ(o.skip, 1u);
    EXPECT_EQ(o.most, 2u);
    EXPECT_EQ(o.origin, 3u);
    EXPECT_EQ(o.name, "arr");
    EXPECT_EQ(mapfile_options(Words{}).name, "MAPFILE");
    EXPECT_TRUE(mapfile_options(Words{"-x"}).unknown);
}

TEST(ShellInput, RecordsAsReadTakesThem) {
    struct Case {
        Words args;
        std::string input;
        std::string record;
        std::size_t next;
    };
    // `next` counts bytes of the raw input, including those `record` drops: "git push" is 8 long
    // and its newline makes `next` 9. With "-n 3", "ab\cd" gives "abc" and 4, since the backslash
    // is passed over but not counted. "-n 1" takes both bytes of one UTF-8 character. The pair
    // "\0\x03" is dropped and not counted either, yet ends the record when the delimiter is NUL.
    const Case cases[] = {
        {{"a"}, "git push\nnext", "git push", 9},
        {{"-d", ",", "a"}, "pull,push", "pull", 5},
        {{"-d", ",", "a"}, "a\nb,c", "a\nb", 4},
        {{"a"}, "pu\\sh\n", "push", 6},
        {{"a"}, "pu\\\nsh\n", "push", 7},
        {{"-r", "a"}, "pu\\sh\n", "pu\\sh", 6},
        {{"-n", "4", "a"}, "pushx", "push", 4},
        {{"-n", "4", "a"}, "pu\nsh", "pu", 3},
        {{"-N", "4", "a"}, "pu\nsh", "pu\ns", 4},
        {{"-n", "3", "a"}, "ab\\cd", "abc", 4},
        {{"-n", "1", "a"}, "\xc3\xa9x", "\xc3\xa9", 2},
        {{"-d", "", "a"}, "x\ny", "x\ny", 3},
        {{"a"}, "tail", "tail", 4},
        {{"-r", "a"}, std::string("pu\0\x03sh\n", 7), "push", 7},
        {{"-n", "3", "a"},
         std::string("a\0\x03"
                     "bcd",
                     6),
         "abc",
         5},
        {{"-N", "3", "a"},
         std::string("a\0\x03"
                     "bcd",
                     6),
         "abc",
         5},
        {{"-r", "a"}, std::string("x\0\x01y\n", 5), std::string("x\0\x01y", 4), 5},
        {{"-d", "", "a"},
         std::string("ab\0\x03"
                     "cd",
                     6),
         "ab",
         4},
        // A mark of a piece not worked out is no NUL the text writes.
        {{"-d", "", "a"},
         std::string("ab\0\x01"
                     "cd\0\x03",
                     8),
         std::string("ab\0\x01"
                     "cd",
                     6),
         8},
    };
    for (const Case& c : cases) {
        const ReadRecord r = read_record(c.input, 0, read_options(c.args));
        EXPECT_EQ(r.text, c.record) << c.input;
        EXPECT_EQ(r.next, c.next) << c.input;
    }
}

// The outer list holds the possible readings of one record, the inner one the value of each
// variable.
TEST(ShellInput, FieldsAsReadSplitsThem) {
    using Values = std::vector<Words>;
    EXPECT_EQ(split_record("  git  push  origin ", " \t\n", 2), (Values{{"git", "push  origin"}}));
    EXPECT_EQ(split_record("git", " \t\n", 3), (Values{{"git", "", ""}}));
    EXPECT_EQ(split_record(" a  b c ", " \t\n", 0), (Values{{"a", "b", "c"}}));
    // Two commas in a row leave an empty field between them, but the last comma only closes "b".
    EXPECT_EQ(split_record("a,,b,", ",", 0), (Values{{"a", "", "b"}}));
    // Blanks around a comma belong to that one separator. The rest is "y ," once its last blank is
    // off, and the second reading drops the comma too.
    EXPECT_EQ(split_record("x , y , ", ", ", 2), (Values{{"x", "y ,"}, {"x", "y"}}));
    EXPECT_EQ(split_record("x,", ",", 1), (Values{{"x,"}, {"x"}}));
    EXPECT_EQ(split_record(" keep ", "", 1), (Values{{" keep "}}));
    // A separator marked kept splits nothing, blank or not, inside or at
    // the end of the rest.
    std::vector<bool> kept(17);
    // Places 6 and 12 are the colons inside "[:alpha:]"; the one at 2 is unmarked and still
    // splits.
    kept[6] = kept[12] = true;
    EXPECT_EQ(split_record("zz:.[[:alpha:]]nv", ":", 0, kept), (Values{{"zz", ".[[:alpha:]]nv"}}));
    EXPECT_EQ(split_record("zz:.[[:alpha:]]nv", ":", 2, kept), (Values{{"zz", ".[[:alpha:]]nv"}}));
    // The marks may be shorter than the record: the blank at 4 lies past their end and splits.
    EXPECT_EQ(split_record("a[ ] b", " ", 0, {false, false, true}), (Values{{"a[ ]", "b"}}));
    EXPECT_EQ(split_record("x y:", " :", 1, {false, false, false, true}), (Values{{"x y:"}}));
}

TEST(ShellInput, AKeptDelimiterEndsNoRecord) {
    MapfileOptions o;
    o.delimiter = ':';
    EXPECT_EQ(mapfile_records("a:[:b:]:c", 0, o), (Words{"a:", "[:", "b:", "]:", "c"}));
    // Marks 3 and 5 cover the colons within the brackets, while the one at 7 still ends a record.
    EXPECT_EQ(mapfile_records("a:[:b:]:c", 0, o, {false, false, false, true, false, true}),
              (Words{"a:", "[:b:]:", "c"}));
}

TEST(ShellInput, ALoopStartsAtEveryRecordOnward) {
    bool over = false;
    EXPECT_EQ(record_starts("a\nb\nc\n", InputPlace{2, false}, '\n', false, 10, over), std::vector<std::size_t>{2});
    // The place after the last newline, 6, is the end of the input and starts no record.
    EXPECT_EQ(record_starts("a\nb\nc\n", InputPlace{2, true}, '\n', false, 10, over), (std::vector<std::size_t>{2, 4}));
    // A newline starts a record even when the delimiter is a comma: 2 follows the comma, 4 the
    // newline.
    EXPECT_EQ(record_starts("a,b\nc", InputPlace{0, true}, ',', false, 10, over), (std::vector<std::size_t>{0, 2, 4}));
    EXPECT_FALSE(over);
    EXPECT_EQ(record_starts("abcdef", InputPlace{0, true}, '\n', true, 3, over), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_TRUE(over);
}

TEST(ShellInput, MapfileRecords) {
    // The skipped "a," does not count towards the two records taken.
    EXPECT_EQ(mapfile_records("a,b,c,d\n", 0, mapfile_options(Words{"-d", ",", "-s", "1", "-n", "2"})),
              (Words{"b,", "c,"}));
    EXPECT_EQ(mapfile_records("x\npush\n", 0, mapfile_options(Words{"-t"})), (Words{"x", "push"}));
    EXPECT_EQ(mapfile_records("x\npush", 2, mapfile_options(Words{})), Words{"push"});
}

}  // namespace
}  // namespace vorn
