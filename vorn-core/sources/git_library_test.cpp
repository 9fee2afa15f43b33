#include "vorn-core/sources/git_library.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(GitLibrary, OpensTheInstalledLibrary) {
    auto library = GitLibrary::open();
    ASSERT_TRUE(library) << library.error().message;
    int major = 0, minor = 0, revision = 0;
    ASSERT_EQ(library->api().libgit2_version(&major, &minor, &revision), 0);
    EXPECT_EQ(libgit2_version_problem(major, minor, revision), std::nullopt);
    // The library stays loaded: the freers' table is the one opened.
    EXPECT_EQ(&loaded_git_api(), &library->api());
}

TEST(GitLibrary, OnlyTheBuiltMajorAndMinorWillDo) {
    EXPECT_EQ(libgit2_version_problem(LIBGIT2_VER_MAJOR, LIBGIT2_VER_MINOR, 0), std::nullopt);
    EXPECT_EQ(libgit2_version_problem(LIBGIT2_VER_MAJOR, LIBGIT2_VER_MINOR, 42), std::nullopt);
    const std::string built = fmt::format("{}.{}", LIBGIT2_VER_MAJOR, LIBGIT2_VER_MINOR);
    EXPECT_EQ(libgit2_version_problem(LIBGIT2_VER_MAJOR, LIBGIT2_VER_MINOR + 1, 0),
              fmt::format("version {}.{}.0 is not the {} vorn was built for", LIBGIT2_VER_MAJOR, LIBGIT2_VER_MINOR + 1,
                          built));
    EXPECT_EQ(libgit2_version_problem(LIBGIT2_VER_MAJOR + 1, LIBGIT2_VER_MINOR, 3),
              fmt::format("version {}.{}.3 is not the {} vorn was built for", LIBGIT2_VER_MAJOR + 1, LIBGIT2_VER_MINOR,
                          built));
}

}  // namespace
}  // namespace vorn
