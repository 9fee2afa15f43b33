/*
 * Pins down how paths map to file kinds and how recorded permissions turn back into entries. Both
 * tests work on literal values alone, with no files involved.
 */
#include "vorn-core/harness/permission_writer.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorn {
namespace {

RuleEntry deny(std::string text) { return {PolicyEffect::deny, std::move(text)}; }
RuleEntry ask(std::string text) { return {PolicyEffect::ask, std::move(text)}; }

TEST(PermissionWriter, PathKinds) {
    struct Case {
        std::string_view path;
        bool rules, opencode, codex;
    };
    // The near misses matter most: "rules" lacks the dot, "my-opencode.json" only ends with the
    // name, "opencode.json/x.json" has it as a folder, and "a.toml.json" has the suffix in the
    // middle.
    const Case cases[] = {
        {".codex/rules/vorn.rules", true, false, false},
        {"x.rules", true, false, false},
        {"rules", false, false, false},
        {".opencode/opencode.json", false, true, false},
        {"opencode.json", false, true, false},
        {"my-opencode.json", false, false, false},
        {"opencode.json/x.json", false, false, false},
        {".codex/config.toml", false, false, true},
        {"a.toml.json", false, false, false},
        {".claude/settings.json", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_rules_file(c.path), c.rules) << c.path;
        EXPECT_EQ(is_opencode_config(c.path), c.opencode) << c.path;
        EXPECT_EQ(is_codex_config(c.path), c.codex) << c.path;
    }
    // A rewording of the header that changes its byte count fails here.
    EXPECT_EQ(kRulesFileHeader.size(), 128u);
}

TEST(PermissionWriter, RecordedEntriesKeepTheFileAndTheKnownLists) {
    // Another file's record and an "allow" record sit between the wanted ones, and "A" appears
    // twice, so the result shows that filtering keeps record order and does not merge duplicates.
    const ManagedPermission records[] = {
        {".claude/settings.json", "deny", "A"},  {".codex/rules/vorn.rules", "deny", "R"},
        {".claude/settings.json", "allow", "B"}, {".claude/settings.json", "ask", "C"},
        {".claude/settings.json", "deny", "A"},
    };
    EXPECT_EQ(recorded_entries(records, ".claude/settings.json"),
              (std::vector<RuleEntry>{deny("A"), ask("C"), deny("A")}));
    EXPECT_TRUE(recorded_entries(records, "other.json").empty());
}

}  // namespace
}  // namespace vorn
