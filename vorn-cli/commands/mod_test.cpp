/*
 * Pins down which capability type and harness infer_from_path reads from a path, and that
 * block_on_oci hands back both a value and an error.
 */
#include "vorn-cli/commands/mod.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-cli/lifecycle/add_missing_targets.h"
#include "vorn-core/model/config.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/model/paths.h"

namespace vorn::cli {
namespace {

TEST(InferFromPath, Examples) {
    struct Row {
        const char* path;
        CapabilityType type;
        const char* harness;
    };
    // Type and harness are found independently: "/x/tools/.claude" gives tool and claude although
    // the type folder comes first. A later marker beats an earlier one, so
    // "/p/.claude/skills/a/.agents/tools/t" gives tool and open-agents. Without a recognised
    // component, as in "mytool" or the empty path, the answer is skill and open-agents. Trailing
    // slashes, doubled slashes and "." components make no difference.
    const Row rows[] = {
        {"/p/.claude/hooks/h1", CapabilityType::hook, "claude"},
        {"/p/.cursor/skills/s", CapabilityType::skill, "cursor"},
        {"/src/tools/t", CapabilityType::tool, "open-agents"},
        {"/p/.codex/skills/s", CapabilityType::skill, "open-agents"},
        {"mytool", CapabilityType::skill, "open-agents"},
        {"/x/tools/.claude", CapabilityType::tool, "claude"},
        {"/p/.claude/skills/a/.agents/tools/t", CapabilityType::tool, "open-agents"},
        {"/p/.claude", CapabilityType::skill, "claude"},
        {".claude", CapabilityType::skill, "claude"},
        {"", CapabilityType::skill, "open-agents"},
        {"a/mcp-servers/m/", CapabilityType::mcp_server, "open-agents"},
        {"./.agents//./hooks/h", CapabilityType::hook, "open-agents"},
        {"/x/.cursor/mcp-servers", CapabilityType::mcp_server, "cursor"},
    };
    for (const auto& row : rows) {
        auto [type, harness] = infer_from_path(row.path);
        EXPECT_EQ(type, row.type) << row.path;
        EXPECT_EQ(harness, row.harness) << row.path;
    }
}

TEST(BlockOnOci, ReturnsTheOperationsResult) {
    auto ok = block_on_oci([]() -> Result<int> { return 7; });
    EXPECT_EQ(ok.value(), 7);
    auto bad = block_on_oci([]() -> Result<int> { return fail(VornError::make(ErrorKind::not_found, "gone")); });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::not_found);
}

}  // namespace
}  // namespace vorn::cli
