/*
 * Checks the TOML writer against exact expected text: the layout of a hand-built document, the
 * escaping of strings and keys, and the conversion from JSON including its failure on null.
 */
#include "vorn-core/util/toml_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorn {
namespace {

TEST(TomlWriter, LayoutOfTablesArraysAndHeaders) {
    toml::Table root;
    root.set("id", "x").set("files", toml::string_array({"a", "b"})).set("one", toml::string_array({"a"}));
    toml::Table server;
    // An empty array counts as a plain value, so it is printed inline and gives [server] its
    // header.
    server.set("args", toml::Array{});
    toml::Table env;
    // env holds nothing but a sub-table, so no [server.env] line is expected, while the empty
    // metadata table below does get its header.
    env.set("API KEY", toml::Table().set("from_env", "K"));
    server.set("env", std::move(env));
    server.set("metadata", toml::Table());
    root.set("server", std::move(server));
    toml::Table policy;
    policy.set("rules", toml::Array{toml::Value(toml::Table().set("deny", true)),
                                    toml::Value(toml::Table().set("deny", false))});
    root.set("policy", std::move(policy));
    EXPECT_EQ(toml::render(root).value(), R"(id = "x"
files = [
    "a",
    "b",
]
one = ["a"]

[server]
args = []

[server.env."API KEY"]
from_env = "K"

[server.metadata]

[[policy.rules]]
deny = true

[[policy.rules]]
deny = false
)");
}

TEST(TomlWriter, StringsAndKeysAreEscaped) {
    EXPECT_EQ(toml::format_string("a\"b\\c\n\x01\x7f"
                                  "\xC3\xA9"),
              "\"a\\\"b\\\\c\\n\\u0001\\u007F\xC3\xA9\"");
    EXPECT_EQ(toml::format_key("plain-key_1"), "plain-key_1");
    EXPECT_EQ(toml::format_key("a.b"), "\"a.b\"");
    EXPECT_EQ(toml::format_key(""), "\"\"");
}

TEST(TomlWriter, FromJson) {
    // The table inside b stays inline because the array also holds numbers. a is a section and
    // therefore follows b.
    auto v = toml::from_json(nlohmann::json::parse(R"({"b": [1, 2.5, {"x": "y"}], "a": {"c": true}})"));
    ASSERT_TRUE(v);
    toml::Table root;
    root.set("parameters", std::move(*v));
    EXPECT_EQ(toml::render(root).value(), R"([parameters]
b = [
    1,
    2.5,
    { x = "y" },
]

[parameters.a]
c = true
)");
    // The null sits inside an object, so this also covers the error travelling out of a nested
    // call.
    auto bad = toml::from_json(nlohmann::json::parse(R"({"a": null})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::internal);
    EXPECT_EQ(bad.error().message, "could not serialize TOML: unsupported None value");
}

}  // namespace
}  // namespace vorn
