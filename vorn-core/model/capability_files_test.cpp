#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "vorn-core/model/manifest.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

CapabilityManifest with_files(const fs::path& root, std::vector<std::string> files,
                              CapabilityType type = CapabilityType::skill) {
    CapabilityManifest m;
    m.id = "demo";
    m.type = type;
    m.files = std::move(files);
    m.root = root;
    return m;
}

CapabilityManifest tool(const fs::path& root, std::vector<std::string> files, std::string entrypoint) {
    CapabilityManifest m = with_files(root, std::move(files), CapabilityType::tool);
    m.implementation = ImplementationConfig{"sh", std::move(entrypoint), false, {}};
    return m;
}

TEST(SourceFiles, ContainedPathChecks) {
    test::TempDir dir;
    dir.write("docs/guide.md", "g");
    dir.write("a.md", "a");
    const std::string root = dir.path().string();

    for (std::string_view ok : {"docs//guide.md", "docs/./guide.md", "./././docs/guide.md"}) {
        auto r = contained_source_file(dir.path(), ok);
        ASSERT_TRUE(r) << ok << ": " << r.error().message;
        EXPECT_EQ(r->string(), root + "/docs/guide.md");
    }
    for (std::string_view outside : {".", "./", "../x", "a/../b", "/etc/hosts", ""}) {
        auto r = contained_source_file(dir.path(), outside);
        ASSERT_FALSE(r) << outside;
        EXPECT_EQ(r.error().kind, ErrorKind::refused);
        EXPECT_EQ(r.error().message,
                  fmt::format("capability source path must stay inside the capability directory: '{}'", outside));
        EXPECT_EQ(r.error().hint, "list files by their path relative to vorn.toml, without '..' or a leading '/'");
    }
    auto folder = contained_source_file(dir.path(), "docs/");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, ErrorKind::usage);
    EXPECT_EQ(folder.error().message, "capability source must be a file, not a directory: " + root + "/docs");

    auto missing = contained_source_file(dir.path(), "nope/x.md");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::not_found);
    EXPECT_EQ(missing.error().message, "capability source file not found: " + root + "/nope/x.md");

    // .hidden and ... are plain names: they pass the path check and are looked up.
    for (std::string_view plain : {".hidden", "..."}) {
        auto r = contained_source_file(dir.path(), plain);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::not_found);
    }
}

TEST(SourceFiles, LinksAreRefusedAtTheLink) {
    test::TempDir dir;
    dir.write("real/x.md", "x");
    fs::create_directory_symlink("real", dir / "linked");
    fs::create_symlink("real/x.md", dir / "file-link.md");
    auto via_folder = contained_source_file(dir.path(), "linked/x.md");
    ASSERT_FALSE(via_folder);
    EXPECT_EQ(via_folder.error().kind, ErrorKind::refused);
    EXPECT_EQ(via_folder.error().message,
              "symbolic links are not allowed in capability sources: " + (dir / "linked").string());
    auto file_link = contained_source_file(dir.path(), "file-link.md");
    ASSERT_FALSE(file_link);
    EXPECT_EQ(file_link.error().kind, ErrorKind::refused);

    // The root itself may be reached through a link.
    fs::create_directory_symlink(dir / "real", dir / "root-link");
    EXPECT_TRUE(contained_source_file(dir / "root-link", "x.md"));
}

TEST(SourceFiles, RepeatedEntriesAreReadOnce) {
    test::TempDir dir;
    dir.write("a.md", "A");
    auto m = with_files(dir.path(), {"./a.md", "././a.md", "a.md"});
    auto files = m.source_files();
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 3u);
    auto named = m.read_source_contents_with_names();
    ASSERT_TRUE(named) << named.error().message;
    ASSERT_EQ(named->size(), 1u);
    EXPECT_EQ((*named)[0].first, "a.md");
    EXPECT_EQ((*named)[0].second, FileContents::of_file(dir.path() / "a.md"));
    EXPECT_EQ(test::read_file(*(*named)[0].second.file()), "A");
}

TEST(SourceFiles, InstallNames) {
    test::TempDir dir;
    dir.write("src/main.py", "m");
    dir.write("src/src/x.py", "x");
    dir.write("lib/src/x.py", "l");
    auto named =
        with_files(dir.path(), {"src/main.py", "src/src/x.py", "lib/src/x.py"}).read_source_contents_with_names();
    ASSERT_TRUE(named) << named.error().message;
    std::vector<std::string> names;
    for (const auto& [name, contents] : *named) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"main.py", "src/x.py", "lib/src/x.py"}));
}

// A backslash in a name would read as "/" once installed: the name is
// refused, named as it is held.
TEST(SourceFiles, ANameHoldingABackslashIsRefused) {
    test::TempDir dir;
    dir.write("a\\b.txt", "b");
    dir.write("c\\d/e.txt", "e");
    for (const std::string listed : {"a\\b.txt", "c\\d/e.txt"}) {
        auto named = with_files(dir.path(), {listed}).read_source_contents_with_names();
        ASSERT_FALSE(named) << listed;
        EXPECT_EQ(named.error().kind, ErrorKind::refused);
        const std::string shown = listed.starts_with('a') ? "a\\\\b.txt" : "c\\\\d";
        EXPECT_EQ(named.error().message, "file names holding a backslash are not allowed in capability sources: " +
                                             dir.path().string() + "/" + shown);
    }
}

TEST(SourceFiles, TwoFilesWithOneInstallName) {
    test::TempDir dir;
    dir.write("main.py", "1");
    dir.write("src/main.py", "2");
    auto r = with_files(dir.path(), {"main.py", "src/main.py"}).read_source_contents_with_names();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::refused);
    EXPECT_EQ(r.error().message, "capability 'demo' lists two files that would install as 'main.py': " +
                                     (dir / "main.py").string() + " and " + (dir / "src/main.py").string());
    EXPECT_EQ(r.error().hint, "rename one of them, or list only one");
}

TEST(SourceFiles, ToolEntrypointIsAddedOnce) {
    test::TempDir dir;
    dir.write("run.sh", "r");
    dir.write("lib.sh", "l");
    auto added = tool(dir.path(), {"lib.sh"}, "./run.sh").source_files();
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, (std::vector<fs::path>{dir / "lib.sh", dir / "run.sh"}));

    auto listed = tool(dir.path(), {"run.sh"}, "./run.sh").source_files();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 1u);

    auto absent = tool(dir.path(), {"lib.sh"}, "gone.sh").source_files();
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->size(), 1u);

    fs::create_symlink("nowhere", dir / "dangling.sh");
    EXPECT_TRUE(tool(dir.path(), {}, "dangling.sh").source_files());

    fs::create_symlink("run.sh", dir / "link.sh");
    auto link = tool(dir.path(), {}, "link.sh").source_files();
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message,
              "symbolic links are not allowed in capability sources: " + (dir / "link.sh").string());

    // Only a tool gets its entrypoint added.
    CapabilityManifest hook = tool(dir.path(), {}, "run.sh");
    hook.type = CapabilityType::hook;
    EXPECT_TRUE(hook.source_files()->empty());
}

}  // namespace
}  // namespace vorn
