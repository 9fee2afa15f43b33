/*
 * Checks the record readers by parsing short JSON and TOML texts into nodes, reading those through
 * cursors and comparing the values or whole error messages, positions included. from_json and
 * from_toml both end in read_pair, so the two formats are held to one field list, while other
 * tests call read_variant, to_json or the parsers directly. The last two tests feed the TOML
 * parser keys and arrays nested far too deeply and expect an ordinary error, on the right line,
 * with dots in strings and comments left out of the depth.
 */
#include "vorn-core/util/doc_read.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/toml_reader.h"

namespace vorn {
namespace {

// Covers the three field makers: `name` is required, `label` may be null or absent, and `flag` and
// `tags` keep the values they start with here when their keys are absent.
struct Pair {
    std::string name;
    std::optional<std::string> label;
    bool flag = false;
    std::vector<std::string> tags;
};

// The field makers write through references into `p`, so `p` must live through the read_struct
// call. Their order is also the order in which an unknown-field error lists the expected names.
// When a read fails, VORN_TRY returns the error and the half-filled `p` is dropped.
Result<Pair> read_pair(const doc::Cursor& c, bool deny_unknown = false) {
    Pair p;
    VORN_TRY(doc::read_struct(
        c, "Pair",
        {doc::req("name", p.name), doc::opt("label", p.label), doc::def("flag", p.flag), doc::def("tags", p.tags)},
        deny_unknown));
    return p;
}

Result<Pair> from_json(std::string_view text, bool deny_unknown = false) {
    auto node = VORN_TRY(json::parse(text));
    // The cursor only points at `node`, which therefore has to stay alive until the read is done.
    return read_pair(doc::Cursor(node, doc::Format::json), deny_unknown);
}

Result<Pair> from_toml(std::string_view text) {
    auto node = VORN_TRY(toml::parse(text));
    // The child cursor keeps the address of `root` and a view of `m.key`, so both must outlive the
    // read. That link to the parent is what adds "for key `pair`" to the messages.
    const doc::Cursor root(node, doc::Format::toml);
    for (const auto& m : node.members()) {
        if (m.key == "pair") return read_pair(doc::Cursor(m.value, root, m.key));
    }
    return fail(VornError::usage("no pair"));
}

TEST(DocRead, ReadsFieldsAndDefaults) {
    // `extra` is skipped with everything nested in it, and a null `label` counts as absent instead
    // of being a type error.
    auto p = from_json(R"({"name": "n", "extra": {"deep": [1]}, "label": null})");
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->name, "n");
    EXPECT_FALSE(p->label.has_value());
    EXPECT_FALSE(p->flag);
    EXPECT_TRUE(p->tags.empty());
}

TEST(DocRead, JsonErrors) {
    // JSON positions fall on the last character of what is refused: in the second case the
    // repeated key `"name"` spans columns 15 to 20 and 20 is reported. A missing field has no text
    // of its own, so the closing brace of the table is named, column 14 in the first case.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"flag": true})", "missing field `name` at line 1 column 14"},
        {R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 20"},
        {R"({"name": 5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
        {R"({"name": "a", "flag": "yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 27"},
        {R"({"name": "a", "tags": "x"})", "invalid type: string \"x\", expected a sequence at line 1 column 25"},
        {R"({"name": "a", "tags": ["x", 1.5]})",
         "invalid type: floating point `1.5`, expected a string at line 1 column 31"},
        {R"({"name": null})", "invalid type: null, expected a string at line 1 column 13"},
        {R"("text")", "invalid type: string \"text\", expected struct Pair at line 1 column 6"},
        {R"([1])", "invalid type: sequence, expected struct Pair at line 1 column 3"},
    };
    for (auto [input, message] : cases) {
        auto p = from_json(input);
        ASSERT_FALSE(p) << input;
        EXPECT_EQ(p.error().message, message);
        EXPECT_EQ(p.error().kind, ErrorKind::corrupt);
    }
}

TEST(DocRead, UnknownFieldsRefusedWhenAsked) {
    // Column 22 is the closing quote of `"colour"`: the key is refused, whatever its value.
    // Without the `true` the key would be skipped.
    auto p = from_json(R"({"name": "a", "colour": 1})", true);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message,
              "unknown field `colour`, expected one of `name`, `label`, `flag`, `tags` at line 1 column 22");
}

TEST(DocRead, TomlErrorsNameTheKeyPath) {
    auto p = from_toml("[pair]\nflag = true\n");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message, "missing field `name` for key `pair` at line 1 column 1");
    // The bad value is the second element of the array, yet the path stops at `pair.tags`, with no
    // index; only the column, 14, tells which element it is.
    p = from_toml("[pair]\nname = \"a\"\ntags = [\"x\", 2]\n");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message,
              "invalid type: integer `2`, expected a string for key `pair.tags` at line 3 column 14");
}

TEST(DocRead, TomlDateTimeReadsAsAnEmptyTable) {
    // A date-time where a table is wanted gives a missing field, not an invalid type. Column 8 is
    // where the value starts, after the seven characters of `pair = `.
    auto p = from_toml("pair = 1979-05-27T07:32:00Z\n");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message, "missing field `name` for key `pair` at line 1 column 8");
}

TEST(DocRead, VariantsAndOneOf) {
    constexpr std::string_view names3[] = {"semver", "declared", "sha"};
    constexpr std::string_view names2[] = {"generated", "imported"};
    auto check = [](std::string_view text, std::span<const std::string_view> names) -> Result<std::size_t> {
        auto node = VORN_TRY(json::parse(text));
        return doc::read_variant(doc::Cursor(node, doc::Format::json), "E", names);
    };
    // The result is an index into the names, so `sha` gives 2. The one-key table form gives the
    // index of its key, here 1.
    EXPECT_EQ(check(R"("sha")", names3).value(), 2u);
    EXPECT_EQ(check(R"({"declared": null})", names3).value(), 1u);
    // Case counts in the match. Three names are worded "one of ...", two are joined by "or".
    EXPECT_EQ(check(R"("Sha")", names3).error().message,
              "unknown variant `Sha`, expected one of `semver`, `declared`, `sha` at line 1 column 5");
    EXPECT_EQ(check(R"("x")", names2).error().message,
              "unknown variant `x`, expected `generated` or `imported` at line 1 column 3");
    EXPECT_EQ(check("3", names2).error().message, "invalid type: integer `3`, expected enum E at line 1 column 1");
}

TEST(DocRead, PlainValuesBecomeSortedJson) {
    // `b` is written before `a` to show the sorting, nan has no JSON number and becomes null, and
    // the date becomes a string.
    auto node = toml::parse("[p]\ntype = \"object\"\nproperties = { b = 1, a = 2.5 }\nnan = nan\nwhen = 1979-05-27\n");
    ASSERT_TRUE(node) << node.error().message;
    auto v = doc::to_json(node->members()[0].value);
    EXPECT_EQ(v.dump(), R"({"nan":null,"properties":{"a":2.5,"b":1},"type":"object","when":"1979-05-27"})");
}

// A tree given up to the conversion gives the same value as one copied,
// nested arrays and tables included.
TEST(DocRead, ATreeTakenBecomesTheSameJsonAsOneCopied) {
    auto node = json::parse(R"({"b":[1,"two",{"c":"three","d":[true,null]}],"a":{"e":"four"},"f":"five"})");
    ASSERT_TRUE(node) << node.error().message;
    // The copy has to come first, because the conversion below takes the texts out of the tree.
    const nlohmann::json copied = doc::to_json(*node);
    EXPECT_EQ(doc::to_json(std::move(*node)), copied);
    EXPECT_EQ(copied.dump(), R"({"a":{"e":"four"},"b":[1,"two",{"c":"three","d":[true,null]}],"f":"five"})");
}

TEST(DocRead, TomlMembersComeInDocumentOrder) {
    // The keys are in neither rising nor falling order, so a reader that sorted them would fail
    // here.
    auto node = toml::parse("zeta = 1\nalpha = 2\n[m]\nx = 1\n[b]\ny = 2\n");
    ASSERT_TRUE(node);
    std::vector<std::string> keys;
    for (const auto& m : node->members()) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "m", "b"}));
}

TEST(DocRead, TomlSyntaxErrorsCarryThePosition) {
    auto r = toml::parse("a = 1\na = 2\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::corrupt);
    EXPECT_NE(r.error().message.find(" at line 2 column "), std::string::npos) << r.error().message;
    // The length 7 is given because a plain C string would end at the NUL, leaving an unclosed
    // string that fails for another reason.
    EXPECT_FALSE(toml::parse(std::string("a = \"\0\"", 7)));
    // The byte 0xff never occurs in valid UTF-8.
    EXPECT_FALSE(toml::parse("a = \"\xff\""));
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(DocRead, DeepTomlIsRefusedNotACrash) {
    std::string arrays = "a = " + std::string(100000, '[') + std::string(100000, ']') + "\n";
    EXPECT_FALSE(toml::parse(arrays));
    // Builds a key of 100001 parts. It is tried both as a plain key and as a table header, since
    // each nests tables just as deeply.
    std::string dotted = "a";
    for (int i = 0; i < 100000; ++i) dotted += ".b";
    auto r = toml::parse(dotted + " = 1\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "keys are nested too deeply at line 1 column 1");
    EXPECT_FALSE(toml::parse("[" + dotted + "]\n"));
    // Dots inside strings, comments and numbers do not count.
    std::string dots(5000, '.');
    auto ok = toml::parse("s = \"" + dots + "\" # " + dots + "\nt = '''\n" + dots + "\n'''\nf = 1.5\n");
    EXPECT_TRUE(ok) << ok.error().message;
}

TEST(DocRead, DeepKeyIsReportedOnItsOwnLine) {
    // One part and 300 more make 301, enough to be refused.
    std::string deep = "a";
    for (int i = 0; i < 300; ++i) deep += ".b";
    deep += " = 1\n";
    struct Case {
        std::string before;  // the text before the deep key
        int line;            // 0: the deep key sits inside a multi-line string, so nothing is refused
    };
    const std::vector<Case> cases = {
        {"", 1},
        {"x = 1\n# a.b.c \"not a string\n", 3},
        {"s = \"a\\\"b.c\"\n", 2},
        {"s = 'a\\'\n", 2},
        {"s = \"\"\"\none.two\nthree\\\"\"\"\n\"\"\"\n", 5},
        {"s = '''\n'' '\n'''\n", 4},
        {"s = \"\"\"\n", 0},
        {"s = '''\n", 0},
        {"# '''\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        std::string text = c.before + deep;
        // Closes the string left open by `before`, with the same kind of quotes, so that the whole
        // text is valid and the deep key is mere string content.
        if (c.line == 0) text += c.before.starts_with("s = '") ? "'''\n" : "\"\"\"\n";
        auto r = toml::parse(text);
        if (c.line == 0) {
            EXPECT_TRUE(r) << r.error().message;
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, fmt::format("keys are nested too deeply at line {} column 1", c.line));
        }
    }
}

}  // namespace
}  // namespace vorn
