// `vorn add` of local folders, run as a new user would, in scratch projects.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/limits.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/inspect.h"
#include "tests/support/run.h"
#include "vorn-core/util/process.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

nlohmann::json lock_records(const Sandbox& sb) {
    return nlohmann::json::parse(read_file(sb.project() / "vorn.lock"))["capabilities"];
}

const std::string kSkill =
    "---\nname: release-notes\ndescription: Writes release notes.\nversion: 1.2.0\n---\n\n# Release notes\n";

// A plain skill folder without vorn.toml: two top-level files and a sub-folder.
fs::path make_skill(const Sandbox& sb) {
    const fs::path folder = sb.project() / "drafts/release-notes";
    write_file(folder / "SKILL.md", kSkill);
    write_file(folder / "Template.md", "## {{version}}\n");
    write_file(folder / "examples/one.md", "an example\n");
    return folder;
}

nlohmann::json record_for(const nlohmann::json& records, const std::string& name, const std::string& target) {
    for (const auto& record : records)
        if (record["name"] == name && record["target"] == target) return record;
    return nullptr;
}

TEST(AddLocal, PlainSkillFolderForTwoHarnesses) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_skill(sb);

    auto r = sb.vorn({"add", "drafts/release-notes", "--harness", "claude", "--harness", "cursor"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "installed release-notes (claude) -> .claude/skills/release-notes/SKILL.md\n"
              "installed release-notes (cursor) -> .cursor/skills/release-notes/SKILL.md\n");
    EXPECT_EQ(r.err, "");

    for (const std::string dir : {".claude", ".cursor"}) {
        SCOPED_TRACE(dir);
        const fs::path installed = sb.project() / dir / "skills/release-notes";
        EXPECT_EQ(read_file(installed / "SKILL.md"), kSkill);
        EXPECT_EQ(read_file(installed / "Template.md"), "## {{version}}\n");
        EXPECT_EQ(read_file(installed / "examples/one.md"), "an example\n");
    }

    const auto records = lock_records(sb);
    for (const std::string harness : {"claude", "cursor"}) {
        SCOPED_TRACE(harness);
        const auto record = record_for(records, "release-notes", harness);
        ASSERT_TRUE(record.is_object()) << records.dump(2);
        EXPECT_EQ(record["type"], "skill");
        EXPECT_EQ(record["version"], "1.2.0");
        EXPECT_EQ(record["version_scheme"], "declared");
        EXPECT_EQ(record["description"], "Added from existing agent assets.");
        EXPECT_EQ(record["installed_path"], "." + harness + "/skills/release-notes");
        EXPECT_EQ(record["ownership"], "generated");
        EXPECT_EQ(record["source"], nlohmann::json({{"kind", "local"}, {"path", "drafts/release-notes"}}));
    }
    EXPECT_TRUE(record_for(records, "release-notes", "open-agents").is_null());
}

TEST(AddLocal, NameReplacesTheFolderName) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_skill(sb);
    auto r = sb.vorn({"add", "drafts/release-notes", "--name", "team/notes", "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "installed team/notes (claude) -> .claude/skills/team/notes/SKILL.md\n");
    EXPECT_EQ(read_file(sb.project() / ".claude/skills/team/notes/SKILL.md"), kSkill);
    EXPECT_TRUE(record_for(lock_records(sb), "team/notes", "claude").is_object());
}

TEST(AddLocal, TypedSkillTakesItsNameArgument) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_skill(sb);
    auto r = sb.vorn({"add", "skill", "drafts/release-notes", "notes", "--harness", "cursor"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "installed notes (cursor) -> .cursor/skills/notes/SKILL.md\n");
    const auto record = record_for(lock_records(sb), "notes", "cursor");
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["type"], "skill");
    EXPECT_EQ(record["source"], nlohmann::json({{"kind", "local"}, {"path", "drafts/release-notes"}}));
}

TEST(AddLocal, RefusalsLeaveEveryFileAsItWas) {
    const struct {
        std::string label;
        bool init;
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    } cases[] = {
        {"unknown harness", true, {"add", "drafts/release-notes", "--harness", "nope"}, 2, "unknown harness 'nope'"},
        {"no vorn.lock", false, {"add", "drafts/release-notes", "--harness", "claude"}, 1, "vorn.lock"},
        {"name outside the project",
         true,
         {"add", "drafts/release-notes", "--name", "../../escape"},
         1,
         "capability id must be a relative path of plain names: '../../escape'"},
        {"control characters in the name",
         true,
         {"add", "drafts/release-notes", "--name", "a\x1b[2Jb"},
         1,
         "capability id must not contain control characters: 'a\\u{1b}[2Jb'"},
        {"version request",
         true,
         {"add", "drafts/release-notes", "--name", "notes@^1.0"},
         2,
         "'notes@^1.0' carries a version requirement, which applies to git sources only"},
        {"missing folder", true, {"add", "drafts/absent"}, 1, "directory not found: "},
        {"a file", true, {"add", "drafts/release-notes/SKILL.md"}, 1, "directory not found: "},
        {"no source", true, {"add"}, 2, "source path or URL is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox sb;
        if (c.init)
            ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        else
            write_file(sb.project() / "vorn.config.json",
                       "{\n  \"agents\": [\n    \"open-agents\"\n  ],\n  \"defaultAgent\": \"open-agents\"\n}\n");
        make_skill(sb);
        const auto before = snapshot(sb);
        auto r = sb.vorn(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(sb), before);
        EXPECT_FALSE(fs::exists(sb.root().path() / "escape"));
        EXPECT_FALSE(fs::exists(sb.project() / ".claude"));
    }
}

// Refusals of the install engine: each is made before the first write, so
// no harness (not even one listed before the refused one) gets a file.
TEST(AddLocal, EngineRefusalsLeaveEveryFileAsItWas) {
    const struct {
        std::string label;
        std::string in_the_way;  // a file written before the add, with its text
        std::string in_the_way_text;
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    } cases[] = {
        {"untracked file in the way",
         ".claude/skills/release-notes/SKILL.md",
         "mine\n",
         {"add", "drafts/release-notes", "-a", "open-agents", "-a", "claude"},
         1,
         "error: refusing to overwrite untracked file at .claude/skills/release-notes/SKILL.md\n"
         "hint: remove it, or track it in Vorn first\n"},
        {"type the harness does not take",
         "",
         "",
         {"add", "drafts/release-notes", "-a", "open-agents", "-a", "opencode"},
         1,
         "error: OpenCode does not yet support skill capabilities\n"},
        {"untracked MCP server of the same name",
         ".mcp.json",
         "{\"mcpServers\": {\"memory\": {\"command\": \"mine\"}}}\n",
         {"add", "mcp", "servers/memory", "-a", "cursor", "-a", "claude"},
         1,
         "error: refusing to overwrite untracked MCP server 'memory' in .mcp.json\n"
         "hint: remove it by hand, or choose a different capability id\n"},
        {"a later harness that cannot express the server's environment",
         "",
         "",
         {"add", "mcp", "servers/renamed", "-a", "claude", "-a", "codex", "-a", "cursor"},
         1,
         "error: Codex forwards an environment variable under its own name, so it cannot give the server 'TOKEN' "
         "from 'MY_TOKEN'\n"
         "hint: export TOKEN itself before starting Codex, and declare from_env = \"TOKEN\"\n"},
        {"MCP-native tool over a user's entry of its name",
         ".mcp.json",
         "{\"mcpServers\": {\"mtool\": {\"command\": \"mine\"}}}\n",
         {"add", "tool", "drafts/mtool", "-a", "cursor", "-a", "claude"},
         1,
         "error: refusing to overwrite untracked MCP server 'mtool' in .mcp.json\n"
         "hint: remove it by hand, or choose a different capability id\n"},
        // A hook settings file that is not JSON is named as the project knows it.
        {"codex hook settings that are not JSON",
         ".codex/hooks.json",
         "{\"hooks\": {\n",
         {"add", "drafts/guard", "-a", "claude", "-a", "codex"},
         1,
         "note: this hook runs './check.sh' on event 'pre_tool_use' — it will not be executed during install\n"
         "error: .codex/hooks.json is not valid JSON: EOF while parsing an object at line 2 column 0\n"},
        {"claude settings that are not JSON",
         ".claude/settings.json",
         "{\"permissions\": }",
         {"add", "drafts/guard", "-a", "claude"},
         1,
         "note: this hook runs './check.sh' on event 'pre_tool_use' — it will not be executed during install\n"
         "error: .claude/settings.json is not valid JSON: expected value at line 1 column 17\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        make_skill(sb);
        write_file(sb.project() / "servers/memory/vorn.toml",
                   "id = \"memory\"\nversion = \"0.2.0\"\ntype = \"mcp-server\"\ndescription = \"Ours.\"\n\n"
                   "[server]\ntransport = \"stdio\"\ncommand = \"node\"\nargs = [\"memory.js\"]\n");
        write_file(sb.project() / "servers/renamed/vorn.toml",
                   "id = \"renamed\"\nversion = \"0.2.0\"\ntype = \"mcp-server\"\ndescription = \"Ours.\"\n\n"
                   "[server]\ntransport = \"stdio\"\ncommand = \"node\"\nargs = [\"memory.js\"]\n\n"
                   "[server.env.TOKEN]\nfrom_env = \"MY_TOKEN\"\n");
        write_file(sb.project() / "drafts/mtool/vorn.toml",
                   "id = \"mtool\"\nversion = \"1.0.0\"\ntype = \"tool\"\ndescription = \"Serves\"\n\n"
                   "[parameters]\ntype = \"object\"\n[parameters.properties.path]\ntype = \"string\"\n\n"
                   "[implementation]\nlanguage = \"python3\"\nentrypoint = \"main.py\"\nmcp = true\n");
        write_file(sb.project() / "drafts/mtool/main.py", "print('serving')\n");
        write_file(sb.project() / "drafts/guard/vorn.toml",
                   "id = \"guard\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Guards\"\n"
                   "files = [\"check.sh\"]\n\n[hook]\nevent = \"pre_tool_use\"\ncommand = \"./check.sh\"\n");
        write_file(sb.project() / "drafts/guard/check.sh", "#!/bin/sh\nexit 0\n");
        if (!c.in_the_way.empty()) write_file(sb.project() / c.in_the_way, c.in_the_way_text);
        const auto before = snapshot(sb);
        auto r = sb.vorn(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(sb), before);
    }
}

// An add that fails at a later harness, after an earlier one was written,
// takes that one back, and no line says it was installed.
TEST(AddLocal, AFailureAtALaterHarnessSaysNothingWasInstalled) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_skill(sb);
    // Cursor's harness folder is a file: nothing can be made inside it.
    write_file(sb.project() / ".cursor", "");
    const auto before = files_below(sb.project());

    auto r = sb.vorn({"add", "drafts/release-notes", "-a", "claude", "-a", "cursor"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: cannot create " + (sb.project() / ".cursor").string() + ": Not a directory\n");
    EXPECT_EQ(files_below(sb.project()), before);
    EXPECT_TRUE(lock_record(sb, "release-notes", "claude").is_null());
}

// Adding a capability again over a copy the user edited (its files or its
// MCP entry) keeps the edit:
// the add is refused, naming the harness; the way to replace the copy is
// `update --force`. An unedited copy is installed again as before.
TEST(AddLocal, AddingAgainOverLocalEditsIsRefused) {
    struct Case {
        std::string name;
        std::vector<std::string> add;  // the add, run twice
        std::string edited;            // a file of the codex copy, edited in between
        std::string id;
        std::string place;                       // what the refusal names as edited
        std::string appended = "my own line\n";  // what the edit adds at the end of `edited`
    };
    const std::vector<Case> cases = {
        {"local folder",
         {"add", "drafts/release-notes", "-a", "claude", "-a", "codex"},
         ".agents/skills/release-notes/SKILL.md",
         "release-notes",
         ".agents/skills/release-notes"},
        {"catalog server",
         {"add", "mcp", "memory", "-a", "claude", "-a", "codex"},
         ".agents/mcp-servers/memory/server.toml",
         "memory",
         ".agents/mcp-servers/memory"},
        {"catalog server's MCP entry",
         {"add", "mcp", "memory", "-a", "claude", "-a", "codex"},
         ".codex/config.toml",
         "memory",
         ".codex/config.toml#memory",
         "startup_timeout_sec = 20\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        make_skill(sb);
        CommandResult r = sb.vorn(c.add);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        r = sb.vorn(c.add);
        ASSERT_EQ(r.exit_code, 0) << r.err;

        const std::string edited = read_file(sb.project() / c.edited) + c.appended;
        write_file(sb.project() / c.edited, edited);
        const auto before = snapshot(sb);
        r = sb.vorn(c.add);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: '" + c.id + "' has local modifications on codex in " + c.place +
                             "\nhint: see them with 'vorn diff " + c.id + "'; 'vorn update " + c.id +
                             " --force' replaces them\n");
        EXPECT_EQ(snapshot(sb), before);
        EXPECT_EQ(read_file(sb.project() / c.edited), edited);

        r = sb.vorn({"update", c.id, "--force"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(read_file(sb.project() / c.edited), edited);
        r = sb.vorn({"check"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
}

// An add of an id already tracked from another source is refused before
// anything is written, naming the recorded source and its harnesses; the
// same source added for another harness, however its path is typed, is
// installed there as before.
TEST(AddLocal, AnIdTrackedFromAnotherSourceIsRefused) {
    struct Case {
        std::string name;
        std::vector<std::vector<std::string>> first;  // adds that succeed
        std::vector<std::string> add;
        std::string err;  // empty: the add installs for codex
    };
    const std::string hint = "hint: delete it first, or give the new one another id\n";
    const std::vector<Case> cases = {
        {"another folder",
         {{"add", "drafts/release-notes", "-a", "claude", "-a", "cursor"}},
         {"add", "mine/release-notes", "-a", "codex"},
         "error: 'release-notes' is already tracked from drafts/release-notes for claude, cursor\n" + hint},
        {"another folder under the same name",
         {{"add", "drafts/release-notes", "-a", "cursor"}},
         {"add", "mine/notes", "--name", "release-notes", "-a", "codex"},
         "error: 'release-notes' is already tracked from drafts/release-notes for cursor\n" + hint},
        {"a catalog server's id",
         {{"add", "mcp", "memory", "-a", "claude"}},
         {"add", "mine/notes", "--name", "memory", "-a", "codex"},
         "error: 'memory' is already tracked from catalog memory for claude\n" + hint},
        {"the catalog server over a folder's id",
         {{"add", "mine/notes", "--name", "memory", "-a", "claude"}},
         {"add", "mcp", "memory", "-a", "codex"},
         "error: 'memory' is already tracked from mine/notes for claude\n" + hint},
        {"the same folder",
         {{"add", "drafts/release-notes", "-a", "claude"}},
         {"add", "drafts/release-notes", "-a", "codex"},
         ""},
        {"the same folder typed another way",
         {{"add", "drafts/release-notes", "-a", "claude"}},
         {"add", "./drafts/../drafts/release-notes/", "-a", "codex"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        make_skill(sb);
        write_file(sb.project() / "mine/release-notes/SKILL.md", "---\nname: release-notes\n---\nMine.\n");
        write_file(sb.project() / "mine/notes/SKILL.md", "---\nname: notes\n---\nMine.\n");
        for (const std::vector<std::string>& add : c.first) {
            const CommandResult r = sb.vorn(add);
            ASSERT_EQ(r.exit_code, 0) << r.err;
        }
        const auto before = snapshot(sb);
        const CommandResult r = sb.vorn(c.add);
        if (!c.err.empty()) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(snapshot(sb), before);
            continue;
        }
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file(sb.project() / ".agents/skills/release-notes/SKILL.md"), kSkill);
        const auto records = lock_records(sb);
        for (const std::string harness : {"claude", "codex"})
            EXPECT_EQ(record_for(records, "release-notes", harness)["source"],
                      nlohmann::json({{"kind", "local"}, {"path", "drafts/release-notes"}}))
                << harness;
    }
}

TEST(AddLocal, TrackedFolderInPlaceGainsOnlyMissingTargets) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const auto before = snapshot(sb);

    auto r = sb.vorn({"add", ".agents/skills/vorn-cli-guide", "--harness", "open-agents"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("capability 'vorn-cli-guide' is already tracked"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("use 'vorn update vorn-cli-guide' for tracked changes"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(sb), before);

    const auto guide_before = record_for(lock_records(sb), "vorn-cli-guide", "open-agents");
    r = sb.vorn({"add", ".agents/skills/vorn-cli-guide", "--harness", "open-agents", "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "installed vorn-cli-guide (claude) -> .claude/skills/vorn-cli-guide/SKILL.md\n");
    EXPECT_EQ(read_file(sb.project() / ".claude/skills/vorn-cli-guide/SKILL.md"),
              read_file(sb.project() / ".agents/skills/vorn-cli-guide/SKILL.md"));
    const auto records = lock_records(sb);
    EXPECT_EQ(record_for(records, "vorn-cli-guide", "open-agents"), guide_before);
    const auto added = record_for(records, "vorn-cli-guide", "claude");
    ASSERT_TRUE(added.is_object()) << records.dump(2);
    // The recorded fields of the capability stay as they were.
    EXPECT_EQ(added["version"], guide_before["version"]);
    EXPECT_EQ(added["description"], guide_before["description"]);
    EXPECT_EQ(added["source"], guide_before["source"]);
    EXPECT_EQ(added["installed_path"], ".claude/skills/vorn-cli-guide");
}

}  // namespace
}  // namespace vorn::test

namespace vorn::test {
namespace {

// Parameters are recorded in vorn.lock: the deepest value a manifest may
// hold is read back by every later command, one level more is refused.
TEST(AddLocal, ParametersNestOnlyAsDeepAsTheLockfileReadsBack) {
    for (const int arrays : {61, 62}) {
        SCOPED_TRACE(arrays);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        // parameters > properties > p > deep: 3 tables, then the arrays.
        const std::string deep = std::string(arrays, '[') + std::string(arrays, ']');
        write_file(sb.project() / "drafts/t1/vorn.toml",
                   "id = \"t1\"\nversion = \"1.0.0\"\ntype = \"tool\"\ndescription = \"Deep\"\n\n"
                   "[parameters]\ntype = \"object\"\n[parameters.properties.p]\ndeep = " +
                       deep + "\n\n[implementation]\nlanguage = \"python3\"\nentrypoint = \"main.py\"\n");
        write_file(sb.project() / "drafts/t1/main.py", "print('x')\n");
        const std::string lock_before = read_file(sb.project() / "vorn.lock");
        auto r = sb.vorn({"add", "drafts/t1", "--harness", "claude"});
        if (arrays == 61) {
            ASSERT_EQ(r.exit_code, 0) << r.err;
            auto check = sb.vorn({"check"});
            EXPECT_EQ(check.exit_code, 0) << check.err;
            EXPECT_EQ(check.err, "");
        } else {
            EXPECT_EQ(r.exit_code, 2) << r.err;
            EXPECT_EQ(r.err, "error: parameters nest more than 64 levels of arrays and objects\n");
            EXPECT_EQ(read_file(sb.project() / "vorn.lock"), lock_before);
            EXPECT_FALSE(fs::exists(sb.project() / ".claude" / "tools" / "t1"));
        }
    }
}

}  // namespace
}  // namespace vorn::test

namespace vorn::test {
namespace {

// A local source is recorded relative to the project root in its clean form,
// however it was typed.
TEST(AddLocal, SourcePathIsRecordedClean) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const struct {
        std::string typed;
        std::string name;
    } cases[] = {{"./src/a", "a"}, {"./src/../src/b", "b"}, {"src/c/", "c"}};
    for (const auto& c : cases) {
        write_file(sb.project() / "src" / c.name / "SKILL.md", "---\nname: " + c.name + "\n---\n\nbody\n");
        auto r = sb.vorn({"add", c.typed, "-a", "claude"});
        ASSERT_EQ(r.exit_code, 0) << c.typed << ": " << r.err;
    }
    const auto records = lock_records(sb);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto record = record_for(records, c.name, "claude");
        ASSERT_TRUE(record.is_object()) << records.dump(2);
        EXPECT_EQ(record["source"]["path"], "src/" + c.name);
    }
}

}  // namespace
}  // namespace vorn::test

namespace vorn::test {
namespace {

// The command a harness runs for the first PreToolUse registration in
// `settings`.
std::string registered_command(const fs::path& settings) {
    const auto json = nlohmann::json::parse(read_file(settings));
    return json["hooks"]["PreToolUse"][0]["hooks"][0]["command"].get<std::string>();
}

// A relative source path names a folder below the working folder, for the
// project and the global scope alike, and whatever the kind of folder: a
// same-named folder in the home folder is never taken instead. The global
// record keeps the path relative to the home folder when the folder lies
// below it, else whole.
TEST(AddLocal, ARelativeSourcePathNamesAFolderBelowTheWorkingFolder) {
    const auto manifest = [](const std::string& id, const std::string& type, const std::string& where,
                             const std::string& body) {
        return "id = \"" + id + "\"\nversion = \"1.0.0\"\ntype = \"" + type + "\"\ndescription = \"From " + where +
               "\"\n" + body;
    };
    const std::string skill = "files = [\"SKILL.md\"]\n";
    const std::string server = "\n[server]\ntransport = \"stdio\"\ncommand = \"node\"\nargs = [\"s.js\"]\n";
    const std::string hook = "\n[hook]\nevent = \"pre_tool_use\"\ncommand = \"true\"\n";
    const std::string policy = "\n[[policy.rules]]\neffect = \"deny\"\ncommand = [\"git\", \"push\"]\n";
    const struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string folder;  // as typed, below the working folder
        std::string id;
        std::string type;
        std::string body;
        bool below_home;  // the working folder lies below the home folder
    } cases[] = {
        {"skill, global", {"add", "./my-skill", "-a", "claude", "-g"}, "my-skill", "my-skill", "skill", skill, false},
        {"skill, project", {"add", "./my-skill", "-a", "claude"}, "my-skill", "my-skill", "skill", skill, false},
        {"mcp server, global",
         {"add", "mcp", "./servers/srv", "-a", "claude", "-g"},
         "servers/srv",
         "srv",
         "mcp-server",
         server,
         false},
        {"hook, global", {"add", "hook", "hooks/h", "-a", "claude", "-g"}, "hooks/h", "h", "hook", hook, false},
        {"policy, global",
         {"add", "./policies/guard", "-a", "claude", "-g"},
         "policies/guard",
         "guard",
         "policy",
         policy,
         false},
        {"skill, global, from below the home folder",
         {"add", "./my-skill", "-a", "claude", "-g"},
         "my-skill",
         "my-skill",
         "skill",
         skill,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        ASSERT_EQ(sb.vorn({"init", "--global"}).exit_code, 0);
        const fs::path work = c.below_home ? sb.home() / "work" : sb.project();
        // The folder, and what the home folder holds under the same name.
        for (const auto& [at, where] : {std::pair{work, "the working folder"}, std::pair{sb.home(), "home"}}) {
            write_file(at / c.folder / "vorn.toml", manifest(c.id, c.type, where, c.body));
            if (c.type == "skill") write_file(at / c.folder / "SKILL.md", "---\nname: " + c.id + "\n---\n\nbody\n");
        }

        const auto r = sb.vorn(c.args, {}, work);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const bool global = std::ranges::find(c.args, "-g") != c.args.end();
        const fs::path lock = global ? sb.home() / ".local/state/vorn/vorn.lock" : sb.project() / "vorn.lock";
        const auto records = nlohmann::json::parse(read_file(lock))["capabilities"];
        const auto record = record_for(records, c.id, "claude");
        ASSERT_TRUE(record.is_object()) << records.dump(2);
        EXPECT_EQ(record["description"], "From the working folder");
        std::string recorded = c.folder;
        if (global) recorded = c.below_home ? "work/" + c.folder : (work / c.folder).string();
        EXPECT_EQ(record["source"]["path"], recorded);
    }
}

// Registered hooks run as the harness runs them: `sh -c` from the folder it
// was started in. The project hook's own `./check.sh` keeps its executable
// bit; the global hook's command names its wrapper by absolute path, so it
// runs from any project, and its working directory stays as written.
TEST(AddLocal, RegisteredHooksRunWhereTheHarnessRunsThem) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    ASSERT_EQ(sb.vorn({"init", "--global"}).exit_code, 0);
    write_file(sb.project() / "drafts/guard/vorn.toml",
               "id = \"guard\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Guards\"\n"
               "files = [\"check.sh\"]\n\n[hook]\nevent = \"pre_tool_use\"\ncommand = \"./check.sh\"\n"
               "working_directory = \".claude/hooks/guard\"\n");
    write_file(sb.project() / "drafts/guard/check.sh", "#!/bin/sh\necho checked > ../../../checked.txt\n");
    fs::permissions(sb.project() / "drafts/guard/check.sh", fs::perms(0755));
    write_file(sb.project() / "drafts/everywhere/vorn.toml",
               "id = \"everywhere\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Runs\"\n\n"
               "[hook]\nevent = \"pre_tool_use\"\ncommand = \"echo global > ran.txt\"\n");

    auto r = sb.vorn({"add", "drafts/guard", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = sb.vorn({"add", sb.project().string() + "/drafts/everywhere", "-g", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    const std::string local = registered_command(sb.project() / ".claude/settings.json");
    const std::string global = registered_command(sb.home() / ".claude/settings.json");
    EXPECT_EQ(global, "sh " + (sb.home() / ".claude/hooks/everywhere/run.sh").string());
    for (const std::string& command : {local, global}) {
        SCOPED_TRACE(command);
        ProcessSpec spec{.program = "/bin/sh", .args = {"-c", command}, .cwd = sb.project()};
        auto run = run_process(spec);
        ASSERT_TRUE(run) << run.error().message;
        EXPECT_EQ(run->exit_code, 0) << run->err;
    }
    EXPECT_EQ(read_file(sb.project() / "checked.txt"), "checked\n");
    EXPECT_EQ(read_file(sb.project() / "ran.txt"), "global\n");
}

// A hook's script runs as a program: a source `check.sh` without the
// executable bit is installed with it, by `add` and by `update` alike, and
// the registered command runs.
TEST(AddLocal, HookScriptOfTheCommandIsInstalledExecutable) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const fs::path source = sb.project() / "drafts/guard";
    write_file(source / "vorn.toml",
               "id = \"guard\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Guards\"\n"
               "files = [\"check.sh\", \"notes.txt\"]\n\n[hook]\nevent = \"pre_tool_use\"\ncommand = \"./check.sh\"\n"
               "working_directory = \".claude/hooks/guard\"\n");
    write_file(source / "check.sh", "#!/bin/sh\necho first > ../../../checked.txt\n");
    write_file(source / "notes.txt", "notes\n");
    fs::permissions(source / "check.sh", fs::perms(0644));
    fs::permissions(source / "notes.txt", fs::perms(0644));
    const fs::path installed = sb.project() / ".claude/hooks/guard";

    auto run_registered = [&](const std::string& expected) {
        const std::string command = registered_command(sb.project() / ".claude/settings.json");
        auto run = run_process(ProcessSpec{.program = "/bin/sh", .args = {"-c", command}, .cwd = sb.project()});
        ASSERT_TRUE(run) << run.error().message;
        EXPECT_EQ(run->exit_code, 0) << command << ": " << run->err;
        EXPECT_EQ(read_file(sb.project() / "checked.txt"), expected);
        EXPECT_EQ(fs::status(installed / "check.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
        // Only the file the command runs, and never the user's source.
        EXPECT_EQ(fs::status(installed / "notes.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
        EXPECT_EQ(fs::status(source / "check.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
    };

    auto r = sb.vorn({"add", "drafts/guard", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    run_registered("first\n");
    EXPECT_EQ(sb.vorn({"check"}).exit_code, 0);

    write_file(source / "check.sh", "#!/bin/sh\necho second > ../../../checked.txt\n");
    fs::permissions(source / "check.sh", fs::perms(0644));
    r = sb.vorn({"update", "guard"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    run_registered("second\n");
    EXPECT_EQ(sb.vorn({"check"}).exit_code, 0);
}

// A skill folder without SKILL.md is installed, with a note saying no
// harness will load it.
TEST(AddLocal, SkillWithoutSkillMdIsInstalledWithANote) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_file(sb.project() / "junk/README.md", "# junk\n");
    auto r = sb.vorn({"add", "./junk", "-a", "claude"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "note: skill 'junk' has no SKILL.md; harnesses will not load it\n");
    EXPECT_EQ(read_file(sb.project() / ".claude/skills/junk/README.md"), "# junk\n");
    EXPECT_EQ(record_for(lock_records(sb), "junk", "claude")["installed_path"], ".claude/skills/junk");

    // With SKILL.md there is nothing to say.
    write_file(sb.project() / "good/SKILL.md", "---\nname: good\ndescription: G.\n---\nG\n");
    r = sb.vorn({"add", "./good", "-a", "claude"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST(AddLocal, LinksInAFolderWithoutManifestAreRefusedNamingThem) {
    struct Case {
        const char* name;
        const char* link;    // below the skill folder
        const char* target;  // what the link leads to
        bool skill_md;       // a regular SKILL.md beside it
    };
    const std::vector<Case> cases = {
        {"a file linked outside", "notes.txt", "/etc/hostname", true},
        {"SKILL.md linked to a device beside another file", "SKILL.md", "/dev/zero", false},
        {"SKILL.md linked to a file in the folder", "SKILL.md", "notes.md", false},
        {"a folder linked outside", "docs", "/etc", true},
        {"a dangling link", "gone.md", "nowhere.md", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        const fs::path folder = sb.project() / "src/s3";
        write_file(folder / "notes.md", "notes\n");
        if (c.skill_md) write_file(folder / "SKILL.md", kSkill);
        fs::create_symlink(c.target, folder / c.link);
        const std::string lock_before = read_file(sb.project() / "vorn.lock");

        const auto r = sb.vorn({"add", "./src/s3", "-a", "claude"});
        EXPECT_NE(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.err,
                  "error: symbolic links are not allowed in capability sources: " + (folder / c.link).string() + "\n");
        EXPECT_FALSE(fs::exists(sb.project() / ".claude/skills/s3"));
        EXPECT_EQ(read_file(sb.project() / "vorn.lock"), lock_before);
    }

    // SKILL.md alone as a link is refused the same way, not as an empty folder.
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    fs::create_directories(sb.project() / "src/s4");
    fs::create_symlink("/dev/zero", sb.project() / "src/s4/SKILL.md");
    const auto r = sb.vorn({"add", "./src/s4", "-a", "claude"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.err, "error: symbolic links are not allowed in capability sources: " +
                         (sb.project() / "src/s4/SKILL.md").string() + "\n");
}

// The regular files below `folder`, relative to it, sorted.
std::vector<std::string> files_below(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(AddLocal, AFolderWithoutManifestIsTakenWhole) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const fs::path folder = sb.project() / "src/a";
    write_file(folder / "SKILL.md", kSkill);
    write_file(folder / "scripts/run.sh", "#!/bin/sh\necho run\n");
    fs::permissions(folder / "scripts/run.sh", fs::perms(0755));
    write_file(folder / "references/api/calls.md", "calls\n");
    fs::permissions(folder / "references/api/calls.md", fs::perms(0640));
    write_file(folder / "assets/.keep", "");

    const auto r = sb.vorn({"add", "./src/a", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "installed a (claude) -> .claude/skills/a/SKILL.md\n");

    const fs::path installed = sb.project() / ".claude/skills/a";
    EXPECT_EQ(files_below(installed),
              (std::vector<std::string>{"SKILL.md", "assets/.keep", "references/api/calls.md", "scripts/run.sh"}));
    EXPECT_EQ(read_file(installed / "scripts/run.sh"), "#!/bin/sh\necho run\n");
    EXPECT_EQ(read_file(installed / "references/api/calls.md"), "calls\n");
    EXPECT_EQ(fs::status(installed / "scripts/run.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(fs::status(installed / "references/api/calls.md").permissions() & fs::perms::owner_exec, fs::perms::none);

    const auto checked = sb.vorn({"check"});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    // The recorded tree covers the sub-folders: a file removed there is a change.
    fs::remove(installed / "scripts/run.sh");
    const auto edited = sb.vorn({"check"});
    EXPECT_NE(edited.exit_code, 0) << edited.out;
    EXPECT_NE(edited.out.find("modified"), std::string::npos) << edited.out;
}

TEST(AddLocal, ARepositorysGitFolderOrFileIsLeftOut) {
    struct Case {
        std::string name;
        std::string entry;  // the ".git" entry at the top of the skill folder
    };
    // A clone holds a ".git" folder; a linked work tree or a submodule holds
    // a ".git" file naming where its repository lies.
    const std::vector<Case> cases = {
        {"a folder", ".git/HEAD"},
        {"a file", ".git"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        const fs::path folder = sb.project() / "src/a";
        write_file(folder / "SKILL.md", kSkill);
        write_file(folder / c.entry, "gitdir: /elsewhere/.git/worktrees/a\n");
        write_file(folder / "scripts/run.sh", "echo run\n");
        write_file(folder / "scripts/vendor/.git/config", "[core]\n");

        const auto r = sb.vorn({"add", "./src/a", "-a", "claude"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(files_below(sb.project() / ".claude/skills/a"),
                  (std::vector<std::string>{"SKILL.md", "scripts/run.sh"}));
        const auto checked = sb.vorn({"check"});
        EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    }
}

TEST(AddLocal, LinksAndNamesThatAreNotUtf8AnywhereInsideAreRefusedNamingThem) {
    const std::string link = "symbolic links are not allowed in capability sources: ";
    const std::string not_utf8 = "file names that are not UTF-8 are not allowed in capability sources: ";
    struct Case {
        std::string name;
        std::string entry;  // below the skill folder
        bool link;          // a link to /etc/hostname, else a regular file
        std::string error;  // the message, with the folder's path and "/" before `shown`
        std::string shown;  // the refused entry as the message names it
    };
    const std::vector<Case> cases = {
        {"a link deep inside", "scripts/lib/tool.sh", true, link, "scripts/lib/tool.sh"},
        {"a link to a folder inside a sub-folder", "references/etc", true, link, "references/etc"},
        {"a file name beside SKILL.md", "caf\xe9.md", false, not_utf8, "caf\\xe9.md"},
        {"a file name deep inside", "scripts/lib/\xff\xfe.sh", false, not_utf8, "scripts/lib/\\xff\\xfe.sh"},
        {"a folder name", "assets/\xc3(/logo.svg", false, not_utf8, "assets/\\xc3("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        const fs::path folder = sb.project() / "src/a";
        write_file(folder / "SKILL.md", kSkill);
        write_file(folder / "scripts/run.sh", "echo run\n");
        write_file(folder / "references/guide.md", "guide\n");
        if (c.link) {
            fs::create_directories((folder / c.entry).parent_path());
            fs::create_symlink("/etc/hostname", folder / c.entry);
        } else {
            write_file(folder / c.entry, "text\n");
        }
        const std::string lock_before = read_file(sb.project() / "vorn.lock");

        const auto r = sb.vorn({"add", "./src/a", "-a", "claude"});
        EXPECT_NE(r.exit_code, 0) << r.out;
        EXPECT_TRUE(r.err.starts_with("error: " + c.error + folder.string() + "/" + c.shown + "\n")) << r.err;
        EXPECT_FALSE(fs::exists(sb.project() / ".claude/skills/a"));
        EXPECT_EQ(read_file(sb.project() / "vorn.lock"), lock_before);
    }
}

TEST(AddLocal, AFolderPathThatIsNotUtf8IsRefusedNamedByItsBytes) {
    struct Case {
        std::string folder;  // below the project
        std::string shown;   // as the message names it
    };
    const std::vector<Case> cases = {
        {"src/\xff\xfe", "src/\\xff\\xfe"},
        {"src/caf\xe9", "src/caf\\xe9"},
        // The id would be plain, the recorded path would not.
        {"src/\xc3(/notes", "src/\\xc3(/notes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        write_file(sb.project() / c.folder / "SKILL.md", kSkill);
        const std::string lock_before = read_file(sb.project() / "vorn.lock");

        const auto r = sb.vorn({"add", "./" + c.folder, "-a", "claude"});
        EXPECT_NE(r.exit_code, 0) << r.out;
        EXPECT_NE(r.err.find("source folder path is not valid UTF-8: " + c.shown + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(sb.project() / "vorn.lock"), lock_before);
        EXPECT_FALSE(fs::exists(sb.project() / ".claude/skills"));
    }

    // A name in UTF-8 beyond ASCII installs and is found again by update.
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_file(sb.project() / "src/caf\xc3\xa9/SKILL.md", kSkill);
    const auto added = sb.vorn({"add", "./src/caf\xc3\xa9", "-a", "claude"});
    ASSERT_EQ(added.exit_code, 0) << added.err;
    EXPECT_EQ(record_for(lock_records(sb), "caf\xc3\xa9", "claude")["source"]["path"], "src/caf\xc3\xa9");
    const auto updated = sb.vorn({"update", "caf\xc3\xa9"});
    EXPECT_EQ(updated.exit_code, 0) << updated.err;
}

// Every name below `top`, folders and files alike (none when it does not exist).
std::vector<std::string> names_below(const fs::path& top) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        names.push_back(it->path().lexically_relative(top).string());
    std::sort(names.begin(), names.end());
    return names;
}

// A source file that a writer rewrites while `vorn add` copies it (a late
// byte, then an early one, over and over: a copy taken meanwhile holds
// contents the file never had) is refused naming it, and the add leaves
// nothing behind: no installed copy for `check` to call ok, no record, no
// staging folder, no copy in the content cache.
TEST(AddLocal, ASourceFileRewrittenWhileItIsCopiedIsRefused) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const fs::path folder = sb.root().path() / "sources/big";
    write_file(folder / "SKILL.md", "---\nname: big\ndescription: Big.\n---\nBig.\n");
    // Large enough that the copy takes a while; a hole costs no disk.
    constexpr off_t kSize = off_t{256} << 20;
    const fs::path big = folder / "big.bin";
    write_file(big, "head");
    fs::resize_file(big, static_cast<std::uintmax_t>(kSize));
    // Its times lie in the past, so that the first write changes them however
    // coarse the clock.
    const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), past, 0), 0);
    const std::vector<std::string> project_before = names_below(sb.project());
    const std::string lock_before = read_file(sb.project() / "vorn.lock");

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        for (char c = 'a'; !stop; c = c == 'z' ? 'a' : static_cast<char>(c + 1)) {
            if (::pwrite(fd, &c, 1, kSize - 1) != 1 || ::pwrite(fd, &c, 1, 0) != 1) break;
            ::usleep(200);
        }
        ::close(fd);
    });
    const auto r = sb.vorn({"add", folder.string(), "-a", "claude"});
    stop = true;
    writer.join();

    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.err.find("cannot read " + big.string() + ": the file changed while it was read"), std::string::npos)
        << r.err;
    EXPECT_EQ(names_below(sb.project()), project_before);
    EXPECT_EQ(read_file(sb.project() / "vorn.lock"), lock_before);
    for (const std::string& name : names_below(sb.home() / ".cache")) EXPECT_FALSE(name.ends_with("/big.bin")) << name;
}

// The regular files below `top` (no link followed) whose bytes hold `text`.
std::vector<std::string> files_holding(const fs::path& top, const std::string& text) {
    std::vector<std::string> found;
    if (!fs::exists(top)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        if (entry.symlink_status().type() == fs::file_type::regular &&
            read_file(entry.path()).find(text) != std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

constexpr std::string_view kInside = "the skill's own notes\n";
constexpr std::string_view kOutside = "OUTSIDE-THE-SKILL\n";

// A skill folder `src/s` holding SKILL.md and notes.txt, with `src/outside.txt`
// beside it, which a link "../outside.txt" in the folder would lead to. With
// `listed`, a manifest lists the files; without, the folder is walked.
fs::path make_skill_beside_outside(const Sandbox& sb, bool listed) {
    const fs::path folder = sb.project() / "src/s";
    write_file(folder / "SKILL.md", "---\nname: s\ndescription: S.\n---\nS.\n");
    write_file(folder / "notes.txt", kInside);
    if (listed) {
        write_file(folder / "vorn.toml",
                   "id = \"s\"\nversion = \"0.1.0\"\ntype = \"skill\"\ndescription = \"S.\"\n"
                   "files = [\"SKILL.md\", \"notes.txt\"]\n");
    }
    write_file(sb.project() / "src/outside.txt", kOutside);
    return folder;
}

// What an add of `src/s` that met notes.txt replaced by a link must leave:
// refused naming the file (when the check before anything is written meets
// the link, as a link in the folder; when the copy meets it, as the file it
// could not read; when the flip lands between the two, as a file that
// changed while it was read), or the folder's own bytes installed; the outside file's
// bytes nowhere in the project but their own file, nor in the cache.
void expect_refused_or_copied_right(const Sandbox& sb, const CommandResult& r) {
    const fs::path notes = sb.project() / "src/s/notes.txt";
    if (r.exit_code == 0) {
        EXPECT_EQ(read_file(sb.project() / ".claude/skills/s/notes.txt"), kInside);
    } else {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.err == "error: symbolic links are not allowed in capability sources: " + notes.string() + "\n" ||
                    r.err == "error: cannot read " + notes.string() + ": Too many levels of symbolic links\n" ||
                    r.err == "error: cannot read " + notes.string() + ": the file changed while it was read\n")
            << r.err;
        EXPECT_FALSE(fs::exists(sb.project() / ".claude/skills/s"));
    }
    EXPECT_EQ(files_holding(sb.project(), std::string(kOutside)),
              std::vector<std::string>{(sb.project() / "src/outside.txt").string()});
    EXPECT_EQ(files_holding(sb.home() / ".cache", std::string(kOutside)), std::vector<std::string>{});
}

// A file replaced by a link after the walk looked at it and before it is
// opened: the open itself refuses the link. The swap is made by a library
// loaded into vorn, just before its first open of the file's name, so it
// lands between the check and the open on every run.
TEST(AddLocal, AFileSwappedForALinkBeforeItIsOpenedIsRefused) {
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "files listed by a manifest" : "a folder walked");
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        const fs::path folder = make_skill_beside_outside(sb, listed);
        const fs::path swap = sb.root().path() / "swap";
        fs::create_directories(swap);
        fs::create_symlink("../outside.txt", swap / "notes.txt");
        const std::string lock_before = read_file(sb.project() / "vorn.lock");
        sb.env()["LD_PRELOAD"] = VORN_OPEN_SWAP_SHIM;
        sb.env()["VORN_TEST_SWAP_TARGET"] = (folder / "notes.txt").string();
        sb.env()["VORN_TEST_SWAP_WITH"] = (swap / "notes.txt").string();

        const auto r = sb.vorn({"add", "./src/s", "-a", "claude"});
        // The swap took place during the run.
        ASSERT_TRUE(fs::is_symlink(folder / "notes.txt"));
        ASSERT_FALSE(fs::exists(fs::symlink_status(swap / "notes.txt")));
        EXPECT_EQ(r.err, "error: symbolic links are not allowed in capability sources: " +
                             (folder / "notes.txt").string() + "\n");
        expect_refused_or_copied_right(sb, r);
        EXPECT_EQ(read_file(sb.project() / "vorn.lock"), lock_before);
    }
}

// The same swap raced by a loop that flips the file between itself and a
// link, as another process might, while add runs: each run is refused or
// copies the folder's own bytes, whoever wins.
TEST(AddLocal, AFileFlippedToALinkWhileAddRunsIsRefusedOrCopiedRight) {
    constexpr int kRuns = 16;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        const fs::path folder = make_skill_beside_outside(sb, run % 2 == 1);
        // What is renamed over notes.txt is made outside the folder, so that
        // the walk never meets it.
        const fs::path flips = sb.root().path() / "flips";
        fs::create_directories(flips);
        std::atomic<bool> stop{false};
        std::atomic<int> flipped{0};
        std::thread flipper([&] {
            const fs::path regular = flips / "regular";
            const fs::path link = flips / "link";
            while (!stop) {
                write_file(regular, kInside);
                if (::rename(regular.c_str(), (folder / "notes.txt").c_str()) != 0) break;
                ::unlink(link.c_str());
                if (::symlink("../outside.txt", link.c_str()) != 0 ||
                    ::rename(link.c_str(), (folder / "notes.txt").c_str()) != 0) {
                    break;
                }
                ++flipped;
            }
        });
        const auto r = sb.vorn({"add", "./src/s", "-a", "claude"});
        stop = true;
        flipper.join();
        ASSERT_GT(flipped.load(), 0);
        expect_refused_or_copied_right(sb, r);
    }
}

// Every file and folder below the project but the source folder `src`, by
// path: a folder as "/", a file as a hash of its bytes.
std::map<std::string, std::string> project_entries(const fs::path& project) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(project); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().lexically_relative(project).string();
        if (relative == "src") {
            it.disable_recursion_pending();
            continue;
        }
        entries[relative] =
            it->is_directory() ? std::string("/") : std::to_string(std::hash<std::string>{}(read_file(it->path())));
    }
    return entries;
}

// Makes a unix socket at `folder / name`, bound by its name from inside the
// folder (a socket's path has a short bound).
void make_socket(const fs::path& folder, const std::string& name) {
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(name.begin(), name.end(), address.sun_path);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::close(fd);
    fs::current_path(before);
    ASSERT_EQ(bound, 0);
}

// Makes folders of 200-character names, each in the one before, below
// `folder` until their path is longer than the system takes (PATH_MAX);
// returns the path of the deepest folder whose path it still takes.
fs::path make_deep_folders(const fs::path& folder) {
    const std::string name(200, 'd');
    fs::path reachable = folder;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    for (fs::path path = folder; path.native().size() <= PATH_MAX; path /= name) {
        if (path != folder && path.native().size() < PATH_MAX) reachable = path;
        EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    return reachable;
}

// A name in a user's folder is installed as it is, or refused naming it,
// escaped, with nothing left behind; so is a pipe, a socket and a path the
// system cannot take.
TEST(AddLocal, OddNamesInsideAreKeptOrRefusedNamingThem) {
    const std::string backslash = "file names holding a backslash are not allowed in capability sources: ";
    const std::string special = "special files are not allowed in capability sources: ";
    const std::string link = "symbolic links are not allowed in capability sources: ";
    struct Case {
        std::string name;
        std::function<void(const fs::path& folder)> plant;
        std::string error;  // the first line of the message after the folder's path and "/"; none when it installs
        std::string installed = {};  // a file the install holds, when it installs
    };
    const std::vector<Case> cases = {
        {"a backslash", [](const fs::path& f) { write_file(f / "x\\y", "text\n"); }, backslash + "{}x\\\\y"},
        {"a backslash around dots", [](const fs::path& f) { write_file(f / "a\\..\\b", "text\n"); },
         backslash + "{}a\\\\..\\\\b"},
        {"a folder name with a backslash", [](const fs::path& f) { write_file(f / "d\\e/notes.md", "text\n"); },
         backslash + "{}d\\\\e"},
        {"a named pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "scripts/feed").c_str(), 0644), 0); },
         special + "{}scripts/feed is a named pipe"},
        {"a socket", [](const fs::path& f) { make_socket(f / "scripts", "agent.sock"); },
         special + "{}scripts/agent.sock is a socket"},
        {"a link with an escape and a line feed in its name",
         [](const fs::path& f) { fs::create_symlink("/etc/hostname", f / "e\x1b[2Jx\ny.md"); },
         link + "{}e\\u{1b}[2Jx\\ny.md"},
        {"an escape and a line feed in a file's name",
         [](const fs::path& f) { write_file(f / "e\x1b[2Jx\ny.md", "odd\n"); }, "", "e\x1b[2Jx\ny.md"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        const fs::path folder = sb.project() / "src/a";
        write_file(folder / "SKILL.md", kSkill);
        write_file(folder / "scripts/run.sh", "echo run\n");
        c.plant(folder);
        const auto before = project_entries(sb.project());

        const auto r = sb.vorn({"add", "./src/a", "-a", "claude"});
        if (c.error.empty()) {
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(read_file(sb.project() / ".claude/skills/a" / c.installed), "odd\n");
            EXPECT_EQ(sb.vorn({"check"}).exit_code, 0);
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << r.out;
        std::string expected = c.error;
        expected.replace(expected.find("{}"), 2, folder.string() + "/");
        EXPECT_TRUE(r.err.starts_with("error: " + expected + "\n")) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
        EXPECT_EQ(project_entries(sb.project()), before);
    }

    // A path longer than the system takes is named.
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const fs::path folder = sb.project() / "src/a";
    write_file(folder / "SKILL.md", kSkill);
    const fs::path reachable = make_deep_folders(folder);
    const auto before = project_entries(sb.project());
    const auto r = sb.vorn({"add", "./src/a", "-a", "claude"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(r.err.starts_with("error: cannot read " + reachable.string() + "/ddd")) << r.err;
    EXPECT_TRUE(r.err.ends_with(": File name too long\n")) << r.err;
    EXPECT_EQ(project_entries(sb.project()), before);
    EXPECT_EQ(sb.run("rm", {"-rf", folder.string()}).exit_code, 0);
}

}  // namespace
}  // namespace vorn::test
