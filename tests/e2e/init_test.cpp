// `vorn init` run as a new user would, in scratch projects.
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// The init banner as it prints when standard output is not a terminal: an
// empty line, the ribbon padded to the welcome screen's width, a line end.
bool starts_with_banner(const std::string& out) {
    const std::string ribbon = "\nVorn manages and governs agent capabilities.";
    // The search starts at index 1 because index 0 holds the newline of the empty line, which
    // would otherwise be found as the end of the ribbon line.
    const auto end = out.find('\n', 1);
    // The prefix test has to come first: substr throws when its start lies past the end of a short
    // output, and && stops before that. A ribbon with no padding also passes, since nothing but
    // spaces is ruled out.
    return out.starts_with(ribbon) && end != std::string::npos &&
           out.substr(ribbon.size(), end - ribbon.size()).find_first_not_of(' ') == std::string::npos;
}

// Drops everything through the second line end. If there is no newline after index 0, npos + 1
// wraps to 0 and the whole output comes back, so a failed comparison shows all of it.
std::string after_banner(const std::string& out) { return out.substr(out.find('\n', 1) + 1); }

// The full text after the banner when no other harness gets the guide. Tests with a detected
// harness append their "installed ..." line to it, so a wording change here reaches them too.
const std::string kDone =
    "initialized vorn.lock\n"
    "scaffolded .agents/ \u2014 place your capabilities here:\n"
    "  .agents/skills/\n"
    "  .agents/tools/\n"
    "  .agents/hooks/\n";

// Parses the lockfile anew on each call and returns its own copy, so records taken before a
// command can be compared with records taken after it. Text that is not JSON throws, which
// GoogleTest reports as a failure of the test.
nlohmann::json lock_records(const Sandbox& sb) {
    return nlohmann::json::parse(read_file(sb.project() / "vorn.lock"))["capabilities"];
}

// With no harness marker in the project, only "open-agents" is registered, so exactly one guide
// copy and one lock record are expected.
TEST(Init, FreshProject) {
    Sandbox sb;
    auto r = sb.vorn({"init"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(starts_with_banner(r.out)) << r.out;
    EXPECT_EQ(after_banner(r.out), kDone);
    EXPECT_EQ(r.err, "");
    // The file is compared as bytes, so key order, the two-space indent and the final newline are
    // part of what is checked.
    EXPECT_EQ(read_file(sb.project() / "vorn.config.json"),
              "{\n  \"agents\": [\n    \"open-agents\"\n  ],\n  \"defaultAgent\": \"open-agents\"\n}\n");
    for (auto sub : {".agents/skills", ".agents/tools", ".agents/hooks"})
        EXPECT_TRUE(fs::is_directory(sb.project() / sub)) << sub;
    const std::string guide = read_file(sb.project() / ".agents/skills/vorn-cli-guide/SKILL.md");
    // Only the front matter and title are fixed here; the guide's later sections have their own
    // test below.
    EXPECT_TRUE(guide.starts_with(
        "---\nname: vorn-cli-guide\ndescription: Reference for using Vorn CLI to manage agent capabilities "
        "\u2014 create, add (including MCP servers), list, diff, check, update, and scope operations.\n---\n\n"
        "# Vorn CLI Guide\n"));
    const auto records = lock_records(sb);
    // This must stop the test on a wrong count, because operator[] on a const json array does no
    // bounds check.
    ASSERT_EQ(records.size(), 1u);
    const auto& guide_record = records[0];
    EXPECT_EQ(guide_record["name"], "vorn-cli-guide");
    EXPECT_EQ(guide_record["type"], "skill");
    EXPECT_EQ(guide_record["version"], "0.1.0");
    EXPECT_EQ(guide_record["version_scheme"], "declared");
    // The record has its own, shorter description; it is not the one in the front matter checked
    // above.
    EXPECT_EQ(guide_record["description"], "Guide for using Vorn CLI commands inside this repository.");
    EXPECT_EQ(guide_record["target"], "open-agents");
    EXPECT_EQ(guide_record["installed_path"], ".agents/skills/vorn-cli-guide");
    EXPECT_EQ(guide_record["ownership"], "generated");
    // nlohmann builds an object when every item of the list is a pair that starts with a string,
    // so this is {"kind": "local", "path": ""} and not an array of arrays.
    EXPECT_EQ(guide_record["source"], nlohmann::json({{"kind", "local"}, {"path", ""}}));
    // The baseline is in the content cache under its hash.
    const std::string hash = guide_record["sha256"];
    // Cache folders are split by the first two characters of the hash: a hash beginning "ab12" is
    // looked up under sha256/ab/ab12.../SKILL.md.
    EXPECT_TRUE(fs::exists(sb.home() / ".cache/vorn/sha256" / hash.substr(0, 2) / hash / "SKILL.md"));

    // A second run prints the same lines and changes nothing.
    const std::string lock = read_file(sb.project() / "vorn.lock");
    r = sb.vorn({"init"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(after_banner(r.out), kDone);
    // Comparing bytes rather than parsed records also catches a rewrite that only reorders or
    // reformats the lockfile.
    EXPECT_EQ(read_file(sb.project() / "vorn.lock"), lock);
}

// The lines of `text` from the heading line `heading` up to the next heading
// of the same or a higher level.
std::vector<std::string> section(const std::string& text, const std::string& heading) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Keeps the hashes and the space after them: "## Before You Start" gives "## ", three
    // characters long.
    const std::string level = heading.substr(0, heading.find(' ') + 1);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // The whole line must match. The continue keeps the heading out of the result and stops it
        // from ending its own section in the test below. A heading that does not occur gives an
        // empty result.
        if (line == heading) {
            inside = true;
            continue;
        }
        // The index of the first space equals the number of hashes. For "### Install" the limit is
        // 3, so "## Next" (2) and "### Next" (3) end the section while "#### Detail" (4) stays
        // inside. A line with no space gives npos and is no heading.
        const bool heading_line = line.starts_with("#") && line.find(' ') <= level.size() - 1;
        if (inside && heading_line) break;
        if (inside) lines.push_back(line);
    }
    return lines;
}

// The harnesses for which `vorn policy matrix` shows any rule kind enforced.
std::set<std::string> enforcing_harnesses(const Sandbox& sb) {
    auto r = sb.vorn({"policy", "matrix"});
    // The ASSERT macros return without a value, so they cannot be used in a function that returns
    // a set.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::set<std::string> ids;
    std::istringstream in(r.out);
    // The bar takes three bytes in UTF-8, which is why the loop below steps by bar.size() and not
    // by one.
    const std::string bar = "\u2502";
    for (std::string line; std::getline(in, line);) {
        // Border lines begin with corner or junction characters, so this keeps the header and the
        // data rows only.
        if (!line.starts_with(bar)) continue;
        std::vector<std::string> cells;
        // Starts after the leading bar and takes the text up to the next one. The closing bar
        // moves the position to the end of the line, which ends the loop without adding an empty
        // cell.
        for (std::size_t at = bar.size(); at < line.size();) {
            const std::size_t end = line.find(bar, at);
            if (end == std::string::npos) break;
            std::string cell = line.substr(at, end - at);
            // A blank cell ends up empty without throwing: erase(0, npos) clears it, and the next
            // line then computes npos + 1 = 0, a valid position in an empty string.
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
            at = end + bar.size();
        }
        // The size test guards the index into the fourth cell. A harness may fill several rows,
        // and one row that is not "unsupported" is enough to put it in the set.
        if (cells.size() == 5 && cells[0] != "ADAPTER" && cells[3] != "unsupported") ids.insert(cells[0]);
    }
    return ids;
}

TEST(Init, GuideSaysHowThisVornIsInstalledWhoEnforcesPoliciesAndEveryHarness) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const std::string guide = read_file(sb.project() / ".agents/skills/vorn-cli-guide/SKILL.md");
    // The order matters, because the guide's Agents list is compared with this vector at the end.
    const std::vector<std::string> harnesses = {"open-agents", "claude", "codex", "cursor", "opencode"};

    // Built from its source repository, after asking, with the README's commands.
    std::string before;
    // The lines are joined again with their line ends so that the search for the code block can
    // span several lines.
    for (const std::string& line : section(guide, "## Before You Start")) before += line + "\n";
    EXPECT_NE(before.find("ask the user before installing anything"), std::string::npos) << before;
    EXPECT_NE(before.find("built from its source repository"), std::string::npos) << before;
    // The fences are part of the searched text, so the block must hold these two commands and
    // nothing else.
    EXPECT_NE(before.find("```\nmake\nmake install\n```\n"), std::string::npos) << before;
    const std::string readme = read_file(fs::path(VORN_SOURCE_DIR) / "README.md");
    EXPECT_NE(readme.find("\nmake "), std::string::npos);
    EXPECT_NE(readme.find("\nmake install "), std::string::npos);
    // These are plain substring searches, so a longer word such as "pipeline" in this section
    // would fail the test as well.
    for (const std::string foreign : {"uv tool", "pip", "vorncli", "brew", "cargo"})
        EXPECT_EQ(before.find(foreign), std::string::npos) << foreign;

    // The policy line names exactly the harnesses the matrix shows enforcing rules.
    const std::set<std::string> enforcing = enforcing_harnesses(sb);
    // Pins the set itself. If the matrix changed its layout and the parser found no rows, the
    // comparison with the guide below would otherwise run against an empty set.
    EXPECT_EQ(enforcing, (std::set<std::string>{"claude", "codex", "cursor", "opencode"}));
    std::vector<std::string> policy_lines;
    for (const std::string& line : section(guide, "### Install"))
        if (line.find("install a policy") != std::string::npos) policy_lines.push_back(line);
    // Exactly one line may talk about installing a policy, and front() below is undefined on an
    // empty vector.
    ASSERT_EQ(policy_lines.size(), 1u) << guide;
    const std::string& policy = policy_lines.front();
    EXPECT_NE(policy.find("vorn policy evaluate"), std::string::npos) << policy;
    EXPECT_NE(policy.find("`vorn policy matrix`"), std::string::npos) << policy;
    EXPECT_EQ(guide.find("Only Claude Code"), std::string::npos);
    // Checks both directions: an enforcing harness must be named and any other must not, so
    // "open-agents" in backticks on this line is a failure.
    for (const std::string& id : harnesses)
        EXPECT_EQ(policy.find("`" + id + "`") != std::string::npos, enforcing.contains(id)) << id << ": " << policy;

    // The Agents list has one entry for each harness.
    std::vector<std::string> listed;
    // The id runs from index 3 to the next backtick: in "- `claude`" that backtick is at 9, so six
    // characters are taken.
    for (const std::string& line : section(guide, "### Agents"))
        if (line.starts_with("- `")) listed.push_back(line.substr(3, line.find('`', 3) - 3));
    // Comparing vectors makes order and duplicates count, not just which harnesses are present.
    EXPECT_EQ(listed, harnesses);
}

TEST(Init, DetectedHarnessesGetTheGuide) {
    // The folder flag tells whether the marker is created as a directory or as a file. CLAUDE.md
    // alone is enough to select claude, even with no .claude folder yet.
    const struct {
        std::string marker;
        bool folder;
        std::string harness;
    } cases[] = {{".claude", true, "claude"}, {"CLAUDE.md", false, "claude"}, {".cursor", true, "cursor"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        // Each case needs its own sandbox, or the marker of one case would still be detected in
        // the next.
        Sandbox sb;
        if (c.folder)
            fs::create_directories(sb.project() / c.marker);
        else
            write_file(sb.project() / c.marker, "notes\n");
        auto r = sb.vorn({"init"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The folder follows from the harness and not from the marker, since CLAUDE.md is not
        // where the guide goes.
        const std::string dir = c.harness == "claude" ? ".claude" : ".cursor";
        EXPECT_EQ(after_banner(r.out), kDone + "installed vorn-cli-guide (" + c.harness + ") -> " + dir +
                                           "/skills/vorn-cli-guide/SKILL.md\n");
        const auto config = nlohmann::json::parse(read_file(sb.project() / "vorn.config.json"));
        // Two plain strings make a JSON array, so this also fixes the order: "open-agents" first,
        // then the detected harness.
        EXPECT_EQ(config["agents"], nlohmann::json({"open-agents", c.harness}));
        EXPECT_EQ(read_file(sb.project() / dir / "skills/vorn-cli-guide/SKILL.md"),
                  read_file(sb.project() / ".agents/skills/vorn-cli-guide/SKILL.md"));
        const auto records = lock_records(sb);
        ASSERT_EQ(records.size(), 2u);
        // These fields are the same for both copies of the guide; only the fields that tell the
        // copies apart are checked by position below.
        for (const auto& record : records) {
            EXPECT_EQ(record["name"], "vorn-cli-guide");
            EXPECT_EQ(record["version"], "0.1.0");
            EXPECT_EQ(record["description"], "Guide for using Vorn CLI commands inside this repository.");
            EXPECT_EQ(record["source"], nlohmann::json({{"kind", "local"}, {"path", ""}}));
        }
        // The detected harness has the first record although it is registered second; "claude" and
        // "cursor" both sort before "open-agents".
        EXPECT_EQ(records[0]["target"], c.harness);
        EXPECT_EQ(records[0]["installed_path"], dir + "/skills/vorn-cli-guide");
    }
}

// Unlike .claude and .cursor, a .codex folder does not count as a marker: the output has no
// "installed" line and the config keeps one agent.
TEST(Init, CodexFolderRegistersNothing) {
    Sandbox sb;
    fs::create_directories(sb.project() / ".codex");
    auto r = sb.vorn({"init"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(after_banner(r.out), kDone);
    EXPECT_EQ(nlohmann::json::parse(read_file(sb.project() / "vorn.config.json"))["agents"],
              nlohmann::json({"open-agents"}));
}

TEST(Init, HarnessesOfAnExistingLockfileAreRegistered) {
    const std::string lock =
        "{\n  \"version\": 3,\n  \"capabilities\": [\n    {\n      \"name\": \"s\",\n      \"type\": \"skill\",\n"
        "      \"version\": \"1.0.0\",\n      \"version_scheme\": \"declared\",\n      \"target\": \"claude\",\n"
        "      \"installed_path\": \".claude/skills/s\",\n      \"sha256\": \"" +
        std::string(64, 'a') +
        "\",\n"
        "      \"ownership\": \"generated\",\n      \"source\": {\n        \"kind\": \"local\",\n"
        "        \"path\": \"\"\n      }\n    }\n  ]\n}\n";
    // Without a config the default agent is taken from the lockfile's harness. With one, the empty
    // agents list is filled but the chosen default, "cursor", stays, even though it is not among
    // the agents.
    for (bool with_config : {false, true}) {
        SCOPED_TRACE(with_config);
        Sandbox sb;
        write_file(sb.project() / "vorn.lock", lock);
        if (with_config)
            write_file(sb.project() / "vorn.config.json", "{\"agents\": [], \"defaultAgent\": \"cursor\"}");
        auto r = sb.vorn({"init"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto config = nlohmann::json::parse(read_file(sb.project() / "vorn.config.json"));
        EXPECT_EQ(config["agents"], nlohmann::json({"open-agents", "claude"}));
        EXPECT_EQ(config["defaultAgent"], with_config ? "cursor" : "claude");
        const auto records = lock_records(sb);
        // Just one record joins the old one, although two harnesses are now registered. The record
        // "s" survives although its folder was never created.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0]["name"], "s");
    }
}

TEST(Init, InstallingTheGuideRegeneratesTheCapabilityIndex) {
    Sandbox sb;
    fs::create_directories(sb.project() / ".claude");
    // Only the record of "fmt" exists, not its files, so the index text below has to come from the
    // lockfile. The .claude folder makes init install the guide for claude, which sets off the new
    // index.
    write_file(sb.project() / "vorn.lock",
               "{\"version\": 3, \"capabilities\": [{\"name\": \"fmt\", \"type\": \"tool\", \"version\": \"1.0.0\",\n"
               " \"version_scheme\": \"declared\", \"description\": \"Formats code\", \"target\": \"claude\",\n"
               " \"installed_path\": \".claude/tools/fmt\", \"sha256\": \"" +
                   std::string(64, 'a') +
                   "\",\n"
                   " \"ownership\": \"generated\", \"source\": {\"kind\": \"local\", \"path\": \"\"},\n"
                   " \"implementation\": {\"language\": \"python3\", \"entrypoint\": \"main.py\"}}]}\n");
    auto r = sb.vorn({"init"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The Run line is put together from the record: language "python3", installed path
    // ".claude/tools/fmt" and entrypoint "main.py". The heading joins its name and description.
    EXPECT_EQ(read_file(sb.project() / ".claude/skills/vorn-capabilities/SKILL.md"),
              "---\nname: vorn-capabilities\ndescription: \"Index of project tools and MCP servers installed via "
              "Vorn. Consult when a task involves one of the capabilities listed below, to find the exact "
              "invocation command.\"\n---\n\n# Installed capabilities\n\n## Tools\n\n### fmt \u2014 Formats code\n"
              "Run: `python3 .claude/tools/fmt/main.py '<json-args>'`\n");
    // The tool belongs to claude alone, so "open-agents" gets no index.
    EXPECT_FALSE(fs::exists(sb.project() / ".agents/skills/vorn-capabilities"));
    // Without this flag the test would pass when the index has no record at all, since the checks
    // inside the loop would simply not run.
    bool index_recorded = false;
    for (const auto& record : lock_records(sb))
        if (record["name"] == "vorn-capabilities") {
            index_recorded = true;
            EXPECT_EQ(record["target"], "claude");
            EXPECT_EQ(record["installed_path"], ".claude/skills/vorn-capabilities");
            EXPECT_EQ(record["version"], "1.0.0");
        }
    EXPECT_TRUE(index_recorded);
}

TEST(Init, EditedGuideStaysAndDeletedGuideComesBack) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    const fs::path guide = sb.project() / ".agents/skills/vorn-cli-guide";
    const std::string original = read_file(guide / "SKILL.md");
    write_file(guide / "SKILL.md", "mine\n");
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    // An existing guide is kept even when its content no longer matches what init wrote; only a
    // missing one is written again.
    EXPECT_EQ(read_file(guide / "SKILL.md"), "mine\n");
    fs::remove_all(guide);
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    // The restored text is the generated guide, not the edit that was there when the folder was
    // deleted.
    EXPECT_EQ(read_file(guide / "SKILL.md"), original);
}

// The guide removed from ".agents" comes back on the next init, and so do
// its records for the other harnesses.
TEST(Init, RemovedGuideFolderComesBackWithItsOtherRecords) {
    Sandbox sb;
    fs::create_directories(sb.project() / ".claude");
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    // Taken before any removal and compared after both later runs, so each repair must bring back
    // the same records in the same order with the same hashes.
    const auto before = lock_records(sb);
    ASSERT_EQ(before.size(), 2u);
    fs::remove_all(sb.project() / ".agents/skills/vorn-cli-guide");
    auto r = sb.vorn({"init"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(sb.project() / ".agents/skills/vorn-cli-guide/SKILL.md"),
              read_file(sb.project() / ".claude/skills/vorn-cli-guide/SKILL.md"));
    EXPECT_EQ(lock_records(sb), before);

    // With the other copy gone too, both are written and recorded again.
    fs::remove_all(sb.project() / ".agents/skills/vorn-cli-guide");
    // Only the guide folder goes; .claude itself stays, so the harness can still be detected.
    fs::remove_all(sb.project() / ".claude/skills/vorn-cli-guide");
    r = sb.vorn({"init"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(sb.project() / ".claude/skills/vorn-cli-guide/SKILL.md"));
    EXPECT_EQ(lock_records(sb), before);
}

TEST(Init, UnreadableLockfileStopsBeforeRegistering) {
    Sandbox sb;
    write_file(sb.project() / "vorn.lock", "{not json");
    auto r = sb.vorn({"init"});
    // The banner still reaches standard output on failure, so only the error text is expected on
    // standard error.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(starts_with_banner(r.out));
    // The opening brace is column 1 and the "n" after it is column 2, where the parser wanted a
    // quoted key.
    EXPECT_EQ(r.err, "error: " + sb.project().string() +
                         "/vorn.lock is not a valid lockfile: key must be a string at line 1 column 2\n");
    // Reading the configuration wrote its defaults; nothing was registered.
    EXPECT_EQ(nlohmann::json::parse(read_file(sb.project() / "vorn.config.json"))["agents"], nlohmann::json::array());
    EXPECT_FALSE(fs::exists(sb.project() / ".agents"));
    // The broken lockfile must be left as it is, not replaced with a new one, so that its content
    // is not lost.
    EXPECT_EQ(read_file(sb.project() / "vorn.lock"), "{not json");
}

TEST(Init, Global) {
    Sandbox sb;
    auto r = sb.vorn({"init", "--global"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(starts_with_banner(r.out));
    // No scaffold lines follow here, because a global init makes no .agents folders.
    EXPECT_EQ(after_banner(r.out), "initialized global Vorn state\n");
    EXPECT_TRUE(fs::exists(sb.home() / ".local/state/vorn/vorn.lock"));
    EXPECT_TRUE(fs::exists(sb.home() / ".config/vorn/config.json"));
    // An empty project folder means that no config, lockfile or .agents folder was written there.
    EXPECT_TRUE(fs::is_empty(sb.project()));
}

}  // namespace
}  // namespace vorn::test
