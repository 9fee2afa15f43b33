/*
 * Checks the lookups from ids, kinds and paths to adapters with small tables of inputs and
 * expected harness ids. The path cases use plain strings and create no files, since the lookups
 * decide from the path alone.
 */
#include "vorn-cli/adapter.h"

#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(AdapterKind, IdsParseExactlyWithTheClaudeAlias) {
    struct Case {
        const char* text;
        std::optional<AdapterKind> kind;
    };
    // The rejected ids probe different branches: "Claude" and "open_agents" have the length of a
    // real id but other characters, while " claude", "claude-codex" and the empty text have
    // lengths that no id has.
    const Case cases[] = {
        {"open-agents", AdapterKind::open_agents},
        {"claude", AdapterKind::claude},
        {"claude-code", AdapterKind::claude},
        {"codex", AdapterKind::codex},
        {"cursor", AdapterKind::cursor},
        {"opencode", AdapterKind::opencode},
        {"Claude", std::nullopt},
        {" claude", std::nullopt},
        {"open_agents", std::nullopt},
        {"", std::nullopt},
        {"claude-codex", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(adapter_kind_from_id(c.text), c.kind) << "'" << c.text << "'";
    // The alias is lost once parsed: the kind reports the main id, not the one that was typed.
    EXPECT_EQ(adapter_id(*adapter_kind_from_id("claude-code")), "claude");
}

TEST(AdapterKind, AllKindsInOrderReachTheirAdapters) {
    std::vector<std::string_view> ids;
    for (AdapterKind kind : all_adapter_kinds()) {
        ids.push_back(adapter_id(kind));
        // The round trip from kind to id and back fails if the adapter table and the enum fall out
        // of step.
        EXPECT_EQ(adapter_kind_from_id(adapter_id(kind)), kind);
        EXPECT_EQ(adapter_for(kind).id(), adapter_id(kind));
    }
    EXPECT_EQ(ids, (std::vector<std::string_view>{"open-agents", "claude", "codex", "cursor", "opencode"}));
    EXPECT_EQ(adapter_for(AdapterKind::codex).dir_prefix(), ".agents");
    // Codex and open-agents are separate kinds that share one folder, so a folder prefix alone
    // cannot tell them apart.
    EXPECT_EQ(adapter_for(AdapterKind::codex).dir_prefix(), adapter_for(AdapterKind::open_agents).dir_prefix());
}

// A recorded MCP configuration path reaches the adapter that writes its
// form, whichever harness recorded it and wherever it lies.
TEST(AdapterForMcpConfig, FollowsThePathKind) {
    // The file name has to match in full, whatever the folder: "elsewhere/opencode.json" is
    // OpenCode's, but "opencode.jsonc" falls through to the default.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {".codex/config.toml", "codex"},
        {"/home/u/.codex/config.toml", "codex"},
        {".opencode/opencode.json", "opencode"},
        {"elsewhere/opencode.json", "opencode"},
        {".mcp.json", "claude"},
        {".cursor/mcp.json", "claude"},
        {".agents/mcp.json", "claude"},
        {"opencode.jsonc", "claude"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(adapter_for_mcp_config(path).id(), want) << path;
}

TEST(AdapterForPermissionFile, FollowsThePathKind) {
    // "my-opencode.json" guards against matching a mere suffix of the name, and "a.toml.json"
    // against finding ".toml" anywhere but at the end.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {".codex/rules/vorn.rules", "codex"},    {"global/x.rules", "codex"},   {".codex/config.toml", "codex"},
        {".opencode/opencode.json", "opencode"}, {"opencode.json", "opencode"}, {".claude/settings.json", "claude"},
        {"my-opencode.json", "claude"},          {"a.toml.json", "claude"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(adapter_for_permission_file(path).id(), want) << path;
}

}  // namespace
}  // namespace vorn
