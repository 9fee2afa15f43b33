// The default artifact path of a project pack: one file name in vorn-dist,
// whatever the manifest's version holds.
#include "vorn-cli/commands/pack_build.h"

#include <string>

#include <gtest/gtest.h>

namespace vorn::cli {
namespace {

TEST(DefaultProjectArtifactPath, OneFileNameInVornDist) {
    pack::PackManifest m;
    m.name = "team/tools";
    m.version = "1.2.0";
    auto path = default_project_artifact_path("/p", m);
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, std::filesystem::path("/p/vorn-dist/tools-1.2.0.vornpack"));
    m.name = "web";
    EXPECT_EQ(default_project_artifact_path("/p", m).value(), std::filesystem::path("/p/vorn-dist/web-1.2.0.vornpack"));

    for (const std::string& version :
         {std::string("1.0/../../../../tmp/x"), std::string("1\\2"), std::string("1\0x", 3)}) {
        m.version = version;
        auto r = default_project_artifact_path("/p", m);
        ASSERT_FALSE(r) << version;
        EXPECT_EQ(r.error().kind, ErrorKind::usage);
        EXPECT_EQ(r.error().hint, "choose the artifact path with --output");
    }
}

}  // namespace
}  // namespace vorn::cli
