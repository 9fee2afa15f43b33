#include "vorn-core/model/config.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

const char* kDefaultText = "{\n  \"agents\": [],\n  \"defaultAgent\": \"open-agents\"\n}\n";

TEST(Config, MissingFileIsWrittenWithDefaults) {
    test::TempDir dir;
    auto c = read_config(dir.path());
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(*c, VornConfig{});
    EXPECT_TRUE(c->agents.empty());
    EXPECT_EQ(c->default_agent, "open-agents");
    EXPECT_EQ(dir.read("vorn.config.json"), kDefaultText);
    auto again = read_config(dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *c);
}

// The check before writing reads what is there and refuses what reading or
// writing would refuse, without ever writing.
TEST(Config, CheckWritesNothing) {
    test::TempDir dir;
    auto c = check_config(dir.path());
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(*c, VornConfig{});
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "vorn.config.json")));

    test::TempDir outside;
    fs::create_symlink(outside / "config.json", dir / "vorn.config.json");
    c = check_config(dir.path());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, ErrorKind::refused);
    EXPECT_FALSE(fs::exists(outside / "config.json"));

    fs::remove(dir / "vorn.config.json");
    fs::create_symlink("/dev/zero", dir / "vorn.config.json");
    c = check_config(dir.path());
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, ErrorKind::io);

    fs::remove(dir / "vorn.config.json");
    dir.write("vorn.config.json", R"({"agents": ["claude"], "defaultAgent": "claude"})");
    c = check_config(dir.path());
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->agents, std::vector<std::string>{"claude"});
    EXPECT_EQ(dir.read("vorn.config.json"), R"({"agents": ["claude"], "defaultAgent": "claude"})");
}

TEST(Config, GlobalFileCreatesItsFolders) {
    test::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
    auto c = read_global_config(dir / "home");
    ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(test::read_file(dir / "xdg" / "vorn" / "config.json"), kDefaultText);
}

TEST(Config, AliasesAndUnknownKeys) {
    test::TempDir dir;
    const std::pair<const char*, VornConfig> cases[] = {
        {"{}", VornConfig{}},
        {R"({"harnesses": ["claude"]})", VornConfig{{"claude"}, "open-agents"}},
        {R"({"targets": ["codex", "cursor"], "default_agent": "codex"})", VornConfig{{"codex", "cursor"}, "codex"}},
        {R"({"defaultAgent": "claude", "agents": ["claude"], "extra": {"nested": [1, null]}})",
         VornConfig{{"claude"}, "claude"}},
    };
    for (const auto& [text, want] : cases) {
        dir.write("vorn.config.json", text);
        auto c = read_config(dir.path());
        ASSERT_TRUE(c) << text << ": " << c.error().message;
        EXPECT_EQ(*c, want) << text;
        EXPECT_EQ(dir.read("vorn.config.json"), text) << "reading never rewrites";
    }
    ASSERT_TRUE(write_config(dir.path(), VornConfig{{"claude"}, "claude"}));
    EXPECT_EQ(dir.read("vorn.config.json"),
              "{\n  \"agents\": [\n    \"claude\"\n  ],\n  \"defaultAgent\": \"claude\"\n}\n");
}

TEST(Config, CorruptFiles) {
    test::TempDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {R"({"agents": [], "targets": []})", "duplicate field `agents`"},
        {R"({"default_agent": "a", "defaultAgent": "b"})", "duplicate field `defaultAgent`"},
        {R"({"agents": "claude"})", "invalid type: string \"claude\", expected a sequence"},
        {R"({"defaultAgent": 1})", "invalid type: integer `1`, expected a string"},
        {R"(["claude"])", "invalid type: sequence, expected struct VornConfig"},
        {"{} x", ""},
        {"", ""},
    };
    for (const auto& [text, message] : cases) {
        dir.write("vorn.config.json", text);
        auto c = read_config(dir.path());
        ASSERT_FALSE(c) << text;
        EXPECT_EQ(c.error().kind, ErrorKind::corrupt) << text;
        const std::string named = (dir.path() / "vorn.config.json").string() + " is not a valid configuration file: ";
        EXPECT_EQ(c.error().message.rfind(named + message, 0), 0u) << c.error().message;
        EXPECT_NE(c.error().message.find(" at line "), std::string::npos) << c.error().message;
        EXPECT_FALSE(c.error().hint);
        EXPECT_EQ(dir.read("vorn.config.json"), text) << "a failed read repairs nothing";
    }
}

TEST(Config, UnreadableFileIsAnErrorNotDefaults) {
    test::TempDir dir;
    fs::create_directory(dir / "vorn.config.json");
    auto folder = read_config(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, ErrorKind::io);

    dir.write("bad/vorn.config.json", "{\"agents\": [\"\xff\"]}");
    auto bad = read_config(dir / "bad");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::io);
}

TEST(Config, NoPermissionIsAnError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads and searches every folder; needs an unprivileged user";
    test::TempDir dir;
    dir.write("locked/vorn.config.json", "{}");
    fs::permissions(dir / "locked", fs::perms::owner_write, fs::perm_options::replace);
    auto c = read_config(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, ErrorKind::io);
    EXPECT_EQ(dir.read("locked/vorn.config.json"), "{}");
}

}  // namespace
}  // namespace vorn
