/*
 * Pins down that parsed JSON keeps its keys in the order they were written, through reading,
 * editing and printing, where a plain nlohmann value sorts them. Cases that start from text parse
 * it through one shared helper, then compare the exact text printed back, because that shows key
 * order and number format directly. The rest covers rejected input, conversion from a plain value
 * that is already sorted, and turning a bare string into an object.
 */
#include "vorn-core/util/ordered_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn-core/util/json_writer.h"

namespace vorn {
namespace {

// A parse failure is recorded with its message and the text, and a default (null) value is
// returned, so the calling test runs on without dereferencing a failed result.
OrderedJson read_ok(std::string_view text) {
    auto value = parse_ordered_json(text);
    EXPECT_TRUE(value) << (value ? "" : value.error().message) << "\n" << text;
    return value ? std::move(*value) : OrderedJson();
}

TEST(OrderedJson, KeepsKeyOrderAtEveryDepth) {
    const std::string text = R"({"b": 1, "a": {"z": [true, {"y": null, "x": "s"}], "c": 2.5}, "_": -3})";
    EXPECT_EQ(ordered_pretty(read_ok(text)),
              "{\n"
              "  \"b\": 1,\n"
              "  \"a\": {\n"
              "    \"z\": [\n"
              "      true,\n"
              "      {\n"
              "        \"y\": null,\n"
              "        \"x\": \"s\"\n"
              "      }\n"
              "    ],\n"
              "    \"c\": 2.5\n"
              "  },\n"
              "  \"_\": -3\n"
              "}");
    // The same text read as a plain value sorts its keys.
    EXPECT_EQ(json::to_compact(nlohmann::json::parse(R"({"b": 1, "a": 2})")), R"({"a":2,"b":1})");
}

TEST(OrderedJson, RepeatedKeyKeepsFirstPlaceAndLastValue) {
    // The second "a" replaces the value 1 with {"k": 3} but stays ahead of "b", so two members
    // remain, not three.
    OrderedJson value = read_ok(R"({"a": 1, "b": 2, "a": {"k": 3}})");
    ASSERT_EQ(value.size(), 2u);
    EXPECT_EQ(ordered_pretty(value), "{\n  \"a\": {\n    \"k\": 3\n  },\n  \"b\": 2\n}");
}

TEST(OrderedJson, MapOperationsKeepOrder) {
    OrderedJson value = read_ok(R"({"a": 1, "b": 2, "c": 3, "d": 4})");
    value.erase("b");
    EXPECT_EQ(json::to_compact(value), R"({"a":1,"c":3,"d":4})");
    // Assigning to a key that exists changes it in place, while a new key such as "z" goes to the
    // end.
    value["a"] = "x";
    value["z"] = OrderedJson::array();
    EXPECT_EQ(json::to_compact(value), R"({"a":"x","c":3,"d":4,"z":[]})");
    EXPECT_TRUE(value.contains("c"));
    EXPECT_EQ(value.find("d")->get<int>(), 4);
    EXPECT_EQ(value.size(), 4u);
}

TEST(OrderedJson, PrettyEmptiesScalarsAndEscapes) {
    OrderedJson value = read_ok(
        "{\"e\": {}, \"l\": [], \"s\": \"q\\\" b\\\\ \\u0001\\b\\t\\n\\f\\r \\u00e9 /\", \"f\": "
        "1.0, \"big\": 1e21,"
        " \"u\": 18446744073709551615, \"n\": -9223372036854775808}");
    EXPECT_EQ(ordered_pretty(value),
              "{\n"
              "  \"e\": {},\n"
              "  \"l\": [],\n"
              "  \"s\": \"q\\\" b\\\\ \\u0001\\b\\t\\n\\f\\r \xC3\xA9 /\",\n"
              "  \"f\": 1.0,\n"
              "  \"big\": 1e21,\n"
              "  \"u\": 18446744073709551615,\n"
              "  \"n\": -9223372036854775808\n"
              "}");
    EXPECT_EQ(ordered_pretty(OrderedJson::object()), "{}");
}

TEST(OrderedJson, ReaderErrors) {
    const std::string_view bad[] = {"", "  \n", "{} x", "{\"a\": 1,}", "[1, 2"};
    for (std::string_view text : bad) {
        auto value = parse_ordered_json(text);
        ASSERT_FALSE(value) << text;
        EXPECT_EQ(value.error().kind, ErrorKind::corrupt);
        EXPECT_NE(value.error().message.find(" at line "), std::string::npos) << value.error().message;
    }
    EXPECT_NE(parse_ordered_json("{} x").error().message.find("trailing characters"), std::string::npos);
    // White space after the value is accepted, unlike the "x" above.
    EXPECT_EQ(ordered_pretty(read_ok("{\"a\": 1}\n\n\n")), "{\n  \"a\": 1\n}");
}

TEST(OrderedJson, FromPlainTakesTheSortedOrder) {
    nlohmann::json plain =
        nlohmann::json::parse(R"({"b": {"y": 1, "x": [2, -1, 0.5, "s", false, null]}, "a": 18446744073709551615})");
    OrderedJson value = ordered_from_plain(plain);
    EXPECT_EQ(json::to_compact(value), R"({"a":18446744073709551615,"b":{"x":[2,-1,0.5,"s",false,null],"y":1}})");
    // 18446744073709551615 is 2^64 - 1 and does not fit a signed 64-bit integer, so the conversion
    // has to carry the unsigned kind over.
    EXPECT_TRUE(value["a"].is_number_unsigned());
    EXPECT_TRUE(value["b"]["x"][1].is_number_integer());
}

TEST(OrderedJson, ExpandShorthand) {
    OrderedJson value = "deny";
    expand_shorthand(value);
    EXPECT_EQ(json::to_compact(value), R"({"*":"deny"})");
    // Each text is already in compact form, so printing the untouched value must give back the
    // input itself.
    const std::string_view unchanged[] = {R"({"a":"deny"})", "3", "null", "[]", "true"};
    for (std::string_view text : unchanged) {
        OrderedJson other = read_ok(text);
        expand_shorthand(other);
        EXPECT_EQ(json::to_compact(other), text);
    }
}

}  // namespace
}  // namespace vorn
