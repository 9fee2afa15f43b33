// The guide skill that `vorn init` writes, taken at its word: every command
// it shows is run in a small sample project with its placeholders filled in,
// and what the guide says it does is checked. A command the guide shows that
// this table does not run, or a row whose command the guide no longer shows,
// fails the test, so the guide and the command tree cannot drift apart.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/http_stub.h"
#include "tests/support/oci_registry.h"
#include "tests/support/run.h"
#include "vorn-core/util/sha256.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace vorn::test {
namespace {

// Every command the guide shows: the backquoted texts that start with
// "vorn " and the lines of its fenced blocks that do, comments dropped.
std::set<std::string> guide_commands(const std::string& guide) {
    // A set, so a command the guide shows several times counts once. Both scans put their finds
    // here, and the text kept is the exact key a row must carry, placeholders included.
    std::set<std::string> out;
    const std::regex quoted("`(vorn [^`]*)`");
    for (auto it = std::sregex_iterator(guide.begin(), guide.end(), quoted); it != std::sregex_iterator(); ++it)
        out.insert((*it)[1].str());
    std::istringstream lines(guide);
    // The fence flag flips at a line that starts with three backquotes, with or without a language
    // name after them. The fence line itself is skipped, so it can't be taken for a command.
    bool fenced = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("```")) {
            fenced = !fenced;
            continue;
        }
        // The match is at column zero: an indented command inside a fence is not collected, and
        // neither is one behind a shell prompt sign.
        if (!fenced || !line.starts_with("vorn ")) continue;
        // Without a '#', find returns npos and substr keeps the whole line. With one, "vorn list
        // # all" is cut to "vorn list   ", and the loop below then drops the trailing spaces so
        // that the text equals the row's key "vorn list".
        line = line.substr(0, line.find('#'));
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.insert(line);
    }
    return out;
}

// Installed copies are compared with this text byte for byte, and the `vorn check` row appends a
// line to it to make a changed copy. The skill has no vorn.toml, so its frontmatter is what names
// it.
const std::string kSkill = "---\nname: review\ndescription: Reviews changes.\n---\n\nReview checklist.\n";

// The version is part of the body, so reading an installed SKILL.md tells which release it came
// from: lint_skill("1.2.0") and lint_skill("1.3.0") differ in nothing else.
std::string lint_skill(const std::string& version) {
    return "---\nname: lint\ndescription: Lints.\n---\n\nLint rules " + version + "\n";
}

// The version here has to agree with the one in the release tag; release() passes the same string
// to both.
std::string lint_manifest(const std::string& version) {
    return "id = \"lint\"\nversion = \"" + version +
           "\"\ntype = \"skill\"\ndescription = \"Lints.\"\nfiles = [\"SKILL.md\"]\n";
}

// One MCP registry server, for `vorn mcp search`.
const std::string kRegistryAnswer = R"({"servers": [
  {"server": {"name": "io.example/weather", "description": "Forecasts.", "version": "1.4.0",
    "remotes": [{"type": "streamable-http", "url": "https://weather.example.com/mcp"}]}}]})";

// The sample project: local capabilities of every kind, a git repository
// with two releases of a skill, a loopback OCI registry and MCP registry.
class Guide : public ::testing::Test {
public:
    // Public: the rows below are lambdas given the fixture.
    void SetUp() override {
        // The MCP and OCI registries of this test listen on loopback. Without these entries, a
        // proxy set in the environment could receive those requests. Both spellings are set
        // because programs differ in which one they read.
        sb.env()["no_proxy"] = sb.env()["NO_PROXY"] = "127.0.0.1";
        // The folder is created before TMPDIR names it, since programs expect their temporary
        // directory to exist. Being under the sandbox root, it keeps temporary files apart from
        // those of other runs.
        fs::create_directories(sb.root().path() / "tmp");
        sb.env()["TMPDIR"] = (sb.root().path() / "tmp").string();
        write_file(sb.project() / "skills/review/SKILL.md", kSkill);
        write_file(sb.project() / "skills/notes/SKILL.md",
                   "---\nname: notes\ndescription: Takes notes.\n---\n\nNotes.\n");
        // The `add tool` row installs this tool under the id "fmt", and `pack build --name` later
        // packs it by that id.
        write_file(sb.project() / "tools/fmt/vorn.toml",
                   "id = \"fmt\"\nversion = \"1.0.0\"\ntype = \"tool\"\ndescription = \"Formats\"\n\n"
                   "[parameters]\ntype = \"object\"\n[parameters.properties.path]\ntype = \"string\"\n\n"
                   "[implementation]\nlanguage = \"python3\"\nentrypoint = \"main.py\"\n");
        write_file(sb.project() / "tools/fmt/main.py", "print('formatted')\n");
        // The event is written in Vorn's own spelling, pre_tool_use. The `add hook` row looks for
        // Claude's spelling, PreToolUse, in the settings, which shows that the name was
        // translated.
        write_file(sb.project() / "hooks/guard/vorn.toml",
                   "id = \"guard\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Guards\"\n\n"
                   "[hook]\nevent = \"pre_tool_use\"\ncommand = \"true\"\n");
        // This one rule serves two rows: installed for claude, it has to appear as "Bash(git push
        // *)" in the settings, and `policy evaluate` has to answer "deny" for a push command.
        write_file(sb.project() / "policies/keep/vorn.toml",
                   "id = \"keep\"\nversion = \"1.0.0\"\ntype = \"policy\"\ndescription = \"Keeps pushes in\"\n\n"
                   "[[policy.rules]]\neffect = \"deny\"\ncommand = [\"git\", \"push\"]\nreason = \"review first\"\n");

        const fs::path work = sb.root().path() / "work";
        fs::create_directories(work);
        // The bare repository must exist before release() pushes to it. Both repositories name
        // their branch main outright, because release() pushes main and git's default branch name
        // depends on its configuration.
        sb.git({"init", "--quiet", "--bare", "-b", "main", remote().string()});
        sb.git({"init", "--quiet", "-b", "main", work.string()});
        // Just 1.2.0 is published here. The `vorn outdated` row publishes 1.3.0 later, so the rows
        // before it see a single release and the rows from there on have something to update to.
        release(work, "1.2.0");
    }

    fs::path remote() const { return sb.root().path() / "remote.git"; }
    std::string git_url() const { return "file://" + remote().string() + "//skills/lint"; }

    // Publishes one version: writes the manifest and skill, commits, tags and pushes. The tag
    // comes after the commit so that it points at the new files. A version can be released once; a
    // second call with the same string would leave git nothing to commit and a tag name already in
    // use.
    void release(const fs::path& work, const std::string& version) {
        write_file(work / "skills/lint/vorn.toml", lint_manifest(version));
        write_file(work / "skills/lint/SKILL.md", lint_skill(version));
        sb.git({"add", "."}, work);
        sb.git({"commit", "--quiet", "-m", version}, work);
        sb.git({"tag", "lint/v" + version}, work);
        // The branch is named besides --tags because --tags by itself would push the tags and
        // leave main in the remote where it was.
        sb.git({"push", "--quiet", "--tags", "file://" + remote().string(), "main"}, work);
    }

    // Runs vorn and expects it to succeed; returns standard output.
    std::string ok(const std::vector<std::string>& args, const fs::path& cwd = {}) {
        // Uses EXPECT, since gtest's ASSERT macros can't be used in a function that returns a
        // value. After a failure the caller therefore still gets whatever was printed, and its own
        // checks run on that. Rows that expect a nonzero exit, or that feed standard input, call
        // sb.vorn directly.
        auto r = sb.vorn(args, {}, cwd);
        // The arguments are joined so that a failure shows the real command line, which differs
        // from the row's text with its placeholders.
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(r.exit_code, 0) << line << "\n" << r.out << r.err;
        return r.out;
    }

    // Reads the lockfile afresh at each call, so it sees what the last command wrote. A capability
    // has one record per harness, so both name and target must match: "lint" can be tracked for
    // open-agents and not for claude. The harness is compared as recorded, so pass the canonical
    // id.
    bool tracked(const std::string& id, const std::string& harness) const {
        const auto lock = json::parse(read_file(sb.project() / "vorn.lock"));
        for (const auto& c : lock["capabilities"]) {
            if (c.value("name", "") == id && c.value("target", "") == harness) return true;
        }
        return false;
    }

    // Takes a path relative to the project and is true for a folder as well as a file; the delete
    // row uses it for both.
    bool exists(const std::string& rel) const { return fs::exists(sb.project() / rel); }

    Sandbox sb;
};

// One command of the guide and the check that it works. The command text is a key, compared as a
// whole with what guide_commands() found, so a changed placeholder in the guide calls for the same
// change here. The run function gets the fixture as an argument and carries out a concrete form of
// the command.
struct Row {
    std::string command;  // as the guide shows it
    std::function<void(Guide&)> run;
};

// The rows share one project and run in the order of the table, each building on what earlier ones
// left: an installed skill, an edited file, a new release, a built pack. Moving, removing or
// inserting a row can break later ones, so check which state they use.
TEST_F(Guide, EveryCommandItShowsDoesWhatItSays) {
    HttpStub mcp_registry(StubResponse::json(200, kRegistryAnswer));
    OciRegistry oci;
    // The skip ends the whole test, including rows that need no OCI registry, because it comes
    // before the table is built and the guide is read.
    if (!oci.failure().empty()) GTEST_SKIP() << "no test registry: " << oci.failure();
    const fs::path work = sb.root().path() / "work";
    // Home of a second project, used by the versioned git row and the `add pack` row. It has to
    // exist already, as commands are started with it as their working folder.
    const fs::path other = sb.root().path() / "other";
    fs::create_directories(other);

    // Building the table runs nothing. Some lambdas hold references to mcp_registry, oci and work,
    // which is fine because those locals live until the test ends, after the last row.
    const std::vector<Row> rows = {
        {"vorn --version", [](Guide& g) { EXPECT_TRUE(g.ok({"--version"}).starts_with("vorn ")); }},
        {"vorn init",
         [](Guide& g) {
             // The test body has already run init once to obtain the guide, so this second run
             // also shows that init succeeds in a project that is set up.
             g.ok({"init"});
             EXPECT_TRUE(g.exists("vorn.lock"));
             EXPECT_TRUE(g.exists(".agents/skills/vorn-cli-guide/SKILL.md"));
         }},
        {"vorn init --global",
         [](Guide& g) {
             EXPECT_NE(g.ok({"init", "--global"}).find("initialized global Vorn state"), std::string::npos);
             EXPECT_TRUE(fs::exists(g.sb.home() / ".local/state/vorn/vorn.lock"));
         }},
        {"vorn harness list",
         [](Guide& g) {
             EXPECT_NE(g.ok({"harness", "list"}).find("claude"), std::string::npos);
         }},
        {"vorn harness add <agent>",
         [](Guide& g) {
             g.ok({"harness", "add", "claude"});
             EXPECT_NE(read_file(g.sb.project() / "vorn.config.json").find("\"claude\""), std::string::npos);
         }},
        {"vorn add <path> -a <agent>",
         [](Guide& g) {
             // The path is relative to the project folder. The installed file must equal the
             // source byte for byte, and the lockfile must name the harness given with -a.
             g.ok({"add", "skills/review", "-a", "claude"});
             EXPECT_EQ(read_file(g.sb.project() / ".claude/skills/review/SKILL.md"), kSkill);
             EXPECT_TRUE(g.tracked("review", "claude"));
         }},
        {"vorn add <path> -a open-agents",
         [](Guide& g) {
             // The same source is installed a second time for another harness. That gives a second
             // lockfile record and a second folder, which is why the later delete row can name
             // claude alone.
             g.ok({"add", "skills/review", "-a", "open-agents"});
             EXPECT_EQ(read_file(g.sb.project() / ".agents/skills/review/SKILL.md"), kSkill);
             EXPECT_TRUE(g.tracked("review", "open-agents"));
         }},
        {"vorn add skill <path> [name]",
         [](Guide& g) {
             // The skill calls itself "notes" in its frontmatter, but the name given on the
             // command line wins: both the installed folder and the lockfile record are
             // "jottings". The `pack init` row refers to it by that name.
             g.ok({"add", "skill", "skills/notes", "jottings", "-a", "claude"});
             EXPECT_TRUE(g.exists(".claude/skills/jottings/SKILL.md"));
             EXPECT_TRUE(g.tracked("jottings", "claude"));
         }},
        {"vorn add tool <path> [name]",
         [](Guide& g) {
             g.ok({"add", "tool", "tools/fmt", "-a", "claude"});
             EXPECT_TRUE(g.tracked("fmt", "claude"));
         }},
        {"vorn add hook <path> [name]",
         [](Guide& g) {
             g.ok({"add", "hook", "hooks/guard", "-a", "claude"});
             EXPECT_TRUE(g.tracked("guard", "claude"));
             EXPECT_NE(read_file(g.sb.project() / ".claude/settings.json").find("PreToolUse"), std::string::npos);
         }},
        {"vorn create <type> <id> -a <agent>",
         [](Guide& g) {
             // Nothing is prepared beforehand: create writes the skill straight into the harness
             // folder and tracks it, with no separate add.
             g.ok({"create", "skill", "draft", "-a", "open-agents"});
             EXPECT_TRUE(g.exists(".agents/skills/draft/SKILL.md"));
             EXPECT_TRUE(g.tracked("draft", "open-agents"));
         }},
        {"vorn add .agents/skills/<id> -a open-agents",
         [](Guide& g) {
             // The skill is written where open-agents keeps its skills, so for this add the source
             // and the destination are the same folder.
             write_file(g.sb.project() / ".agents/skills/inplace/SKILL.md",
                        "---\nname: inplace\ndescription: Stays.\n---\n\nHere.\n");
             g.ok({"add", ".agents/skills/inplace", "-a", "open-agents"});
             EXPECT_TRUE(g.tracked("inplace", "open-agents"));
             // Tracked where it lies: the source is the installed folder itself.
             const auto lock = json::parse(read_file(g.sb.project() / "vorn.lock"));
             // The records are walked by hand because tracked() gives a yes or no and the source
             // path is wanted here. tracked() has just checked that the record exists, so a loop
             // that matches nothing would not go unnoticed.
             for (const auto& c : lock["capabilities"]) {
                 if (c["name"] == "inplace") {
                     EXPECT_EQ(c["source"]["path"], ".agents/skills/inplace") << c.dump();
                 }
             }
         }},
        {"vorn add <git-url> --name <name> -a <agent>",
         [](Guide& g) {
             // No version is asked for, and 1.2.0 is the one release at this point. The copy
             // installed here is the one that `outdated` and `update` later find to be behind.
             g.ok({"add", g.git_url(), "--name", "lint", "-a", "open-agents"});
             EXPECT_EQ(read_file(g.sb.project() / ".agents/skills/lint/SKILL.md"), lint_skill("1.2.0"));
         }},
        {"vorn add <git-url> --name <name>@<version|range>",
         [](Guide& g) {
             // A second project, so the release request is recorded anew.
             const fs::path other = g.sb.root().path() / "other";
             g.ok({"init"}, other);
             // The range ^1.2 accepts 1.2.0. The lockfile has to keep both sides of the request:
             // the tag it resolved to, lint/v1.2.0, and the range as it was typed.
             g.ok({"add", g.git_url(), "--name", "lint@^1.2", "-a", "claude"}, other);
             const std::string lock = read_file(other / "vorn.lock");
             EXPECT_NE(lock.find("lint/v1.2.0"), std::string::npos) << lock;
             EXPECT_NE(lock.find("^1.2"), std::string::npos) << lock;
         }},
        {"vorn add <policy-path> -a <agent>",
         [](Guide& g) {
             g.ok({"add", "policies/keep", "-a", "claude"});
             EXPECT_NE(read_file(g.sb.project() / ".claude/settings.json").find("Bash(git push *)"), std::string::npos);
         }},
        {"vorn policy evaluate",
         [](Guide& g) {
             // Called directly because the hook event goes in on standard input. The command is
             // "git -C . push", where an option stands between the two words of the rule, and it
             // must still be denied. The refusal is in the printed answer, while the exit code
             // stays 0.
             auto r = g.sb.vorn(
                 {"policy", "evaluate", "--harness", "claude", "--policy", "keep"},
                 R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"git -C . push"}})");
             EXPECT_EQ(r.exit_code, 0) << r.err;
             EXPECT_NE(r.out.find("\"deny\""), std::string::npos) << r.out;
         }},
        {"vorn policy matrix",
         [](Guide& g) {
             EXPECT_NE(g.ok({"policy", "matrix"}).find("claude"), std::string::npos);
         }},
        {"vorn mcp catalog",
         [](Guide& g) {
             EXPECT_NE(g.ok({"mcp", "catalog"}).find("github"), std::string::npos);
         }},
        {"vorn mcp doctor",
         [](Guide& g) {
             // Before any server is installed there is nothing to probe.
             auto r = g.sb.vorn({"mcp", "doctor"});
             // This row has to stay ahead of the `add mcp` rows, which install servers.
             EXPECT_EQ(r.exit_code, 0) << r.err;
         }},
        {"vorn add mcp <catalog-id> -a <agent>",
         [](Guide& g) {
             // The --yes flag is an addition to the command as the guide shows it, so that the row
             // doesn't depend on an answer being typed.
             g.ok({"add", "mcp", "memory", "-a", "claude", "--yes"});
             EXPECT_NE(read_file(g.sb.project() / ".mcp.json").find("\"memory\""), std::string::npos);
         }},
        {"vorn add mcp github -a claude",
         [](Guide& g) {
             g.ok({"add", "mcp", "github", "-a", "claude", "--yes"});
             EXPECT_NE(read_file(g.sb.project() / ".mcp.json").find("\"github\""), std::string::npos);
         }},
        {"vorn mcp search <query>",
         [&mcp_registry](Guide& g) {
             // --registry sends the search to the stub, whose one server carries the expected
             // name, so the result doesn't depend on a public registry.
             EXPECT_NE(
                 g.ok({"mcp", "search", "weather", "--registry", mcp_registry.base_url()}).find("io.example/weather"),
                 std::string::npos);
         }},
        {"vorn list",
         [](Guide& g) {
             // Both names come from earlier rows, one installed from a local folder and one from
             // git.
             const std::string out = g.ok({"list"});
             EXPECT_NE(out.find("review"), std::string::npos) << out;
             EXPECT_NE(out.find("lint"), std::string::npos) << out;
         }},
        {"vorn list --json",
         [](Guide& g) {
             const auto list = json::parse(g.ok({"list", "--json"}));
             // An ASSERT inside a lambda leaves just that lambda. The loop at the end of the test
             // looks for a fatal failure after each row and stops there.
             ASSERT_FALSE(list.empty());
             // The search is over the whole document as text, so it holds wherever in the
             // structure the key sits.
             EXPECT_TRUE(list.dump().find("\"status\"") != std::string::npos) << list.dump();
         }},
        {"vorn status", [](Guide& g) { EXPECT_FALSE(g.ok({"status"}).empty()); }},
        {"vorn check",
         [](Guide& g) {
             // The first check must find every installed copy unchanged, so no earlier row may
             // leave an edit behind. The edit made next stays in place on purpose: the `check
             // --json`, `diff` and `delete` rows need it.
             g.ok({"check"});
             // A changed copy fails the check.
             write_file(g.sb.project() / ".claude/skills/review/SKILL.md", kSkill + "mine\n");
             EXPECT_EQ(g.sb.vorn({"check"}).exit_code, 1);
         }},
        {"vorn check --json",
         [](Guide& g) {
             auto r = g.sb.vorn({"check", "--json"});
             EXPECT_EQ(r.exit_code, 1);
             EXPECT_NE(r.out.find("modified"), std::string::npos) << r.out;
         }},
        {"vorn diff <id>",
         [](Guide& g) {
             // The line "mine" was appended by the `vorn check` row, so the diff shows it as an
             // addition. The exit code is left out of this check.
             EXPECT_NE(g.sb.vorn({"diff", "review", "-a", "claude"}).out.find("+mine"), std::string::npos);
         }},
        {"vorn diff <id> --json",
         [](Guide& g) {
             auto r = g.sb.vorn({"diff", "review", "-a", "claude", "--json"});
             EXPECT_NE(r.out.find("\"status\""), std::string::npos) << r.out << r.err;
         }},
        {"vorn delete <id>",
         [](Guide& g) {
             // Local changes are kept unless --force says otherwise.
             EXPECT_NE(g.sb.vorn({"delete", "review", "-a", "claude"}).exit_code, 0);
             EXPECT_TRUE(g.exists(".claude/skills/review/SKILL.md"));
             g.ok({"delete", "review", "-a", "claude", "--force"});
             EXPECT_FALSE(g.exists(".claude/skills/review"));
             EXPECT_TRUE(g.exists("skills/review/SKILL.md"));
             EXPECT_FALSE(g.tracked("review", "claude"));
         }},
        {"vorn outdated",
         [&work](Guide& g) {
             // Publishing 1.3.0 here is what makes the installed 1.2.0 outdated. Rows below rely
             // on this release too. A pending update is not an error, so the exit code is 0.
             g.release(work, "1.3.0");
             const std::string out = g.ok({"outdated"});
             EXPECT_NE(out.find("1.3.0"), std::string::npos) << out;
         }},
        {"vorn outdated --json",
         [](Guide& g) {
             EXPECT_NE(g.ok({"outdated", "--json"}).find("1.3.0"), std::string::npos);
         }},
        {"vorn update <id>",
         [](Guide& g) {
             // With --check the update is not carried out, so the file must still hold 1.2.0. The
             // range ^1.3 then leaves out 1.2.0 and accepts 1.3.0, the version the file must hold
             // afterwards.
             auto r = g.sb.vorn({"update", "lint", "--check"});
             EXPECT_EQ(r.exit_code, 0) << r.err;
             EXPECT_EQ(read_file(g.sb.project() / ".agents/skills/lint/SKILL.md"), lint_skill("1.2.0"));
             g.ok({"update", "lint@^1.3"});
             EXPECT_EQ(read_file(g.sb.project() / ".agents/skills/lint/SKILL.md"), lint_skill("1.3.0"));
         }},
        {"vorn update <id> -a <agent> --force",
         [](Guide& g) {
             // Until now this project had lint for open-agents alone. With --force the update also
             // installs it for claude, and the open-agents record must remain beside the new one.
             g.ok({"update", "lint", "-a", "claude", "--force"});
             EXPECT_EQ(read_file(g.sb.project() / ".claude/skills/lint/SKILL.md"), lint_skill("1.3.0"));
             EXPECT_TRUE(g.tracked("lint", "claude"));
             EXPECT_TRUE(g.tracked("lint", "open-agents"));
             // Naming only some of the agents that hold it is refused.
             EXPECT_EQ(g.sb.vorn({"update", "lint", "-a", "claude"}).exit_code, 2);
         }},
        {"vorn scan",
         [](Guide& g) {
             // Written straight into Claude's skill folder without a vorn command, so the lockfile
             // knows nothing of it. The next two rows adopt this skill and then untrack it.
             write_file(g.sb.project() / ".claude/skills/stray/SKILL.md",
                        "---\nname: stray\ndescription: Untracked.\n---\n\nStray.\n");
             EXPECT_NE(g.ok({"scan"}).find("stray"), std::string::npos);
         }},
        {"vorn scan --adopt",
         [](Guide& g) {
             g.ok({"scan", "--adopt"});
             EXPECT_TRUE(g.tracked("stray", "claude"));
         }},
        {"vorn untrack <id>",
         [](Guide& g) {
             // Untrack drops the record and keeps the file, unlike delete, which removes the
             // installed folder as well.
             g.ok({"untrack", "stray"});
             EXPECT_FALSE(g.tracked("stray", "claude"));
             EXPECT_TRUE(g.exists(".claude/skills/stray/SKILL.md"));
         }},
        {"vorn lock migrate",
         [](Guide& g) {
             // A current lockfile is left as it is.
             const fs::path lock = g.sb.project() / "vorn.lock";
             // The bytes are compared, not the parsed JSON, so a mere change of formatting would
             // fail as well.
             const std::string before = read_file(lock);
             EXPECT_EQ(g.ok({"lock", "migrate"}), lock.string() + " is already schema version 3\n");
             EXPECT_EQ(read_file(lock), before);
             // An older one is rewritten in the current schema.
             const fs::path fixtures = fs::path(VORN_SOURCE_DIR) / "vorn-core/lock/testdata/lockfile";
             // The old lockfile goes into a folder of its own, so the project's lockfile, which
             // later rows still use, is not replaced. The migrated file must equal the expected
             // fixture byte for byte.
             const fs::path old = g.sb.root().path() / "old-project";
             write_file(old / "vorn.lock", read_file(fixtures / "v1.lock"));
             EXPECT_EQ(g.ok({"lock", "migrate"}, old),
                       "migrated " + (old / "vorn.lock").string() + " from schema version 1 to 3\n");
             EXPECT_EQ(read_file(old / "vorn.lock"), read_file(fixtures / "v1.expected.lock"));
         }},
        {"vorn cache clear",
         [](Guide& g) {
             // The installs above stored their copies in the content cache.
             const fs::path cache = g.sb.home() / ".cache" / "vorn";
             // Checked first, since clearing an empty cache would prove nothing. Afterwards the
             // cache folder itself must be gone while the lockfile stays.
             EXPECT_FALSE(fs::is_empty(cache / "sha256"));
             EXPECT_EQ(g.ok({"cache", "clear"}), "cleared Vorn cache\n");
             EXPECT_FALSE(fs::exists(cache));
             EXPECT_TRUE(g.exists("vorn.lock"));
         }},
        {"vorn pack init <name> --from-project",
         [](Guide& g) {
             // Takes the jottings skill that an earlier row installed for claude. The pack folder
             // written here is the input of the next three rows.
             g.ok({"pack", "init", "web", "--from-project", "-c", "jottings", "-a", "claude"});
             EXPECT_TRUE(g.exists("vorn-packs/web/vorn-pack.toml"));
         }},
        {"vorn pack check <path>",
         [](Guide& g) {
             EXPECT_NE(g.ok({"pack", "check", "vorn-packs/web"}).find("valid"), std::string::npos);
         }},
        {"vorn pack build <path>",
         [](Guide& g) {
             // The file name joins the pack's name and its version. No version was passed when the
             // pack was made, and 0.1.0 is what it got.
             g.ok({"pack", "build", "vorn-packs/web"});
             EXPECT_TRUE(g.exists("vorn-dist/web-0.1.0.vornpack"));
         }},
        {"vorn pack build <path> -o <file>",
         [](Guide& g) {
             // The test doesn't create the out folder, so the command has to.
             g.ok({"pack", "build", "vorn-packs/web", "-o", "out/web.vornpack"});
             EXPECT_TRUE(g.exists("out/web.vornpack"));
         }},
        {"vorn pack build --name <name>",
         [](Guide& g) {
             // Builds straight from the project, without a pack folder. The team artifact is what
             // the rows for inspect, verify, extract, push and pull work with.
             g.ok({"pack", "build", "--name", "team", "-c", "fmt", "-a", "claude"});
             EXPECT_TRUE(g.exists("vorn-dist/team-0.1.0.vornpack"));
         }},
        {"vorn pack inspect <artifact>",
         [](Guide& g) {
             EXPECT_NE(g.ok({"pack", "inspect", "vorn-dist/team-0.1.0.vornpack"}).find("fmt"), std::string::npos);
         }},
        {"vorn pack verify <artifact>",
         [](Guide& g) {
             const std::string image = read_file(g.sb.project() / "vorn-dist/team-0.1.0.vornpack");
             // The printed digest is that of the whole artifact file, computed here independently
             // from the bytes on disk.
             EXPECT_EQ(g.ok({"pack", "verify", "vorn-dist/team-0.1.0.vornpack"}),
                       "verified team 0.1.0 (sha256:" + sha256_hex(image) + ")\n");
             // One byte changed at the end of the last member is refused.
             std::string damaged = image;
             // Flipping the lowest bit, for instance 0x61 to 0x60, changes the content but not the
             // length, so a check of the size alone could not notice it. The cast is needed
             // because XOR promotes char to int.
             damaged.back() = static_cast<char>(damaged.back() ^ 1);
             write_file(g.sb.project() / "damaged.vornpack", damaged);
             const CommandResult r = g.sb.vorn({"pack", "verify", "damaged.vornpack"});
             EXPECT_EQ(r.exit_code, 1) << r.err;
             EXPECT_EQ(r.out, "");
             EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
         }},
        {"vorn pack extract <artifact> --harness <agent> --output <dir>",
         [](Guide& g) {
             g.ok({"pack", "extract", "vorn-dist/team-0.1.0.vornpack", "--harness", "claude", "--output", "unpacked"});
             EXPECT_FALSE(fs::is_empty(g.sb.project() / "unpacked"));
         }},
        {"vorn pack push <artifact> <registry/repo:tag>",
         [&oci](Guide& g) {
             // The test registry speaks HTTP without TLS, hence --plain-http. The pull row fetches
             // the tag pushed here.
             g.ok({"pack", "push", "vorn-dist/team-0.1.0.vornpack", oci.host() + "/team/tools:0.1.0", "--plain-http"});
         }},
        {"vorn pack pull <registry/repo:tag> --output <file>",
         [&oci](Guide& g) {
             g.ok({"pack", "pull", oci.host() + "/team/tools:0.1.0", "--output", "pulled.vornpack", "--plain-http"});
             EXPECT_EQ(read_file(g.sb.project() / "pulled.vornpack"),
                       read_file(g.sb.project() / "vorn-dist/team-0.1.0.vornpack"));
             // It never overwrites an existing file.
             EXPECT_NE(g.sb.vorn({"pack", "pull", oci.host() + "/team/tools:0.1.0", "--output", "pulled.vornpack",
                                  "--plain-http"})
                           .exit_code,
                       0);
         }},
        {"vorn add pack <artifact.vornpack>",
         [](Guide& g) {
             const fs::path other = g.sb.root().path() / "other";
             // The artifact's path is made absolute because the command runs in the other project,
             // where the relative name would not be found. That project was initialised by the
             // versioned git row.
             g.ok({"add", "pack", (g.sb.project() / "pulled.vornpack").string(), "-a", "claude"}, other);
             const auto lock = json::parse(read_file(other / "vorn.lock"));
             // The checks inside the loop run just for a matching record. The flag makes the test
             // fail when there is none, instead of passing without having checked anything.
             bool fmt = false;
             for (const auto& c : lock["capabilities"]) {
                 if (c["name"] == "fmt" && c["target"] == "claude") {
                     fmt = true;
                     EXPECT_EQ(c["source"]["kind"], "pack") << c.dump();
                     EXPECT_TRUE(fs::exists(other / c["installed_path"].get<std::string>())) << c.dump();
                 }
             }
             EXPECT_TRUE(fmt) << lock.dump();
         }},
    };

    Guide& g = *this;
    // The guide as `vorn init` writes it, read before any row runs.
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const std::string guide = read_file(sb.project() / ".agents/skills/vorn-cli-guide/SKILL.md");
    const std::set<std::string> shown = guide_commands(guide);
    std::set<std::string> covered;
    for (const Row& row : rows) covered.insert(row.command);
    // The sets are compared both ways with EXPECT, so one run reports every difference, and the
    // rows are still run afterwards.
    for (const std::string& command : shown)
        EXPECT_TRUE(covered.contains(command)) << "the guide shows `" << command << "`, which this test does not run";
    for (const std::string& command : covered)
        EXPECT_TRUE(shown.contains(command)) << "this test runs `" << command << "`, which the guide no longer shows";

    for (const Row& row : rows) {
        // Adds the row's command to the failures raised inside it, including those from ok() and
        // tracked(), which would otherwise not tell which row they belong to.
        SCOPED_TRACE(row.command);
        row.run(g);
        // Stops after an ASSERT failure. A failed EXPECT lets the loop go on, so when several rows
        // fail, look at the first one: later rows may just be missing its results.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace vorn::test
