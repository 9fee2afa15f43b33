/*
 * Pins which relative paths count as in place: the empty path, and the folders .agents, .claude
 * and .cursor with the paths below them.
 */
#include "vorn-cli/lifecycle/update.h"

#include <gtest/gtest.h>

namespace vorn::cli {
namespace {

TEST(IsInPlaceSourcePath, HarnessFoldersThatAdoptionTracks) {
    struct Case {
        const char* path;
        bool in_place;
    };
    // The false rows are near misses: a longer folder name, another dot folder, or a listed name
    // that is not the first component.
    const Case cases[] = {
        {"", true},
        {".agents", true},
        {".claude", true},
        {".cursor", true},
        {".agents/skills/a", true},
        {".claude/", true},
        {".cursor/skills/mine", true},
        {".agentsx", false},
        {".agents-old/skills/a", false},
        {".opencode/skills/a", false},
        {".codex/skills/a", false},
        {"src/.claude/a", false},
        {"/abs/.claude/a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_in_place_source_path(c.path), c.in_place) << c.path;
}

}  // namespace
}  // namespace vorn::cli
