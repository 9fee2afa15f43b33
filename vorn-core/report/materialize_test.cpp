/*
 * Checks the two path rules of the rebuild: which recorded paths count as tracked in place, and
 * that a capability is not taken from outside its checkout.
 */
#include "vorn-core/report/materialize.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vorn {
namespace {

TEST(TrackedInPlace, HarnessFoldersOnly) {
    EXPECT_TRUE(tracked_in_place(".agents/skills/a"));
    EXPECT_TRUE(tracked_in_place(".claude/skills/a"));
    EXPECT_TRUE(tracked_in_place(".cursor/rules/a"));
    // Near misses: a longer folder name, a harness folder that is not at the start, and one
    // without its slash.
    EXPECT_FALSE(tracked_in_place(".claudex/skills/a"));
    EXPECT_FALSE(tracked_in_place("drafts/.claude/a"));
    EXPECT_FALSE(tracked_in_place(".claude"));
}

TEST(CapabilityInCheckout, RecordedPathsStayInTheCheckout) {
    test::TempDir dir;
    dir.write("repo/skills/review/SKILL.md", "x");
    dir.write("outside/SKILL.md", "x");
    const fs::path repo = dir / "repo";
    EXPECT_EQ(capability_in_checkout(repo, "skills/review", CapabilityType::skill).value(), repo / "skills/review");
    // The bare name is no path in the checkout, so this result comes from the search.
    EXPECT_EQ(capability_in_checkout(repo, "review", CapabilityType::skill).value(), repo / "skills/review");
    EXPECT_EQ(capability_in_checkout(repo, "", CapabilityType::skill).value(), repo);
    // One path climbs at once, one is absolute, and one goes down first: skills/../../outside
    // comes to ../outside.
    for (const std::string path : {"../outside", "/etc", "skills/../../outside"}) {
        auto r = capability_in_checkout(repo, path, CapabilityType::skill);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().kind, ErrorKind::refused) << path;
    }
    // The text of this path stays inside the checkout; only following the link shows that it
    // leaves.
    fs::create_directory_symlink(dir / "outside", repo / "skills/linked");
    auto linked = capability_in_checkout(repo, "skills/linked", CapabilityType::skill);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().kind, ErrorKind::refused);
}

}  // namespace
}  // namespace vorn
