/*
 * Checks the splitting of tool summaries on hand-written cases, and the catalog listing against
 * the ids of the real built-in catalog. A change to the catalog data can therefore fail the second
 * test without any code change.
 */
#include "vorn-cli/commands/mcp_catalog.h"

#include <gtest/gtest.h>

#include "vorn-core/sources/catalog.h"

namespace vorn::cli {
namespace {

TEST(CatalogTools, SplitsTrimsAndDropsEmptyPieces) {
    struct Case {
        std::optional<std::string> summary;
        std::vector<std::string> names;
    };
    // The cases cover blanks and tabs around names, doubled commas, and summaries that leave no
    // name at all. An absent summary must give the same empty list as an empty one.
    const Case cases[] = {
        {"read_file, write_file", {"read_file", "write_file"}},
        {" a ,, b ,\t, c", {"a", "b", "c"}},
        {"", {}},
        {" , ", {}},
        {"single", {"single"}},
        {std::nullopt, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tools(McpServerMetadata{c.summary}), c.names) << c.summary.value_or("(none)");
    }
    // Covers missing metadata as a whole, a separate early exit from a missing summary.
    EXPECT_TRUE(tools(std::nullopt).empty());
}

TEST(CatalogEntries, EveryBuiltInServerInCatalogOrder) {
    auto entries = catalog_entries();
    ASSERT_TRUE(entries) << entries.error().message;
    const auto ids = catalog::ids();
    ASSERT_TRUE(ids);
    // Equal sizes prove that catalog_entries skipped no id, and keep the index loop below within
    // both lists.
    ASSERT_EQ(entries->size(), ids->size());
    for (std::size_t i = 0; i < entries->size(); ++i) EXPECT_EQ((*entries)[i].id, (*ids)[i]);
    const CatalogEntry& github = *std::ranges::find(*entries, std::string("github"), &CatalogEntry::id);
    EXPECT_EQ(github.transport, "stdio");
    EXPECT_EQ(github.command, "docker run -i --rm -e GITHUB_PERSONAL_ACCESS_TOKEN ghcr.io/github/github-mcp-server");
    EXPECT_EQ(github.variables, (std::vector<std::string>{"GITHUB_PERSONAL_ACCESS_TOKEN"}));
    for (const auto& e : *entries) {
        if (e.transport == "http") {
            EXPECT_TRUE(e.command.starts_with("https://")) << e.id;
        }
    }
}

}  // namespace
}  // namespace vorn::cli
