/*
 * Exercises the three checks on a tool: the form of its entrypoint path, the file that path names,
 * and the shape of its parameters. The path cases are plain strings, the file cases use real
 * entries in a temporary folder, and the parameter cases are parsed JSON. Refusals are compared by
 * kind and full message, which also fixes the order in which the rules are tried.
 */
#include "vorn-core/model/tool.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

const std::string kTraversal = "implementation entrypoint must not use '..' — path traversal is not allowed";

TEST(ToolChecks, PathTraversal) {
    // Only a component that is exactly ".." counts, so "..a" and "..." pass. Empty components, a
    // trailing slash and a name made of spaces are accepted too.
    for (std::string_view ok : {"run.sh", "..a/run", "./run.sh", "bin/", "a//b", ".../x", "   "}) {
        EXPECT_TRUE(check_path_traversal(ok)) << ok;
    }
    for (std::string_view bad : {"..", "../x", "a/../b", "a/.."}) {
        auto r = check_path_traversal(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, ErrorKind::refused);
        EXPECT_EQ(r.error().message, kTraversal);
    }
    auto empty = check_path_traversal("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, ErrorKind::usage);
    EXPECT_EQ(empty.error().message, "implementation entrypoint must not be empty");
    // "/../x" breaks two rules; the expected message shows that the absolute path is reported
    // before the "..".
    for (std::string_view abs : {"/bin/sh", "/../x"}) {
        auto r = check_path_traversal(abs);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::usage);
        EXPECT_EQ(r.error().message, "implementation entrypoint must be a relative path, not absolute");
    }
}

TEST(ToolChecks, Entrypoint) {
    test::TempDir dir;
    dir.write("run.sh", "echo");
    std::filesystem::create_directory(dir / "bin");
    // A relative link target is resolved from the folder that holds the link, so `link.sh` reaches
    // the `run.sh` written above, while `dangling.sh` points at a name that was not created.
    std::filesystem::create_symlink("run.sh", dir / "link.sh");
    std::filesystem::create_symlink("missing", dir / "dangling.sh");
    // A FIFO exists but is neither a regular file nor a folder. It must be refused with the same
    // message as a folder.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    EXPECT_TRUE(validate_entrypoint(dir.path(), "run.sh"));
    EXPECT_TRUE(validate_entrypoint(dir.path(), "link.sh"));

    const std::string base = dir.path().string();
    // The last entry gets the path rule's message without the folder in it, so the result does not
    // depend on whether the host has that file.
    const std::tuple<std::string_view, ErrorKind, std::string> bad[] = {
        {"nope.sh", ErrorKind::not_found, "implementation entrypoint not found: " + base + "/nope.sh"},
        {"dangling.sh", ErrorKind::not_found, "implementation entrypoint not found: " + base + "/dangling.sh"},
        {"bin", ErrorKind::usage, "implementation entrypoint must be a file, not a directory: " + base + "/bin"},
        {"pipe", ErrorKind::usage, "implementation entrypoint must be a file, not a directory: " + base + "/pipe"},
        {"/etc/hostname", ErrorKind::usage, "implementation entrypoint must be a relative path, not absolute"},
    };
    for (const auto& [entry, kind, message] : bad) {
        auto r = validate_entrypoint(dir.path(), entry);
        ASSERT_FALSE(r) << entry;
        EXPECT_EQ(r.error().kind, kind);
        EXPECT_EQ(r.error().message, message);
        EXPECT_FALSE(r.error().hint.has_value());
    }
}

TEST(ToolChecks, JsonSchema) {
    using nlohmann::json;
    // The elements of `required` are not examined: 1 is not a string and "zz" is not a declared
    // property, yet both pass. The next case shows the same for property values and for unknown
    // keys.
    EXPECT_TRUE(validate_json_schema(json::parse(R"({"type":"object","properties":{"a":{}},"required":[1,"zz"]})")));
    EXPECT_TRUE(validate_json_schema(json::parse(R"({"type":"object","properties":{"a":1},"extra":null})")));
    // Cases follow the order of the rules, each passing those before it. A missing `type` and one
    // that is not a string are both reported as '', and the comparison is case-sensitive. `["a"]`
    // has an element but is not an object, so it gets the same message as an empty `properties`.
    const std::pair<const char*, const char*> bad[] = {
        {"[]", "parameters must be a JSON object with 'type: object'"},
        {"\"object\"", "parameters must be a JSON object with 'type: object'"},
        {"{}", "parameters 'type' must be 'object', got ''"},
        {R"({"type":3})", "parameters 'type' must be 'object', got ''"},
        {R"({"type":"Object"})", "parameters 'type' must be 'object', got 'Object'"},
        {R"({"type":"object"})", "parameters must have a 'properties' section defining the tool's input schema"},
        {R"({"type":"object","properties":{}})",
         "parameters 'properties' must contain at least one parameter definition"},
        {R"({"type":"object","properties":["a"]})",
         "parameters 'properties' must contain at least one parameter definition"},
        {R"({"type":"object","properties":{"a":{}},"required":"a"})",
         "parameters 'required' must be an array of field names"},
    };
    for (auto [text, message] : bad) {
        auto r = validate_json_schema(json::parse(text));
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().kind, ErrorKind::usage);
        EXPECT_EQ(r.error().message, message);
    }
}

}  // namespace
}  // namespace vorn
