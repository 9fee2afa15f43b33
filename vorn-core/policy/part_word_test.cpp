/*
 * Checks how a word known only in part is judged: by whether its unknown pieces could be filled in
 * so that it fits a rule or a name. The tests write such words in a readable notation, which two
 * helpers turn into the encoded text PartWord reads: one for plain unknown pieces, one for pieces
 * that limit what they hold. Tables of pattern, path and expected answer then run through
 * may_match_path. The last test goes the other way, joining several possible values into one word
 * and comparing its encoding with the expected one.
 */
#include "vorn-core/policy/part_word.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vorn {
namespace {

// "…" in a row is a quoted unknown piece.
std::string marked(std::string_view text) {
    std::string out;
    // The index moves inside the loop because a mark is several bytes long in UTF-8, while other
    // text is copied a byte at a time.
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i).starts_with("…")) {
            PartWord::add_unknown(out, false);
            i += std::string_view("…").size();
            continue;
        }
        out += text[i++];
    }
    return out;
}

TEST(PartWord, APathKnownInPartMatchesARuleWhereSomeFillingWould) {
    struct Row {
        std::string pattern;
        std::string path;
        bool matches;
    };
    // A true row needs just one filling that fits: "…env" filled with "." is ".env", and
    // "….env/config" with an empty piece has ".env" as its leading folder, which the rule takes.
    // "…/x.env" matches the same way, through a folder named ".env". "logs/test-….log" cannot fit,
    // as its first name is already "logs" and not "scripts".
    const std::vector<Row> rows{
        {".env", "…", true},
        {".env", "….js", false},
        {".env", "src/….js", false},
        {".env", "…env", true},
        {".env", ".e…", true},
        {".env", "…/.env", true},
        {".env", "….envx", false},
        {".env", "…x.env", false},
        {".env", "…/x.env", true},
        {".env", "….env/config", true},
        {"scripts/setup.sh", "logs/test-….log", false},
        {"scripts/setup.sh", "…/setup.sh", true},
        {"scripts/setup.sh", "scripts/…", true},
        {"scripts/setup.sh", "docs/…", false},
        {"secrets/", "secrets/…", true},
        {"secrets/", "secrets…", false},
        {"secrets/", "…/secrets/…", true},
        {"secrets/", "…", true},
        {".env", "….env/…", true},
        {"secrets/", "docs/…", false},
        {"src/**/*.pem", "src/….pem", true},
        {"src/**/*.pem", "src/a/b/k.…", true},
        {"src/**/*.pem", "lib/….pem", false},
        {"*.key", "a/b/….key", true},
        {"*.key", "….keys", false},
        {"id_?sa", "…/id_…", true},
        {"id_?sa", "id_xxsa", false},
    };
    for (const Row& row : rows) {
        // EXPECT lets the later rows run after a failure, and the message shows the path in the
        // readable notation, not the encoded one.
        EXPECT_EQ(PartWord(marked(row.path)).may_match_path(row.pattern), row.matches)
            << row.pattern << " / " << row.path;
    }
}

TEST(PartWord, PiecesKeepWhetherTheyMaySplit) {
    std::string text = "a";
    PartWord::add_unknown(text, false);
    // A second piece directly after the first must fold into it, so the text equals "a" with a
    // single mark.
    PartWord::add_unknown(text, false);
    EXPECT_EQ(text, marked("a…"));
    EXPECT_FALSE(PartWord(text).may_split());
    EXPECT_TRUE(PartWord(PartWord::unquoted(text)).may_split());
    EXPECT_FALSE(PartWord(PartWord::quoted(PartWord::unquoted(text))).may_split());
    EXPECT_TRUE(PartWord(PartWord::unknown(true)).anything());
    EXPECT_FALSE(PartWord(text).anything());
    EXPECT_EQ(PartWord(text + ".js").shown(), "a….js");
    // "sh" fills the piece to make "push"; in the next check the known "x" at the end rules that
    // out.
    EXPECT_TRUE(PartWord(marked("pu…")).may_be("push"));
    EXPECT_FALSE(PartWord(marked("pu…x")).may_be("push"));
    EXPECT_TRUE(PartWord(marked("…/bin/git")).may_run("git"));
    EXPECT_FALSE(PartWord(marked("…/bin/git")).may_run("gh"));
}

// "…" is a piece of any characters, "‹n›" a piece of a file name (no "/",
// no "." first), "‹N›" one that is not empty, "‹.›" one with no "." first
// ("‹:›" not empty), "‹d›" digits ("‹D›" not empty), "…+" any but empty.
std::string pieces(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        // This mark is tested before the plain "…", which is its beginning; the other way round,
        // the "+" would stay behind as ordinary text.
        if (rest.starts_with("…+")) {
            PartWord::add_piece(out, {false, false, false, false, true});
            i += std::string_view("…+").size();
        } else if (rest.starts_with("…")) {
            PartWord::add_unknown(out, false);
            i += std::string_view("…").size();
        } else if (rest.starts_with("‹n›")) {
            // After the first flag, the flags stand in order for no "/", no "." first, digits only
            // and not empty. Leaving out the last one lets the piece be empty.
            PartWord::add_piece(out, {false, true, true, false});
            i += std::string_view("‹n›").size();
        } else if (rest.starts_with("‹D›")) {
            PartWord::add_piece(out, {false, true, true, true, true});
            i += std::string_view("‹D›").size();
        } else if (rest.starts_with("‹:›")) {
            PartWord::add_piece(out, {false, false, true, false, true});
            i += std::string_view("‹:›").size();
        } else if (rest.starts_with("‹N›")) {
            PartWord::add_piece(out, {false, true, true, false, true});
            i += std::string_view("‹N›").size();
        } else if (rest.starts_with("‹.›")) {
            PartWord::add_piece(out, {false, false, true, false});
            i += std::string_view("‹.›").size();
        } else if (rest.starts_with("‹d›")) {
            PartWord::add_piece(out, {false, true, true, true});
            i += std::string_view("‹d›").size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

TEST(PartWord, APieceThatSaysWhatItHoldsMatchesOnlyWhatItMayHold) {
    struct Row {
        std::string pattern;
        std::string path;
        bool matches;
    };
    const std::vector<Row> rows{
        {".env", "‹n›", false},
        {".env", "docs/‹n›", false},
        {".env", "docs/‹n›/x", false},
        {".env", "‹n›.md", false},
        {".env", ".‹n›", true},
        {".env", "a/.e‹n›", true},
        {".env", "logs/‹d›/run.log", false},
        {".env", "‹d›/../.env", true},
        {"*.md", "docs/‹n›.md", true},
        {"docs/a.md", "docs/‹n›", true},
        {"src/**", "‹n›", false},
        {".env", "…", true},
        // A name that holds a character at least is still any name a
        // rule's "*" or "**" takes.
        {".env", "‹N›/.env", true},
        {".env", "big/‹N›/.e‹N›", true},
        {".env", "big/‹N›/‹N›", false},
        {"big/*/.env", "big/‹N›/.env", true},
        {"big/*.d/.env", "big/‹N›/.env", true},
        {"big/*/.env", "big/‹N›/x/.env", false},
        {"big/**/.env", "big/‹N›/‹N›/.env", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PartWord(pieces(row.path)).may_match_path(row.pattern), row.matches)
            << row.pattern << " / " << row.path;
    }
    EXPECT_FALSE(PartWord(pieces("‹d›")).may_be("push"));
    // A minus sign counts as part of a digits piece, so "-12" fits.
    EXPECT_TRUE(PartWord(pieces("‹d›")).may_be("-12"));
    EXPECT_TRUE(PartWord(pieces("‹n›")).may_be("push"));
    EXPECT_FALSE(PartWord(pieces("‹n›")).anything());
    // An empty piece leaves "packages/", which ends with "/"; the non-empty "‹N›" in the next
    // check can neither vanish nor hold a "/".
    EXPECT_TRUE(PartWord(pieces("packages/‹n›")).may_end_with("/"));
    EXPECT_FALSE(PartWord(pieces("packages/‹N›")).may_end_with("/"));
    EXPECT_TRUE(PartWord(pieces("packages/‹.›")).may_end_with("/"));
    EXPECT_TRUE(PartWord(pieces("packages/‹n›/")).may_end_with("/"));
    // With the piece empty the text is ".md", so it may start with "."; "‹N›" has to put another
    // character first.
    EXPECT_TRUE(PartWord(pieces("‹n›.md")).may_start_with("."));
    EXPECT_FALSE(PartWord(pieces("‹N›.md")).may_start_with("."));
    EXPECT_FALSE(PartWord(pieces("‹N›")).may_be(""));
    EXPECT_TRUE(PartWord(pieces("‹n›.md")).may_start_with("a."));
    // Quoting a piece keeps what it may hold.
    EXPECT_FALSE(PartWord(PartWord::quoted(PartWord::unquoted(pieces("‹n›")))).may_match_path(".env"));
    EXPECT_TRUE(PartWord(PartWord::unquoted(pieces("‹n›"))).may_split());
}

TEST(PartWord, JoinedValuesKeepWhatAllOfThemHold) {
    struct Row {
        std::vector<std::string> values;
        std::string joined;
    };
    // The shared start and end stay as text and the middles become one piece, keeping a limit only
    // where every middle meets it. "docs/a.md" and "docs/bb.md" leave "a" and "bb", a non-empty
    // name; "src/.a" and "src/b/c" leave ".a" and "b/c", so just "not empty" remains. For "ab" and
    // "abab" the start uses up the shorter value, so the piece may be empty.
    const std::vector<Row> rows{
        {{"docs/a.md", "docs/bb.md"}, "docs/‹N›.md"},
        {{"push", "pull"}, "pu‹N›"},
        {{"1", "22", "333"}, "‹D›"},
        {{"src/a", "src/b/c"}, "src/‹:›"},
        {{"src/.a", "src/b/c"}, "src/…+"},
        {{"x.env", ".env"}, "‹n›.env"},
        {{"same", "same"}, "same"},
        {{"a‹n›z", "a/z"}, "a‹.›z"},
        {{"ab", "abab"}, "ab‹n›"},
        {{"a‹N›", "abc"}, "a‹N›"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> values;
        // The inputs are encoded too, since a value being joined may itself hold pieces, as
        // "a‹n›z" does.
        for (const std::string& v : row.values) values.push_back(pieces(v));
        // The encoded texts are compared, so join must produce exactly the expected flags, not
        // merely a word that matches alike.
        EXPECT_EQ(PartWord::join(values), pieces(row.joined)) << row.joined;
    }
}

}  // namespace
}  // namespace vorn
