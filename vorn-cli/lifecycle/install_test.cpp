// The install engine: every refusal comes before the first write, and a
// successful install records what it wrote.
#include "vorn-cli/lifecycle/install.h"

#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/sources/cache.h"

namespace fs = std::filesystem;

namespace vorn::cli {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Every regular file below `root` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keys are paths relative to the root, so snapshots are equal only when the same files exist
    // with the same bytes. An empty folder or a changed file mode does not show up.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
    return files;
}

// Gives each test its own home, source and project folder, plus builders whose InstallRequest can
// be changed before it is installed. The server and policy builders start from the skill request
// and swap its type and payload, so fields they leave alone, such as the version, remain the
// skill's. The builders are public because the refusal table calls them from lambdas through an
// InstallTest reference, which protected access would not allow.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Home, cache and state all point into the temporary home, so a run stays away from the
        // real folders of the user.
        env_.set("HOME", home_.path().string());
        env_.set("XDG_CACHE_HOME", (home_ / "cache").string());
        env_.set("XDG_STATE_HOME", (home_ / "state").string());
        write_file(src_ / "demo" / "SKILL.md", "---\nname: demo\n---\nbody\n");
    }

public:
    InstallRequest skill(std::vector<std::string> harnesses) {
        CapabilityManifest manifest;
        manifest.id = "demo";
        manifest.version = "1.0.0";
        manifest.type = CapabilityType::skill;
        manifest.description = "A demo.";
        manifest.files = {"SKILL.md"};
        // No source is set on the request, so the engine records a local source at this folder;
        // RecordsTargetsAndKeepsThoseOfHarnessesNotSelected relies on that.
        manifest.root = src_ / "demo";
        return request_for(manifest, std::move(harnesses));
    }

    InstallRequest request_for(const CapabilityManifest& manifest, std::vector<std::string> harnesses) {
        InstallRequest request;
        request.root = project_.path();
        // The request carries the resolved form beside the manifest it came from, and nothing
        // keeps the two in step afterwards. A builder that changes the type has to set it in both.
        request.resolved = resolve_capability(manifest).value();
        request.manifest = manifest;
        request.harnesses = std::move(harnesses);
        return request;
    }

    InstallRequest server(std::vector<std::string> harnesses) {
        InstallRequest request = skill(std::move(harnesses));
        McpServerConfig config;
        config.command = "npx";
        config.args = {"-y", "demo-server"};
        request.resolved.capability_type = CapabilityType::mcp_server;
        request.resolved.kind = CapabilityKind{CapabilityKind::McpServer{config}};
        // The resolved skill brought SKILL.md with it; a server is described by its configuration
        // alone, so the file list is emptied.
        request.resolved.files.clear();
        request.manifest.type = CapabilityType::mcp_server;
        request.manifest.server = config;
        return request;
    }

    InstallRequest tool(std::vector<std::string> harnesses, bool mcp) {
        write_file(src_ / "t1" / "main.py", "print('t1')\n");
        CapabilityManifest manifest;
        manifest.id = "t1";
        manifest.version = "1.0.0";
        manifest.type = CapabilityType::tool;
        manifest.description = "A tool.";
        manifest.files = {"main.py"};
        // The mcp flag decides whether the tool also gets an entry in the harness's MCP
        // configuration: with true t1 appears in .mcp.json, with false a user's t1 entry there is
        // left alone.
        manifest.implementation = ImplementationConfig{"python", "main.py", mcp, {}};
        manifest.parameters = nlohmann::json::object();
        manifest.root = src_ / "t1";
        return request_for(manifest, std::move(harnesses));
    }

    InstallRequest policy(std::vector<std::string> harnesses) {
        InstallRequest request = skill(std::move(harnesses));
        // This single rule is the one that the refusal text shows as: rule 1 (deny command "git
        // push").
        PolicyRule rule;
        rule.effect = "deny";
        rule.command = std::vector<std::string>{"git", "push"};
        request.resolved.id = "guard";
        request.resolved.capability_type = CapabilityType::policy;
        request.resolved.kind = CapabilityKind{CapabilityKind::Policy{PolicyConfig{{rule}}}};
        request.resolved.files.clear();
        request.manifest.id = "guard";
        request.manifest.type = CapabilityType::policy;
        return request;
    }

    // ASSERT_TRUE can only be used in a function returning void, and a failure here returns from
    // this helper, not from the calling test.
    void init_lock() { ASSERT_TRUE(init_lockfile(project_.path())); }

    test::ScopedEnv env_;
    TempDir home_;
    TempDir src_;
    TempDir project_;
};

// One row of the refusal table: how to fill a fresh project, which request to run against it, and
// the error that must come back.
struct Refusal {
    std::string name;
    // Runs before the snapshot is taken, so the files it plants belong to the state that must
    // survive.
    std::function<void(const fs::path&)> prepare;
    std::function<InstallRequest(InstallTest&)> request;
    ErrorKind kind;
    // Compared as a prefix, so a row may stop early; "invalid MCP config at" leaves the rest of
    // the message open.
    std::string message;
    // Compared exactly: nullopt requires that the error carries no hint.
    std::optional<std::string> hint;
};

TEST_F(InstallTest, EveryRefusalLeavesEveryFileAsItWas) {
    const std::vector<Refusal> cases = {
        {"unknown harness before the missing lockfile", [](const fs::path&) {},
         [](InstallTest& t) {
             // A valid harness comes first and the project has no lockfile, so a usage error shows
             // that all ids are checked before the lockfile is needed.
             return t.skill({"claude", "nope"});
         },
         ErrorKind::usage, "unknown harness 'nope'", "run 'vorn harness list' to see available harnesses"},
        {"type the harness does not take",
         [](const fs::path& p) { write_file(p / "vorn.lock", "{\"version\": 3, \"capabilities\": []}\n"); },
         [](InstallTest& t) { return t.skill({"opencode"}); }, ErrorKind::unsupported,
         "OpenCode does not yet support skill capabilities", std::nullopt},
        {"no lockfile", [](const fs::path&) {}, [](InstallTest& t) { return t.skill({"claude-code"}); },
         ErrorKind::not_found, "", "run 'vorn init' first"},
        {"untracked file in the way",
         [](const fs::path& p) {
             ASSERT_TRUE(init_lockfile(p));
             write_file(p / ".claude" / "skills" / "demo" / "SKILL.md", "mine\n");
         },
         [](InstallTest& t) {
             // Nothing blocks open-agents, which is listed first. The unchanged snapshot therefore
             // shows that its files are not written before claude's conflict is found.
             return t.skill({"open-agents", "claude"});
         },
         ErrorKind::refused, "refusing to overwrite untracked file at .claude/skills/demo/SKILL.md",
         "remove it, or track it in Vorn first"},
        {"untracked MCP server of the same name",
         [](const fs::path& p) {
             ASSERT_TRUE(init_lockfile(p));
             // The user's entry has the same name as the capability id, demo, and the new lockfile
             // has no record of it, which makes it untracked.
             write_file(p / ".mcp.json", "{\"mcpServers\": {\"demo\": {\"command\": \"mine\"}}}\n");
         },
         [](InstallTest& t) { return t.server({"claude"}); }, ErrorKind::refused,
         "refusing to overwrite untracked MCP server 'demo' in .mcp.json",
         "remove it by hand, or choose a different capability id"},
        {"harness that cannot express the server's environment, after one that can",
         [](const fs::path& p) { ASSERT_TRUE(init_lockfile(p)); },
         [](InstallTest& t) {
             InstallRequest r = t.server({"claude", "codex", "cursor"});
             auto& server = std::get<CapabilityKind::McpServer>(r.resolved.kind.value).server;
             // The server wants TOKEN filled from MY_TOKEN. The two names must differ for this
             // row, since Codex passes a variable on under its own name.
             server.env["TOKEN"] = EnvRef{"MY_TOKEN"};
             r.manifest.server = server;
             return r;
         },
         ErrorKind::unsupported,
         "Codex forwards an environment variable under its own name, so it cannot give the server 'TOKEN' from "
         "'MY_TOKEN'",
         "export TOKEN itself before starting Codex, and declare from_env = \"TOKEN\""},
        {"MCP-native tool over a user's entry of its name",
         [](const fs::path& p) {
             ASSERT_TRUE(init_lockfile(p));
             // The same kind of conflict as for a server, reached through a tool: t1 is the tool's
             // id and the request marks it as MCP-native.
             write_file(p / ".mcp.json", "{\"mcpServers\": {\"t1\": {\"command\": \"mine\"}}}\n");
         },
         [](InstallTest& t) { return t.tool({"claude"}, true); }, ErrorKind::refused,
         "refusing to overwrite untracked MCP server 't1' in .mcp.json",
         "remove it by hand, or choose a different capability id"},
        {"invalid MCP configuration",
         [](const fs::path& p) {
             ASSERT_TRUE(init_lockfile(p));
             // This is valid JSON but an array, so the file is rejected for its shape and not for
             // its syntax.
             write_file(p / ".cursor" / "mcp.json", "[1]\n");
         },
         [](InstallTest& t) { return t.server({"cursor"}); }, ErrorKind::corrupt, "invalid MCP config at",
         std::nullopt},
        {"policy that a harness does not enforce, before the missing lockfile", [](const fs::path&) {},
         [](InstallTest& t) {
             // Without a lockfile in the project, getting the enforcement error shows that this
             // check runs ahead of the one for a missing vorn.lock.
             return t.policy({"claude", "open-agents"});
         },
         ErrorKind::unsupported,
         "policy 'guard' would not be enforced as written, so it was not installed:\n  Open Agents: rule 1 (deny "
         "command \"git push\") is not enforced: ",
         "run 'vorn policy matrix' to see what each agent can enforce, or pass --accept-unenforced to install the "
         "rules each agent enforces and record the rest in vorn.lock"},
        {"policy whose native rule a harness file cannot take",
         [](const fs::path& p) {
             ASSERT_TRUE(init_lockfile(p));
             // The file parses, but permissions is an array where an object is needed. The policy
             // must be compiled against existing settings before anything is written for this to
             // be caught in time.
             write_file(p / ".claude" / "settings.json", "{\"permissions\": []}");
         },
         [](InstallTest& t) { return t.policy({"claude"}); }, ErrorKind::corrupt,
         ".claude/settings.json field 'permissions' must be an object", std::nullopt},
        {"id that is not a plain relative name", [](const fs::path& p) { ASSERT_TRUE(init_lockfile(p)); },
         [](InstallTest& t) {
             InstallRequest r = t.skill({"claude"});
             // Only the resolved id is changed and the manifest still says demo, so the refusal
             // rests on the resolved id.
             r.resolved.id = "../escape";
             return r;
         },
         ErrorKind::refused, "capability id must be a relative path of plain names",
         "use a name such as 'release-checklist' or 'security/review', without '..', '.', a leading '/', or '\\'"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own project folder, so files planted by one row cannot cause or hide a
        // refusal in the next.
        TempDir project;
        c.prepare(project.path());
        const auto before = snapshot(project.path());
        InstallRequest request = c.request(*this);
        // The builders point the request at the fixture's project, so the root has to be replaced
        // by the folder that was prepared and photographed.
        request.root = project.path();
        auto result = install_capability_accepting(request);
        // An assertion and not an expectation, because the lines below read the error, which
        // exists only on failure.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind) << result.error().message;
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(result.error().message.rfind(c.message, 0), 0u) << result.error().message;
        EXPECT_EQ(result.error().hint, c.hint);
        // Comparing whole maps catches a file that was added, removed or rewritten, including
        // vorn.lock itself.
        EXPECT_EQ(snapshot(project.path()), before);
        EXPECT_FALSE(fs::exists(project.path() / ".claude" / "skills" / "demo" / "other"));
    }
}

TEST_F(InstallTest, RecordsTargetsAndKeepsThoseOfHarnessesNotSelected) {
    init_lock();
    ASSERT_TRUE(install_capability_accepting(skill({"open-agents", "claude"})));
    EXPECT_EQ(read_file(project_ / ".claude/skills/demo/SKILL.md"), "---\nname: demo\n---\nbody\n");
    Lockfile lock = require_lockfile(project_.path()).value();
    // Taken as a copy because lock is assigned again further down; the comparisons at the end need
    // the hashes of the first install.
    const CapabilityLockEntry entry = lock.capabilities.at("demo");
    EXPECT_EQ(entry.version, "1.0.0");
    EXPECT_EQ(entry.version_scheme, VersionScheme::declared);
    ASSERT_EQ(entry.targets.size(), 2u);
    EXPECT_EQ(entry.targets.at("claude").installed_path, ".claude/skills/demo");
    EXPECT_EQ(entry.targets.at("open-agents").installed_path, ".agents/skills/demo");
    // A SHA-256 digest written in hexadecimal has 64 characters.
    EXPECT_EQ(entry.targets.at("claude").sha256.size(), 64u);
    ASSERT_NE(entry.source.get<LocalSource>(), nullptr);
    EXPECT_EQ(entry.source.get<LocalSource>()->path, (src_ / "demo").string());

    // A tracked harness is not refused for its own files; other targets stay.
    write_file(src_ / "demo" / "SKILL.md", "---\nname: demo\n---\nnew body\n");
    // The alias leads to the target already recorded under claude, so this counts as reinstalling
    // a tracked copy.
    ASSERT_TRUE(install_capability_accepting(skill({"claude-code"})));
    EXPECT_EQ(read_file(project_ / ".claude/skills/demo/SKILL.md"), "---\nname: demo\n---\nnew body\n");
    lock = require_lockfile(project_.path()).value();
    // The whole target entry is compared, so installing for claude may change nothing in what is
    // recorded for open-agents, its older hash included.
    EXPECT_EQ(lock.capabilities.at("demo").targets.at("open-agents"), entry.targets.at("open-agents"));
    EXPECT_NE(lock.capabilities.at("demo").targets.at("claude").sha256, entry.targets.at("claude").sha256);
}

TEST_F(InstallTest, InstalledCopiesKeepTheSourcesExecutableBits) {
    init_lock();
    write_file(src_ / "demo" / "check.sh", "#!/bin/sh\nexit 0\n");
    // The mode is set on the source file before the install, since it is the source's bits that
    // the copy has to reproduce.
    fs::permissions(src_ / "demo" / "check.sh", fs::perms(0755));
    InstallRequest request = skill({"claude"});
    request.manifest.files = {"SKILL.md", "check.sh"};
    // The request was resolved while the manifest listed only SKILL.md, so it is resolved again to
    // take in check.sh.
    request.resolved = resolve_capability(request.manifest).value();
    ASSERT_TRUE(install_capability_accepting(request));
    const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms(0777); };
    // The mask 0111 picks out the three execute bits: 0755 & 0111 is 0111, while a plain 0644 file
    // gives 0. Read and write bits are not compared.
    EXPECT_EQ(mode(project_ / ".claude/skills/demo/check.sh") & fs::perms(0111), fs::perms(0111));
    EXPECT_EQ(mode(project_ / ".claude/skills/demo/SKILL.md") & fs::perms(0111), fs::perms::none);
    // The tree hash stays the one of the contents.
    const Lockfile lock = require_lockfile(project_.path()).value();
    EXPECT_EQ(lock.capabilities.at("demo").targets.at("claude").sha256,
              hash_tree(project_ / ".claude/skills/demo").value());
    // Taking the execute bits away leaves the hash equal to the recorded one, so a change of mode
    // alone does not make a copy differ from its baseline.
    fs::permissions(project_ / ".claude/skills/demo/check.sh", fs::perms(0644));
    EXPECT_EQ(lock.capabilities.at("demo").targets.at("claude").sha256,
              hash_tree(project_ / ".claude/skills/demo").value());
}

TEST_F(InstallTest, McpServerIsRegisteredAndRecorded) {
    init_lock();
    ASSERT_TRUE(install_capability_accepting(server({"claude"})));
    EXPECT_NE(read_file(project_ / ".mcp.json").find("\"demo\""), std::string::npos);
    const Lockfile lock = require_lockfile(project_.path()).value();
    const TargetLockEntry& target = lock.capabilities.at("demo").targets.at("claude");
    // Checked with an assertion because the next line dereferences the optional.
    ASSERT_TRUE(target.managed_mcp_entry);
    // The path is recorded relative to the scope's root, not as an absolute path.
    EXPECT_EQ(target.managed_mcp_entry->config_path, ".mcp.json");
    // Tracked now: installing again replaces the entry instead of refusing.
    EXPECT_TRUE(install_capability_accepting(server({"claude"})));
}

TEST_F(InstallTest, ToolThatIsNotMcpNativeLeavesAUsersEntryAlone) {
    init_lock();
    const std::string mine = "{\"mcpServers\": {\"t1\": {\"command\": \"mine\"}}}\n";
    // This is the entry that makes the MCP-native variant of the same tool refuse; here the
    // install must succeed and leave its bytes untouched.
    write_file(project_ / ".mcp.json", mine);
    ASSERT_TRUE(install_capability_accepting(tool({"claude"}, false)));
    EXPECT_EQ(read_file(project_ / ".mcp.json"), mine);

    // Its own recorded entry is taken out when it stops being MCP-native.
    write_file(project_ / ".mcp.json", "{}\n");
    // With the user's entry gone nothing stands in the way, so this install adds t1 and records it
    // as managed.
    ASSERT_TRUE(install_capability_accepting(tool({"claude"}, true)));
    EXPECT_NE(read_file(project_ / ".mcp.json").find("\"t1\""), std::string::npos);
    // The record left by the previous install marks t1 as Vorn's own, which is why it is removed
    // now while the user's entry of the same name was kept earlier.
    ASSERT_TRUE(install_capability_accepting(tool({"claude"}, false)));
    EXPECT_EQ(read_file(project_ / ".mcp.json").find("\"t1\""), std::string::npos);
}

TEST_F(InstallTest, PreviousConfigPathOutsideTheScopeIsRefused) {
    // The lockfile exists only in memory: the function takes it as an argument, so the recorded
    // path can be chosen freely.
    Lockfile lock;
    CapabilityLockEntry entry;
    entry.type = CapabilityType::mcp_server;
    TargetLockEntry target;
    // The leading ".." climbs out of the project folder, which is the condition that must be
    // refused.
    target.managed_mcp_entry = ManagedMcpEntry{"../outside.json", std::string(64, 'a')};
    entry.targets.emplace("claude", target);
    lock.capabilities.emplace("demo", entry);
    write_file(home_ / "outside.json", "{\"mcpServers\": {\"demo\": {}}}\n");
    auto result = remove_entry_at_previous_config_path(project_.path(), lock, "demo", AdapterKind::claude);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::refused);
    EXPECT_EQ(read_file(home_ / "outside.json"), "{\"mcpServers\": {\"demo\": {}}}\n");
}

TEST(TargetOwnership, NativeHookInsideTheHarnessFolderIsImported) {
    TempDir root;
    ResolvedCapability hook;
    hook.kind = CapabilityKind{CapabilityKind::Hook{HookPayload{HookPayload::Native{}}}};
    // The folder is never created, so the answers below follow from the paths alone.
    hook.source_dir = root / ".claude/hooks/h";
    EXPECT_EQ(target_ownership_for(hook, root.path(), AdapterKind::claude), TargetOwnership::imported);
    // The same hook is judged per harness: a folder under .claude lies outside Cursor's own
    // folder, so for Cursor the target counts as generated.
    EXPECT_EQ(target_ownership_for(hook, root.path(), AdapterKind::cursor), TargetOwnership::generated);
    // A skill inside the harness folder is still generated, so the location matters only for
    // native hooks.
    ResolvedCapability skill;
    skill.source_dir = root / ".claude/skills/s";
    EXPECT_EQ(target_ownership_for(skill, root.path(), AdapterKind::claude), TargetOwnership::generated);
}

}  // namespace
}  // namespace vorn::cli
