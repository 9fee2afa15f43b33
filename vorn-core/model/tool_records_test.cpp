/*
 * Feeds small TOML and JSON texts to the tool and hook record readers and pins down the defaults,
 * the rendered layout and the error texts. TOML goes through one helper that parses the text,
 * finds a top-level key and hands its value to the reader under test; JSON is parsed in place.
 * Records that were read are written out again and compared as exact text, so field order and
 * written-out defaults are part of the contract.
 */
#include <gtest/gtest.h>

#include "vorn-core/model/tool.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/toml_reader.h"
#include "vorn-core/util/toml_writer.h"

namespace vorn {
namespace {

// Takes the reader as a function pointer so one helper serves both record types. The child cursor
// is built from the root and the key, which is what lets messages name a path such as
// `implementation.mcp`. A text without the key yields the error "absent", which matches none of
// the messages expected below.
template <class T>
Result<T> read_table(std::string_view text, std::string_view key, Result<T> (*reader)(const doc::Cursor&)) {
    auto node = VORN_TRY(toml::parse(text));
    doc::Cursor root(node, doc::Format::toml);
    for (const auto& m : node.members()) {
        if (m.key == key) return reader(doc::Cursor(m.value, root, m.key));
    }
    return fail(VornError::usage("absent"));
}

TEST(ToolRecords, ImplementationDefaultsAndLayout) {
    // `speed` is not a field of the record: the read must still succeed, and the key must be gone
    // from both outputs.
    auto impl = read_table("[implementation]\nlanguage = \"python3\"\nentrypoint = \"main.py\"\nspeed = 3\n",
                           "implementation", &read_implementation);
    ASSERT_TRUE(impl) << impl.error().message;
    EXPECT_FALSE(impl->mcp);
    EXPECT_TRUE(impl->runtime_deps.empty());
    toml::Table t;
    add_implementation_toml(t, *impl);
    // `mcp` and `runtime_deps` were not in the input, yet both are written with their default
    // values.
    EXPECT_EQ(toml::render(t).value(),
              "[implementation]\nlanguage = \"python3\"\nentrypoint = \"main.py\"\nmcp = false\nruntime_deps = []\n");
    json::Writer w;
    write_implementation_json(w, *impl);
    EXPECT_EQ(w.text(),
              "{\n  \"language\": \"python3\",\n  \"entrypoint\": \"main.py\",\n  \"mcp\": false,\n  \"runtime_deps\": "
              "[]\n}");
    auto back = json::parse(w.text());
    ASSERT_TRUE(back);
    EXPECT_EQ(read_implementation(doc::Cursor(*back, doc::Format::json)).value(), *impl);
}

TEST(ToolRecords, InlineImplementationReadsLikeATable) {
    auto a = read_table("implementation = { language = \"sh\", entrypoint = \"x.sh\" }\n", "implementation",
                        &read_implementation);
    auto b = read_table("[implementation]\nlanguage = \"sh\"\nentrypoint = \"x.sh\"\n", "implementation",
                        &read_implementation);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

TEST(ToolRecords, HookDefaultsToTheCurrentFolder) {
    auto hook = read_table("[hook]\nevent = \"pre-tool\"\ncommand = \"./check.sh\"\n", "hook", &read_hook);
    ASSERT_TRUE(hook);
    EXPECT_EQ(hook->working_directory, ".");
    toml::Table t;
    add_hook_toml(t, *hook);
    EXPECT_EQ(toml::render(t).value(),
              "[hook]\nevent = \"pre-tool\"\ncommand = \"./check.sh\"\nworking_directory = \".\"\n");
}

TEST(ToolRecords, Refusals) {
    // A missing field is reported at the table, a wrong type at the value itself. In `runtime_deps
    // = ["jq", 2]` the bracket stands at column 16 and the `2` at column 23, so the message points
    // at the bad element and not at the list.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"[implementation]\nmcp = true\n", "implementation",
         "missing field `language` for key `implementation` at line 1 column 1"},
        {"[implementation]\nlanguage = \"sh\"\n", "implementation",
         "missing field `entrypoint` for key `implementation` at line 1 column 1"},
        {"[implementation]\nlanguage = \"sh\"\nentrypoint = \"x\"\nmcp = \"true\"\n", "implementation",
         "invalid type: string \"true\", expected a boolean for key `implementation.mcp` at line 4 column 7"},
        {"[implementation]\nlanguage = \"sh\"\nentrypoint = \"x\"\nruntime_deps = \"jq\"\n", "implementation",
         "invalid type: string \"jq\", expected a sequence for key `implementation.runtime_deps` at line 4 column 16"},
        {"[implementation]\nlanguage = \"sh\"\nentrypoint = \"x\"\nruntime_deps = [\"jq\", 2]\n", "implementation",
         "invalid type: integer `2`, expected a string for key `implementation.runtime_deps` at line 4 column 23"},
        {"implementation = \"x\"\n", "implementation",
         "invalid type: string \"x\", expected struct ImplementationConfig for key `implementation` at line 1 column "
         "18"},
        {"[hook]\nevent = \"e\"\n", "hook", "missing field `command` for key `hook` at line 1 column 1"},
    };
    for (auto [input, key, message] : cases) {
        // The two readers return different Result types, so the error is copied into one common
        // slot. A read that wrongly succeeds leaves it empty and stops the test with the input
        // shown.
        std::optional<VornError> got;
        if (std::string_view(key) == "hook") {
            if (auto r = read_table(input, key, &read_hook); !r) got = r.error();
        } else if (auto r = read_table(input, key, &read_implementation); !r) {
            got = r.error();
        }
        ASSERT_TRUE(got.has_value()) << input;
        EXPECT_EQ(got->message, message);
    }
    // The JSON parser lets a repeated key through and the record reader refuses it, hence the
    // success check between the two. Column 28 is the closing quote of the second `"language"`.
    auto dup = json::parse(R"({"language": "a", "language": "b", "entrypoint": "x"})");
    ASSERT_TRUE(dup);
    auto r = read_implementation(doc::Cursor(*dup, doc::Format::json));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "duplicate field `language` at line 1 column 28");
}

}  // namespace
}  // namespace vorn
