// Pack names and build targets: which names may name folders and artifacts,
// and in which order the target refusals are made.
#include "vorn-cli/lifecycle/pack_checks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn::cli {
namespace {

TEST(PackName, SafeRelativeNamesOnly) {
    for (const std::string name : {"tools", "team/tools", "a.b/c-d", "Team:Tools+2", "x..y", "équipe/outils"})
        EXPECT_TRUE(validate_pack_name(name)) << name;
    for (const std::string name :
         {"", " ", "two words", " tools", "tools ", "/tools", "tools/", "team//tools", "./tools", "team/.",
          "team/../tools", "..", "team\\tools", "no\u00a0break", "tab\there", "line\nbreak", "ideo\u3000space"}) {
        auto r = validate_pack_name(name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().kind, ErrorKind::usage);
        EXPECT_EQ(r.error().message,
                  "pack name must contain safe, non-empty slash-separated components without whitespace");
        EXPECT_FALSE(r.error().hint);
    }
}

pack::LoadedPack pack_of(std::vector<std::string> targets,
                         std::vector<std::pair<std::string, CapabilityType>> members) {
    pack::LoadedPack p;
    p.manifest.name = "team/tools";
    p.manifest.build.targets = std::move(targets);
    for (auto& [id, type] : members) {
        pack::LoadedPackMember m;
        m.source_path = id;
        m.manifest.id = id;
        m.manifest.type = type;
        p.members.push_back(std::move(m));
    }
    return p;
}

TEST(PackTargets, RefusalsInTargetOrder) {
    struct Case {
        std::vector<std::string> targets;
        ErrorKind kind;
        std::string message;
        bool hint;
    };
    const std::vector<Case> cases = {
        {{"claude", "claude-code"},
         ErrorKind::usage,
         "pack build targets 'claude-code' and another alias resolve to the same adapter 'claude'",
         false},
        {{"claude-code", "claude"},
         ErrorKind::usage,
         "pack build targets 'claude' and another alias resolve to the same adapter 'claude'",
         false},
        {{"Claude"}, ErrorKind::usage, "unknown pack build target 'Claude'", true},
        {{"opencode"}, ErrorKind::unsupported, "OpenCode does not support skill capability 'review'", false},
        {{"nonsense", "opencode"}, ErrorKind::usage, "unknown pack build target 'nonsense'", true},
        {{"opencode", "nonsense"},
         ErrorKind::unsupported,
         "OpenCode does not support skill capability 'review'",
         false},
    };
    for (const Case& c : cases) {
        auto r = validate_pack_targets(
            pack_of(c.targets, {{"docs", CapabilityType::mcp_server}, {"review", CapabilityType::skill}}));
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().message, c.message);
        if (c.hint)
            EXPECT_EQ(r.error().hint, "run 'vorn harness list' to see available harnesses");
        else
            EXPECT_FALSE(r.error().hint) << c.message;
    }
}

TEST(PackTargets, KindsInManifestOrder) {
    auto r = validate_pack_targets(pack_of({"cursor", "codex", "claude-code"}, {{"review", CapabilityType::skill}}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (std::vector<AdapterKind>{AdapterKind::cursor, AdapterKind::codex, AdapterKind::claude}));

    // Without members only the ids are judged; a policy member is refused by
    // open-agents, which does not take policies.
    r = validate_pack_targets(pack_of({"opencode"}, {}));
    ASSERT_TRUE(r);
    r = validate_pack_targets(pack_of({"claude", "open-agents"}, {{"guard", CapabilityType::policy}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Open Agents does not support policy capability 'guard'");
}

}  // namespace
}  // namespace vorn::cli
