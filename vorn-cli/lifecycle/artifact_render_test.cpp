// Rendering a source pack: every member installed into an empty scratch
// project per harness, the metadata describing it, and nothing of the
// scratch folders left behind once the rendering goes.
#include "vorn-cli/lifecycle/artifact_render.h"

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/sources/cache.h"

namespace fs = std::filesystem;

namespace vorn::cli {
namespace {

using test::TempDir;
using test::write_file;

// The second placeholder takes names that are already quoted and separated by commas, so
// `"SKILL.md", "docs/notes.md"` becomes the TOML array `files = ["SKILL.md", "docs/notes.md"]`.
// Text added here must double any literal brace, since the string goes through fmt.
constexpr std::string_view kSkill =
    "id = \"{}\"\nversion = \"1.0.0\"\ntype = \"skill\"\ndescription = \"A skill.\"\nfiles = [{}]\n";
// Takes the id and the word to echo. The event is fixed, so two hooks made from this template
// register under the same event and meet in one settings file.
constexpr std::string_view kHook =
    "id = \"{}\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"A hook.\"\n\n[hook]\nevent = "
    "\"pre_tool_use\"\ncommand = \"echo {}\"\n";

// Call `member` for each capability before `load`: it collects the folders that `load` writes into
// the pack manifest. `pack_` holds the sources and `tmp_` receives the scratch projects, so what a
// rendering leaves behind can be told from its input.
class RenderTest : public ::testing::Test {
protected:
    // Both folders are constructed before SetUp runs, so `pack_` is not placed under the new
    // TMPDIR and `tmp_` starts out empty, which `expect_no_scratch_left` relies on.
    void SetUp() override { env_.set("TMPDIR", tmp_.path().string()); }

    // A member folder `folder` below the pack root with its manifest and files.
    void member(const std::string& folder, const std::string& manifest,
                const std::map<std::string, std::string>& files = {}) {
        // Everything is written below the member's folder, but only the folder itself goes into
        // `members_`, in call order and relative to the pack root.
        write_file(pack_ / folder / "vorn.toml", manifest);
        for (const auto& [name, text] : files) write_file(pack_ / folder / name, text);
        members_.push_back({folder});
    }

    // Writes the pack manifest anew from the current `members_` and reads it back from disk, so a
    // test may change the members and call it again.
    pack::LoadedPack load(std::vector<std::string> targets) {
        pack::PackManifest manifest;
        manifest.name = "team/tools";
        manifest.version = "1.2.0";
        manifest.description = "Tools.";
        manifest.build.targets = std::move(targets);
        manifest.capabilities = members_;
        EXPECT_TRUE(pack::write_manifest(pack_ / "vorn-pack.toml", manifest));
        auto loaded = pack::load_pack(pack_.path());
        EXPECT_TRUE(loaded) << loaded.error().message;
        return *loaded;
    }

    // The scratch folders are gone once the rendering goes, or a failed one returns.
    void expect_no_scratch_left() { EXPECT_TRUE(fs::is_empty(tmp_.path())); }

    // Declared before the folders and therefore destroyed after them.
    test::ScopedEnv env_;
    TempDir tmp_;
    TempDir pack_;
    std::vector<pack::PackMember> members_;
};

// Reads every entry into memory, keyed by artifact path. Rendered entries are read from the
// scratch projects, so this has to run while the rendering is still held. The map sorts its keys,
// so a test of the order must look at `contents` itself.
std::map<std::string, std::string> by_path(const std::vector<pack::PackArtifactEntry>& contents) {
    std::map<std::string, std::string> out;
    for (const auto& c : contents) {
        // The key is created before the read, so a file without any bytes still appears, with an
        // empty string.
        std::string& bytes = out[c.path];
        // Content may arrive in several pieces, so each one is appended; the empty Status tells
        // the reader to go on.
        EXPECT_TRUE(c.bytes.read([&](std::string_view piece) -> Status {
            bytes.append(piece);
            return {};
        })) << c.path;
    }
    return out;
}

TEST_F(RenderTest, SkillForEveryHarnessInIdOrder) {
    member("capabilities/review", fmt::format(fmt::runtime(kSkill), "review", "\"SKILL.md\", \"docs/notes.md\""),
           {{"SKILL.md", "---\nname: review\n---\nbody\n"}, {"docs/notes.md", "notes\n"}});
    // The targets are given in descending order and with the name `claude-code`. The result must
    // list `claude`, `codex`, `open-agents`: sorted, and under the harness id.
    auto r = render_artifact(load({"open-agents", "codex", "claude-code"}));
    ASSERT_TRUE(r) << r.error().message;
    // These names refer into `*r` and are not copies, so they show the new value once `*r` is
    // assigned below.
    const auto& [m, contents, scratch] = *r;
    EXPECT_EQ(m.name, "team/tools");
    EXPECT_EQ(m.description, "Tools.");
    EXPECT_TRUE(m.files.empty());
    ASSERT_EQ(m.capabilities.size(), 1u);
    EXPECT_EQ(m.capabilities[0].source_path, "capabilities/review");
    ASSERT_EQ(m.targets.size(), 3u);

    // The installed tree holds exactly the skill's files, so its hash is that
    // of a folder made of them.
    TempDir expected;
    write_file(expected / "SKILL.md", "---\nname: review\n---\nbody\n");
    write_file(expected / "docs/notes.md", "notes\n");
    // One hash serves for all three targets, because the installed folder holds the same relative
    // paths and bytes whichever harness it is for.
    const std::string tree = hash_tree(expected.path()).value();

    // `codex` and `open-agents` install to the same relative path. They do not collide, because
    // each harness has its own scratch project and its own "targets/<id>/" prefix.
    const std::vector<std::pair<std::string, std::string>> want = {{"claude", ".claude/skills/review"},
                                                                   {"codex", ".agents/skills/review"},
                                                                   {"open-agents", ".agents/skills/review"}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& t = m.targets[i];
        EXPECT_EQ(t.id, want[i].first);
        ASSERT_EQ(t.capabilities.size(), 1u);
        EXPECT_EQ(t.capabilities[0].installed_path, want[i].second);
        EXPECT_EQ(t.capabilities[0].sha256, tree);
        EXPECT_EQ(t.capabilities[0].emitted_files,
                  (std::vector<std::string>{want[i].second + "/SKILL.md", want[i].second + "/docs/notes.md"}));
        EXPECT_TRUE(t.capabilities[0].managed_hooks.empty());
    }
    // Collected as a list so that the order is compared too. Names sort by byte, so `SKILL.md`
    // comes before `docs` and `vorn.toml` last; the source paths drop the `capabilities/` part of
    // the member's folder.
    std::vector<std::string> paths;
    for (const auto& c : contents) paths.push_back(c.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{
                  "sources/review/SKILL.md", "sources/review/docs/notes.md", "sources/review/vorn.toml",
                  "targets/claude/.claude/skills/review/SKILL.md", "targets/claude/.claude/skills/review/docs/notes.md",
                  "targets/codex/.agents/skills/review/SKILL.md", "targets/codex/.agents/skills/review/docs/notes.md",
                  "targets/open-agents/.agents/skills/review/SKILL.md",
                  "targets/open-agents/.agents/skills/review/docs/notes.md"}));
    // The rendered files are read from the scratch projects, which go with the rendering.
    EXPECT_EQ(contents[3].bytes, FileContents::of_file(scratch.path() / "claude/.claude/skills/review/SKILL.md"));
    EXPECT_EQ(by_path(contents).at("targets/claude/.claude/skills/review/SKILL.md"), "---\nname: review\n---\nbody\n");
    // Copied, because `scratch` refers into `*r` and no longer names this folder after the
    // assignment below.
    const fs::path folder = scratch.path();
    EXPECT_TRUE(folder.parent_path() == tmp_.path()) << folder;
    *r = RenderedArtifact{};
    EXPECT_FALSE(fs::exists(folder));
}

// The folders `a` and `b` differ from the ids `alpha` and `beta`, which shows that installed paths
// are built from the id.
TEST_F(RenderTest, TwoHooksShareOneSettingsFile) {
    member("hooks/a", fmt::format(fmt::runtime(kHook), "alpha", "one"));
    member("hooks/b", fmt::format(fmt::runtime(kHook), "beta", "two"));
    auto r = render_artifact(load({"claude"}));
    ASSERT_TRUE(r) << r.error().message;
    const auto& [m, contents, scratch] = *r;
    ASSERT_EQ(m.targets.size(), 1u);
    for (const auto& c : m.targets[0].capabilities) {
        // The settings file belongs to both hooks, so neither lists it as emitted; each one's
        // share of it is recorded in `managed_hooks` instead.
        EXPECT_EQ(c.emitted_files, (std::vector<std::string>{".claude/hooks/" + c.id + "/run.sh"})) << c.id;
        ASSERT_EQ(c.managed_hooks.size(), 1u) << c.id;
        EXPECT_EQ(c.managed_hooks[0].settings_path, ".claude/settings.json");
        EXPECT_EQ(c.managed_hooks[0].command, "sh .claude/hooks/" + c.id + "/run.sh");
    }
    const auto files = by_path(contents);
    ASSERT_TRUE(files.contains("targets/claude/.claude/settings.json"));
    const auto settings = nlohmann::json::parse(files.at("targets/claude/.claude/settings.json"));
    // Searching the dumped text finds a command at any depth of the settings. Both must be there,
    // so installing the second hook has to keep the entry of the first.
    const std::string text = settings.dump();
    EXPECT_NE(text.find("sh .claude/hooks/alpha/run.sh"), std::string::npos) << text;
    EXPECT_NE(text.find("sh .claude/hooks/beta/run.sh"), std::string::npos) << text;
}

TEST_F(RenderTest, McpEntriesLandInTheTreeButInNoList) {
    member("servers/docs",
           "id = \"docs\"\nversion = \"1.0.0\"\ntype = \"mcp-server\"\ndescription = \"Docs.\"\n\n"
           "[server]\ntransport = \"stdio\"\ncommand = \"node\"\nargs = [\"docs.js\"]\n");
    member("tools/plain",
           "id = \"plain\"\nversion = \"1.0.0\"\ntype = \"tool\"\ndescription = \"Plain.\"\n\n"
           "[parameters]\ntype = \"object\"\n[parameters.properties.p]\ntype = \"string\"\n\n"
           "[implementation]\nlanguage = \"python3\"\nentrypoint = \"main.py\"\n",
           {{"main.py", "print(1)\n"}});
    auto r = render_artifact(load({"claude"}));
    ASSERT_TRUE(r) << r.error().message;
    const auto& [m, contents, scratch] = *r;
    const auto files = by_path(contents);
    ASSERT_TRUE(files.contains("targets/claude/.mcp.json"));
    const auto config = nlohmann::json::parse(files.at("targets/claude/.mcp.json"));
    EXPECT_TRUE(config["mcpServers"].contains("docs"));
    // The manifest of `plain` has no `mcp = true`, so the tool is installed without an entry here.
    EXPECT_FALSE(config["mcpServers"].contains("plain"));
    for (const auto& c : m.targets[0].capabilities)
        for (const auto& e : c.emitted_files) EXPECT_NE(e, ".mcp.json");

    // A tool without MCP registers nothing: no configuration file at all.
    members_.erase(members_.begin());
    // The folder goes together with its entry in `members_`, so the pack that is loaded next holds
    // only the tool.
    fs::remove_all(pack_ / "servers");
    // `m`, `contents` and `scratch` were bound to the earlier value, so from here on the result is
    // read through `r`.
    r = render_artifact(load({"claude"}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(by_path(r->contents).contains("targets/claude/.mcp.json"));
}

TEST_F(RenderTest, McpToolEntryNamesItsInstalledEntrypoint) {
    member("tools/lint",
           "id = \"lint\"\nversion = \"1.0.0\"\ntype = \"tool\"\ndescription = \"Lint.\"\n\n"
           "[parameters]\ntype = \"object\"\n[parameters.properties.p]\ntype = \"string\"\n\n"
           "[implementation]\nlanguage = \"bash\"\nentrypoint = \"main.sh\"\nmcp = true\n",
           {{"main.sh", "echo\n"}});
    auto r = render_artifact(load({"claude"}));
    ASSERT_TRUE(r) << r.error().message;
    // The map is a temporary that lives until the end of this statement, long enough for the
    // parser to read the string that `at` refers to.
    const auto config = nlohmann::json::parse(by_path(r->contents).at("targets/claude/.mcp.json"));
    // The whole entry is compared, so an additional key would fail too. The script's path is
    // relative to the project and does not name the scratch folder.
    EXPECT_EQ(config["mcpServers"]["lint"],
              (nlohmann::json{{"command", "bash"}, {"args", {".claude/tools/lint/main.sh"}}}));
}

TEST_F(RenderTest, TwoMembersOnOnePathAreRefused) {
    // "x" installs src/b/SKILL.md as b/SKILL.md, where the member "x/b" puts
    // its own SKILL.md.
    member("m1", fmt::format(fmt::runtime(kSkill), "x", "\"SKILL.md\", \"src/b/SKILL.md\""),
           {{"SKILL.md", "x\n"}, {"src/b/SKILL.md", "inner\n"}});
    member("m2", fmt::format(fmt::runtime(kSkill), "x/b", "\"SKILL.md\""), {{"SKILL.md", "other\n"}});
    auto r = render_artifact(load({"cursor"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::usage);
    // Both members come to this path: `.cursor/skills/x` with `b/SKILL.md`, and
    // `.cursor/skills/x/b` with `SKILL.md`. Their bytes differ, so letting one replace the other
    // would lose content.
    EXPECT_EQ(r.error().message, "pack members render the same target path: .cursor/skills/x/b/SKILL.md");
    expect_no_scratch_left();
}

TEST_F(RenderTest, TargetChecksComeFirst) {
    member("capabilities/review", fmt::format(fmt::runtime(kSkill), "review", "\"SKILL.md\""), {{"SKILL.md", "x\n"}});
    // `claude` takes this skill and sorts before `opencode`, yet one target that cannot take it
    // fails the whole rendering.
    auto r = render_artifact(load({"claude", "opencode"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "OpenCode does not support skill capability 'review'");
    expect_no_scratch_left();
}

TEST_F(RenderTest, SameContentSameResultWhateverTheTemporaryFolder) {
    member("capabilities/review", fmt::format(fmt::runtime(kSkill), "review", "\"SKILL.md\""), {{"SKILL.md", "x\n"}});
    member("hooks/a", fmt::format(fmt::runtime(kHook), "alpha", "one"));
    // The pack is loaded once and rendered twice, so only the temporary folder differs between the
    // two runs. The hook matters here because its script and settings are generated text, into
    // which a path could slip.
    const pack::LoadedPack loaded = load({"claude", "codex", "cursor", "open-agents"});
    auto first = render_artifact(loaded);
    TempDir other;
    env_.set("TMPDIR", other.path().string());
    auto second = render_artifact(loaded);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->metadata, second->metadata);
    // Compared as bytes read, since the two lists refer to files in different scratch folders.
    EXPECT_EQ(by_path(first->contents), by_path(second->contents));
    // Checking the first rendering is enough, as the second was just found to hold the same bytes.
    for (const auto& [path, bytes] : by_path(first->contents)) {
        EXPECT_EQ(bytes.find(tmp_.path().string()), std::string::npos) << path;
        EXPECT_EQ(bytes.find(other.path().string()), std::string::npos) << path;
    }
}

// Names are compared folder by folder: `a` sorts before `a-b`, so all of `a/` comes first. Sorting
// whole paths would put `a-b/y.txt` ahead, because '-' is a lower byte than '/'.
TEST(CollectTreeContents, DepthFirstInNameOrderAndNoLinks) {
    TempDir root;
    write_file(root / "b.txt", "b");
    write_file(root / "a/z.txt", "z");
    write_file(root / "a-b/y.txt", "y");
    write_file(root / "a/c/x.txt", "x");
    std::vector<pack::PackArtifactEntry> contents;
    ASSERT_TRUE(collect_tree_contents(root.path(), root.path(), "targets/claude", contents));
    std::vector<std::string> paths;
    for (const auto& c : contents) paths.push_back(c.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"targets/claude/a/c/x.txt", "targets/claude/a/z.txt",
                                               "targets/claude/a-b/y.txt", "targets/claude/b.txt"}));
    EXPECT_EQ(contents[0].bytes, FileContents::of_file(root / "a/c/x.txt"));

    // Within `a` the order is `c`, `link`, `z.txt`. The walk therefore appends `a/c/x.txt`, stops
    // at the link and does not reach `a/z.txt`. The link is refused even though it points to a
    // regular file under the same root.
    fs::create_symlink(root / "b.txt", root / "a/link");
    // The function appends to what it is given, so the entries of the first call have to go before
    // the count below means anything.
    contents.clear();
    auto r = collect_tree_contents(root.path(), root.path(), "t", contents);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::refused);
    EXPECT_EQ(r.error().message,
              "symbolic links are not allowed in rendered pack output: " + (root / "a/link").string());
    // What came before the link stays appended.
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents[0].path, "t/a/c/x.txt");
}

}  // namespace
}  // namespace vorn::cli
