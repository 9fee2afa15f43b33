/*
 * Builds small trees of folders and symbolic links in a temporary folder and checks where paths
 * through them are found to lead. The first test holds a table of paths against both
 * resolves_inside and require_inside, the second compares resolution through one shared memo with
 * resolution without it, and the third covers the stricter rule that refuses links instead of
 * following them.
 */
#include "vorn-core/util/scoped_path.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

TEST(ScopedPath, InsideIsDecidedWhereLinksLead) {
    test::TempDir dir;
    const fs::path root = dir / "project";
    fs::create_directories(root / "real");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", root / "out");
    fs::create_directory_symlink("real", root / "in");
    // The target is never created. The link itself exists, so it still has to be followed, and it
    // leads outside although nothing is there yet.
    fs::create_symlink(dir / "outside/new.json", root / "dangling.json");
    fs::create_symlink("in/../../outside/x", root / "climb");
    // A link to itself has no end, so it can be neither inside nor outside; it is checked after
    // the table because every case there expects an answer.
    fs::create_symlink("loop", root / "loop");
    struct Case {
        std::string path;
        bool inside;
    };
    // "real/../../x" climbs from project/real to project and on to its parent, so it is outside
    // without any link, while "new/deeper/a.json" is inside though none of it exists.
    const std::vector<Case> cases = {
        {"real/a.json", true},    {"in/a.json", true}, {"new/deeper/a.json", true}, {"out/a.json", false},
        {"dangling.json", false}, {"climb", false},    {"real/../../x", false},     {"in/../real/b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto inside = resolves_inside(root, root / c.path);
        ASSERT_TRUE(inside) << inside.error().message;
        EXPECT_EQ(*inside, c.inside);
        const auto required = require_inside(root, root / c.path);
        EXPECT_EQ(required.has_value(), c.inside);
        if (!required) {
            EXPECT_EQ(required.error().kind, ErrorKind::refused);
            EXPECT_NE(required.error().message.find((root / c.path).string()), std::string::npos);
        }
    }
    const auto looped = resolves_inside(root, root / "loop");
    ASSERT_FALSE(looped);
    EXPECT_NE(looped.error().message.find("loop"), std::string::npos);
}

TEST(ScopedPath, OneMemoAcrossPathsResolvesAsWithout) {
    test::TempDir dir;
    const fs::path root = dir / "project";
    fs::create_directories(root / "real/sub");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", root / "out");
    fs::create_directory_symlink("real", root / "in");
    // "deep" reaches real/sub by way of the link "in", so "deep/../b" is real/b and not b in the
    // project folder; dropping ".." by text alone would get this wrong.
    fs::create_directory_symlink("in/sub", root / "deep");
    fs::create_symlink("in/../../outside/x", root / "climb");
    fs::create_symlink("loop", root / "loop");
    const std::vector<std::string> paths = {
        "real/sub/a", "in/sub/a", "in/sub",     "deep/a",      "deep/../b", "out/a", "climb/a",
        "climb",      "new/x/y",  "new/x/../z", "in/../out/a", "in/.",      "in",    "real/sub/../../in/sub/a",
        "loop/a/b",   "loop",
    };
    LinkMemo memo;
    // The first round fills the memo in list order, the second runs backwards over the filled
    // memo, so an answer may not depend on which prefix was met first.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string& text = paths[round == 0 ? i : paths.size() - 1 - i];
            SCOPED_TRACE(text);
            const auto plain = resolve_links(root / text);
            const auto memoized = resolve_links(root / text, &memo);
            ASSERT_EQ(plain.has_value(), memoized.has_value());
            if (plain) {
                EXPECT_EQ(*plain, *memoized);
            }
            const auto inside = resolves_inside(root, root / text, &memo);
            const auto inside_plain = resolves_inside(root, root / text);
            ASSERT_EQ(inside.has_value(), inside_plain.has_value());
            if (inside) {
                EXPECT_EQ(*inside, *inside_plain);
            }
        }
    }
}

TEST(ScopedPath, NoLinkIsFollowedBelowAnOwnedFolder) {
    test::TempDir dir;
    const fs::path own = dir / "skills/demo";
    fs::create_directories(own / "sub");
    test::write_file(dir / "elsewhere.txt", "x");
    fs::create_symlink(dir / "elsewhere.txt", own / "notes.txt");
    // This link stays within the owned folder and is refused all the same: what counts is that it
    // is a link, not where it leads.
    fs::create_directory_symlink(own / "sub", own / "linked");
    EXPECT_TRUE(require_no_links_below(own, own / "sub/new.md"));
    // The walk ends at the first component that does not exist, since no link can lie below it.
    EXPECT_TRUE(require_no_links_below(own, own / "missing/new.md"));
    for (const char* linked : {"notes.txt", "linked/new.md"}) {
        SCOPED_TRACE(linked);
        const auto r = require_no_links_below(own, own / linked);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::refused);
    }
    // Here the folder itself is the link. SKILL.md does not exist, so the refusal can only come
    // from checking the folder before the names below it.
    fs::create_directory_symlink(own, dir / "skills/alias");
    EXPECT_FALSE(require_no_links_below(dir / "skills/alias", dir / "skills/alias/SKILL.md"));
}

}  // namespace
}  // namespace vorn
