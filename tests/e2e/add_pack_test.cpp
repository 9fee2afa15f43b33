// `vorn add pack` typed in scratch projects: every member of an artifact
// built by `vorn pack build` installed for the chosen harness and recorded
// with the pack as its source, or, on any refusal or failure, the project
// left byte for byte as it was and nothing left in the temporary folder.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/inspect.h"
#include "tests/support/run.h"
#include "vorn-core/pack/artifact.h"
#include "vorn-core/util/process.h"
#include "vorn-core/util/sha256.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// The source pack team/tools 1.2.0: the skill review, the hook alpha and the
// MCP server docs, rendered for claude, codex and open-agents.
void write_tools_pack(const fs::path& root) {
    write_file(root / "vorn-pack.toml",
               "schema = 1\nname = \"team/tools\"\nversion = \"1.2.0\"\ndescription = \"Team tools.\"\n\n[build]\n"
               "targets = [\"claude-code\", \"codex\", \"open-agents\"]\n\n"
               "[[capabilities]]\npath = \"capabilities/review\"\n\n[[capabilities]]\npath = \"capabilities/alpha\"\n\n"
               "[[capabilities]]\npath = \"capabilities/docs\"\n");
    write_file(root / "capabilities/review/vorn.toml",
               "id = \"review\"\nversion = \"1.0.0\"\ntype = \"skill\"\ndescription = \"Reviews.\"\n"
               "files = [\"SKILL.md\", \"docs/notes.md\"]\n");
    write_file(root / "capabilities/review/SKILL.md", "---\nname: review\ndescription: Reviews.\n---\nCheck.\n");
    write_file(root / "capabilities/review/docs/notes.md", "notes\n");
    write_file(root / "capabilities/alpha/vorn.toml",
               "id = \"alpha\"\nversion = \"0.4.0\"\ntype = \"hook\"\ndescription = \"Hook alpha.\"\n"
               "files = [\"check.sh\"]\n\n[hook]\nevent = \"pre_tool_use\"\ncommand = \"./check.sh\"\n");
    write_file(root / "capabilities/alpha/check.sh", "#!/bin/sh\necho alpha\n");
    write_file(root / "capabilities/docs/vorn.toml",
               "id = \"docs\"\nversion = \"0.3.0\"\ntype = \"mcp-server\"\ndescription = \"Docs.\"\n\n[server]\n"
               "transport = \"stdio\"\ncommand = \"node\"\nargs = [\"docs.js\"]\n");
}

// A sandbox with its own temporary folder, and the tools pack built in a
// work folder beside the project.
struct PackProject {
    Sandbox sb;
    fs::path tmp;
    fs::path work;
    fs::path artifact;
    std::string digest;

    PackProject() {
        tmp = sb.root().path() / "tmp";
        work = sb.root().path() / "work";
        fs::create_directories(tmp);
        sb.env()["TMPDIR"] = tmp.string();
        write_tools_pack(work / "packs/tools");
        artifact = work / "tools.vornpack";
        auto r = sb.vorn({"pack", "build", "packs/tools", "--output", artifact.string()}, {}, work);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        digest = sha256_hex(read_file(artifact));
    }

    // `vorn init`, with claude registered beside the default harness so that
    // installs for it regenerate its capability index.
    void init() {
        auto r = sb.vorn({"init"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        write_file(
            sb.project() / "vorn.config.json",
            "{\n  \"agents\": [\n    \"open-agents\",\n    \"claude\"\n  ],\n  \"defaultAgent\": \"open-agents\"\n}\n");
    }

    CommandResult add_pack(std::vector<std::string> extra) const {
        std::vector<std::string> args = {"add", "pack", artifact.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return sb.vorn(args);
    }

    std::string lockfile() const { return read_file(sb.project() / "vorn.lock"); }
};

// The recorded source of member `id` of team/tools 1.2.0.
nlohmann::json pack_source(const std::string& digest, const std::string& id, std::optional<std::string> registry) {
    nlohmann::json source = {{"kind", "pack"}, {"name", "team/tools"}, {"version", "1.2.0"}, {"digest", digest}};
    if (registry) source["registry"] = *registry;
    source["path"] = "capabilities/" + id;
    return source;
}

const std::string kMembers = "  - alpha 0.4.0\n  - docs 0.3.0\n  - review 1.0.0\n";

// What `vorn add` notes of the hook member alpha.
const std::string kAlphaNote =
    "note: this hook runs './check.sh' on event 'pre_tool_use' — it will not be executed during install\n";

TEST(AddPack, InstallsEveryMemberForOneTargetAsPackExtractRendersIt) {
    PackProject p;
    p.init();
    auto r = p.add_pack({"--harness", "claude-code", "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "installed pack team/tools 1.2.0 (sha256:" + p.digest + ")\n" + kMembers);
    EXPECT_EQ(r.err, kAlphaNote);

    // One target, "claude", per member; pack source, declared version.
    for (const std::string id : {"alpha", "docs", "review"}) {
        SCOPED_TRACE(id);
        const nlohmann::json record = lock_record(p.sb, id, "claude");
        ASSERT_FALSE(record.is_null());
        EXPECT_EQ(record["version_scheme"], "declared");
        EXPECT_EQ(record["source"], pack_source(p.digest, id, std::nullopt));
        EXPECT_TRUE(lock_record(p.sb, id, "claude-code").is_null());
        EXPECT_TRUE(lock_record(p.sb, id, "codex").is_null());
    }
    // The source's keys in their record order, no registry without --reference.
    EXPECT_NE(p.lockfile().find("\"source\": {\n        \"kind\": \"pack\",\n        \"name\": \"team/tools\",\n"
                                "        \"version\": \"1.2.0\",\n        \"digest\": \"" +
                                p.digest + "\",\n        \"path\": \"capabilities/review\"\n      }"),
              std::string::npos)
        << p.lockfile();

    // The members' files, hook settings and MCP configuration are what the
    // artifact's rendering for claude holds.
    const fs::path extracted = p.sb.root().path() / "extracted";
    r = p.sb.vorn({"pack", "extract", p.artifact.string(), "--harness", "claude", "--output", extracted.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const std::string file : {".claude/settings.json", ".mcp.json"})
        EXPECT_EQ(read_file(p.sb.project() / file), read_file(extracted / file)) << file;
    for (const std::string folder : {".claude/skills/review", ".claude/hooks/alpha"}) {
        EXPECT_FALSE(files_below(extracted / folder).empty()) << folder;
        EXPECT_EQ(relative_files(p.sb.project() / folder), relative_files(extracted / folder)) << folder;
    }

    // The claude index lists the MCP server and is recorded.
    EXPECT_NE(read_file(p.sb.project() / ".claude/skills/vorn-capabilities/SKILL.md").find("docs"), std::string::npos);
    EXPECT_FALSE(lock_record(p.sb, "vorn-capabilities", "claude").is_null());

    // Nothing committed names the staging project, and it is gone.
    for (const auto& [path, bytes] : files_below(p.sb.project()))
        EXPECT_EQ(bytes.find(p.tmp.string()), std::string::npos) << path;
    EXPECT_TRUE(fs::is_empty(p.tmp));

    // The hook runs where the harness runs it.
    r = p.sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(AddPack, ReferenceRecordsItsRepositoryForEveryMember) {
    PackProject p;
    p.init();
    auto r = p.add_pack({"--harness", "codex", "--reference", "localhost:5000/team/tools:1.2.0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "installed pack team/tools 1.2.0 (sha256:" + p.digest + ")\n" + kMembers);
    for (const std::string id : {"alpha", "docs", "review"}) {
        const nlohmann::json record = lock_record(p.sb, id, "codex");
        EXPECT_EQ(record["source"], pack_source(p.digest, id, "localhost:5000/team/tools")) << id;
    }
    EXPECT_NE(p.lockfile().find("\"digest\": \"" + p.digest +
                                "\",\n        \"registry\": \"localhost:5000/team/tools\",\n        \"path\": "
                                "\"capabilities/docs\"\n"),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(p.tmp));
}

TEST(AddPack, RefusalsLeaveEveryFileAsItWas) {
    struct Case {
        std::string name;
        std::vector<std::string> args;  // after the artifact
        int exit_code;
        std::string err;  // "{project}" and "{artifact}" replaced
    };
    const std::vector<Case> cases = {
        {"tracked",
         {"--harness", "claude"},
         1,
         "error: capability 'review' is already tracked\n"
         "hint: pack installation is all-or-nothing; delete it first or choose another pack\n"},
        {"no target", {"--harness", "cursor"}, 2, "error: pack 'team/tools' has no target 'cursor'\n"},
        // Without -a the project's default harness is taken; the hint names what the pack offers.
        {"no target for the default harness",
         {},
         2,
         "error: pack 'team/tools' has no target 'cursor'\n"
         "hint: the pack has targets claude, codex, open-agents; choose with -a\n"},
        {"untracked file",
         {"--harness", "claude"},
         1,
         "error: refusing to overwrite untracked file at {project}/.claude/skills/review/SKILL.md\n"
         "hint: pack installation is all-or-nothing; move the file aside first\n"},
        {"file in a member folder",
         {"--harness", "claude"},
         1,
         "error: refusing to overwrite untracked file at {project}/.claude/skills/review/docs/mine.md\n"
         "hint: pack installation is all-or-nothing; move the file aside first\n"},
        {"malformed .mcp.json",
         {"--harness", "claude"},
         1,
         "error: invalid MCP config at {project}/.mcp.json: EOF while parsing a value at line 2 column 0\n"},
        {"malformed .codex/hooks.json",
         {"--harness", "codex"},
         1,
         "error: .codex/hooks.json is not valid JSON: EOF while parsing an object at line 2 column 0\n"},
        {"bad reference",
         {"--harness", "claude", "--reference", "https://registry.example.com/team/tools:1.2.0"},
         2,
         "error: invalid OCI reference 'https://registry.example.com/team/tools:1.2.0'; use "
         "registry/repository:tag or registry/repository@sha256:digest without a URL scheme\n"},
        {"damaged", {"--harness", "claude"}, 1, "error: pack artifact contains trailing data\n"},
        {"no lockfile",
         {"--harness", "claude"},
         1,
         "error: {project}/vorn.lock is missing\nhint: run 'vorn init' first\n"},
        {"unknown harness",
         {"--harness", "nonsense"},
         2,
         "error: unknown harness 'nonsense'\nhint: run 'vorn harness list' to see available harnesses\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackProject p;
        if (c.name != "no lockfile") p.init();
        if (c.name == "tracked") {
            auto r = p.sb.vorn({"add", (p.work / "packs/tools/capabilities/review").string(), "--harness", "codex"});
            ASSERT_EQ(r.exit_code, 0) << r.err;
        }
        if (c.name == "no target for the default harness")
            write_file(p.sb.project() / "vorn.config.json",
                       "{\n  \"agents\": [\n    \"cursor\"\n  ],\n  \"defaultAgent\": \"cursor\"\n}\n");
        if (c.name == "untracked file") write_file(p.sb.project() / ".claude/skills/review/SKILL.md", "mine\n");
        if (c.name == "file in a member folder")
            write_file(p.sb.project() / ".claude/skills/review/docs/mine.md", "mine\n");
        if (c.name == "malformed .mcp.json") write_file(p.sb.project() / ".mcp.json", "{\"mcpServers\": \n");
        if (c.name == "malformed .codex/hooks.json")
            write_file(p.sb.project() / ".codex/hooks.json", "{\"hooks\": {\n");
        if (c.name == "damaged") write_file(p.artifact, read_file(p.artifact) + "x");
        if (c.name == "bad reference") fs::remove(p.artifact);  // refused before the artifact is read
        const auto before = snapshot(p.sb);

        std::vector<std::string> args = {"add", "pack", p.artifact.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = p.sb.vorn(args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        std::string want = c.err;
        for (auto at = want.find("{project}"); at != std::string::npos; at = want.find("{project}"))
            want.replace(at, 9, p.sb.project().string());
        EXPECT_EQ(r.err, want);
        EXPECT_EQ(r.out, "");
        // A refusal met in the staging project may have filled the content cache.
        auto without_cache = [&](std::map<std::string, std::string> files) {
            if (c.name == "malformed .mcp.json")
                std::erase_if(files,
                              [&](const auto& f) { return f.first.starts_with((p.sb.home() / ".cache/").string()); });
            return files;
        };
        EXPECT_EQ(without_cache(snapshot(p.sb)), without_cache(before));
        EXPECT_TRUE(fs::is_empty(p.tmp));
    }
}

// A pack member stays the pack's: adding a folder of the same id for
// another harness is refused before anything is written, by `vorn add` of
// any kind, so the member's record keeps the pack as its source and
// `vorn update --pack` still applies to it.
TEST(AddPack, AddingAMemberIdFromAnotherSourceIsRefused) {
    struct Case {
        std::string name;
        std::vector<std::string> add;  // "{mine}" replaced by the user's folder
    };
    const std::vector<Case> cases = {
        {"plain add", {"add", "{mine}", "-a", "codex"}},
        {"typed skill add", {"add", "skill", "{mine}", "review", "-a", "open-agents"}},
        {"named add of another folder", {"add", "{other}", "--name", "review", "-a", "codex"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackProject p;
        p.init();
        auto r = p.add_pack({"-a", "claude"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const nlohmann::json member = lock_record(p.sb, "review", "claude");
        write_file(p.sb.project() / "mine/review/SKILL.md", "---\nname: review\ndescription: Mine.\n---\nMine.\n");
        write_file(p.sb.project() / "mine/other/SKILL.md", "---\nname: review\ndescription: Mine.\n---\nMine.\n");
        const auto before = snapshot(p.sb);

        std::vector<std::string> args = c.add;
        for (std::string& arg : args) {
            if (arg == "{mine}") arg = "mine/review";
            if (arg == "{other}") arg = "mine/other";
        }
        r = p.sb.vorn(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "error: 'review' is already tracked from pack team/tools 1.2.0 for claude\n"
                  "hint: delete it first, or give the new one another id\n");
        EXPECT_EQ(snapshot(p.sb), before);
        EXPECT_EQ(lock_record(p.sb, "review", "claude"), member);

        // The member still updates as a pack member.
        r = p.sb.vorn({"update", "review", "--pack", p.artifact.string(), "--check"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
}

TEST(AddPack, WithoutHarnessTheDefaultOneAndAMissingConfigurationIsWritten) {
    PackProject p;
    // No vorn.lock: the configuration is read (and written) first.
    auto r = p.add_pack({});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: " + (p.sb.project() / "vorn.lock").string() + " is missing\nhint: run 'vorn init' first\n");
    EXPECT_EQ(files_below(p.sb.project()).size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(p.sb.project() / "vorn.config.json"));

    ASSERT_EQ(p.sb.vorn({"init"}).exit_code, 0);
    r = p.add_pack({});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const std::string id : {"alpha", "docs", "review"}) {
        EXPECT_FALSE(lock_record(p.sb, id, "open-agents").is_null()) << id;
        EXPECT_TRUE(lock_record(p.sb, id, "claude").is_null()) << id;
    }
    EXPECT_TRUE(fs::is_regular_file(p.sb.project() / ".agents/skills/review/SKILL.md"));
    // The index of the registered harness now lists the MCP server.
    EXPECT_FALSE(lock_record(p.sb, "vorn-capabilities", "open-agents").is_null());
    EXPECT_TRUE(fs::is_empty(p.tmp));
}

TEST(AddPack, OldSchemaLockfileComesOutInSchemaThree) {
    PackProject p;
    write_file(p.sb.project() / "vorn.lock",
               "version = 2\n\n[[capabilities]]\nname = \"notes\"\ntype = \"skill\"\nversion = \"1.0.0\"\n"
               "target = \"claude\"\ninstalled_path = \".claude/skills/notes\"\nsha256 = \"" +
                   std::string(64, '1') +
                   "\"\nownership = \"generated\"\nsource = { kind = \"local\", path = \"notes\" }\n");
    auto r = p.add_pack({"--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json lock = nlohmann::json::parse(p.lockfile());
    EXPECT_EQ(lock["version"], 3);
    const nlohmann::json notes = lock_record(p.sb, "notes", "claude");
    ASSERT_FALSE(notes.is_null());
    EXPECT_EQ(notes["installed_path"], ".claude/skills/notes");
    EXPECT_EQ(notes["source"], (nlohmann::json{{"kind", "local"}, {"path", "notes"}}));
    EXPECT_FALSE(lock_record(p.sb, "review", "claude").is_null());
}

TEST(AddPack, FailureMidCommitPutsTheProjectBack) {
    PackProject p;
    p.init();
    // Settings the hook merges into, with a mode the rollback must keep.
    write_file(p.sb.project() / ".claude/settings.json", "{\n  \"model\": \"opus\"\n}\n");
    fs::permissions(p.sb.project() / ".claude/settings.json", fs::perms(0640));
    // A regular file where the skills folder must go: the hook's files and
    // the settings are written before the first skill file fails.
    write_file(p.sb.project() / ".claude/skills", "not a folder\n");
    const auto before = snapshot(p.sb);

    auto r = p.add_pack({"--harness", "claude"});
    EXPECT_EQ(r.exit_code, 1);
    const std::string prefix = "error: pack installation failed while writing " +
                               (p.sb.project() / ".claude/skills/review/SKILL.md").string() + ": ";
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
    EXPECT_EQ(r.err.find("rollback also failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The staged installs filled the content cache; the rest is as it was.
    auto without_cache = [&](std::map<std::string, std::string> files) {
        std::erase_if(files, [&](const auto& f) { return f.first.starts_with((p.sb.home() / ".cache/").string()); });
        return files;
    };
    EXPECT_EQ(without_cache(snapshot(p.sb)), without_cache(before));
    EXPECT_FALSE(fs::exists(p.sb.project() / ".claude/hooks"));
    EXPECT_EQ(fs::status(p.sb.project() / ".claude/settings.json").permissions(), fs::perms(0640));
    EXPECT_TRUE(fs::is_empty(p.tmp));
}

// A hook whose command runs its own script by a relative path runs after
// `vorn add pack` as after `vorn add`: the script gets its executable bit
// back (an artifact keeps no modes), and only that file does.
TEST(AddPack, HookScriptRunByItsCommandIsExecutable) {
    Sandbox sb;
    const fs::path tmp = sb.root().path() / "tmp";
    fs::create_directories(tmp);
    sb.env()["TMPDIR"] = tmp.string();
    const fs::path source = sb.root().path() / "packs/guard";
    write_file(source / "vorn-pack.toml",
               "schema = 1\nname = \"guard\"\nversion = \"1.0.0\"\ndescription = \"Guard.\"\n\n[build]\n"
               "targets = [\"claude\"]\n\n[[capabilities]]\npath = \"guard\"\n");
    write_file(source / "guard/vorn.toml",
               "id = \"guard\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Guards\"\n"
               "files = [\"check.sh\", \"notes.txt\"]\n\n[hook]\nevent = \"pre_tool_use\"\ncommand = \"./check.sh\"\n"
               "working_directory = \".claude/hooks/guard\"\n");
    write_file(source / "guard/check.sh", "#!/bin/sh\necho checked > ../../../checked.txt\n");
    fs::permissions(source / "guard/check.sh", fs::perms(0755));
    write_file(source / "guard/notes.txt", "notes\n");
    const fs::path artifact = sb.root().path() / "guard.vornpack";
    ASSERT_EQ(sb.vorn({"pack", "build", source.string(), "--output", artifact.string()}).exit_code, 0);
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);

    auto r = sb.vorn({"add", "pack", artifact.string(), "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path folder = sb.project() / ".claude/hooks/guard";
    EXPECT_NE(fs::status(folder / "check.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(folder / "notes.txt").permissions() & fs::perms::owner_exec, fs::perms::none);

    // The registered command, run as the harness runs it.
    const auto settings = nlohmann::json::parse(read_file(sb.project() / ".claude/settings.json"));
    const std::string command = settings["hooks"]["PreToolUse"][0]["hooks"][0]["command"].get<std::string>();
    auto run = run_process(ProcessSpec{.program = "/bin/sh", .args = {"-c", command}, .cwd = sb.project()});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_code, 0) << run->err;
    EXPECT_EQ(read_file(sb.project() / "checked.txt"), "checked\n");
    EXPECT_EQ(sb.vorn({"check"}).exit_code, 0);
}

// The notes `vorn add` prints for a hook and for a tool's runtime
// dependencies, once per member in member order, on stderr.
TEST(AddPack, NotesOfEveryMemberInMemberOrder) {
    Sandbox sb;
    const fs::path source = sb.root().path() / "packs/mixed";
    write_file(source / "vorn-pack.toml",
               "schema = 1\nname = \"mixed\"\nversion = \"1.0.0\"\ndescription = \"Mixed.\"\n\n[build]\n"
               "targets = [\"claude\"]\n\n[[capabilities]]\npath = \"zeta\"\n\n[[capabilities]]\npath = \"alpha\"\n");
    write_file(source / "zeta/vorn.toml",
               "id = \"zeta\"\nversion = \"1.0.0\"\ntype = \"tool\"\ndescription = \"Lints.\"\n\n"
               "[parameters]\ntype = \"object\"\n[parameters.properties.path]\ntype = \"string\"\n\n"
               "[implementation]\nlanguage = \"python3\"\n"
               "entrypoint = \"main.py\"\nruntime_deps = [\"jq\", \"ripgrep\"]\n");
    write_file(source / "zeta/main.py", "print('lint')\n");
    write_file(source / "alpha/vorn.toml",
               "id = \"alpha\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Hook.\"\n\n[hook]\n"
               "event = \"session_start\"\ncommand = \"echo hi\"\n");
    const fs::path artifact = sb.root().path() / "mixed.vornpack";
    auto built = sb.vorn({"pack", "build", source.string(), "--output", artifact.string()});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);

    auto r = sb.vorn({"add", "pack", artifact.string(), "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err,
              "note: this hook runs 'echo hi' on event 'session_start' — it will not be executed during install\n"
              "note: this tool requires runtime dependencies: jq, ripgrep\n");
    EXPECT_EQ(r.out, "installed pack mixed 1.0.0 (sha256:" + sha256_hex(read_file(artifact)) +
                         ")\n  - alpha 1.0.0\n  - zeta 1.0.0\n");
}

// Hook settings and MCP configuration files that are links to files inside
// the project are written through, as `vorn add` writes them: the links stay.
TEST(AddPack, SharedFilesThatAreLinksInsideTheProjectAreWrittenThrough) {
    PackProject p;
    p.init();
    write_file(p.sb.project() / "config/mcp.json",
               "{\n  \"mcpServers\": {\n    \"mine\": {\n      \"command\": "
               "\"mine\"\n    }\n  }\n}\n");
    write_file(p.sb.project() / "config/settings.json", "{\n  \"model\": \"opus\"\n}\n");
    fs::create_symlink("config/mcp.json", p.sb.project() / ".mcp.json");
    fs::create_directories(p.sb.project() / ".claude");
    fs::create_symlink("../config/settings.json", p.sb.project() / ".claude/settings.json");

    auto r = p.add_pack({"--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(p.sb.project() / ".mcp.json"));
    EXPECT_TRUE(fs::is_symlink(p.sb.project() / ".claude/settings.json"));
    const auto mcp = nlohmann::json::parse(read_file(p.sb.project() / "config/mcp.json"));
    EXPECT_EQ(mcp["mcpServers"]["mine"], nlohmann::json::parse(R"({"command":"mine"})"));
    EXPECT_EQ(mcp["mcpServers"]["docs"]["command"], "node");
    const auto settings = nlohmann::json::parse(read_file(p.sb.project() / "config/settings.json"));
    EXPECT_EQ(settings["model"], "opus");
    EXPECT_EQ(settings["hooks"]["PreToolUse"][0]["hooks"][0]["command"], "sh .claude/hooks/alpha/run.sh");
    r = p.sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// An artifact is read in one streaming pass, so one far larger than the
// memory the process may hold extracts and installs; a body that does
// not match its digest leaves nothing outside the staging folder.
TEST(AddPack, ArtifactsAreStreamedNotHeld) {
    constexpr std::size_t kBulkBytes = std::size_t{96} << 20;
    constexpr std::size_t kCapKib = 100000;  // below the artifact's size
    PackProject p;
    p.init();
    // The tools pack with a large file under claude's rendering that no
    // record names (the container allows it): extracted, never installed.
    auto read = pack::read_artifact(p.artifact);
    ASSERT_TRUE(read) << read.error().message;
    std::string bulk(kBulkBytes, '\0');
    for (std::size_t i = 0; i < bulk.size(); i += 4096) bulk[i] = static_cast<char>(i / 4096);
    std::map<std::string, std::string> want;
    for (const pack::PackArtifactContent& c : read->contents)
        if (c.path.starts_with("targets/claude/")) want.emplace(c.path.substr(15), c.bytes);
    want.emplace(".claude/bulk.bin", bulk);
    read->contents.push_back({"targets/claude/.claude/bulk.bin", std::move(bulk)});
    const fs::path large = p.work / "large.vornpack";
    ASSERT_TRUE(pack::write_artifact(large, read->metadata, std::move(read->contents)));
    std::string image = read_file(large);
    const std::string digest = sha256_hex(image);
    const fs::path out = p.sb.root().path() / "out";

    auto r = vorn_within_memory(p.sb, kCapKib, {"pack", "extract", large.string(), "-a", "claude", "-o", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "extracted team/tools 1.2.0 (claude, " + std::to_string(want.size()) + " files) -> " +
                         out.string() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(relative_files(out) == want);
    fs::remove_all(out);

    r = vorn_within_memory(p.sb, kCapKib, {"add", "pack", large.string(), "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "installed pack team/tools 1.2.0 (sha256:" + digest + ")\n" + kMembers);
    EXPECT_FALSE(fs::exists(p.sb.project() / ".claude/bulk.bin"));
    EXPECT_EQ(read_file(p.sb.project() / ".claude/skills/review/SKILL.md"),
              read_file(p.work / "packs/tools/capabilities/review/SKILL.md"));
    EXPECT_TRUE(fs::is_empty(p.tmp));

    // The large file's last byte changed: when its digest fails, extraction
    // has written it to the staging folder, and installation every source.
    auto written = pack::verify_artifact(large);
    ASSERT_TRUE(written) << written.error().message;
    std::size_t end = image.size();
    for (auto f = written->metadata.files.rbegin(); f->path != "targets/claude/.claude/bulk.bin"; ++f) end -= f->size;
    image[end - 1] = static_cast<char>(image[end - 1] ^ 1);
    write_file(large, image);
    PackProject q;
    q.init();
    const auto before = snapshot(q.sb);
    const std::vector<std::vector<std::string>> commands = {
        {"pack", "extract", large.string(), "-a", "claude", "-o", (q.sb.project() / "out").string()},
        {"add", "pack", large.string(), "--harness", "claude"}};
    for (const std::vector<std::string>& args : commands) {
        r = vorn_within_memory(q.sb, kCapKib, args);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_EQ(r.err, "error: pack artifact hash mismatch for targets/claude/.claude/bulk.bin\n") << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(q.sb), before) << args[0];
        EXPECT_TRUE(fs::is_empty(q.tmp)) << args[0];
    }
}

// TMPDIR is used in its normal absolute form, an empty one counts as unset,
// and one that leads to no folder is an error naming it, with the project
// left as it was.
TEST(AddPack, TemporaryFolderFromTmpdir) {
    struct Case {
        std::string name;
        std::function<std::string(const fs::path&)> tmpdir;  // from the sandbox root
        std::string err;                                     // "{tmpdir}" replaced; empty: installs
    };
    const std::vector<Case> cases = {
        {"through ..", [](const fs::path& root) { return (root / "sub/../tmp").string(); }, ""},
        {"through a link", [](const fs::path& root) { return (root / "tmp-link").string(); }, ""},
        {"empty", [](const fs::path&) { return std::string(); }, ""},
        {"missing", [](const fs::path& root) { return (root / "missing").string(); },
         "error: cannot use TMPDIR '{tmpdir}' as the temporary folder: No such file or directory\n"},
        {"a file", [](const fs::path& root) { return (root / "work/tools.vornpack").string(); },
         "error: cannot use TMPDIR '{tmpdir}' as the temporary folder: Not a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackProject p;
        p.init();
        fs::create_directories(p.sb.root().path() / "sub");
        fs::create_directory_symlink(p.tmp, p.sb.root().path() / "tmp-link");
        const std::string tmpdir = c.tmpdir(p.sb.root().path());
        p.sb.env()["TMPDIR"] = tmpdir;
        const auto before = snapshot(p.sb);
        auto r = p.add_pack({"--harness", "claude"});
        EXPECT_TRUE(fs::is_empty(p.tmp));
        if (c.err.empty()) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, "installed pack team/tools 1.2.0 (sha256:" + p.digest + ")\n" + kMembers);
            EXPECT_EQ(read_file(p.sb.project() / ".claude/skills/review/SKILL.md"),
                      read_file(p.work / "packs/tools/capabilities/review/SKILL.md"));
            continue;
        }
        std::string want = c.err;
        want.replace(want.find("{tmpdir}"), 8, tmpdir);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, want);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(p.sb), before);
        // Building, which renders in the temporary folder, says the same.
        r = p.sb.vorn({"pack", "build", (p.work / "packs/tools").string(), "--output", "again.vornpack"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, want);
        EXPECT_EQ(snapshot(p.sb), before);
    }
}

}  // namespace
}  // namespace vorn::test
