// `vorn list`, `vorn status` and `vorn generate report|index` in a scratch
// project with its own HOME, after installs, edits and removals.
#include "tests/support/inspect.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// The version and description appear word for word in the expected listings and reports below, so
// a change here has to be made there too.
const std::string kNotes =
    "id = \"notes\"\nversion = \"1.2.0\"\ntype = \"skill\"\ndescription = \"Writes release notes.\"\n"
    "files = [\"SKILL.md\"]\n";
// The "|" in the description is there for the report and index tests, which expect it escaped as
// "\|".
const std::string kGuard =
    "id = \"guard\"\nversion = \"0.3.0\"\ntype = \"hook\"\ndescription = \"Guards | shell\"\n"
    "files = [\"check.sh\"]\n\n[hook]\nevent = \"pre_tool_use\"\ncommand = \"./check.sh\"\n";

// A project with the skill "notes" installed for claude and cursor and the
// hook "guard" installed for claude.
class Inspect : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty project lockfile: `vorn init` would install its own guide skill.
        write_file(sb_.project() / "vorn.lock", "{\"version\": 3, \"capabilities\": []}\n");
        // The drafts lie inside the project, which also gives the sub-folder test a place to run
        // from.
        write_file(sb_.project() / "drafts/notes/vorn.toml", kNotes);
        write_file(sb_.project() / "drafts/notes/SKILL.md", "---\nname: notes\n---\n\nWrite notes.\n");
        write_file(sb_.project() / "drafts/guard/vorn.toml", kGuard);
        write_file(sb_.project() / "drafts/guard/check.sh", "#!/bin/sh\nexit 0\n");
        // One add with two harnesses makes two records for "notes", so together with "guard" each
        // test starts with three.
        auto r = sb_.vorn({"add", "drafts/notes", "--harness", "claude", "--harness", "cursor"});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // half-installed project.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        r = sb_.vorn({"add", "drafts/guard", "--harness", "claude"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    // Runs the binary through "env -u HOME", which removes the variable altogether instead of
    // setting it to an empty string. The caller's arguments follow the path of the binary.
    CommandResult vorn_without_home(const std::vector<std::string>& args) const {
        std::vector<std::string> full = {"-u", "HOME", vorn_binary()};
        full.insert(full.end(), args.begin(), args.end());
        return sb_.run("env", full);
    }

    // Builds one object just as `list --json` prints it, with no comma or line end after it;
    // callers join rows with ",\n" and add the brackets. The version scheme is fixed to
    // "declared", and values are not escaped, so they must hold no quotes or backslashes.
    static std::string row(const std::string& id, const std::string& type, const std::string& version,
                           const std::string& scope, const std::string& target, const std::string& status,
                           const std::string& path) {
        return "  {\n    \"id\": \"" + id + "\",\n    \"type\": \"" + type + "\",\n    \"version\": \"" + version +
               "\",\n    \"version_scheme\": \"declared\",\n    \"scope\": \"" + scope + "\",\n    \"target\": \"" +
               target + "\",\n    \"status\": \"" + status + "\",\n    \"path\": \"" + path + "\"\n  }";
    }

    // GoogleTest makes a new fixture object for each test, so edits and removals in one sandbox do
    // not reach another.
    Sandbox sb_;
};

TEST_F(Inspect, ListAfterInstallAsJsonAndTable) {
    auto r = sb_.vorn({"list", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Rows are sorted by id and then by target, not by time of install: "guard" comes first
    // although it was added last.
    EXPECT_EQ(r.out, "[\n" + row("guard", "hook", "0.3.0", "project", "claude", "clean", ".claude/hooks/guard") +
                         ",\n" + row("notes", "skill", "1.2.0", "project", "claude", "clean", ".claude/skills/notes") +
                         ",\n" + row("notes", "skill", "1.2.0", "project", "cursor", "clean", ".cursor/skills/notes") +
                         "\n]\n");
    EXPECT_EQ(r.err, "");

    r = sb_.vorn({"list", "--type", "skill"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The column widths fit the rows that are left: with "guard" filtered out, PATH is as wide as
    // ".claude/skills/notes".
    EXPECT_EQ(r.out,
              "┌───────┬───────┬─────────┬─────────┬────────┬─────────┬──────────────────────┐\n"
              "│ ID    │ TYPE  │ VERSION │ SCOPE   │ AGENT  │ STATUS  │ PATH                 │\n"
              "├───────┼───────┼─────────┼─────────┼────────┼─────────┼──────────────────────┤\n"
              "│ notes │ skill │ 1.2.0   │ project │ claude │ ✓ clean │ .claude/skills/notes │\n"
              "│ notes │ skill │ 1.2.0   │ project │ cursor │ ✓ clean │ .cursor/skills/notes │\n"
              "└───────┴───────┴─────────┴─────────┴────────┴─────────┴──────────────────────┘\n");
}

TEST_F(Inspect, ScopeAndTypeValues) {
    // A scope or type without records is not an error: the exit code stays 0 and the output is the
    // "no capabilities" line, or an empty array with --json. The last case uses the short options
    // -p for the type and -s for the scope.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"list", "--scope", "Global"}, "no capabilities installed\n"},
        {{"list", "--scope", "other", "--json"}, "[]\n"},
        {{"list", "--scope", "global", "--json"}, "[]\n"},
        {{"list", "--type", "mcp", "--json"}, "[]\n"},
        {{"list", "-p", "hook", "-s", "project", "--json"},
         "[\n" + row("guard", "hook", "0.3.0", "project", "claude", "clean", ".claude/hooks/guard") + "\n]\n"},
    };
    for (const auto& c : cases) {
        auto r = sb_.vorn(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[1];
    }
    // A type that names none filters nothing.
    auto r = sb_.vorn({"list", "--type", "widget", "--json"});
    // This is the opposite of an unknown scope, which lists nothing: with an unknown type the
    // output equals that of a plain list.
    EXPECT_EQ(r.out, sb_.vorn({"list", "--json"}).out);
}

TEST_F(Inspect, DriftAfterEditsAndRemovals) {
    write_file(sb_.project() / ".cursor/skills/notes/SKILL.md", "edited\n");
    // Overwrites the settings with an empty hooks object and leaves the files of "guard" alone.
    // The hook is then reported as missing, so its status depends on the settings as well as on
    // its files.
    write_file(sb_.project() / ".claude/settings.json", "{\"hooks\": {}}\n");
    auto r = sb_.vorn({"list", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "[\n" + row("guard", "hook", "0.3.0", "project", "claude", "missing", ".claude/hooks/guard") + ",\n" +
                  row("notes", "skill", "1.2.0", "project", "claude", "clean", ".claude/skills/notes") + ",\n" +
                  row("notes", "skill", "1.2.0", "project", "cursor", "modified", ".cursor/skills/notes") + "\n]\n");
    r = sb_.vorn({"status"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Status prints one line for each id and scope. "notes" is clean for claude and modified for
    // cursor, and only the drifted state is shown.
    EXPECT_EQ(r.out, "guard  project  missing\nnotes  project  modified\n");

    fs::remove_all(sb_.project() / ".claude/skills/notes");
    r = sb_.vorn({"status"});
    // Each drifted copy adds its own word, so two copies give "modified,modified". A skill whose
    // folder is gone counts as modified, not as missing.
    EXPECT_EQ(r.out, "guard  project  missing\nnotes  project  modified,modified\n");
    r = sb_.vorn({"list", "--type", "skill", "--json"});
    EXPECT_EQ(r.out,
              "[\n" + row("notes", "skill", "1.2.0", "project", "claude", "modified", ".claude/skills/notes") + ",\n" +
                  row("notes", "skill", "1.2.0", "project", "cursor", "modified", ".cursor/skills/notes") + "\n]\n");
}

TEST_F(Inspect, GlobalCopyOfTheSameIdAndHomeUnset) {
    // Adds the same draft a third time, now in the global scope, so one id exists in both scopes
    // for claude.
    auto r = sb_.vorn({"add", (sb_.project() / "drafts/notes").string(), "--global", "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = sb_.vorn({"list", "--type", "skill", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Within one id the global row comes before the project rows, and its path is shown relative
    // to the home folder with "~".
    EXPECT_EQ(r.out, "[\n" + row("notes", "skill", "1.2.0", "global", "claude", "clean", "~/.claude/skills/notes") +
                         ",\n" + row("notes", "skill", "1.2.0", "project", "claude", "clean", ".claude/skills/notes") +
                         ",\n" + row("notes", "skill", "1.2.0", "project", "cursor", "clean", ".cursor/skills/notes") +
                         "\n]\n");
    r = sb_.vorn({"status"});
    // The project copy wins over the global one, and both lines say so. In status the project line
    // comes first, and "global" is padded to the width of "project".
    EXPECT_EQ(r.out,
              "guard  project  clean\n"
              "notes  project  clean [overrides global \u2014 won't receive global updates]\n"
              "notes  global   clean [shadowed by project copy]\n");

    // With no HOME there is no global scope to read, so its copy disappears and the override note
    // with it. This counts as normal: exit code 0 and nothing on standard error.
    r = vorn_without_home({"status"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "guard  project  clean\nnotes  project  clean\n");
    EXPECT_EQ(r.err, "");
    r = vorn_without_home({"list", "--scope", "global"});
    EXPECT_EQ(r.out, "no capabilities installed\n");
    r = vorn_without_home({"list", "--json", "--type", "skill"});
    EXPECT_EQ(r.out, "[\n" + row("notes", "skill", "1.2.0", "project", "claude", "clean", ".claude/skills/notes") +
                         ",\n" + row("notes", "skill", "1.2.0", "project", "cursor", "clean", ".cursor/skills/notes") +
                         "\n]\n");
}

// From a folder below the project, a command that works on the project names
// the project's folder and fails, so a job run from the wrong folder does not
// pass on an empty project; the sub-folder is left as it was.
TEST_F(Inspect, FromASubFolderNamesTheProject) {
    const fs::path below = sb_.project() / "drafts" / "notes";
    const std::string root = sb_.project().string();
    const std::string text =
        "error: no vorn.lock here; the project is at " + root + "\nhint: run vorn in " + root + "\n";
    // The JSON error is a single line with its keys in alphabetical order: hint, kind, message.
    const std::string json = "{\"error\":{\"hint\":\"run vorn in " + root +
                             "\",\"kind\":\"not_found\",\"message\":\"no vorn.lock here; the project is at " + root +
                             "\"}}\n";
    // The loop picks the expected format from the last argument, so --json has to stay last in its
    // entries. "notes" is installed in the project and "." holds a valid manifest, so neither an
    // unknown id nor a missing draft explains the failures.
    const std::vector<std::vector<std::string>> commands = {
        {"check"},
        {"check", "--strict", "--ignore-failures"},
        {"check", "--json"},
        {"list"},
        {"list", "--scope", "project", "--json"},
        {"status"},
        {"outdated"},
        {"diff", "notes"},
        {"update", "notes"},
        {"update", "notes", "--check"},
        {"delete", "notes"},
        {"untrack", "notes"},
        {"lock", "migrate"},
        {"generate", "report"},
        {"generate", "index"},
        {"add", ".", "--harness", "claude"},
        {"scan", "--adopt"},
        {"harness", "list"},
        {"harness", "add", "codex"},
        {"mcp", "doctor"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front() + " " + args.back());
        const bool as_json = args.back() == "--json";
        // The last argument is the folder the command runs in, here the draft folder and not the
        // project root.
        const auto r = sb_.vorn(args, {}, below);
        EXPECT_EQ(r.exit_code, 1);
        // Both error formats go to standard error, so a script that reads standard output gets
        // nothing it could take for a result.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, as_json ? json : text);
    }
    // Nothing was made in the sub-folder, and the project is as it was.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(below)) left.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    // These are the two files SetUp wrote; a lockfile, config or report left by any of the
    // commands would show up here.
    EXPECT_EQ(left, (std::vector<std::string>{"SKILL.md", "vorn.toml"}));
    // Run from the project root, this shows that delete, untrack and update changed nothing in the
    // project above them.
    auto r = sb_.vorn({"status"});
    EXPECT_EQ(r.out, "guard  project  clean\nnotes  project  clean\n");

    // What is about the global scope alone still runs there.
    r = sb_.vorn({"check", "--global"}, {}, below);
    // The global scope does not depend on the folder the command runs in, so the missing lockfile
    // is no error here.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = sb_.vorn({"list", "--scope", "global"}, {}, below);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "no capabilities installed\n");
}

TEST(InspectEmpty, NothingInstalled) {
    Sandbox sb;
    // There is no lockfile in this folder, and these commands treat that as an empty project. They
    // fail only if a lockfile is there but cannot be parsed, as below, or if the project lies in a
    // folder above, as in the previous test.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"status"}, {"list"}, {"outdated"}}) {
        auto r = sb.vorn(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "no capabilities installed\n") << args[0];
    }
    EXPECT_EQ(sb.vorn({"outdated", "--json"}).out, "[]\n");
    // A lockfile that cannot be read fails the commands.
    write_file(sb.project() / "vorn.lock", "{");
    for (const char* command : {"status", "list", "outdated"}) {
        // The checks below do not stop the test, so all three commands are tried even when the
        // first one misbehaves.
        auto r = sb.vorn({command});
        EXPECT_EQ(r.exit_code, 1) << command;
        EXPECT_EQ(r.out, "") << command;
    }
}

TEST_F(Inspect, GenerateReportExactBytes) {
    // Changes one of the three installed copies, so that the counts in the report differ from each
    // other.
    write_file(sb_.project() / ".cursor/skills/notes/SKILL.md", "edited\n");
    auto r = sb_.vorn({"generate", "report"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "generated report -> vorn-report.md\n");
    // Each capability has one tracked file, which makes 3: 2 clean and 1 modified. By agent that
    // is 2 for claude and 1 for cursor. The escaped pipe is "\\|" in the source and "\|" in the
    // file.
    EXPECT_EQ(read_file(sb_.project() / "vorn-report.md"),
              "# Vorn Report\n\nGenerated by Vorn from project tracking state.\n\n## Summary\n\n"
              "- Capabilities: 3\n- Tracked files: 3\n- Clean files: 2\n- Modified files: 1\n- Missing files: 0\n\n"
              "## Agents\n\n"
              "- `claude`: 2 files, 2 clean, 0 modified, 0 missing\n"
              "- `cursor`: 1 files, 0 clean, 1 modified, 0 missing\n\n"
              "## Capabilities\n\n"
              "- `guard` (hook, version `0.3.0`) - `clean`\n"
              "  - Description: Guards \\| shell\n"
              "  - Agent: `claude`; scope: `project`; source: `local`\n"
              "  - Path: `.claude/hooks/guard`\n\n"
              "- `notes` (skill, version `1.2.0`) - `clean`\n"
              "  - Description: Writes release notes.\n"
              "  - Agent: `claude`; scope: `project`; source: `local`\n"
              "  - Path: `.claude/skills/notes`\n\n"
              "- `notes` (skill, version `1.2.0`) - `modified`\n"
              "  - Description: Writes release notes.\n"
              "  - Agent: `cursor`; scope: `project`; source: `local`\n"
              "  - Path: `.cursor/skills/notes`\n\n");

    // The folder "out" does not exist yet, so the command has to create it, and the message
    // repeats the path as it was given.
    r = sb_.vorn({"generate", "report", "-o", "out/r.md"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "generated report -> out/r.md\n");
    // Equal bytes mean that the report depends neither on its own path nor on the time, and that
    // the first report is not counted as project content.
    EXPECT_EQ(read_file(sb_.project() / "out/r.md"), read_file(sb_.project() / "vorn-report.md"));
}

TEST(GenerateEmpty, ReportWithoutCapabilitiesAndWithoutLockfile) {
    Sandbox sb;
    auto r = sb.vorn({"generate", "report"});
    // Unlike list and status, the report needs a lockfile: without one it fails and writes no
    // file.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(fs::exists(sb.project() / "vorn-report.md"));
    write_file(sb.project() / "vorn.lock", "{\"version\": 3, \"capabilities\": []}\n");
    r = sb.vorn({"generate", "report"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // With nothing tracked, a single sentence takes the place of the Agents and Capabilities
    // sections.
    EXPECT_EQ(read_file(sb.project() / "vorn-report.md"),
              "# Vorn Report\n\nGenerated by Vorn from project tracking state.\n\n## Summary\n\n"
              "- Capabilities: 0\n- Tracked files: 0\n- Clean files: 0\n- Modified files: 0\n- Missing files: 0\n\n"
              "No project capabilities are currently tracked.\n");
    r = sb.vorn({"generate", "index", "--harness", "codex"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The index for codex goes under .agents, and the command creates that folder.
    EXPECT_EQ(r.out, "generated index for codex -> .agents/CAPABILITIES.md\n");
    EXPECT_EQ(read_file(sb.project() / ".agents/CAPABILITIES.md"),
              "# Capability Index: Codex\n\nGenerated by Vorn from tracked project capabilities.\n\n"
              "No capabilities are currently tracked for this agent.\n");
    // Taken after the report and index were written, so those files are part of the state that the
    // failing command must not touch.
    const auto before = snapshot(sb);
    r = sb.vorn({"generate", "index", "--harness", "nope"});
    // An unknown harness name gives exit code 2, unlike the 1 for the missing lockfile above.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: unknown harness 'nope'\nhint: run 'vorn harness list' to see available harnesses\n");
    EXPECT_EQ(snapshot(sb), before);
}

TEST_F(Inspect, GenerateIndexExactBytes) {
    auto r = sb_.vorn({"generate", "index", "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "generated index for claude -> .claude/CAPABILITIES.md\n");
    // Entries are grouped by type with skills before hooks, so "notes" precedes "guard" here, the
    // reverse of the report. The cursor copy of "notes" is left out because the index covers one
    // harness.
    EXPECT_EQ(read_file(sb_.project() / ".claude/CAPABILITIES.md"),
              "# Capability Index: Claude\n\nGenerated by Vorn from tracked project capabilities.\n\n"
              "## Skills\n\n"
              "- `notes` (skill, version `1.2.0`) - `clean`\n"
              "  - Description: Writes release notes.\n"
              "  - Agent: `claude`; scope: `project`; source: `local`\n"
              "  - Path: `.claude/skills/notes`\n\n"
              "## Hooks\n\n"
              "- `guard` (hook, version `0.3.0`) - `clean`\n"
              "  - Description: Guards \\| shell\n"
              "  - Agent: `claude`; scope: `project`; source: `local`\n"
              "  - Path: `.claude/hooks/guard`\n\n");
}

}  // namespace
}  // namespace vorn::test

namespace vorn::test {
namespace {

TEST(InspectRecords, GitVersionsAndEmptyInstalledPath) {
    Sandbox sb;
    // Forty hex digits, the length of a full SHA-1 commit id, so that the shortening to seven can
    // be seen.
    const std::string commit = "0123456789abcdef0123456789abcdef01234567";
    // Writes one lockfile record by hand. The source is inserted as raw JSON, so it must be a
    // complete object, while the other arguments are placed inside quotes.
    auto record = [](const std::string& name, const std::string& version, const std::string& scheme,
                     const std::string& installed, const std::string& source) {
        return R"({"name":")" + name + R"(","type":"skill","version":")" + version + R"(","version_scheme":")" +
               scheme + R"(","target":"claude","installed_path":")" + installed +
               R"(","sha256":"","ownership":"generated","source":)" + source + "}";
    };
    const std::string git = R"({"kind":"git","url":"file:///nowhere.git","path":"x","ref":")" + commit + R"("})";
    // The three records differ in what matters here: a declared version, a commit as version, and
    // a record with no installed path. None of the folders they name is created.
    write_file(sb.project() / "vorn.lock", R"({"version":3,"capabilities":[)" +
                                               record("declared", "1.0", "declared", ".claude/skills/declared", git) +
                                               "," + record("pinned", commit, "sha", ".claude/skills/pinned", git) +
                                               "," + record("unplaced", "abcdef", "declared", "", git) + "]}");
    auto r = sb.vorn({"list"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A declared version from a git source is marked "(declared)", while a commit is cut to seven
    // characters. The two records whose folders do not exist are modified; the one with an empty
    // path has nothing to compare and is clean.
    EXPECT_EQ(r.out,
              "┌──────────┬───────┬───────────────────┬─────────┬────────┬────────────┬─────────────────────────┐\n"
              "│ ID       │ TYPE  │ VERSION           │ SCOPE   │ AGENT  │ STATUS     │ PATH                    │\n"
              "├──────────┼───────┼───────────────────┼─────────┼────────┼────────────┼─────────────────────────┤\n"
              "│ declared │ skill │ 1.0 (declared)    │ project │ claude │ ● modified │ .claude/skills/declared │\n"
              "│ pinned   │ skill │ 0123456           │ project │ claude │ ● modified │ .claude/skills/pinned   │\n"
              "│ unplaced │ skill │ abcdef (declared) │ project │ claude │ ✓ clean    │                         │\n"
              "└──────────┴───────┴───────────────────┴─────────┴────────┴────────────┴─────────────────────────┘\n");
    r = sb.vorn({"list", "--json"});
    // JSON leaves out the "(declared)" mark, as the version scheme has a field of its own, but the
    // commit is shortened there too.
    EXPECT_NE(r.out.find("\"version\": \"1.0\","), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"version\": \"0123456\","), std::string::npos) << r.out;
    r = sb.vorn({"status"});
    EXPECT_EQ(r.out, "declared  project  modified\npinned  project  modified\nunplaced  project  clean\n");
}

}  // namespace
}  // namespace vorn::test
