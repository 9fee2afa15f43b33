/*
 * Compares the writer's output with exact text: layout, key order, escapes and float forms. Most
 * tests drive a `Writer` or a helper directly; the last one goes the whole way from text through
 * the reader and a plain value back to text.
 */
#include "vorn-core/util/json_writer.h"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"

namespace vorn {
namespace {

TEST(JsonWriter, PrettyLayout) {
    json::Writer w;
    w.begin_object();
    w.key("name").string("x");
    w.key("empty_list").begin_array().end_array();
    w.key("empty_object").begin_object().end_object();
    w.key("list").begin_array().integer(-1).unsigned_integer(2).boolean(true).null().end_array();
    w.key("nested").begin_object().key("f").floating(1.0).end_object();
    w.end_object();
    // The empty list and object stay on their key's line, while filled ones put every entry on its
    // own line.
    EXPECT_EQ(w.text(), R"({
  "name": "x",
  "empty_list": [],
  "empty_object": {},
  "list": [
    -1,
    2,
    true,
    null
  ],
  "nested": {
    "f": 1.0
  }
})");
}

TEST(JsonWriter, CompactLayout) {
    // nlohmann reads a braced list as an object only if each element is a pair starting with a
    // string, so {1, 2} stays an array.
    nlohmann::json v = {{"b", {1, 2}}, {"a", {{"c", nullptr}}}, {"e", nlohmann::json::object()}};
    EXPECT_EQ(json::to_compact(v), R"({"a":{"c":null},"b":[1,2],"e":{}})");
}

TEST(JsonWriter, PlainObjectsAreSortedByKeyBytes) {
    nlohmann::json v = {{"b", 1}, {"B", 2}, {"a", 3}};
    EXPECT_EQ(json::to_compact(v), R"({"B":2,"a":3,"b":1})");
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
    std::string out;
    // DEL (0x7f) and U+2028 pass through unchanged: only characters below U+0020, the quote and
    // the backslash are escaped.
    json::append_string(out, "q\" b\\ / \x01 \x1f \x7f \b\t\n\f\r \xC3\xA9 \xE2\x80\xA8");
    EXPECT_EQ(out, "\"q\\\" b\\\\ / \\u0001 \\u001f \x7f \\b\\t\\n\\f\\r \xC3\xA9 \xE2\x80\xA8\"");
}

TEST(JsonWriter, InvalidUtf8IsReplaced) {
    std::string out;
    // The literal is split because a hex escape takes every hex digit after it, and "\xffb" would
    // be read as one.
    json::append_string(out,
                        "a\xff"
                        "b");
    EXPECT_EQ(out,
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(JsonWriter, FloatForms) {
    // The pairs 1e20 and 1e21, and 1e-5 and 1e-7, lie on either side of the switches between
    // decimal and exponent.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},         {0.1, "0.1"},         {-2.5, "-2.5"},    {1e20, "100000000000000000000.0"},
        {1e21, "1e21"},       {1.5e300, "1.5e300"}, {1e-5, "0.00001"}, {1e-7, "1e-7"},
        {1.25e-7, "1.25e-7"}, {0.0, "0.0"},         {-0.0, "-0.0"},    {123.456, "123.456"},
    };
    for (auto [v, text] : cases) EXPECT_EQ(json::format_float(v), text) << v;
    json::Writer w(json::Writer::Style::compact);
    w.begin_array().floating(std::numeric_limits<double>::infinity()).end_array();
    EXPECT_EQ(w.text(), "[null]");
}

// A number read keeps its literal through a read-modify-write in the
// shortest form; the canonical form is not affected.
TEST(JsonWriter, NumbersReadComeBackAsWritten) {
    // 1.50 would be written as 1.5, so its literal has to be remembered; 2.5 already has its
    // shortest form and needs no entry.
    const auto node = json::parse(R"({"big": 123456789012345678901234567890, "price": 1.50, "plain": 2.5})");
    ASSERT_TRUE(node);
    nlohmann::json value = doc::to_json(*node);
    value["added"] = true;
    EXPECT_EQ(json::to_compact(value),
              R"({"added":true,"big":123456789012345678901234567890,"plain":2.5,"price":1.50})");
    EXPECT_EQ(json::to_canonical_compact(value),
              R"({"added":true,"big":1.2345678901234568e+29,"plain":2.5,"price":1.5})");
}

}  // namespace
}  // namespace vorn
