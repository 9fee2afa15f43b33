/*
 * Checks the TOML editor through its public interface: text is parsed, the tree is read or edited,
 * and the rendered result is compared byte for byte with literal text. A table of sample documents
 * must come back unchanged, malformed input must give a corrupt error, and each edit must leave
 * the surrounding layout and comments as expected. Small helpers parse, walk to a table, and
 * replay the edits made to server and tool settings, so the same steps run against standard,
 * inline and dotted tables. Several edit tests also parse their output again, since text that
 * looks right could still be invalid TOML.
 */
#include "vorn-core/util/toml_edit.h"

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn-core/util/toml_edit_json.h"

namespace vorn::toml_edit {
namespace {

// Uses EXPECT because ASSERT cannot return from a function with a result. When parsing fails, the
// failure is recorded with the reader's message and the input, and an empty document is returned
// in place of the parsed one.
Document parse_ok(std::string_view text) {
    auto doc = Document::parse(text);
    EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message) << "\n" << text;
    return doc ? std::move(*doc) : Document();
}

// Follows the keys from the root, one get_mut per key, so {"t", "inl"} reaches the table inl
// inside t whatever syntax declared it. A missing key records a failure and yields the root,
// because a reference has to be returned.
Item& table_at(Document& doc, std::vector<std::string> path) {
    Item* t = &doc.root();
    for (const auto& key : path) {
        t = t->get_mut(key);
        EXPECT_NE(t, nullptr) << key;
        if (!t) return doc.root();
    }
    return *t;
}

// ---------------------------------------------------------------------------
// Round trip: every document comes back byte for byte.

struct Corpus {
    const char* name;
    // A plain C string, so the sample ends at its first NUL; a document containing a NUL byte
    // could not be listed here.
    const char* text;
};

// The listed name of a case (test runners show it after the index).
void PrintTo(const Corpus& c, std::ostream* os) { *os << c.name; }

// Each text must be valid TOML, because the test asserts that it parses before comparing. The
// samples favour details a writer could easily normalise away: mixed line endings, spaces around
// dots in keys, underscores in numbers, trailing commas and comments inside arrays. In
// multiline_basic, e ends with five quotes: the first two are content and the last three close the
// string.
const Corpus kCorpus[] = {
    {"empty", ""},
    {"only_whitespace", "  \n\t\n   "},
    {"comments_no_final_newline", "# one\n\n   # two\t\n\n# three"},
    {"bom", "\xEF\xBB\xBF# with a byte order mark\nkey = 1\n"},
    {"crlf", "# crlf\r\ntitle = \"x\"\r\n\r\n[a]\r\nb = [\r\n  1, # one\r\n  2,\r\n]\r\n"},
    {"mixed_line_endings", "a = 1\r\nb = 2\nc = 3\r\n"},
    {"no_final_newline_after_value", "[t]\nk = \"v\"   # trailing"},
    {"trailing_spaces_at_end", "k = 1\n   "},
    {"basic_strings",
     "a = \"tab\\there \\\"quoted\\\" back\\\\slash \\u00e9 \\U0001F600\"\n"
     "b = \"\"\n"
     "c = \"# not a comment\"\n"},
    {"literal_strings", "a = 'C:\\Users\\x'\nb = ''\nc = '<\\i\\c*\\s*>'\n"},
    {"multiline_basic",
     "a = \"\"\"\nRoses are red\n  Violets are blue\"\"\"\n"
     "b = \"\"\"\\\n    The quick \\\n    brown fox.\\\n    \"\"\"\n"
     "c = \"\"\"Here are two quotation marks: \"\". Simple enough.\"\"\"\n"
     "d = \"\"\"\"This,\" she said, \"is just a pointless statement.\"\"\"\"\n"
     "e = \"\"\"a\"\"\"\"\"\n"},
    {"multiline_literal",
     "a = '''\nThe first newline is\ntrimmed in raw strings.\n   All other whitespace\n   is "
     "preserved.\n'''\n"
     "b = ''''That,' she said, 'is still pointless.''''\n"
     "c = '''x''''' \n"},
    {"multiline_crlf", "a = \"\"\"\r\nline one\r\nline two\"\"\"\r\nb = '''\r\nx\r\n'''\r\n"},
    {"numbers",
     "i1 = +99\ni2 = -17\ni3 = 1_000_000\nh = 0xDEAD_beef\no = 0o755\nb = 0b1101_0101\n"
     "f1 = +1.0\nf2 = -0.01\nf3 = 5e+22\nf4 = 6.626e-34\nf5 = 224_617.445_991_228\n"
     "n1 = inf\nn2 = -inf\nn3 = +nan\nz = -0.0\nmax = 9223372036854775807\nmin = "
     "-9223372036854775808\n"},
    {"dates",
     "odt1 = 1979-05-27T07:32:00Z\nodt2 = 1979-05-27T00:32:00.999999-07:00\n"
     "odt3 = 1979-05-27 07:32:00Z\nldt = 1979-05-27T07:32:00\nld = 1979-05-27\nlt = "
     "00:32:00.999999\n"
     "arr = [1979-05-27 07:32:00, 1979-05-27]\n"},
    {"booleans_and_spacing", "t=true\nf   =   false\n\tindented\t=\t1\t# tab\n"},
    {"multiline_arrays",
     "a = [\n  1,\n  2, # two\n  # a comment line\n\n  3\n]\n"
     "b = [ \"x\" , 'y' ,  ]\n"
     "c = [[1, 2], [\"a\", 'b'], [ ], [[]]]\n"
     "d = [ # opening comment\n]\n"
     "e = [{ x = 1 }, { y = [2, 3] },]\n"
     "f = [\n\n]\n"},
    {"inline_tables",
     "a = { x = 1, y = \"two\" }\nb = {}\nc = { }\nd = {x=1,y={z=[1,{w=2}]}}\n"
     "e = { p.q = 1, p.r = 2, \"s t\" = 3 }\n"},
    {"dotted_keys",
     "name = \"Orange\"\nphysical.color = \"orange\"\nphysical . shape = \"round\"\n"
     "site.\"google.com\" = true\n3.14159 = \"pi\"\n"
     "[fruit]\napple.color = \"red\"\napple.taste.sweet = true\n\n"
     "[fruit.apple.texture]\nsmooth = true\n"},
    {"quoted_keys",
     "\"127.0.0.1\" = \"value\"\n\"character encoding\" = \"value\"\n"
     "'key2' = \"value\"\n'quoted \"value\"' = \"value\"\n\"\" = \"blank\"\n"
     "\"ʎǝʞ\" = \"value\"\n\"esc\\u0041\" = 1\n"},
    {"headers",
     "[ a . b ]  # spaced header\nx = 1\n\n  [ j . \"ʞ\" . 'l' ]\n  y = 2\n"
     "[x.y.z.w]\n[x]\n[\"dog.tater\".man]\ntype.name = \"pug\"\n"},
    {"arrays_of_tables",
     "[[fruits]]\nname = \"apple\"\n\n[fruits.physical]  # subtable\ncolor = \"red\"\n\n"
     "[[fruits.varieties]]  # nested array of tables\nname = \"red delicious\"\n\n"
     "[[fruits.varieties]]\nname = \"granny smith\"\n\n\n[[fruits]]\nname = \"banana\"\n\n"
     "[[fruits.varieties]]\nname = \"plantain\"\n"
     "[[ empty ]]\n[[empty]]\n"},
    {"codex_like",
     "# Codex settings\nmodel = \"o3\"\napproval_policy = \"on-request\"\n\n"
     "[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"@acme/docs\"]\n"
     "env = { \"API_KEY\" = \"x\" }\n\n"
     "[mcp_servers.docs.tools.search]\napproval_mode = \"prompt\"\n\n"
     "# profiles below\n[profiles.fast]\nmodel = \"o4-mini\"\n"},
    {"super_table_after_sub", "[a.b.c]\nx = 1\n[a]\ny = 2\n[a.b]\nz = 3\n"},
};

class RoundTrip : public ::testing::TestWithParam<Corpus> {};

// Nothing is edited between parsing and rendering, so a difference means the reader dropped or
// changed a fragment, or the renderer wrote one in the wrong place.
TEST_P(RoundTrip, RendersTheSameBytes) {
    const auto& c = GetParam();
    auto doc = Document::parse(c.text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_EQ(doc->render(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Corpus, RoundTrip, ::testing::ValuesIn(kCorpus));

// ---------------------------------------------------------------------------
// Reading the tree

TEST(TomlEditRead, DecodesEveryStringForm) {
    // The newline right after an opening triple quote is not part of the value. In c, the
    // backslash at the line end removes the newline and the three spaces after it, giving
    // linejoined, and two of the five closing quotes are content. In e, the inner CRLF is read as
    // a single line feed, although rendering keeps the original bytes.
    Document doc = parse_ok(
        "a = \"t\\t\\\"q\\\" \\u00e9\"\n"
        "b = 'C:\\x'\n"
        "c = \"\"\"\nline\\\n   joined\"\"\"\"\"\n"
        "d = '''\nraw ''x'' '''''\n"
        "e = \"\"\"\r\ncrlf\r\nend\"\"\"\n");
    const Item& r = doc.root();
    EXPECT_EQ(r.get("a")->as_string(), "t\t\"q\" \xC3\xA9");
    EXPECT_EQ(r.get("b")->as_string(), "C:\\x");
    EXPECT_EQ(r.get("c")->as_string(), "linejoined\"\"");
    EXPECT_EQ(r.get("d")->as_string(), "raw ''x'' ''");
    EXPECT_EQ(r.get("e")->as_string(), "crlf\nend");
}

TEST(TomlEditRead, DecodesNumbersAndBooleans) {
    // The digits of b without their sign are one above the largest 64-bit signed integer, so the
    // range check has to take the minus into account. Underscores are skipped, and 1e3 is a float
    // even though it has no decimal point.
    Document doc = parse_ok("a = 0xff\nb = -9_223_372_036_854_775_808\nc = 1e3\nd = -inf\ne = true\nf = 0b101\n");
    const Item& r = doc.root();
    EXPECT_EQ(r.get("a")->as_integer(), 255);
    EXPECT_EQ(r.get("b")->as_integer(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(r.get("c")->as_floating(), 1000.0);
    EXPECT_TRUE(std::isinf(*r.get("d")->as_floating()) && *r.get("d")->as_floating() < 0);
    EXPECT_EQ(r.get("e")->as_boolean(), true);
    EXPECT_EQ(r.get("f")->as_integer(), 5);
    // Asking for the wrong type gives nullopt; a number is not converted to text.
    EXPECT_EQ(r.get("a")->as_string(), std::nullopt);
}

TEST(TomlEditRead, OneTableInterfaceOverEveryKind) {
    // Each line creates a table by a different route. The key top.inner makes top a dotted table,
    // and d.e does the same inside the inline one. The header [imp.sub] makes imp implicit, since
    // imp has no header of its own, while each [[arr]] element counts as a standard table.
    Document doc = parse_ok(
        "top.inner = 1\n"
        "inl = { k = 1, d.e = 2 }\n"
        "[std]\nk = 1\n"
        "[imp.sub]\nk = 1\n"
        "[[arr]]\nk = 1\n");
    Item& r = doc.root();
    struct Case {
        const Item* table;
        TableKind kind;
        const char* key;
    };
    const Case cases[] = {
        {&r, TableKind::root, "std"},
        {r.get("top"), TableKind::dotted, "inner"},
        {r.get("inl"), TableKind::inline_table, "k"},
        {r.get("inl")->get("d"), TableKind::dotted, "e"},
        {r.get("std"), TableKind::standard, "k"},
        {r.get("imp"), TableKind::implicit, "sub"},
        {r.get("arr")->at(0), TableKind::standard, "k"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.table, nullptr) << c.key;
        EXPECT_TRUE(c.table->is_table());
        EXPECT_EQ(c.table->table_kind(), c.kind) << c.key;
        EXPECT_TRUE(c.table->contains(c.key)) << c.key;
        EXPECT_FALSE(c.table->contains("missing"));
        EXPECT_FALSE(c.table->empty());
    }
    EXPECT_EQ(r.get("arr")->kind(), ItemKind::array_of_tables);
    EXPECT_EQ(r.get("arr")->size(), 1u);
    // Keys come back in the order they first appear in the document, not sorted, and imp is listed
    // although only its child has a header.
    EXPECT_EQ(r.keys(), (std::vector<std::string>{"top", "inl", "std", "imp", "arr"}));
    EXPECT_EQ(r.get("inl")->text(), "{ k = 1, d.e = 2 }");
}

TEST(TomlEditRead, ArrayElementsAndHeadersIntoArraysOfTables) {
    // A header that passes through an array of tables goes to the latest element above it. Here
    // [p.q] follows the second [[p]], so q is found in element 1 and not in element 0.
    Document doc = parse_ok("a = [1, \"two\", [3]]\n[[p]]\nn = 1\n[[p]]\nn = 2\n[p.q]\nm = 3\n");
    const Item* a = doc.root().get("a");
    ASSERT_EQ(a->size(), 3u);
    EXPECT_EQ(a->at(1)->as_string(), "two");
    EXPECT_EQ(a->at(2)->kind(), ItemKind::array);
    // Three elements have indexes 0 to 2; reading past the end gives a null pointer.
    EXPECT_EQ(a->at(3), nullptr);
    const Item* p = doc.root().get("p");
    EXPECT_FALSE(p->at(0)->contains("q"));
    EXPECT_EQ(p->at(1)->get("q")->get("m")->as_integer(), 3);
}

// ---------------------------------------------------------------------------
// Refusals

TEST(TomlEditParse, RefusesInvalidDocumentsWithPosition) {
    const char* bad[] = {
        "a = 1\na = 2\n",        // duplicate key
        "[t]\n[t]\n",            // table defined twice
        "a = \n",                // missing value
        "a = \"unterminated\n",  // open string
        "a.b = 1\n[a.b]\n",      // dotted table reopened by a header
        "x = [1, 2\n",           // open array
        "k = 1 # ok\rk2 = 2\n",  // bare carriage return
        "a = \"\\q\"\n",         // unknown escape
        "a = {x = 1,}\n",        // trailing comma in an inline table
        "a = 1 b = 2\n",         // two pairs on a line
    };
    for (const char* text : bad) {
        auto doc = Document::parse(text);
        ASSERT_FALSE(doc.has_value()) << text;
        EXPECT_EQ(doc.error().kind, ErrorKind::corrupt);
        // The message must carry a line position so that a user can find the mistake in a file
        // edited by hand.
        EXPECT_NE(doc.error().message.find(" at line "), std::string::npos) << doc.error().message;
    }
}

// A key of 200,000 dotted parts, as a key and as a table header, is refused
// with the reader's message rather than overflowing the parser's stack.
TEST(TomlEditParse, DeeplyDottedKeyIsRefusedNotACrash) {
    // The loop gives 200,001 parts counting the leading a. The three texts place the key at the
    // top level, in a header, and under an existing table, since each position must apply the
    // depth limit.
    std::string dotted = "a";
    for (int i = 0; i < 200000; ++i) dotted += ".b";
    for (const std::string& text :
         {dotted + " = 1\n", "[" + dotted + "]\n", "x = 1\n[mcp_servers]\n" + dotted + " = 1\n"}) {
        auto doc = Document::parse(text);
        ASSERT_FALSE(doc.has_value());
        EXPECT_EQ(doc.error().kind, ErrorKind::corrupt);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. The line number after the prefix is left unchecked because it differs between the
        // texts.
        EXPECT_EQ(doc.error().message.rfind("keys are nested too deeply at line ", 0), 0u) << doc.error().message;
    }
}

TEST(TomlEditParse, RefusesInvalidUtf8) {
    // The byte C3 opens a two-byte sequence and needs a follower from 80 to BF; 28 is an ordinary
    // parenthesis, so the sequence is broken.
    auto doc = Document::parse("a = \"\xC3\x28\"\n");
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().kind, ErrorKind::corrupt);
}

// ---------------------------------------------------------------------------
// Edits, with the exact text they give

// What the MCP configuration editor does for a new server.
void add_server(Document& doc, std::string_view id) {
    // The parent is created only when missing, so an existing one keeps whatever syntax it was
    // written in, and insert_table picks the form that suits it. A failed ASSERT returns from this
    // helper alone, and the calling test continues to its own checks.
    Item* servers = doc.root().get_mut("mcp_servers");
    if (!servers) servers = *doc.root().insert_table("mcp_servers");
    Item* server = *servers->insert_table(id);
    ASSERT_TRUE(server->insert("command", Value::string("npx")).has_value());
    ASSERT_TRUE(server
                    ->insert("args", Value::array([] {
                                 std::vector<Value> v;
                                 v.push_back(Value::string("-y"));
                                 v.push_back(Value::string("pkg"));
                                 return v;
                             }()))
                    .has_value());
}

TEST(TomlEditEdit, NewServerTableAfterForeignContentWithoutParentHeader) {
    // The new parent holds nothing but a sub-table, so no [mcp_servers] header is written;
    // [mcp_servers.docs] alone implies it. One blank line separates the new section from the text
    // before it.
    Document doc = parse_ok("# my settings\nmodel = \"o3\"\n\n[profiles.fast]\nmodel = \"mini\"\n");
    add_server(doc, "docs");
    EXPECT_EQ(doc.render(),
              "# my settings\nmodel = \"o3\"\n\n[profiles.fast]\nmodel = \"mini\"\n\n"
              "[mcp_servers.docs]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg\"]\n");
}

TEST(TomlEditEdit, NewServerIntoEmptyDocument) {
    Document doc = parse_ok("");
    // The space and the dot force quotes around the id. Left bare, the dot would split it into two
    // key parts. In an empty document the new section also starts without a blank line above it.
    add_server(doc, "my server.v2");
    EXPECT_EQ(doc.render(), "[mcp_servers.\"my server.v2\"]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg\"]\n");
    EXPECT_TRUE(Document::parse(doc.render()).has_value());
}

TEST(TomlEditEdit, NewServerGoesAfterTheParentsSubtree) {
    // The new section goes after the last section below mcp_servers, here a.tools.t, rather than
    // right after [mcp_servers.a] or at the end of the file. The comment about other things stays
    // directly above [other].
    Document doc = parse_ok(
        "[mcp_servers.a]\ncommand = \"a\"\n\n[mcp_servers.a.tools.t]\napproval_mode = \"prompt\"\n"
        "\n# other things\n[other]\nx = 1\n");
    add_server(doc, "b");
    EXPECT_EQ(doc.render(),
              "[mcp_servers.a]\ncommand = \"a\"\n\n[mcp_servers.a.tools.t]\napproval_mode = \"prompt\"\n"
              "\n[mcp_servers.b]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg\"]\n"
              "\n# other things\n[other]\nx = 1\n");
}

TEST(TomlEditEdit, NewServerUsesCrlfAndEndsAnUnterminatedLastLine) {
    // Line endings follow the document's own CRLF. The last line has no ending, so one is added
    // first; otherwise the new header would run on from b = 2. The second CRLF is the blank
    // separator line.
    Document doc = parse_ok("a = 1\r\nb = 2");
    add_server(doc, "s");
    EXPECT_EQ(doc.render(),
              "a = 1\r\nb = 2\r\n\r\n[mcp_servers.s]\r\ncommand = \"npx\"\r\nargs = [\"-y\", "
              "\"pkg\"]\r\n");
}

TEST(TomlEditEdit, NewServerInsideAnInlineOrDottedParent) {
    // TOML does not let a header extend an inline table, so the new server has to be written
    // inside the braces, with its args in the same line.
    Document inl = parse_ok("mcp_servers = { a = { command = \"a\" } }\n");
    add_server(inl, "b");
    EXPECT_EQ(inl.render(),
              "mcp_servers = { a = { command = \"a\" }, b = { command = \"npx\", args = [\"-y\", "
              "\"pkg\"] } }\n");

    // A table made by dotted keys can still take a sub-table through a header, so b gets its own
    // section after the existing lines. The parse below confirms that the reader accepts the
    // mixture.
    Document dotted = parse_ok("mcp_servers.a.command = \"a\"\n");
    add_server(dotted, "b");
    EXPECT_EQ(dotted.render(),
              "mcp_servers.a.command = \"a\"\n\n[mcp_servers.b]\ncommand = \"npx\"\nargs = "
              "[\"-y\", \"pkg\"]\n");
    EXPECT_TRUE(Document::parse(dotted.render()).has_value());
}

TEST(TomlEditEdit, KeysAreQuotedAndStringsEscaped) {
    // Covers each quoting rule in one document. A quote inside a key and an empty key both need
    // quotes, while letters, digits, dashes and underscores can stay bare. Line feed and tab have
    // short escapes, the bytes 01 and 7F become four-digit escapes, and é is written as it is. The
    // float 2 gains .0, because a bare 2 would be read back as an integer.
    Document doc = parse_ok("[t]\n");
    Item& t = table_at(doc, {"t"});
    ASSERT_TRUE(t.insert("a\"b", Value::string("q\"b\\s\n\t\x01\x7F é")).has_value());
    ASSERT_TRUE(t.insert("", Value::integer(-3)).has_value());
    ASSERT_TRUE(t.insert("bare-key_1", Value::floating(2)).has_value());
    EXPECT_EQ(doc.render(), "[t]\n\"a\\\"b\" = \"q\\\"b\\\\s\\n\\t\\u0001\\u007F é\"\n\"\" = -3\nbare-key_1 = 2.0\n");
    auto again = Document::parse(doc.render());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->root().get("t")->get("a\"b")->as_string(), "q\"b\\s\n\t\x01\x7F é");
}

TEST(TomlEditEdit, RefusesTextThatIsNotUtf8) {
    // FF never occurs in UTF-8, and C0 80 is an overlong encoding of NUL, which is invalid too. An
    // inline table with the key x twice is refused as well. The final render shows that none of
    // the three refusals left a partial edit behind.
    Document doc = parse_ok("");
    EXPECT_FALSE(doc.root().insert("k", Value::string("\xFF")).has_value());
    EXPECT_FALSE(doc.root().insert("\xC0\x80", Value::integer(1)).has_value());
    std::vector<std::pair<std::string, Value>> dup;
    dup.emplace_back("x", Value::integer(1));
    dup.emplace_back("x", Value::integer(2));
    EXPECT_FALSE(doc.root().insert("t", Value::inline_table(std::move(dup))).has_value());
    EXPECT_EQ(doc.render(), "");
}

TEST(TomlEditEdit, ReplacedValueKeepsItsLineAndComment) {
    // Inserting under an existing key swaps only the value text. The comment above, the uneven
    // spaces around the equals sign and the trailing comment stay as they were.
    Document doc = parse_ok("[s]\n# the command\ncommand   =  \"old\" # keep me\nx = 1\n");
    ASSERT_TRUE(table_at(doc, {"s"}).insert("command", Value::string("new")).has_value());
    EXPECT_EQ(doc.render(), "[s]\n# the command\ncommand   =  \"new\" # keep me\nx = 1\n");
}

TEST(TomlEditEdit, InsertBeforeAnotherKeyLeavesItsCommentsAttached) {
    // The third argument names the key to insert before. The new line goes between the blank line
    // and the comment, so the comment still touches disabled_tools and does not become a note on
    // url.
    Document doc = parse_ok("[s]\ncommand = \"x\"\n\n# user settings\ndisabled_tools = [\"a\"]\n");
    ASSERT_TRUE(table_at(doc, {"s"}).insert("url", Value::string("u"), "disabled_tools").has_value());
    EXPECT_EQ(doc.render(), "[s]\ncommand = \"x\"\n\nurl = \"u\"\n# user settings\ndisabled_tools = [\"a\"]\n");
    EXPECT_EQ(table_at(doc, {"s"}).keys(), (std::vector<std::string>{"command", "url", "disabled_tools"}));
}

TEST(TomlEditEdit, IndentedSectionKeepsIndentation) {
    // The new line takes over the two-space indentation of the existing one.
    Document doc = parse_ok("[s]\n  a = 1\n");
    ASSERT_TRUE(table_at(doc, {"s"}).insert("b", Value::boolean(true)).has_value());
    EXPECT_EQ(doc.render(), "[s]\n  a = 1\n  b = true\n");
}

TEST(TomlEditEdit, SubTableOfAnEarlierArrayElementStaysInThatElement) {
    // Position decides ownership here: written after the second [[p]], the header [p.sub] would
    // attach to element 1. It must therefore come between the two elements, and the second parse
    // checks that it is read back in element 0.
    Document doc = parse_ok("[[p]]\nn = 1\n[[p]]\nn = 2\n");
    Item* sub = *doc.root().get_mut("p")->at_mut(0)->insert_table("sub");
    ASSERT_TRUE(sub->insert("x", Value::integer(1)).has_value());
    EXPECT_EQ(doc.render(), "[[p]]\nn = 1\n\n[p.sub]\nx = 1\n[[p]]\nn = 2\n");
    auto again = Document::parse(doc.render());
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->root().get("p")->at(0)->contains("sub"));
    EXPECT_FALSE(again->root().get("p")->at(1)->contains("sub"));
}

// Removal and the comments that travel with it.
TEST(TomlEditEdit, RemovingATableTakesItsSubSectionsAndAttachedComments) {
    // Removing b takes its own section, the tools.t section below it, the comment touching its
    // header and the note after its last line. The key b under [other] belongs to a different
    // table and stays, as does the file header, which a blank line separates from the sections.
    Document doc = parse_ok(
        "# file header\n\n"
        "[mcp_servers.a]\ncommand = \"a\"\n\n"
        "# about b\n[mcp_servers.b]\ncommand = \"b\"\n# b's old setting\n\n"
        "[mcp_servers.b.tools.t]\napproval_mode = \"prompt\"\n\n"
        "[other]\nb.dotted = 1\n");
    ASSERT_TRUE(table_at(doc, {"mcp_servers"}).remove("b"));
    EXPECT_EQ(doc.render(), "# file header\n\n[mcp_servers.a]\ncommand = \"a\"\n\n[other]\nb.dotted = 1\n");
    // With both servers gone, mcp_servers is still in the tree as an empty table, even though no
    // header shows it. It takes a separate remove on the root to drop it.
    ASSERT_TRUE(table_at(doc, {"mcp_servers"}).remove("a"));
    EXPECT_TRUE(table_at(doc, {"mcp_servers"}).empty());
    ASSERT_TRUE(doc.root().remove("mcp_servers"));
    EXPECT_EQ(doc.render(), "# file header\n\n[other]\nb.dotted = 1\n");
}

TEST(TomlEditEdit, CommentsBetweenSectionsSplitAtTheBlankLine) {
    // The blank line decides who owns each comment: the block above it goes with [a], and the
    // block below it, touching the header, goes with [b]. Removing either table must leave the
    // other's comment in place, and the separating blank line goes in both cases.
    const char* text = "[a]\nx = 1\n# a's note\n\n# about b\n[b]\ny = 2\n";
    Document without_b = parse_ok(text);
    ASSERT_TRUE(without_b.root().remove("b"));
    EXPECT_EQ(without_b.render(), "[a]\nx = 1\n# a's note\n");
    Document without_a = parse_ok(text);
    ASSERT_TRUE(without_a.root().remove("a"));
    EXPECT_EQ(without_a.render(), "# about b\n[b]\ny = 2\n");
}

TEST(TomlEditEdit, RemovingTheOnlyServerLeavesNothingOrTheFileComment) {
    Document alone = parse_ok("[mcp_servers.s]\ncommand = \"x\"\n");
    ASSERT_TRUE(table_at(alone, {"mcp_servers"}).remove("s"));
    ASSERT_TRUE(alone.root().remove("mcp_servers"));
    EXPECT_EQ(alone.render(), "");
    EXPECT_TRUE(alone.root().empty());

    // The blank line after the comment makes it belong to the file rather than to the server, so
    // it survives. The blank line itself goes, since nothing follows it any more.
    Document commented = parse_ok("# keep me\n\n[mcp_servers.s]\ncommand = \"x\"\n");
    ASSERT_TRUE(table_at(commented, {"mcp_servers"}).remove("s"));
    ASSERT_TRUE(commented.root().remove("mcp_servers"));
    EXPECT_EQ(commented.render(), "# keep me\n");
}

TEST(TomlEditEdit, RemovingTheFirstTableLeavesNoLeadingBlankLine) {
    Document doc = parse_ok("[a]\nx = 1\n\n[b]\ny = 2\n");
    ASSERT_TRUE(doc.root().remove("a"));
    EXPECT_EQ(doc.render(), "[b]\ny = 2\n");
}

TEST(TomlEditEdit, RemovingDottedAndInlineTables) {
    // A dotted table has no single place in the file, so removing b means removing each line whose
    // key runs through it, together with the comment touching the first. In the inline table the
    // middle entry goes with exactly one comma, so { a = 1, d = 3 } stays valid.
    Document doc = parse_ok(
        "mcp_servers.a.command = \"a\"\n# about b\nmcp_servers.b.command = "
        "\"b\"\nmcp_servers.b.args = []\n"
        "x = 1\n[t]\ninl = { a = 1, b = { c = 2 }, d = 3 }\n");
    ASSERT_TRUE(table_at(doc, {"mcp_servers"}).remove("b"));
    ASSERT_TRUE(table_at(doc, {"t", "inl"}).remove("b"));
    EXPECT_EQ(doc.render(), "mcp_servers.a.command = \"a\"\nx = 1\n[t]\ninl = { a = 1, d = 3 }\n");
    // Removing the last entry and then the only one left covers both ends of the comma handling.
    // The spaces inside the braces go too, which gives {}.
    ASSERT_TRUE(table_at(doc, {"t", "inl"}).remove("d"));
    ASSERT_TRUE(table_at(doc, {"t", "inl"}).remove("a"));
    EXPECT_EQ(doc.render(), "mcp_servers.a.command = \"a\"\nx = 1\n[t]\ninl = {}\n");
}

TEST(TomlEditEdit, RemovingAKeyLineTakesTouchingCommentsOnly) {
    // The comment directly above b goes with it, but the blank line before that comment stays.
    // Removing c then leaves this blank line at the end of the section.
    Document doc = parse_ok("[s]\na = 1\n\n# note on b\nb = 2\n# note on c\nc = 3\n");
    ASSERT_TRUE(table_at(doc, {"s"}).remove("b"));
    EXPECT_EQ(doc.render(), "[s]\na = 1\n\n# note on c\nc = 3\n");
    ASSERT_TRUE(table_at(doc, {"s"}).remove("c"));
    EXPECT_EQ(doc.render(), "[s]\na = 1\n\n");
    EXPECT_FALSE(table_at(doc, {"s"}).remove("nothing"));
}

TEST(TomlEditEdit, RemovingAnArrayOfTables) {
    // Removes both elements and the [p.sub] section between them in one call, leaving a single
    // blank line before [q].
    Document doc = parse_ok("x = 1\n\n[[p]]\nn = 1\n[p.sub]\nm = 1\n\n[[p]]\nn = 2\n\n[q]\nz = 1\n");
    ASSERT_TRUE(doc.root().remove("p"));
    EXPECT_EQ(doc.render(), "x = 1\n\n[q]\nz = 1\n");
}

// Array elements.
struct ArrayCase {
    const char* before;
    const char* after;
};

TEST(TomlEditEdit, AppendingArrayElementsKeepsTheLayout) {
    // A new element copies the layout of the last one, and the array keeps or lacks its trailing
    // comma as before; an empty array spread over lines gets two spaces of indentation and a
    // comma. When the last line is "x" # why without a comma, the new comma goes before the
    // comment, because after it the comma would be part of the comment.
    const ArrayCase cases[] = {
        {"a = []\n", "a = [\"t\"]\n"},
        {"a = [ ]\n", "a = [\"t\"]\n"},
        {"a = [\n]\n", "a = [\n  \"t\",\n]\n"},
        {"a = [\"x\"]\n", "a = [\"x\", \"t\"]\n"},
        {"a = [ \"x\" ]\n", "a = [ \"x\", \"t\" ]\n"},
        {"a = [\"x\", ]\n", "a = [\"x\", \"t\", ]\n"},
        {"a = [\n  \"x\",\n  \"y\",\n]\n", "a = [\n  \"x\",\n  \"y\",\n  \"t\",\n]\n"},
        {"a = [\n  \"x\",\n  \"y\"\n]\n", "a = [\n  \"x\",\n  \"y\",\n  \"t\"\n]\n"},
        {"a = [\n  \"x\", # why\n]\n", "a = [\n  \"x\", # why\n  \"t\",\n]\n"},
        {"a = [\n  \"x\" # why\n]\n", "a = [\n  \"x\", # why\n  \"t\"\n]\n"},
        {"a = [\r\n  \"x\"\r\n]\r\n", "a = [\r\n  \"x\",\r\n  \"t\"\r\n]\r\n"},
        {"a = [\n  \"x\",\n  \"y\"]\n", "a = [\n  \"x\",\n  \"y\",\n  \"t\"]\n"},
    };
    for (const auto& c : cases) {
        Document doc = parse_ok(c.before);
        ASSERT_TRUE(doc.root().get_mut("a")->push_back(Value::string("t")).has_value());
        EXPECT_EQ(doc.render(), c.after) << c.before;
        EXPECT_TRUE(Document::parse(doc.render()).has_value()) << doc.render();
    }
}

TEST(TomlEditEdit, ErasingArrayElementsKeepsTheLayout) {
    struct Case {
        const char* before;
        std::size_t index;
        const char* after;
    };
    // An erased element takes its own comment along. When it was last and had no trailing comma,
    // the comma before it goes too, so ["x", "t"] becomes ["x"]. An array that loses its only
    // element collapses to [], even if it was spread over several lines.
    const Case cases[] = {
        {"a = [\"x\", \"t\", \"y\"]\n", 1, "a = [\"x\", \"y\"]\n"},
        {"a = [\"t\", \"y\"]\n", 0, "a = [\"y\"]\n"},
        {"a = [\"x\", \"t\"]\n", 1, "a = [\"x\"]\n"},
        {"a = [ \"t\" ]\n", 0, "a = []\n"},
        {"a = [\n  \"x\",\n  \"t\",\n]\n", 1, "a = [\n  \"x\",\n]\n"},
        {"a = [\n  \"x\",\n  \"t\"\n]\n", 1, "a = [\n  \"x\"\n]\n"},
        {"a = [\n  \"t\", # t's comment\n  \"y\",\n]\n", 0, "a = [\n  \"y\",\n]\n"},
        {"a = [\n  \"t\",\n]\n", 0, "a = []\n"},
    };
    for (const auto& c : cases) {
        Document doc = parse_ok(c.before);
        ASSERT_TRUE(doc.root().get_mut("a")->erase(c.index));
        EXPECT_EQ(doc.render(), c.after) << c.before;
        EXPECT_TRUE(Document::parse(doc.render()).has_value()) << doc.render();
    }
    Document doc = parse_ok("a = [1]\n");
    // The array has one element, so index 1 is just past the end and the call reports false.
    EXPECT_FALSE(doc.root().get_mut("a")->erase(1));
}

// The codex tool permission edits, on each kind of server table.
void deny(Item& server, std::string_view tool) {
    // The list is created empty on first use, then filled by the same push_back as a list that was
    // already there. The is_array check stops the edit if the key holds another kind of value.
    Item* list = server.get_mut("disabled_tools");
    if (!list) list = *server.insert("disabled_tools", Value::array({}));
    ASSERT_TRUE(list->is_array());
    ASSERT_TRUE(list->push_back(Value::string(tool)).has_value());
}

void ask(Item& server, std::string_view tool) {
    // Finds or creates both levels, so tools and a tool's table written by hand are reused.
    // Whether they become sections or nested braces depends on how the server table was written.
    Item* tools = server.get_mut("tools");
    if (!tools) tools = *server.insert_table("tools");
    Item* t = tools->get_mut(tool);
    if (!t) t = *tools->insert_table(tool);
    ASSERT_TRUE(t->insert("approval_mode", Value::string("prompt")).has_value());
}

void unask(Item& server, std::string_view tool) {
    Item* tools = server.get_mut("tools");
    ASSERT_NE(tools, nullptr);
    Item* t = tools->get_mut(tool);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->remove("approval_mode"));
    // Works from the inside out: the tool's table goes only once it is empty, and tools only when
    // no tool is left. A tool with other settings therefore keeps both tables.
    if (t->empty()) tools->remove(tool);
    if (tools->empty()) server.remove("tools");
}

TEST(TomlEditEdit, ToolSettingsInAStandardServerTable) {
    // Edits and then undoes them, expecting the original bytes back, blank lines included. The
    // same reference s is used throughout, so an item has to stay in place while keys and sections
    // are added around it.
    const char* original = "[mcp_servers.s]\ncommand = \"x\"\n\n[other]\nk = 1\n";
    Document doc = parse_ok(original);
    Item& s = table_at(doc, {"mcp_servers", "s"});
    deny(s, "rm");
    ask(s, "push");
    EXPECT_EQ(doc.render(),
              "[mcp_servers.s]\ncommand = \"x\"\ndisabled_tools = [\"rm\"]\n\n"
              "[mcp_servers.s.tools.push]\napproval_mode = \"prompt\"\n\n[other]\nk = 1\n");
    EXPECT_TRUE(Document::parse(doc.render()).has_value());

    unask(s, "push");
    Item* list = s.get_mut("disabled_tools");
    ASSERT_TRUE(list->erase(0));
    ASSERT_TRUE(list->empty());
    ASSERT_TRUE(s.remove("disabled_tools"));
    EXPECT_EQ(doc.render(), original);
}

TEST(TomlEditEdit, ToolSettingsInAnInlineServerTable) {
    // Inside an inline table each addition must be inline as well, so tools and push become nested
    // braces on the same line. Undoing them removes both levels and their commas.
    Document doc = parse_ok("[mcp_servers]\ns = { command = \"x\" }\n");
    Item& s = table_at(doc, {"mcp_servers", "s"});
    deny(s, "rm");
    ask(s, "push");
    EXPECT_EQ(doc.render(),
              "[mcp_servers]\ns = { command = \"x\", disabled_tools = [\"rm\"], "
              "tools = { push = { approval_mode = \"prompt\" } } }\n");
    unask(s, "push");
    s.remove("disabled_tools");
    EXPECT_EQ(doc.render(), "[mcp_servers]\ns = { command = \"x\" }\n");
}

TEST(TomlEditEdit, ToolSettingsInADottedServerTable) {
    // A new key in a dotted table repeats the full prefix and follows that table's last line,
    // ahead of other. The tool table gets a header instead, and must come after other = 1, since a
    // key line below the header would belong to the new section.
    Document doc = parse_ok("mcp_servers.s.command = \"x\"\nother = 1\n");
    Item& s = table_at(doc, {"mcp_servers", "s"});
    deny(s, "rm");
    EXPECT_EQ(doc.render(), "mcp_servers.s.command = \"x\"\nmcp_servers.s.disabled_tools = [\"rm\"]\nother = 1\n");
    ask(s, "push");
    EXPECT_EQ(doc.render(),
              "mcp_servers.s.command = \"x\"\nmcp_servers.s.disabled_tools = [\"rm\"]\nother = 1\n\n"
              "[mcp_servers.s.tools.push]\napproval_mode = \"prompt\"\n");
    EXPECT_TRUE(Document::parse(doc.render()).has_value());
}

TEST(TomlEditEdit, HandWrittenToolTableInsideTheServersSubtree) {
    // The push table still holds note after approval_mode is removed, so it is not empty and its
    // section remains, along with the setting that the user wrote.
    Document doc = parse_ok(
        "[mcp_servers.s]\ncommand = \"x\"\n\n[mcp_servers.s.tools.push]\napproval_mode = "
        "\"prompt\"\n"
        "note = \"mine\"\n");
    Item& s = table_at(doc, {"mcp_servers", "s"});
    unask(s, "push");
    EXPECT_EQ(doc.render(), "[mcp_servers.s]\ncommand = \"x\"\n\n[mcp_servers.s.tools.push]\nnote = \"mine\"\n");
}

// ---------------------------------------------------------------------------
// JSON values

TEST(TomlEditJson, ConvertsEveryKind) {
    // The JSON library keeps object keys sorted, so env comes out as A then B although B is
    // written first. The value of big is too large for a signed 64-bit integer and turns into the
    // nearest double, 2 to the power 64, written with the shortest digits that read back the same.
    // The value of max just fits and stays an integer.
    auto json = nlohmann::json::parse(R"({
        "args": ["-y", "pkg"], "big": 18446744073709551615, "command": "npx",
        "env": {"B": "2", "A": "1"}, "flag": true, "max": 9223372036854775807,
        "neg": -5, "nested": [[1.5], {}], "pi": 3.25
    })");
    Document doc = parse_ok("");
    Item* t = *doc.root().insert_table("s");
    for (const auto& [key, value] : json.items()) {
        auto converted = value_from_json(value);
        ASSERT_TRUE(converted.has_value()) << key;
        ASSERT_TRUE(t->insert(key, std::move(*converted)).has_value());
    }
    EXPECT_EQ(doc.render(),
              "[s]\nargs = [\"-y\", \"pkg\"]\nbig = 18446744073709552000.0\ncommand = \"npx\"\n"
              "env = { A = \"1\", B = \"2\" }\nflag = true\nmax = 9223372036854775807\nneg = -5\n"
              "nested = [[1.5], {}]\npi = 3.25\n");
    EXPECT_TRUE(Document::parse(doc.render()).has_value());
}

TEST(TomlEditJson, RefusesNullAtAnyDepth) {
    // TOML has no null, so a single one anywhere fails the whole conversion instead of being
    // skipped. The texts place it at the top level, inside an array and inside a nested object,
    // and expect the same message each time.
    for (const char* text : {"null", R"({"a": [1, null]})", R"({"env": {"X": null}})"}) {
        auto converted = value_from_json(nlohmann::json::parse(text));
        ASSERT_FALSE(converted.has_value()) << text;
        EXPECT_EQ(converted.error().kind, ErrorKind::corrupt);
        EXPECT_EQ(converted.error().message, "a null value cannot be represented in TOML");
    }
}

}  // namespace
}  // namespace vorn::toml_edit
