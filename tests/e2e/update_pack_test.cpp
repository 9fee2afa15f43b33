// `vorn update` of a pack member, typed in a scratch project: the whole pack
// moves to a new artifact from a file or from a loopback registry, with its
// plan, its refusals and the removal of what a dropped member left.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/inspect.h"
#include "tests/support/oci_registry.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/util/sha256.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

std::string skill(const std::string& id, const std::string& body) {
    return "---\nname: " + id + "\ndescription: Skill " + id + ".\n---\n" + body + "\n";
}

void write_skill(const fs::path& folder, const std::string& id, const std::string& version, const std::string& body) {
    write_file(folder / "vorn.toml", "id = \"" + id + "\"\nversion = \"" + version +
                                         "\"\ntype = \"skill\"\ndescription = \"Skill " + id +
                                         ".\"\nfiles = [\"SKILL.md\", \"docs/notes.md\"]\n");
    write_file(folder / "SKILL.md", skill(id, body));
    write_file(folder / "docs/notes.md", "notes of " + id + " " + version + "\n");
}

void write_hook(const fs::path& folder, const std::string& id) {
    write_file(folder / "vorn.toml", "id = \"" + id +
                                         "\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Hook " + id +
                                         ".\"\nfiles = [\"check.sh\"]\n\n[hook]\nevent = \"pre_tool_use\"\n"
                                         "command = \"./check.sh\"\n");
    write_file(folder / "check.sh", "#!/bin/sh\necho " + id + "\n");
}

void write_server(const fs::path& folder, const std::string& id) {
    write_file(folder / "vorn.toml", "id = \"" + id +
                                         "\"\nversion = \"0.3.0\"\ntype = \"mcp-server\"\ndescription = \"Docs.\"\n\n"
                                         "[server]\ntransport = \"stdio\"\ncommand = \"node\"\nargs = [\"docs.js\"]\n");
}

// A skill of two 40 MiB data files: an artifact over 80 MiB.
void write_large_skill(const fs::path& folder, const std::string& id) {
    write_file(folder / "vorn.toml", "id = \"" + id +
                                         "\"\nversion = \"1.0.0\"\ntype = \"skill\"\ndescription = \"Skill " + id +
                                         ".\"\nfiles = [\"SKILL.md\", \"data/a.bin\", \"data/b.bin\"]\n");
    write_file(folder / "SKILL.md", skill(id, "Large data."));
    write_file(folder / "data/a.bin", std::string(std::size_t{40} << 20, 'a'));
    write_file(folder / "data/b.bin", std::string(std::size_t{40} << 20, 'b'));
}

// One release of a source pack: its name, version, description, members
// ("review" and "notes" skills, the hook "alpha", the MCP server "docs") and
// build targets.
struct Release {
    std::string name = "team/tools";
    std::string version;
    std::vector<std::string> members;
    std::string targets = R"("claude-code", "codex")";
    std::string description = "Team tools.";
    std::string review_body = "Check everything.";
};

// Builds `release` from a source folder outside the project; returns the
// artifact's path.
fs::path build(const Sandbox& sb, const Release& release, const std::string& label) {
    const fs::path root = sb.root().path() / "packs" / label;
    std::string manifest = "schema = 1\nname = \"" + release.name + "\"\nversion = \"" + release.version +
                           "\"\ndescription = \"" + release.description + "\"\n\n[build]\ntargets = [" +
                           release.targets + "]\n";
    for (const std::string& id : release.members) {
        manifest += "\n[[capabilities]]\npath = \"capabilities/" + id + "\"\n";
        const fs::path folder = root / "capabilities" / id;
        if (id == "alpha") {
            write_hook(folder, id);
        } else if (id == "large") {
            write_large_skill(folder, id);
        } else if (id == "docs") {
            write_server(folder, id);
        } else {
            write_skill(folder, id, release.version, id == "review" ? release.review_body : "Take notes.");
        }
    }
    write_file(root / "vorn-pack.toml", manifest);
    const fs::path artifact = sb.root().path() / "artifacts" / (label + ".vornpack");
    const CommandResult r = sb.vorn({"pack", "build", root.string(), "--output", artifact.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return artifact;
}

std::string digest_of(const fs::path& artifact) { return sha256_hex(read_file(artifact)); }

// Whether any file below `top` holds `text`.
bool any_file_holds(const fs::path& top, const std::string& text) {
    for (const auto& [path, bytes] : files_below(top))
        if (bytes.find(text) != std::string::npos) return true;
    return false;
}

// Rewrites every pack-sourced record of the lockfile at `lock` through `edit`.
void edit_lock(const fs::path& lock, const std::function<void(nlohmann::ordered_json&)>& edit) {
    nlohmann::ordered_json json = nlohmann::ordered_json::parse(read_file(lock));
    for (nlohmann::ordered_json& rec : json["capabilities"])
        if (rec["source"]["kind"] == "pack") edit(rec);
    write_file(lock, json.dump(2) + "\n");
}

// A project on claude and codex with team/tools 1.0.0 (alpha, docs, review)
// installed from a file, TMPDIR a scratch folder of the sandbox.
class UpdatePack : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp());
        sb_.env()["TMPDIR"] = tmp().string();
        ASSERT_EQ(sb_.vorn({"init"}).exit_code, 0);
        v1_ = build(sb_, Release{.version = "1.0.0", .members = {"alpha", "docs", "review"}}, "v1");
        v2_ =
            build(sb_, Release{.version = "1.1.0", .members = {"notes", "review"}, .review_body = "Check less."}, "v2");
    }
    void install(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"add", "pack", v1_.string(), "--harness", "claude", "--harness", "codex"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CommandResult r = sb_.vorn(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    fs::path tmp() const { return sb_.root().path() / "tmp"; }
    fs::path project(const std::string& rel) const { return sb_.project() / rel; }
    nlohmann::json record(const std::string& id, const std::string& target) const {
        return lock_record(sb_, id, target);
    }

    Sandbox sb_;
    fs::path v1_;
    fs::path v2_;
};

TEST_F(UpdatePack, CheckPrintsThePlanAndWritesNothing) {
    install();
    const auto before = snapshot(sb_);
    // Any member names the pack; --harness may name exactly the installed set.
    CommandResult r =
        sb_.vorn({"update", "docs", "--pack", v2_.string(), "--check", "--harness", "codex", "-a", "claude-code"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "pack team/tools can be updated 1.0.0 -> 1.1.0 for claude, codex\n"
              "  add notes 1.1.0\n"
              "  update review 1.1.0\n"
              "  remove alpha\n"
              "  remove docs\n"
              "no local changes; the update would apply cleanly\n");
    EXPECT_EQ(snapshot(sb_), before);

    // A subset of the installed harnesses is a usage error.
    r = sb_.vorn({"update", "review", "--pack", v2_.string(), "--harness", "claude"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "error: a pack update applies to every agent the pack is installed for (claude, codex)\n"
              "hint: drop --harness\n");

    // A local edit shows in the plan.
    write_file(project(".claude/skills/review/SKILL.md"), "edited\n");
    r = sb_.vorn({"update", "review", "--pack", v2_.string(), "--check"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("local changes in review (claude); the update would need --force\n")) << r.out;
    EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(UpdatePack, FromAFileReplacesAddsAndRemovesMembers) {
    install();
    ASSERT_TRUE(fs::exists(project(".claude/hooks/alpha")));
    ASSERT_TRUE(any_file_holds(project(".claude"), "alpha"));
    ASSERT_NE(read_file(project(".mcp.json")).find("\"docs\""), std::string::npos);
    ASSERT_NE(read_file(project(".codex/config.toml")).find("docs"), std::string::npos);
    const nlohmann::json old_review = record("review", "claude");

    const CommandResult r = sb_.vorn({"update", "review", "--pack", v2_.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");  // the skill it adds has no note
    const std::string digest = digest_of(v2_);
    EXPECT_EQ(r.out, "updated pack team/tools 1.0.0 -> 1.1.0 (sha256:" + digest + ") from " + v2_.string() +
                         "\n  added notes 1.1.0\n  updated review 1.1.0\n  removed alpha\n  removed docs\n");

    // Kept and new members hold the new files.
    EXPECT_EQ(read_file(project(".claude/skills/review/SKILL.md")), skill("review", "Check less."));
    EXPECT_EQ(read_file(project(".agents/skills/review/docs/notes.md")), "notes of review 1.1.0\n");
    EXPECT_EQ(read_file(project(".claude/skills/notes/SKILL.md")), skill("notes", "Take notes."));
    // The dropped hook's files and registrations are gone, and so are the
    // folders they leave empty up to the type folders, which stay (vorn init
    // made .agents/hooks); so is the dropped server's MCP entry.
    for (const std::string folder : {".claude/hooks", ".agents/hooks"}) {
        EXPECT_TRUE(fs::is_directory(project(folder))) << folder;
        EXPECT_TRUE(fs::is_empty(project(folder))) << folder;
    }
    EXPECT_FALSE(any_file_holds(sb_.project(), "hooks/alpha"));
    EXPECT_EQ(read_file(project(".mcp.json")).find("\"docs\""), std::string::npos);
    EXPECT_FALSE(fs::exists(project(".claude/mcp-servers/docs")));
    EXPECT_FALSE(any_file_holds(project(".codex"), "docs"));

    // The lockfile: the old members gone, the new ones recorded with the
    // new pack source; nothing names the staging folder.
    EXPECT_TRUE(record("alpha", "claude").is_null());
    EXPECT_TRUE(record("docs", "codex").is_null());
    for (const std::string id : {"notes", "review"}) {
        for (const std::string target : {"claude", "codex"}) {
            const nlohmann::json rec = record(id, target);
            ASSERT_FALSE(rec.is_null()) << id << " " << target;
            EXPECT_EQ(rec["version"], "1.1.0");
            EXPECT_EQ(rec["version_scheme"], "declared");
            EXPECT_EQ(rec["source"], nlohmann::json::parse(R"({"kind":"pack","name":"team/tools","version":"1.1.0",)"
                                                           R"("digest":")" +
                                                           digest + R"(","path":"capabilities/)" + id + R"("})"));
        }
    }
    EXPECT_NE(record("review", "claude")["sha256"], old_review["sha256"]);
    EXPECT_FALSE(any_file_holds(sb_.project(), tmp().string()));
    EXPECT_TRUE(fs::is_empty(tmp()));
    const CommandResult checked = sb_.vorn({"check"});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;

    // A second run finds the pack current.
    const CommandResult again = sb_.vorn({"update", "notes", "--pack", v2_.string(), "--force"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "pack team/tools is already up to date (1.1.0)\n");

    // A lower version is taken too: the hook and the server come back into
    // the shared files the update rewrote.
    const CommandResult down = sb_.vorn({"update", "notes", "--pack", v1_.string()});
    ASSERT_EQ(down.exit_code, 0) << down.err;
    EXPECT_EQ(down.out, "updated pack team/tools 1.1.0 -> 1.0.0 (sha256:" + digest_of(v1_) + ") from " + v1_.string() +
                            "\n  added alpha 1.0.0\n  added docs 0.3.0\n  updated review 1.0.0\n  removed notes\n");
    // The hook it adds is noted as `vorn add` notes it.
    EXPECT_EQ(down.err,
              "note: this hook runs './check.sh' on event 'pre_tool_use' — it will not be executed during install\n");
    EXPECT_FALSE(fs::exists(project(".claude/skills/notes")));
    EXPECT_TRUE(fs::exists(project(".agents/hooks/alpha/run.sh")));
    EXPECT_NE(read_file(project(".claude/settings.json")).find("hooks/alpha/run.sh"), std::string::npos);
    EXPECT_NE(read_file(project(".mcp.json")).find("\"docs\""), std::string::npos);
    EXPECT_EQ(sb_.vorn({"check"}).exit_code, 0);
}

TEST_F(UpdatePack, LocalChangesNeedForce) {
    install();
    write_file(project(".agents/skills/review/SKILL.md"), "edited\n");
    fs::remove_all(project(".claude/skills/review"));
    const auto before = snapshot(sb_);
    CommandResult r = sb_.vorn({"update", "review", "--pack", v2_.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: pack team/tools has local changes in review (claude), review (codex)\n"
              "hint: run 'vorn diff review' first, or use --force to replace them\n");
    EXPECT_EQ(snapshot(sb_), before);

    r = sb_.vorn({"update", "review", "--pack", v2_.string(), "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(project(".agents/skills/review/SKILL.md")), skill("review", "Check less."));
    EXPECT_EQ(read_file(project(".claude/skills/review/SKILL.md")), skill("review", "Check less."));
}

// Edited harness entries of members are named with the member, the harness
// and the entry, the hint names each member to diff, and that diff shows them.
TEST_F(UpdatePack, EditedHarnessEntriesAreNamed) {
    install();
    nlohmann::json mcp = nlohmann::json::parse(read_file(project(".mcp.json")));
    mcp["mcpServers"]["docs"]["args"] = {"docs.js", "--verbose"};
    write_file(project(".mcp.json"), mcp.dump(2));
    nlohmann::json settings = nlohmann::json::parse(read_file(project(".claude/settings.json")));
    settings["hooks"]["PreToolUse"][0]["hooks"][0]["timeout"] = 30;
    write_file(project(".claude/settings.json"), settings.dump(2));
    write_file(project(".agents/skills/review/SKILL.md"), "edited\n");
    const auto before = snapshot(sb_);

    CommandResult r = sb_.vorn({"update", "review", "--pack", v2_.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: pack team/tools has local changes in alpha (claude: .claude/settings.json#PreToolUse), "
              "docs (claude: .mcp.json#docs), review (codex)\n"
              "hint: run 'vorn diff alpha', 'vorn diff docs', 'vorn diff review' first, or use --force to replace "
              "them\n");
    EXPECT_EQ(snapshot(sb_), before);
    r = sb_.vorn({"update", "review", "--pack", v2_.string(), "--check"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(
        r.out.ends_with("local changes in alpha (claude: .claude/settings.json#PreToolUse), docs (claude: "
                        ".mcp.json#docs), review (codex); the update would need --force\n"))
        << r.out;

    r = sb_.vorn({"diff", "docs", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("--- a/.mcp.json#docs\n+++ b/.mcp.json#docs\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("+    \"--verbose\"\n"), std::string::npos) << r.out;
    r = sb_.vorn({"diff", "alpha", "-a", "claude", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json changes = nlohmann::json::parse(r.out)[0]["changes"];
    ASSERT_EQ(changes.size(), 1u) << r.out;
    EXPECT_EQ(changes[0]["path"], ".claude/settings.json#PreToolUse");
    EXPECT_EQ(changes[0]["status"], "modified");
    EXPECT_EQ(changes[0]["new"]["timeout"], 30);
    ASSERT_TRUE(changes[0]["old"].is_object()) << r.out;
    EXPECT_FALSE(changes[0]["old"].contains("timeout")) << r.out;
    EXPECT_EQ(snapshot(sb_), before);

    r = sb_.vorn({"update", "review", "--pack", v2_.string(), "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(UpdatePack, ArtifactRefusalsLeaveTheProjectAlone) {
    install();
    const fs::path republished =
        build(sb_, Release{.version = "1.0.0", .members = {"alpha", "docs", "review"}, .description = "Again."}, "v1b");
    const fs::path other = build(sb_, Release{.name = "team/other", .version = "2.0.0", .members = {"review"}}, "o");
    const fs::path claude_only =
        build(sb_, Release{.version = "2.0.0", .members = {"review"}, .targets = R"("claude")"}, "c");
    const std::string installed = digest_of(v1_);
    const auto before = snapshot(sb_);
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"update", "alpha", "--pack", v1_.string()}, 0, "pack team/tools is already up to date (1.0.0)\n", ""},
        {{"update", "alpha", "--pack", v1_.string(), "--force", "--check"},
         0,
         "pack team/tools is already up to date (1.0.0)\n",
         ""},
        {{"update", "alpha", "--pack", republished.string()},
         1,
         "",
         "error: pack team/tools 1.0.0 is installed from sha256:" + installed +
             " but the artifact with the same version has sha256:" + digest_of(republished) +
             "; the version was republished with different content\nhint: use --force to replace it\n"},
        {{"update", "alpha", "--pack", other.string()},
         1,
         "",
         "error: refusing to update pack team/tools from an artifact for pack team/other\n"},
        {{"update", "alpha", "--pack", claude_only.string()},
         2,
         "",
         "error: pack 'team/tools' has no target 'codex'\n"},
        {{"update", "alpha", "--pack", (sb_.root().path() / "missing.vornpack").string()},
         1,
         "",
         "error: could not read pack artifact " + (sb_.root().path() / "missing.vornpack").string() +
             ": No such file or directory\n"},
        {{"update", "alpha@1.0.0", "--pack", v2_.string()},
         2,
         "",
         "error: 'alpha' was not installed from git, so a version requirement does not apply\n"
         "hint: run 'vorn update alpha' without the '@'\n"},
    };
    for (const Case& c : cases) {
        const CommandResult r = sb_.vorn(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[3] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[3];
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << c.args[3];
        }
        EXPECT_EQ(snapshot(sb_), before) << c.args[3];
    }

    // The same version with other content goes on with --force.
    const CommandResult r = sb_.vorn({"update", "alpha", "--pack", republished.string(), "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("updated pack team/tools 1.0.0 -> 1.0.0 (sha256:" + digest_of(republished) + ")"))
        << r.out;
    EXPECT_EQ(record("review", "claude")["source"]["digest"], digest_of(republished));
}

// A new member may land neither on a capability tracked from another source
// nor on a file nobody tracks; either leaves the project as it was.
TEST_F(UpdatePack, NewMembersNeverTakeOverWhatThePackDidNotOwn) {
    install();
    // A file where the new member writes one, or anywhere in its folder.
    for (const std::string file : {".claude/skills/notes/SKILL.md", ".agents/skills/notes/docs/mine.md"}) {
        SCOPED_TRACE(file);
        write_file(project(file), "mine\n");
        // The staged installs may fill the content cache; the project stays.
        const auto project_before = files_below(sb_.project());
        CommandResult r = sb_.vorn({"update", "review", "--pack", v2_.string()});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "error: refusing to overwrite untracked file at " + project(file).string() + "\n");
        EXPECT_EQ(files_below(sb_.project()), project_before);
        EXPECT_TRUE(fs::is_empty(tmp()));
        fs::remove_all(project(file).parent_path());
    }
    fs::remove_all(project(".agents/skills/notes"));

    write_skill(sb_.root().path() / "local/notes", "notes", "0.1.0", "Mine.");
    ASSERT_EQ(sb_.vorn({"add", (sb_.root().path() / "local/notes").string(), "-a", "claude"}).exit_code, 0);
    const auto before = snapshot(sb_);
    const CommandResult r = sb_.vorn({"update", "review", "--pack", v2_.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: capability 'notes' in pack team/tools 1.1.0 is already tracked from another source; pack "
              "update is all-or-nothing\n");
    EXPECT_EQ(snapshot(sb_), before);
    EXPECT_TRUE(fs::is_empty(tmp()));
}

// A hand-edited vorn.lock that records the project root (or a project file)
// as a member's folder or shared file never leads the update to delete or
// rewrite through it.
TEST_F(UpdatePack, RecordsThatAreNotVornsAreRefused) {
    install();
    write_file(project("README.md"), "keep me\n");
    const fs::path lock = project("vorn.lock");
    const std::string original = read_file(lock);
    const struct {
        std::string id;
        std::string target;
        void (*edit)(nlohmann::ordered_json& record);
        std::string named;
    } edits[] = {
        {"review", "claude", [](nlohmann::ordered_json& rec) { rec["installed_path"] = "."; }, "'.'"},
        {"review", "codex", [](nlohmann::ordered_json& rec) { rec["installed_path"] = ".agents"; }, "'.agents'"},
        {"docs", "claude", [](nlohmann::ordered_json& rec) { rec["managed_mcp_entry"]["configPath"] = "README.md"; },
         "'README.md'"},
        {"alpha", "codex", [](nlohmann::ordered_json& rec) { rec["managed_hooks"][0]["settingsPath"] = ".mcp.json"; },
         "'.mcp.json'"},
    };
    for (const auto& edit : edits) {
        edit_lock(lock, [&](nlohmann::ordered_json& rec) {
            if (rec["name"] == edit.id && rec["target"] == edit.target) edit.edit(rec);
        });
        const auto before = snapshot(sb_);
        const CommandResult r = sb_.vorn({"update", "review", "--pack", v2_.string(), "--force"});
        EXPECT_EQ(r.exit_code, 1) << edit.named;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("error: refusing to update a pack through ")) << r.err;
        EXPECT_NE(r.err.find(edit.named), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(sb_), before) << edit.named;
        EXPECT_TRUE(fs::is_empty(tmp()));
        write_file(lock, original);
    }
}

// An update that fails late, after files of the project were replaced: the
// claude folder of the member it adds cannot be made. Every file is back as
// it was, the folders the update made are gone, and nothing that the update
// kept beside a replaced file is left.
TEST(UpdatePackRollback, AWriteThatFailsLateLeavesEveryOldFileAsItWas) {
    Sandbox sb(Reach::every_user);
    const fs::path tmp = sb.root().path() / "tmp";
    fs::create_directories(tmp);
    sb.env()["TMPDIR"] = tmp.string();
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const fs::path v1 = build(sb, Release{.version = "1.0.0", .members = {"alpha", "docs", "review"}}, "v1");
    const fs::path v2 =
        build(sb, Release{.version = "1.1.0", .members = {"notes", "review"}, .review_body = "Check less."}, "v2");
    const CommandResult added = sb.vorn({"add", "pack", v1.string(), "--harness", "claude", "--harness", "codex"});
    ASSERT_EQ(added.exit_code, 0) << added.err;
    // Written before the failure: the codex copies of both members.
    ASSERT_TRUE(fs::exists(sb.project() / ".agents/skills/review/SKILL.md"));
    const fs::path skills = sb.project() / ".claude/skills";
    fs::permissions(skills, fs::perms(0555));
    const auto before = files_below(sb.project());

    const CommandResult r = sb.vorn_unprivileged({"update", "review", "--pack", v2.string()});
    fs::permissions(skills, fs::perms(0755));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: pack installation failed while writing " + (skills / "notes/SKILL.md").string() +
                         ": Permission denied\n");
    EXPECT_EQ(files_below(sb.project()), before);
    EXPECT_FALSE(fs::exists(sb.project() / ".agents/skills/notes"));
    std::vector<std::string> kept;
    for (const auto& e : fs::recursive_directory_iterator(sb.project()))
        if (e.path().filename().string().find(".vorn-") != std::string::npos) kept.push_back(e.path().string());
    EXPECT_EQ(kept, std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST(UpdatePackRegistry, TheRegistryRoad) {
    OciRegistry registry;
    REQUIRE_REGISTRY(registry);
    Sandbox sb;
    const fs::path tmp = sb.root().path() / "tmp";
    fs::create_directories(tmp);
    sb.env()["TMPDIR"] = tmp.string();
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const fs::path v1 = build(sb, Release{.version = "1.0.0", .members = {"alpha", "review"}}, "v1");
    const fs::path v1b =
        build(sb, Release{.version = "1.0.0", .members = {"alpha", "review"}, .description = "Again."}, "v1b");
    const fs::path v2 = build(sb, Release{.version = "1.1.0", .members = {"review"}}, "v2");
    const std::string repo = registry.host() + "/team/tools";
    auto push = [&](const fs::path& artifact, const std::string& reference, bool force = false) {
        std::vector<std::string> args = {"pack", "push", artifact.string(), reference, "--plain-http"};
        if (force) args.push_back("--force");
        const CommandResult r = sb.vorn(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    };
    push(v1, repo + ":1.0.0");
    push(v1, repo + ":latest");
    const CommandResult added =
        sb.vorn({"add", "pack", v1.string(), "--harness", "claude", "--reference", repo + ":1.0.0"});
    ASSERT_EQ(added.exit_code, 0) << added.err;
    const std::string lock = read_file(sb.project() / "vorn.lock");

    // Only the installed tag, unchanged: current.
    CommandResult r = sb.vorn({"update", "review", "--plain-http"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "pack team/tools is already up to date (1.0.0)\n");

    // The tag republished with other content.
    push(v1b, repo + ":1.0.0", true);
    const std::string republished = "pack team/tools 1.0.0 was republished: installed sha256:" + digest_of(v1) + ", " +
                                    repo + ":1.0.0 now serves sha256:" + digest_of(v1b);
    r = sb.vorn({"update", "review", "--plain-http"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: " + republished +
                         "\nhint: inspect with 'vorn outdated', then use --force to replace the installed release with "
                         "what the tag serves now\n");
    r = sb.vorn({"update", "review", "--plain-http", "--check", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(
        r.out,
        republished + "; 'vorn update review --force' replaces the installed release with what the tag serves now\n");
    EXPECT_EQ(read_file(sb.project() / "vorn.lock"), lock);
    r = sb.vorn({"update", "review", "--plain-http", "--force"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "updated pack team/tools 1.0.0 -> 1.0.0 (sha256:" + digest_of(v1b) + ") from " + repo +
                         ":1.0.0\n  updated alpha 1.0.0\n  updated review 1.0.0\n");
    EXPECT_EQ(lock_record(sb, "review", "claude")["source"]["registry"], repo);

    // A newer release: planned without pulling, then pulled.
    push(v2, repo + ":1.1.0");
    r = sb.vorn({"update", "alpha", "--plain-http", "--check"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "pack team/tools can be updated 1.0.0 -> 1.1.0 for claude\n  update alpha\n  update review\n"
              "no local changes; the update would apply cleanly\n");
    r = sb.vorn({"update", "alpha", "--plain-http"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "updated pack team/tools 1.0.0 -> 1.1.0 (sha256:" + digest_of(v2) + ") from " + repo +
                         ":1.1.0\n  updated review 1.1.0\n  removed alpha\n");
    EXPECT_EQ(lock_record(sb, "review", "claude")["source"]["registry"], repo);
    // The dropped hook's folder is gone; its type folder stays, empty.
    EXPECT_TRUE(fs::is_directory(sb.project() / ".claude/hooks"));
    EXPECT_TRUE(fs::is_empty(sb.project() / ".claude/hooks"));
    EXPECT_TRUE(fs::is_empty(tmp));

    // The installed tag deleted from the listing: only older tags remain.
    const std::string old_repo = registry.host() + "/team/old";
    push(v1, old_repo + ":0.9.0");
    const fs::path lock_path = sb.project() / "vorn.lock";
    edit_lock(lock_path, [&](nlohmann::ordered_json& rec) { rec["source"]["registry"] = old_repo; });
    r = sb.vorn({"update", "review", "--plain-http"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: pack team/tools 1.1.0 is installed but " + old_repo +
                         ":1.1.0 no longer exists in the registry; the installed release cannot be reproduced from "
                         "there\n");

    // No tag that parses as a semantic version.
    const std::string odd_repo = registry.host() + "/team/odd";
    push(v1, odd_repo + ":latest");
    push(v1, odd_repo + ":v2.0.0");
    edit_lock(lock_path, [&](nlohmann::ordered_json& rec) { rec["source"]["registry"] = odd_repo; });
    r = sb.vorn({"update", "review", "--plain-http"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: cannot tell whether pack team/tools 1.1.0 is current: only semver tags are compared, and " +
                  odd_repo +
                  " publishes none that parse\nhint: pass --pack <artifact> to update from a specific "
                  "file\n");
    EXPECT_TRUE(fs::is_empty(tmp));
}

// A project whose TMPDIR is `tmp`, a scratch folder of the sandbox, with
// pack team/tools 1.0.0 (review) and 1.1.0 (large, review) built and pushed
// to `repo` on the registry, and 1.0.0 added for claude from there.
struct LargeReleases {
    fs::path tmp;
    fs::path v1;
    fs::path v2;
    std::string repo;
};

void push_large_releases(Sandbox& sb, const OciRegistry& registry, LargeReleases& out) {
    out.tmp = sb.root().path() / "tmp";
    fs::create_directories(out.tmp);
    sb.env()["TMPDIR"] = out.tmp.string();
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    out.v1 = build(sb, Release{.version = "1.0.0", .members = {"review"}}, "v1");
    out.v2 = build(sb, Release{.version = "1.1.0", .members = {"large", "review"}}, "v2");
    out.repo = registry.host() + "/team/tools";
    for (const auto& [artifact, tag] : {std::pair{out.v1, ":1.0.0"}, std::pair{out.v2, ":1.1.0"}}) {
        const CommandResult r = sb.vorn({"pack", "push", artifact.string(), out.repo + tag, "--plain-http"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    const CommandResult added =
        sb.vorn({"add", "pack", out.v1.string(), "--harness", "claude", "--reference", out.repo + ":1.0.0"});
    ASSERT_EQ(added.exit_code, 0) << added.err;
}

// A release over 64 MiB (the bound of a response kept in memory) is
// pulled whole by the registry road.
TEST(UpdatePackRegistry, AReleaseOverSixtyFourMebibytes) {
    OciRegistry registry;
    REQUIRE_REGISTRY(registry);
    Sandbox sb;
    LargeReleases releases;
    ASSERT_NO_FATAL_FAILURE(push_large_releases(sb, registry, releases));
    const auto& [tmp, v1, v2, repo] = releases;
    ASSERT_GT(fs::file_size(v2), std::uintmax_t{80} << 20);

    const CommandResult r = sb.vorn({"update", "review", "--plain-http"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "updated pack team/tools 1.0.0 -> 1.1.0 (sha256:" + digest_of(v2) + ") from " + repo +
                         ":1.1.0\n  added large 1.0.0\n  updated review 1.1.0\n");
    EXPECT_TRUE(read_file(sb.project() / ".claude/skills/large/data/b.bin") == std::string(std::size_t{40} << 20, 'b'));
    EXPECT_TRUE(fs::is_empty(tmp));
}

// A signal once the release is pulled, while it is staged, leaves nothing in
// TMPDIR: neither the pulled artifact nor the staging folder that holds files
// by then. Folders that a run killed outright left are removed by the next
// pack command, which leaves the folders of a process that still runs alone.
TEST(UpdatePackRegistry, ASignalWhileAPulledReleaseIsStagedLeavesNoArtifact) {
    OciRegistry registry;
    REQUIRE_REGISTRY(registry);
    Sandbox sb;
    LargeReleases releases;
    ASSERT_NO_FATAL_FAILURE(push_large_releases(sb, registry, releases));
    const fs::path& tmp = releases.tmp;
    const fs::path& v1 = releases.v1;
    const std::string lock = read_file(sb.project() / "vorn.lock");

    for (const int sig : {SIGINT, SIGQUIT}) {
        SCOPED_TRACE(sig);
        BackgroundVorn update(sb, {"update", "review", "--plain-http"});
        ASSERT_GT(update.pid(), 0);
        // "vorn-pack-stage-<pid>.<its start>-XXXXXX"
        const std::string staging = "vorn-pack-stage-" + std::to_string(update.pid()) + ".";
        // The staging folder is made once the pull has ended.
        ASSERT_TRUE(wait_until([&] {
            for (const std::string& name : names_in(tmp))
                if (name.starts_with(staging)) return true;
            return false;
        }));
        ASSERT_EQ(::kill(update.pid(), sig), 0);
        const std::optional<int> status = update.wait(std::chrono::seconds(60));
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status)) << *status;
        EXPECT_EQ(WTERMSIG(*status), sig);
        EXPECT_EQ(names_in(tmp), std::vector<std::string>{});
        EXPECT_EQ(read_file(sb.project() / "vorn.lock"), lock);
    }

    // Leftovers of a process that is gone go; those of a running one stay.
    const std::string running = "vorn-pack-update-" + std::to_string(::getpid()) + "-abc123";
    write_file(tmp / running / "pack.vornpack", "partial");
    for (std::string_view prefix : {"vorn-pack-update-", "vorn-pack-stage-"})
        write_file(folder_of_ended_run(tmp, prefix) / "pack.vornpack", "partial");
    const CommandResult r = sb.vorn({"update", "review", "--pack", v1.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "pack team/tools is already up to date (1.0.0)\n");
    EXPECT_EQ(names_in(tmp), std::vector<std::string>{running});
}

}  // namespace
}  // namespace vorn::test
