/*
 * Holds `json::parse` and `json::PullReader` to exact results on small fixed texts: kinds, decoded
 * strings, positions, error messages and limits. `pull_all` drains a pull reader into one string,
 * so token order and errors can be compared as plain text. The malformed-input, nesting and size
 * tests run both readers on the same input, which keeps the two in step: a message changed in one
 * must change in the other.
 */
#include "vorn-core/util/json_reader.h"

#include <string>

#include <gtest/gtest.h>

namespace vorn {
namespace {

// The tree drops nothing: both "b" members stay, at places 0 and 2. Choosing a winner is left to
// the code that converts the tree.
TEST(JsonReader, KeepsDuplicateMembersInDocumentOrder) {
    auto n = json::parse(R"({"b": 1, "a": 2, "b": 3})");
    ASSERT_TRUE(n) << n.error().message;
    ASSERT_EQ(n->members().size(), 3u);
    EXPECT_EQ(n->members()[0].key, "b");
    EXPECT_EQ(n->members()[2].key, "b");
    EXPECT_EQ(n->members()[2].value.unsigned_integer, 3u);
}

TEST(JsonReader, NumberKinds) {
    auto n = json::parse(R"([0, -1, 18446744073709551615, 18446744073709551616, 1.5, -0.0, 1e400])");
    ASSERT_FALSE(n);  // 1e400 is out of range
    // The literal 1e400 fills columns 64 to 68, so the error points at its last character, not its
    // first.
    EXPECT_EQ(n.error().message, "number out of range at line 1 column 68");

    // The last number is one below the smallest signed 64-bit value, so like the one past
    // UINT64_MAX it becomes a float instead of failing.
    n = json::parse(R"([0, -1, 18446744073709551615, 18446744073709551616, 1.5, -9223372036854775809])");
    ASSERT_TRUE(n) << n.error().message;
    const auto& it = n->items();
    // A number without a minus sign gets the unsigned kind, however small; the signed kind is seen
    // here only for -1.
    EXPECT_EQ(it[0].kind, doc::Kind::unsigned_integer);
    EXPECT_EQ(it[1].kind, doc::Kind::integer);
    EXPECT_EQ(it[1].integer, -1);
    EXPECT_EQ(it[2].kind, doc::Kind::unsigned_integer);
    EXPECT_EQ(it[2].unsigned_integer, UINT64_MAX);
    EXPECT_EQ(it[3].kind, doc::Kind::floating);  // past u64: read as a float
    EXPECT_EQ(it[4].kind, doc::Kind::floating);
    EXPECT_EQ(it[4].floating, 1.5);
    EXPECT_EQ(it[5].kind, doc::Kind::floating);
}

TEST(JsonReader, StringsAndEscapes) {
    auto n = json::parse(R"("a\"b\\c\/d\n\u00e9\ud83d\ude00 é")");
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(n->text, "a\"b\\c/d\n\xC3\xA9\xF0\x9F\x98\x80 \xC3\xA9");
}

TEST(JsonReader, PositionsOfValues) {
    auto n = json::parse("{\n  \"a\": [1,\n    true]\n}");
    ASSERT_TRUE(n);
    const auto& a = n->members()[0];
    EXPECT_EQ(a.key_end.line, 2u);
    EXPECT_EQ(a.key_end.column, 5u);
    EXPECT_EQ(a.value.begin.line, 2u);
    EXPECT_EQ(a.value.begin.column, 8u);
    EXPECT_EQ(a.value.end.line, 3u);
    EXPECT_EQ(a.value.end.column, 9u);
    EXPECT_EQ(n->end.line, 4u);
    EXPECT_EQ(n->end.column, 1u);
}

// Reads `text` with the pull reader to its end: the tokens, each scalar and
// key written after its token, or the error message.
std::string pull_all(std::string_view text, const json::ReadLimits& limits = {}) {
    // The reader only views `text`, so the caller's string has to live until this function
    // returns.
    json::PullReader reader(text, limits);
    std::string out;
    for (;;) {
        auto token = reader.next();
        // An error discards the tokens gathered so far, so a failing text yields the bare message
        // and compares directly with that of `parse`.
        if (!token) return token.error().message;
        switch (*token) {
            case json::PullReader::Token::begin_object:
                out += "{ ";
                break;
            case json::PullReader::Token::end_object:
                out += "} ";
                break;
            case json::PullReader::Token::begin_array:
                out += "[ ";
                break;
            case json::PullReader::Token::end_array:
                out += "] ";
                break;
            case json::PullReader::Token::key:
                out += "key:" + reader.key() + " ";
                break;
            case json::PullReader::Token::scalar:
                // The kind is written as its enumerator's number, so reordering doc::Kind changes
                // the expected strings below: 0 for null, 1 for true, 3 for the number 1, 5 for a
                // string.
                out += "value:" + std::to_string(static_cast<int>(reader.scalar().kind)) + ":" + reader.scalar().text +
                       "@" + std::to_string(reader.scalar().begin.column) + " ";
                break;
            case json::PullReader::Token::end:
                // The end stays the end.
                if (auto again = reader.next(); !again || *again != json::PullReader::Token::end) return "not the end";
                return out + "end";
        }
    }
}

TEST(JsonPullReader, GivesTheTokensOfAValueInOrder) {
    // The leading space counts as column 1, which puts the number 1 at column 9. The repeated key
    // "a" is reported both times, as in the tree.
    EXPECT_EQ(pull_all(R"( {"a": [1, "x", {}], "b": {"c": null}, "a": true} )"),
              "{ key:a [ value:3:@9 value:5:x@12 { } ] key:b { key:c value:0:@33 } key:a value:1:@45 } end");
    EXPECT_EQ(pull_all("\"s\""), "value:5:s@1 end");
    EXPECT_EQ(pull_all("[[]]"), "[ [ ] ] end");

    json::PullReader reader(R"({"skip": [1, [2, {"x": 3}]], "next": 4})");
    ASSERT_EQ(reader.next(), json::PullReader::Token::begin_object);
    ASSERT_EQ(reader.next(), json::PullReader::Token::key);
    auto first = reader.next();
    ASSERT_EQ(first, json::PullReader::Token::begin_array);
    // Only the opening token of the outer array has been read here. The skip has to pass the inner
    // array and object and stop after the matching `]`, leaving just the outer object open.
    ASSERT_TRUE(reader.skip(*first));
    EXPECT_EQ(reader.depth(), 1u);
    ASSERT_EQ(reader.next(), json::PullReader::Token::key);
    EXPECT_EQ(reader.key(), "next");
    // The expected prefix ends with the colon: reading a key also consumes the `:` after it, but
    // not the space or the value that follow.
    EXPECT_EQ(reader.offset(), std::string_view(R"({"skip": [1, [2, {"x": 3}]], "next":)").size());
}

// The input is a std::string, not a character pointer, so that a case can hold a zero byte; that
// case gives its length, 5, explicitly.
struct BadCase {
    std::string input;
    std::string message;
};

TEST(JsonReader, RefusesMalformedInputWithPositions) {
    // Columns count from 1 and name the character at which reading failed. At the end of input
    // they name the last character read, so empty text gives column 0 and "[1,2" gives column 4. A
    // trailing comma is reported at the closing bracket after it. Invalid UTF-8 is reported at the
    // quote or backslash that ends the run holding it: in "\"ab\xc3\\n\"" the bad byte is column 4
    // and the message says 5.
    const BadCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n  ", "EOF while parsing a value at line 2 column 2"},
        {"x", "expected value at line 1 column 1"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"nul!", "expected ident at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {std::string("\"a\0b\"", 5),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        // A bad byte is found in any run of a string: after an escape, before one, in a key.
        {"\"\\n\xff\"", "invalid unicode code point at line 1 column 5"},
        {"\"ab\xc3\\n\"", "invalid unicode code point at line 1 column 5"},
        {"{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
        {"// c\n1", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto r = json::parse(c.input);
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(r.error().message, c.message) << c.input;
        EXPECT_EQ(r.error().kind, ErrorKind::corrupt);
        // The pull reader refuses the same text with the same message.
        EXPECT_EQ(pull_all(c.input), c.message) << c.input;
    }
}

TEST(JsonReader, NestingIsCapped) {
    // 127 open arrays are one fewer than the default `max_depth` of 128.
    std::string ok(127, '[');
    ok += std::string(127, ']');
    EXPECT_TRUE(json::parse(ok));
    std::string deep(100000, '[');
    auto r = json::parse(deep);
    ASSERT_FALSE(r);
    // The 129th bracket is the first beyond the limit. Reading stops there, so the other brackets
    // of the 100,000 are never opened.
    EXPECT_EQ(r.error().message, "recursion limit exceeded at line 1 column 129");
    EXPECT_EQ(pull_all(deep), "recursion limit exceeded at line 1 column 129");
    EXPECT_TRUE(pull_all(ok).ends_with("] end"));
}

TEST(JsonReader, SizeIsBounded) {
    json::ReadLimits limits;
    // "[1,2,3]" has 7 bytes and fits; "[1,2,3,4,5]" has 11 and does not.
    limits.max_bytes = 8;
    EXPECT_TRUE(json::parse("[1,2,3]", limits));
    auto r = json::parse("[1,2,3,4,5]", limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::corrupt);
    // The text of the size error is not fixed here; the test asks only that both readers give the
    // same one.
    EXPECT_EQ(pull_all("[1,2,3,4,5]", limits), r.error().message);
    EXPECT_EQ(pull_all("[1,2,3]", limits), "[ value:3:@2 value:3:@4 value:3:@6 ] end");
}

}  // namespace
}  // namespace vorn
