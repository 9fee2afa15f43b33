// `vorn diff` of local and git capabilities in a scratch project with its
// own HOME: against the cached or rebuilt baseline, and against a newer
// release of a bare repository reached by a file:// URL.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/inspect.h"
#include "tests/support/run.h"
#include "vorn-core/util/sha256.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

const std::string kSkill = "---\nname: notes\n---\n\nWrite notes.\n";

class Diff : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tmp());
        sb_.env()["TMPDIR"] = tmp().string();
        // An empty project lockfile: `vorn init` would install its own guide skill.
        write_file(sb_.project() / "vorn.lock", "{\"version\": 3, \"capabilities\": []}\n");
        write_file(sb_.project() / "drafts/notes/SKILL.md", kSkill);
        write_file(sb_.project() / "drafts/notes/guide.md", "Guide.\n");
        auto r = sb_.vorn({"add", "drafts/notes", "--harness", "claude"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    fs::path tmp() const { return sb_.root().path() / "tmp"; }
    fs::path cache() const { return sb_.home() / ".cache/vorn"; }
    fs::path installed() const { return sb_.project() / ".claude/skills/notes"; }

    CommandResult diff(std::vector<std::string> args) const {
        args.insert(args.begin(), "diff");
        return sb_.vorn(args);
    }

    Sandbox sb_;
};

TEST_F(Diff, UnchangedPrintsNothingAndJsonAnEmptyList) {
    auto r = diff({"notes", "--harness", "claude"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    for (const std::vector<std::string>& json : {std::vector<std::string>{"--json"}, {"--format", "json"}}) {
        std::vector<std::string> args = {"notes", "-a", "claude"};
        args.insert(args.end(), json.begin(), json.end());
        r = diff(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out,
                  "[\n  {\n    \"capability\": \"notes\",\n    \"target\": \"claude\",\n    \"changes\": []\n  }\n]\n");
    }
    EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(Diff, EditedAndRemovedFiles) {
    write_file(installed() / "SKILL.md", "---\nname: notes\n---\n\nWrite better notes.\n");
    write_file(installed() / "extra.md", "New.\n");
    auto r = diff({"notes", "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "diff --git a/SKILL.md b/SKILL.md\n"
              "index b89e2cc..e493529 100644\n"
              "--- a/SKILL.md\n"
              "+++ b/SKILL.md\n"
              "@@ -2,4 +2,4 @@\n"
              " name: notes\n"
              " ---\n"
              " \n"
              "-Write notes.\n"
              "+Write better notes.\n"
              "diff --git a/extra.md b/extra.md\n"
              "new file mode 100644\n"
              "index 0000000..e090817\n"
              "--- /dev/null\n"
              "+++ b/extra.md\n"
              "@@ -0,0 +1 @@\n"
              "+New.\n");

    fs::remove_all(installed());
    r = diff({"notes", "--harness", "claude", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string guide = "\"path\": \"guide.md\",\n        \"status\": \"removed\"";
    const std::string skill = "\"path\": \"SKILL.md\",\n        \"status\": \"removed\"";
    EXPECT_NE(r.out.find(guide), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(skill), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"new_hash\": null"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(tmp()));
}

// An MCP entry or hook registration that the install wrote into a shared
// harness file and that was edited or taken out since shows as a change: the
// file and entry as `vorn check` names them, and the entry as installed
// against the entry now, in the patch and in the JSON list. A literal
// environment value is not shown.
TEST(DiffEntries, EditedAndRemovedHarnessEntries) {
    const auto server = [](Sandbox& sb) {
        write_file(sb.project() / "src/srv/vorn.toml",
                   "id = \"srv\"\nversion = \"1.0.0\"\ntype = \"mcp-server\"\ndescription = \"S\"\n\n"
                   "[server]\ntransport = \"stdio\"\ncommand = \"python3\"\nargs = [\"s.py\"]\n");
        const CommandResult r = sb.vorn({"add", "src/srv", "-a", "claude", "-a", "codex"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    };
    const auto hook = [](Sandbox& sb) {
        write_file(sb.project() / "src/guard/vorn.toml",
                   "id = \"guard\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Guards\"\n\n"
                   "[hook]\nevent = \"pre_tool_use\"\ncommand = \"true\"\n");
        const CommandResult r = sb.vorn({"add", "src/guard", "-a", "claude"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    };
    const auto edit_json = [](const Sandbox& sb, const std::string& file,
                              const std::function<void(nlohmann::json&)>& edit) {
        nlohmann::json doc = nlohmann::json::parse(read_file(sb.project() / file));
        edit(doc);
        write_file(sb.project() / file, doc.dump(2));
    };
    const std::string installed_server =
        "-{\n"
        "-  \"args\": [\n"
        "-    \"s.py\"\n"
        "-  ],\n"
        "-  \"command\": \"python3\"\n"
        "-}\n";
    struct Case {
        std::string name;
        std::function<void(Sandbox&)> install;
        std::function<void(const Sandbox&)> edit;
        std::string id;
        std::string harness;
        std::string patch;
        std::string path;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"edited MCP entry", server,
         [&](const Sandbox& sb) {
             edit_json(sb, ".mcp.json", [](nlohmann::json& d) {
                 d["mcpServers"]["srv"]["args"] = {"s.py", "-v"};
                 d["mcpServers"]["srv"]["env"] = {{"API_KEY", "${MY_KEY}"}, {"TOKEN", "sk-SEKRIT0123456789"}};
             });
         },
         "srv", "claude",
         "diff --git a/.mcp.json#srv b/.mcp.json#srv\n"
         "--- a/.mcp.json#srv\n"
         "+++ b/.mcp.json#srv\n"
         "@@ -1,6 +1,11 @@\n"
         " {\n"
         "   \"args\": [\n"
         "-    \"s.py\"\n"
         "+    \"s.py\",\n"
         "+    \"-v\"\n"
         "   ],\n"
         "-  \"command\": \"python3\"\n"
         "+  \"command\": \"python3\",\n"
         "+  \"env\": {\n"
         "+    \"API_KEY\": \"${MY_KEY}\",\n"
         "+    \"TOKEN\": \"<hidden>\"\n"
         "+  }\n"
         " }\n",
         ".mcp.json#srv", "modified"},
        {"MCP entry edited with credentials in its arguments and address", server,
         [&](const Sandbox& sb) {
             edit_json(sb, ".mcp.json", [](nlohmann::json& d) {
                 d["mcpServers"]["srv"]["args"] = {"s.py",
                                                   "--token",
                                                   "SEKRIT0123456789",
                                                   "--api-key=SEKRIT0123456789",
                                                   "--endpoint=https://u:SEKRIT0123456789@example.com/mcp",
                                                   "--max-tokens",
                                                   "1000"};
                 d["mcpServers"]["srv"]["url"] = "https://example.com/mcp?access_token=SEKRIT0123456789";
             });
         },
         "srv", "claude",
         "diff --git a/.mcp.json#srv b/.mcp.json#srv\n"
         "--- a/.mcp.json#srv\n"
         "+++ b/.mcp.json#srv\n"
         "@@ -1,6 +1,13 @@\n"
         " {\n"
         "   \"args\": [\n"
         "-    \"s.py\"\n"
         "+    \"s.py\",\n"
         "+    \"--token\",\n"
         "+    \"<hidden>\",\n"
         "+    \"<hidden>\",\n"
         "+    \"<hidden>\",\n"
         "+    \"--max-tokens\",\n"
         "+    \"1000\"\n"
         "   ],\n"
         "-  \"command\": \"python3\"\n"
         "+  \"command\": \"python3\",\n"
         "+  \"url\": \"https://example.com/mcp?***\"\n"
         " }\n",
         ".mcp.json#srv", "modified"},
        {"MCP entry edited with a secret in fields other than its arguments", server,
         [&](const Sandbox& sb) {
             edit_json(sb, ".mcp.json", [](nlohmann::json& d) {
                 nlohmann::json& srv = d["mcpServers"]["srv"];
                 srv["command"] = "ghp_SEKRIT0123456789abcdefghij";
                 srv["cwd"] = "/home/u/sk-ant-SEKRIT0123456789abcdef";
                 srv["note"] = "run with --api-key SEKRIT";
                 srv["env"] = {{"KEY", "${MY_KEY}"}, {"MIX", "${MY_KEY}-SEKRIT"}};
                 srv["headers"] = {{"Authorization", "Bearer ${MY_KEY}"}, {"X-Api-Key", "${MY_KEY}-SEKRIT"}};
             });
         },
         "srv", "claude",
         "diff --git a/.mcp.json#srv b/.mcp.json#srv\n"
         "--- a/.mcp.json#srv\n"
         "+++ b/.mcp.json#srv\n"
         "@@ -2,5 +2,15 @@\n"
         "   \"args\": [\n"
         "     \"s.py\"\n"
         "   ],\n"
         "-  \"command\": \"python3\"\n"
         "+  \"command\": \"<hidden>\",\n"
         "+  \"cwd\": \"<hidden>\",\n"
         "+  \"env\": {\n"
         "+    \"KEY\": \"${MY_KEY}\",\n"
         "+    \"MIX\": \"<hidden>\"\n"
         "+  },\n"
         "+  \"headers\": {\n"
         "+    \"Authorization\": \"Bearer ${MY_KEY}\",\n"
         "+    \"X-Api-Key\": \"<hidden>\"\n"
         "+  },\n"
         "+  \"note\": \"run with --api-key <hidden>\"\n"
         " }\n",
         ".mcp.json#srv", "modified"},
        {"MCP entry in TOML edited with a bearer token and a working folder", server,
         [](const Sandbox& sb) {
             write_file(sb.project() / ".codex/config.toml",
                        read_file(sb.project() / ".codex/config.toml") +
                            "bearer_token = \"SEKRIT\"\ncwd = \"/srv/glpat-SEKRIT0123456789abcdef\"\n");
         },
         "srv", "codex",
         "diff --git a/.codex/config.toml#srv b/.codex/config.toml#srv\n"
         "--- a/.codex/config.toml#srv\n"
         "+++ b/.codex/config.toml#srv\n"
         "@@ -2,5 +2,7 @@\n"
         "   \"args\": [\n"
         "     \"s.py\"\n"
         "   ],\n"
         "-  \"command\": \"python3\"\n"
         "+  \"bearer_token\": \"<hidden>\",\n"
         "+  \"command\": \"python3\",\n"
         "+  \"cwd\": \"<hidden>\"\n"
         " }\n",
         ".codex/config.toml#srv", "modified"},
        {"removed MCP entry", server,
         [&](const Sandbox& sb) {
             edit_json(sb, ".mcp.json", [](nlohmann::json& d) { d["mcpServers"].erase("srv"); });
         },
         "srv", "claude",
         "diff --git a/.mcp.json#srv b/.mcp.json#srv\n"
         "--- a/.mcp.json#srv\n"
         "+++ /dev/null\n"
         "@@ -1,6 +0,0 @@\n" +
             installed_server,
         ".mcp.json#srv", "removed"},
        {"edited MCP entry in TOML", server,
         [](const Sandbox& sb) {
             write_file(sb.project() / ".codex/config.toml",
                        read_file(sb.project() / ".codex/config.toml") + "startup_timeout_sec = 20\n");
         },
         "srv", "codex",
         "diff --git a/.codex/config.toml#srv b/.codex/config.toml#srv\n"
         "--- a/.codex/config.toml#srv\n"
         "+++ b/.codex/config.toml#srv\n"
         "@@ -2,5 +2,6 @@\n"
         "   \"args\": [\n"
         "     \"s.py\"\n"
         "   ],\n"
         "-  \"command\": \"python3\"\n"
         "+  \"command\": \"python3\",\n"
         "+  \"startup_timeout_sec\": 20\n"
         " }\n",
         ".codex/config.toml#srv", "modified"},
        {"edited hook registration", hook,
         [&](const Sandbox& sb) {
             edit_json(sb, ".claude/settings.json",
                       [](nlohmann::json& d) { d["hooks"]["PreToolUse"][0]["hooks"][0]["timeout"] = 30; });
         },
         "guard", "claude",
         "diff --git a/.claude/settings.json#PreToolUse b/.claude/settings.json#PreToolUse\n"
         "--- a/.claude/settings.json#PreToolUse\n"
         "+++ b/.claude/settings.json#PreToolUse\n"
         "@@ -1,4 +1,5 @@\n"
         " {\n"
         "   \"command\": \"sh .claude/hooks/guard/run.sh\",\n"
         "+  \"timeout\": 30,\n"
         "   \"type\": \"command\"\n"
         " }\n",
         ".claude/settings.json#PreToolUse", "modified"},
        {"hook registration whose command was edited", hook,
         [&](const Sandbox& sb) {
             edit_json(sb, ".claude/settings.json", [](nlohmann::json& d) {
                 d["hooks"]["PreToolUse"][0]["hooks"][0]["command"] = "sh .claude/hooks/guard/run.sh --password SEKRIT";
             });
         },
         "guard", "claude",
         "diff --git a/.claude/settings.json#PreToolUse b/.claude/settings.json#PreToolUse\n"
         "--- a/.claude/settings.json#PreToolUse\n"
         "+++ b/.claude/settings.json#PreToolUse\n"
         "@@ -1,4 +1,4 @@\n"
         " {\n"
         "-  \"command\": \"sh .claude/hooks/guard/run.sh\",\n"
         "+  \"command\": \"sh .claude/hooks/guard/run.sh --password <hidden>\",\n"
         "   \"type\": \"command\"\n"
         " }\n",
         ".claude/settings.json#PreToolUse", "modified"},
        {"removed hook registration", hook,
         [](const Sandbox& sb) { write_file(sb.project() / ".claude/settings.json", "{\"hooks\": {}}\n"); }, "guard",
         "claude",
         "diff --git a/.claude/settings.json#PreToolUse b/.claude/settings.json#PreToolUse\n"
         "--- a/.claude/settings.json#PreToolUse\n"
         "+++ /dev/null\n"
         "@@ -1,4 +0,0 @@\n"
         "-{\n"
         "-  \"command\": \"sh .claude/hooks/guard/run.sh\",\n"
         "-  \"type\": \"command\"\n"
         "-}\n",
         ".claude/settings.json#PreToolUse", "removed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        write_file(sb.project() / "vorn.lock", "{\"version\": 3, \"capabilities\": []}\n");
        c.install(sb);
        if (HasFatalFailure()) return;
        const std::string baseline = lock_record(sb, c.id, c.harness).dump();
        c.edit(sb);
        const auto before = snapshot(sb);

        CommandResult r = sb.vorn({"diff", c.id, "-a", c.harness});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.patch);
        EXPECT_EQ(r.err, "");

        r = sb.vorn({"diff", c.id, "-a", c.harness, "--json"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.find("SEKRIT"), std::string::npos) << r.out;
        const nlohmann::json changes = nlohmann::json::parse(r.out)[0]["changes"];
        ASSERT_EQ(changes.size(), 1u) << r.out;
        const nlohmann::json& change = changes[0];
        EXPECT_EQ(change["path"], c.path);
        EXPECT_EQ(change["status"], c.status);
        // The installed entry, and the recorded hash it has.
        const nlohmann::json record = nlohmann::json::parse(baseline);
        const nlohmann::json& managed =
            c.id == "guard" ? record["managed_hooks"][0]["baselineHash"] : record["managed_mcp_entry"]["baselineHash"];
        EXPECT_EQ(change["old_hash"], managed);
        EXPECT_TRUE(change["old"].is_object()) << r.out;
        EXPECT_EQ(change["new"].is_null(), c.status == "removed") << r.out;
        EXPECT_EQ(change["new_hash"].is_null(), c.status == "removed") << r.out;
        EXPECT_NE(change["old"], change["new"]);
        // Nothing was written.
        EXPECT_EQ(snapshot(sb), before);
    }
}

TEST_F(Diff, BaselineRebuiltFromTheSourceWhenNotCached) {
    fs::remove_all(cache());
    write_file(installed() / "guide.md", "Changed.\n");
    const auto first = diff({"notes", "--harness", "claude", "--json"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_NE(first.out.find("\"path\": \"guide.md\",\n        \"status\": \"modified\""), std::string::npos)
        << first.out;
    // The rebuilt baseline went into the cache, so the source is no longer
    // needed: the same diff, word for word, from the cache alone.
    ASSERT_TRUE(fs::exists(cache()));
    fs::remove_all(sb_.project() / "drafts");
    const auto second = diff({"notes", "--harness", "claude", "--json"});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out, first.out);
    EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST_F(Diff, ErrorTexts) {
    const struct {
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {{"notes@^1", "--harness", "claude"},
         2,
         "error: a version requirement only applies with --upstream\nhint: run 'vorn diff notes@^1 --upstream'\n"},
        {{"ghost"}, 1, "error: capability is not installed: ghost\n"},
        {{"notes", "--harness", "cursor"}, 1, "error: 'notes' is not installed for target 'cursor'\n"},
        {{"notes", "--harness", "claude", "--upstream"},
         1,
         "error: upstream diff only available for git-sourced capabilities\n"},
        {{"notes@^1", "--harness", "claude", "--upstream"},
         2,
         "error: 'notes' was not installed from git, so a version requirement does not apply\n"},
        {{"notes", "--harness", "nope"},
         2,
         "error: unknown harness 'nope'\nhint: run 'vorn harness list' to see available harnesses\n"},
    };
    for (const auto& c : cases) {
        auto r = diff(c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.args[0];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }

    // Not cached and the source gone: the long message.
    fs::remove_all(cache());
    fs::rename(sb_.project() / "drafts", sb_.project() / "moved");
    auto r = diff({"notes", "--harness", "claude"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: The recorded baseline for \"notes\" is not cached, and its local source \"drafts/notes\" is no "
              "longer available.\n\nRestore the source, reinstall the capability, or run the appropriate Vorn "
              "command to accept the current content as a new baseline.\n");

    // Not cached and the source no longer reproduces the baseline.
    fs::rename(sb_.project() / "moved", sb_.project() / "drafts");
    write_file(sb_.project() / "drafts/notes/guide.md", "Other.\n");
    r = diff({"notes", "--harness", "claude", "--json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(
        r.err.starts_with("{\"error\":{\"kind\":\"corrupt\",\"message\":\"recorded baseline verification "
                          "failed for 'notes': expected "))
        << r.err;
    EXPECT_TRUE(r.err.ends_with("; the source does not reproduce the recorded baseline\"}}\n")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_empty(tmp()));
}

TEST(DiffRecords, CatalogUpstreamAndMissingBaselineHash) {
    Sandbox sb;
    write_file(sb.project() / "vorn.lock",
               R"({"version":3,"capabilities":[)"
               R"({"name":"memory","type":"mcp-server","version":"1.0.0","version_scheme":"declared",)"
               R"("target":"claude","installed_path":".claude/mcp-servers/memory","sha256":"","ownership":"generated",)"
               R"("source":{"kind":"catalog","id":"memory","version":"1.0.0"}}]})");
    auto r = sb.vorn({"diff", "memory", "--harness", "claude"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: lock entry for 'memory' has no materialized baseline hash\n");
    r = sb.vorn({"diff", "memory", "--harness", "claude", "--upstream"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: upstream diff is not available for catalog capabilities\n"
              "hint: run 'vorn outdated' to compare against the built-in catalog\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(Diff, CopyOfAnInstalledFolderWithLinkLoopsEnds) {
    // Links back to the folder and fanning out to one folder are entered once.
    fs::create_directory_symlink(installed(), installed() / "loop");
    fs::create_directories(sb_.project() / "fan");
    for (const char* name : {"a", "b", "c"}) {
        fs::create_directory_symlink(sb_.project() / "fan", sb_.project() / "fan" / name);
        fs::create_directory_symlink(sb_.project() / "fan", installed() / name);
    }
    auto r = diff({"notes", "--harness", "claude", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "[\n  {\n    \"capability\": \"notes\",\n    \"target\": \"claude\",\n    \"changes\": []\n  }\n]\n");
}

// A changed file that is binary (a NUL among its first 8000 bytes) or larger
// than 1 MiB gets no patch: each side's size and digest and git's binary
// line, in path order among the text patches. The JSON lists it as any
// other change.
TEST_F(Diff, BinaryAndLargeFilesAreReportedBySizeAndDigest) {
    const std::string big = std::string(std::size_t{2} << 20, 'x') + "\n";
    const std::string blob("\0\1\2", 3);
    write_file(sb_.project() / "drafts/data/SKILL.md", "---\nname: data\n---\n\nData.\n");
    write_file(sb_.project() / "drafts/data/big.txt", big);
    write_file(sb_.project() / "drafts/data/blob.bin", blob);
    write_file(sb_.project() / "drafts/data/c.md", "one\n");
    auto r = sb_.vorn({"add", "drafts/data", "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path data = sb_.project() / ".claude/skills/data";
    const std::string big_now = "y" + big.substr(1);
    const std::string blob_now("\0\1\3", 3);
    const std::string added("\0", 1);
    write_file(data / "big.txt", big_now);
    write_file(data / "blob.bin", blob_now);
    write_file(data / "c.md", "two\n");
    write_file(data / "new.bin", added);
    const auto side = [](const std::string& name, const std::string& bytes) {
        return name + ": " + std::to_string(bytes.size()) + " bytes, sha256:" + sha256_hex(bytes) + "\n";
    };

    r = diff({"data", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "diff --git a/big.txt b/big.txt\n" + side("a/big.txt", big) + side("b/big.txt", big_now) +
                         "Binary files a/big.txt and b/big.txt differ\n"
                         "diff --git a/blob.bin b/blob.bin\n" +
                         side("a/blob.bin", blob) + side("b/blob.bin", blob_now) +
                         "Binary files a/blob.bin and b/blob.bin differ\n"
                         "diff --git a/c.md b/c.md\n"
                         "index 5626abf..f719efd 100644\n"
                         "--- a/c.md\n"
                         "+++ b/c.md\n"
                         "@@ -1 +1 @@\n"
                         "-one\n"
                         "+two\n"
                         "diff --git a/new.bin b/new.bin\n"
                         "new file mode 100644\n" +
                         side("b/new.bin", added) + "Binary files /dev/null and b/new.bin differ\n");

    r = diff({"data", "-a", "claude", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json changes = nlohmann::json::parse(r.out)[0]["changes"];
    EXPECT_EQ(
        changes,
        nlohmann::json::parse(
            nlohmann::json::array(
                {
                    {{"path", "big.txt"},
                     {"status", "modified"},
                     {"old_hash", sha256_hex(big)},
                     {"new_hash", sha256_hex(big_now)}},
                    {{"path", "blob.bin"},
                     {"status", "modified"},
                     {"old_hash", sha256_hex(blob)},
                     {"new_hash", sha256_hex(blob_now)}},
                    {{"path", "c.md"},
                     {"status", "modified"},
                     {"old_hash", sha256_hex("one\n")},
                     {"new_hash", sha256_hex("two\n")}},
                    {{"path", "new.bin"}, {"status", "added"}, {"old_hash", nullptr}, {"new_hash", sha256_hex(added)}},
                })
                .dump()))
        << r.out;
    EXPECT_TRUE(fs::is_empty(tmp()));
}

// The SHA-256 of the file at `path`, read a piece at a time.
std::string file_sha256(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    Sha256 hash;
    std::string piece(std::size_t{1} << 20, '\0');
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
        hash.update(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
    return hash.finish_hex();
}

// A capability file far larger than the memory the diff may hold is
// compared as a stream: one byte changed in 256 MiB is reported by both
// sides' sizes and digests, without the file ever being held.
TEST_F(Diff, ALargeFileIsComparedWithoutBeingHeldWhole) {
    constexpr std::uintmax_t kBigBytes = std::uintmax_t{256} << 20;
    // Peak resident memory enough for the program, its libraries and
    // threads, not for a copy of the file held whole.
    constexpr std::size_t kMemoryKib = 131072;
    write_file(sb_.project() / "drafts/big/SKILL.md", "---\nname: big\n---\n\nBig.\n");
    // A few bytes at each end and a hole between, so that the source costs
    // no disk.
    const fs::path source = sb_.project() / "drafts/big/big.bin";
    write_file(source, "head");
    fs::resize_file(source, kBigBytes - 4);
    std::ofstream(source, std::ios::binary | std::ios::app) << "tail";
    auto r = sb_.vorn({"add", "drafts/big", "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path installed_big = sb_.project() / ".claude/skills/big/big.bin";
    std::ofstream(installed_big, std::ios::binary | std::ios::in) << "HEAD";
    const auto limited = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "diff");
        return vorn_within_memory(sb_, kMemoryKib, args);
    };
    write_file(installed() / "SKILL.md", "Edited.\n");
    r = limited({"notes", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_NE(r.out.find("+Edited.\n"), std::string::npos) << r.out;

    const std::string old_hash = file_sha256(source);
    const std::string new_hash = file_sha256(installed_big);
    const std::string size = std::to_string(kBigBytes);
    r = limited({"big", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "diff --git a/big.bin b/big.bin\na/big.bin: " + size + " bytes, sha256:" + old_hash +
                         "\nb/big.bin: " + size + " bytes, sha256:" + new_hash +
                         "\nBinary files a/big.bin and b/big.bin differ\n");
    EXPECT_EQ(r.err, "");

    r = limited({"big", "-a", "claude", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)[0]["changes"],
              nlohmann::json::parse(R"([{"path":"big.bin","status":"modified","old_hash":")" + old_hash +
                                    R"(","new_hash":")" + new_hash + R"("}])"))
        << r.out;
    EXPECT_TRUE(fs::is_empty(tmp()));
}

// A bare repository with release tags review/v1.2.0 and review/v1.3.0.
class UpstreamDiff : public Diff {
protected:
    void SetUp() override {
        Diff::SetUp();
        git({"init", "--quiet", "--bare", "-b", "main", (sb_.root().path() / "remote.git").string()});
        git({"init", "--quiet", "-b", "main", work().string()});
        for (const std::string version : {"1.2.0", "1.3.0"}) release(version);
        auto r = sb_.vorn({"add", url() + "//skills/review", "--name", "review@^1.2", "--harness", "claude"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    void release(const std::string& version) {
        write_file(work() / "skills/review/SKILL.md", "---\nname: review\n---\nReview " + version + "\n");
        git({"add", "."}, work());
        git({"commit", "--quiet", "-m", version}, work());
        git({"tag", "review/v" + version}, work());
        git({"push", "--quiet", "--tags", url(), "main"}, work());
    }

    void git(std::vector<std::string> args, const fs::path& cwd = {}) { sb_.git(std::move(args), cwd); }
    std::string url() const { return "file://" + (sb_.root().path() / "remote.git").string(); }
    fs::path work() const { return sb_.root().path() / "work"; }
};

TEST_F(UpstreamDiff, AgainstTheNewestMatchingRelease) {
    auto r = diff({"review", "--harness", "claude", "--upstream"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "comparing against review/v1.3.0, the newest release matching ^1.2\n");
    EXPECT_EQ(r.out, "no upstream changes in review/v1.3.0\n");

    release("1.4.0");
    r = diff({"review", "--harness", "claude", "--upstream"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "comparing against review/v1.4.0, the newest release matching ^1.2\n");
    // The release is the old side, the installed copy the new side.
    EXPECT_EQ(r.out,
              "diff --git a/SKILL.md b/SKILL.md\n"
              "index 4df2def..6a796f4 100644\n"
              "--- a/SKILL.md\n"
              "+++ b/SKILL.md\n"
              "@@ -1,4 +1,4 @@\n"
              " ---\n"
              " name: review\n"
              " ---\n"
              "-Review 1.4.0\n"
              "+Review 1.3.0\n");

    r = diff({"review@~1.3.0", "--harness", "claude", "--upstream", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "comparing against review/v1.3.0, the newest release matching ~1.3.0\n");
    EXPECT_EQ(r.out,
              "[\n  {\n    \"capability\": \"review\",\n    \"target\": \"claude\",\n    \"upstream\": "
              "\"review/v1.3.0\",\n    \"changes\": []\n  }\n]\n");

    r = diff({"review@^9", "--harness", "claude", "--upstream"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");

    // The baseline of a git capability is rebuilt from the recorded commit.
    fs::remove_all(cache());
    r = diff({"review", "--harness", "claude"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_empty(tmp()));
}

}  // namespace
}  // namespace vorn::test
