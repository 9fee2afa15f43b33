// `vorn hooks matrix`, `spec` and `check-portability` as a user runs them in
// a scratch project.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run.h"

namespace vorn::test {
namespace {

// A final newline adds no extra element, while blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "" and "b". The fixed line indexes in the tests below count on both.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Data rows of every table: lines that start with "│ " other than headers.
std::size_t data_rows(const std::string& text, std::string_view first_header) {
    // Only the header whose first cell is `first_header` is left out. When the output has a second
    // table with another first column, that table's header is counted as a row, and the caller has
    // to add it to the expected number.
    std::size_t rows = 0;
    for (const std::string& line : lines_of(text)) {
        if (line.starts_with("│ ") && !line.starts_with(std::string("│ ") + std::string(first_header) + " ")) ++rows;
    }
    return rows;
}

std::size_t count_prefixed(const std::string& text, std::string_view prefix) {
    auto lines = lines_of(text);
    return std::ranges::count_if(lines, [&](const std::string& l) { return l.starts_with(prefix); });
}

// `agents` is JSON text placed in the file as it stands, so it must be a complete array with its
// brackets and quotes. The default is claude whatever the list holds.
void configure(const Sandbox& sb, const std::string& agents) {
    write_file(sb.project() / "vorn.config.json", R"({"agents":)" + agents + R"(,"defaultAgent":"claude"})");
}

TEST(HooksMatrix, WithoutConfigurationPrintsTheHeaderAloneAndWritesTheDefaults) {
    Sandbox sb;
    // No configuration exists yet, so no harness is registered and the table has no rows. That is
    // not an error: the exit code is 0.
    auto r = sb.vorn({"hooks", "matrix"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "┌─────────┬───────┬────────┬──────────┬───────┬──────────┐\n"
              "│ ADAPTER │ EVENT │ NATIVE │ COVERAGE │ SCOPE │ VERSIONS │\n"
              "├─────────┼───────┼────────┼──────────┼───────┼──────────┤\n"
              "└─────────┴───────┴────────┴──────────┴───────┴──────────┘\n");
    // Compared as text, so the indentation and the final newline are part of what is checked.
    EXPECT_EQ(read_file(sb.project() / "vorn.config.json"),
              "{\n  \"agents\": [],\n  \"defaultAgent\": \"open-agents\"\n}\n");
}

TEST(HooksMatrix, ShowsEachRegisteredHarnessOnceWithItsNotes) {
    Sandbox sb;
    // "claude" and "claude-code" are the same harness and must be shown once. That leaves two
    // harnesses with seven events each, the 14 rows expected below; three would give 21.
    configure(sb, R"(["claude", "cursor", "claude-code"])");
    auto r = sb.vorn({"hooks", "matrix"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(data_rows(r.out, "ADAPTER"), 14u);
    auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[3],
              "│ claude  │ session_start │ SessionStart │ full        │ startup, resume, clear, "
              "compact, fork │"
              "          │");
    EXPECT_TRUE(lines[3 + 7].starts_with("│ cursor  │ session_start │ sessionStart │"));
    // Two notes for claude and four for cursor. Events without a caveat get no note.
    EXPECT_EQ(count_prefixed(r.out, "- "), 6u);
    // Checks the end of the output, so nothing may follow the last note, and the blank line
    // between table and heading counts too.
    EXPECT_TRUE(
        r.out.ends_with("┘\n\nNotes:\n"
                        "- claude / before_finish: Claude Stop runs after the main agent finishes responding "
                        "and can request continuation; it does not represent every possible pre-finish "
                        "boundary.\n"
                        "- claude / after_save: Claude FileChanged requires watched filenames or paths that "
                        "Vorn's standard after_save hook cannot currently express.\n"
                        "- cursor / pre_tool_use: A native matcher can narrow the tools that receive the hook.\n"
                        "- cursor / post_tool_use: A native matcher can narrow the tools that receive the hook.\n"
                        "- cursor / after_save: Cursor does not expose a direct after-save hook in this adapter.\n"
                        "- cursor / before_finish: Cursor stop can request continuation rather than block a "
                        "prior action.\n"))
        << r.out;
}

TEST(HooksMatrix, UnknownRegisteredHarnessIsAUsageErrorAndPrintsNoTable) {
    Sandbox sb;
    // The valid claude comes first in the list, yet nothing of it may be printed: the whole list
    // has to be resolved before output starts.
    configure(sb, R"(["claude", "gemini"])");
    auto r = sb.vorn({"hooks", "matrix"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: unknown registered agent 'gemini'\nhint: run 'vorn harness list' to inspect "
              "config\n");
}

TEST(HooksSpec, TextListsTheEventsAndTheHookHarnessesInEveryFolder) {
    Sandbox sb;
    configure(sb, R"(["not-a-harness"])");  // never read
    auto r = sb.vorn({"hooks", "spec"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 61u) << r.out;
    EXPECT_EQ(lines[0], "Vorn hooks specification 0.2.0");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[3], "│ EVENT         │ BLOCKING            │ SINCE │ PAYLOAD         │");
    EXPECT_EQ(lines[5], "│ session_start │ not blocking        │ 0.1.0 │ session_id, cwd │");
    EXPECT_EQ(lines[11], "│ stop          │ blocks continuation │ 0.1.0 │ session_id, cwd │");
    EXPECT_TRUE(lines[12].starts_with("└"));
    EXPECT_EQ(lines[13], "");
    EXPECT_TRUE(lines[16].starts_with("├"));
    // Seven events, then the compatibility header and 28 rows.
    EXPECT_EQ(data_rows(r.out, "EVENT"), 7u + 1u + 28u);
    EXPECT_TRUE(lines[17].starts_with("│ open-agents │ before_finish │"));
    EXPECT_TRUE(lines[44].starts_with("│ cursor      │ stop          │"));
    // OpenCode is a known harness but takes no hooks, so it must not appear anywhere in the text.
    EXPECT_EQ(r.out.find("opencode"), std::string::npos);
    EXPECT_EQ(lines[46], "");
    EXPECT_EQ(lines[47], "Notes:");
    EXPECT_EQ(count_prefixed(r.out, "- "), 13u);

    // The home folder has no project configuration, and the output must be the same to the byte.
    auto elsewhere = sb.vorn({"hooks", "spec"}, "", sb.home());
    EXPECT_EQ(elsewhere.out, r.out);
}

TEST(HooksSpec, JsonDocumentKeepsItsKeyOrder) {
    Sandbox sb;
    auto r = sb.vorn({"hooks", "spec", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(r.out.ends_with("}\n"));
    // ordered_json keeps the keys in the order in which they were read. The plain json type sorts
    // them, which would hide a change of order.
    auto doc = nlohmann::ordered_json::parse(r.out);
    // Returns the keys of an object in document order, so comparing the result checks names,
    // number and order together.
    auto keys = [](const nlohmann::ordered_json& object) {
        std::vector<std::string> out;
        for (const auto& [key, value] : object.items()) out.push_back(key);
        return out;
    };
    EXPECT_EQ(keys(doc), (std::vector<std::string>{"spec_version", "events", "adapters"}));
    EXPECT_EQ(doc["spec_version"], "0.2.0");
    ASSERT_EQ(doc["events"].size(), 7u);
    // The first event is checked for its keys; the lists of the adapters further down are checked
    // for each adapter.
    EXPECT_EQ(keys(doc["events"][0]), (std::vector<std::string>{"event", "canonical_name", "blocking",
                                                                "since_spec_version", "payload_schema"}));
    EXPECT_EQ(doc["events"][2]["blocking"], "blocks_action");

    std::vector<std::string> ids;
    for (const auto& adapter : doc["adapters"]) {
        ids.push_back(adapter["adapter"]);
        EXPECT_EQ(keys(adapter),
                  (std::vector<std::string>{"adapter", "display_name", "dir_prefix", "hook_settings_path",
                                            "hook_settings_shape", "hook_command", "spec_version", "events"}));
        EXPECT_EQ(adapter["events"].size(), 7u);
    }
    // The order is fixed here because the checks below pick adapters by position: 1 is claude, 2
    // codex and 3 cursor.
    EXPECT_EQ(ids, (std::vector<std::string>{"open-agents", "claude", "codex", "cursor"}));
    const auto& claude = doc["adapters"][1];
    EXPECT_EQ(claude["display_name"], "Claude");
    EXPECT_EQ(claude["hook_settings_path"], ".claude/settings.json");
    EXPECT_EQ(claude["hook_settings_shape"], "grouped");
    EXPECT_EQ(claude["hook_command"], "sh .claude/hooks/<id>/run.sh");
    // Codex runs its hooks from the shared .agents folder, not from a folder of its own.
    EXPECT_EQ(doc["adapters"][2]["hook_command"], "sh .agents/hooks/<id>/run.sh");
    EXPECT_EQ(doc["adapters"][3]["hook_settings_shape"], "flat");
    // Position 5 is after_save, an event that Claude has no direct counterpart for. The keys must
    // all be there even so: the native event is null, the scope an empty array, and FileChanged is
    // listed as an alias.
    const auto& after_save = claude["events"][5];
    EXPECT_EQ(keys(after_save),
              (std::vector<std::string>{"event", "native_event", "aliases", "coverage", "scope", "caveat", "source",
                                        "since_harness_version", "until_harness_version"}));
    EXPECT_TRUE(after_save["native_event"].is_null());
    EXPECT_EQ(after_save["aliases"], nlohmann::ordered_json::array({"FileChanged"}));
    EXPECT_EQ(after_save["scope"], nlohmann::ordered_json::array());
}

// A lockfile with a hook tracked for claude and codex (one legacy record
// without a canonical event), a hook from a native fragment, a hook without
// registrations and a skill.
void write_lockfile(const Sandbox& sb) {
    // Sixty-four hex digits, the length of a SHA-256 digest in hex. The records and their hook
    // entries share this value.
    const std::string h(64, 'a');
    // Builds one registration. A null `canonical` leaves the key out altogether, which is how the
    // legacy record is formed. The strings go in without escaping, so they must not contain quotes
    // or backslashes.
    auto hook = [&](const char* settings, const char* event, const char* canonical, const char* command) {
        std::string out = std::string(R"({"settingsPath":")") + settings + R"(","event":")" + event + "\"";
        if (canonical) out += std::string(R"(,"canonicalEvent":")") + canonical + "\"";
        return out + R"(,"command":")" + command + R"(","baselineHash":")" + h + "\"}";
    };
    // Builds one capability record. `hooks` is a comma-separated run of hook() results; when it is
    // empty, the managed_hooks key is left out rather than written as an empty array. A null
    // description is left out in the same way.
    auto record = [&](const char* name, const char* type, const char* description, const char* target,
                      const std::string& hooks) {
        std::string out = std::string(R"({"name":")") + name + R"(","type":")" + type + R"(","version":"1.0.0",)";
        if (description) out += std::string(R"("description":")") + description + "\",";
        out += std::string(R"("target":")") + target + R"(","installed_path":".)" + target + "/x/" + name +
               R"(","sha256":")" + h + R"(","source":{"kind":"local","path":"src"})";
        if (!hooks.empty()) out += R"(,"managed_hooks":[)" + hooks + "]";
        return out + "}";
    };
    std::string text = R"({"version":3,"capabilities":[)" +
                       record("lint", "hook", "Lints.", "claude",
                              hook(".claude/settings.json", "Stop", "stop", "sh .claude/hooks/lint/run.sh")) +
                       "," +
                       record("lint", "hook", "Lints.", "codex",
                              hook(".codex/hooks.json", "Stop", "stop", "sh .agents/hooks/lint/run.sh") + "," +
                                  hook(".codex/hooks.json", "Stop", nullptr, "sh old")) +
                       "," +
                       record("guard", "hook", "Added from native hook fragment.", "claude",
                              hook(".claude/settings.json", "PreToolUse", nullptr, "bash guard.sh")) +
                       "," + record("bare", "hook", nullptr, "claude", "") + "," +
                       record("review", "skill", nullptr, "claude", "") + "]}";
    // Replaces a lockfile that is already there, so it can be called more than once in the same
    // sandbox.
    write_file(sb.project() / "vorn.lock", text);
}

TEST(HooksCheckPortability, ReportsEachTrackedEventAgainstTheTarget) {
    Sandbox sb;
    configure(sb, R"(["claude", "cursor"])");
    write_lockfile(sb);
    // Three registrations give two rows. The "stop" entries of claude and codex lead to the same
    // line and are shown once. The legacy entry has no canonical event, so it appears under its
    // native name "Stop", for which cursor has no row. "Stop" is printed first although "stop" is
    // recorded first.
    auto r = sb.vorn({"hooks", "check-portability", "lint", "--target", "cursor"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "┌───────┬───────────────┬───────────────┬────────┬─────────────┬──────────────────┬─"
              "────────────────────"
              "───────────────────────────────────┐\n"
              "│ EVENT │ SOURCE NATIVE │ TARGET NATIVE │ TARGET │ STATUS      │ SCOPE            │ "
              "CAVEAT              "
              "                                   │\n"
              "├───────┼───────────────┼───────────────┼────────┼─────────────┼──────────────────┼─"
              "────────────────────"
              "───────────────────────────────────┤\n"
              "│ Stop  │ Stop          │               │ cursor │ unsupported │                  │ "
              "target adapter has no "
              "compatibility row for this event │\n"
              "│ stop  │ Stop          │ stop          │ cursor │ full        │ agent completion │ "
              "                    "
              "                                   │\n"
              "└───────┴───────────────┴───────────────┴────────┴─────────────┴──────────────────┴─"
              "────────────────────"
              "───────────────────────────────────┘\n");

    // A native hook: the note first, then the row inferred from the native name.
    auto native = sb.vorn({"hooks", "check-portability", "guard", "--target", "claude-code"});
    EXPECT_EQ(native.exit_code, 0) << native.err;
    auto lines = lines_of(native.out);
    ASSERT_EQ(lines.size(), 6u) << native.out;
    EXPECT_EQ(lines[0],
              "note: 'guard' was added from a native hook fragment; portability is inferred from tracked "
              "native events and is not guaranteed");
    // The target was typed as "claude-code" and is shown as "claude". The hook has no canonical
    // event, so the native name stands in the EVENT column as well.
    EXPECT_EQ(lines[4],
              "│ PreToolUse │ PreToolUse    │ PreToolUse    │ claude │ full   │ tool calls │ "
              "legacy/native "
              "event; portability is inferred from its native name │");

    // A hook without registrations is no failure: one sentence takes the place of the table, and
    // the exit code is 0.
    auto bare = sb.vorn({"hooks", "check-portability", "bare", "--target", "claude"});
    EXPECT_EQ(bare.exit_code, 0);
    EXPECT_EQ(bare.out, "hook 'bare' has no tracked native hook registrations; portability cannot be checked\n");
}

TEST(HooksCheckPortability, RefusesBeforePrintingAnything) {
    Sandbox sb;
    configure(sb, R"(["claude"])");
    // `args` are the words after "hooks check-portability", `lockfile` says whether the lockfile
    // is written before the run, and `err` is the whole of standard error.
    struct Case {
        std::vector<std::string> args;
        bool lockfile;
        int status;
        std::string err;
    };
    // The message for a missing lockfile holds the full path, which differs with each sandbox, so
    // the expected text is put together at run time.
    const std::string lock_path = (sb.project() / "vorn.lock").string();
    // The first three cases run without a lockfile and show the order of the checks: the target
    // must be a known harness, then a registered one, and only then is the lockfile looked for.
    // "claude-code" passes the second check because claude is registered.
    const Case cases[] = {
        {{"lint", "--target", "gemini"},
         false,
         2,
         "error: unknown harness 'gemini'\nhint: run 'vorn harness list' to see available "
         "harnesses\n"},
        {{"lint", "--target", "cursor"},
         false,
         2,
         "error: agent 'cursor' is not registered in this project\nhint: run 'vorn harness add "
         "cursor' first\n"},
        {{"lint", "--target", "claude-code"},
         false,
         1,
         "error: " + lock_path + " is missing\nhint: run 'vorn init' first\n"},
        {{"review", "--target", "claude"}, true, 2, "error: 'review' is not a hook capability\n"},
        {{"nope", "--target", "claude"}, true, 1, "error: hook capability 'nope' is not tracked in vorn.lock\n"},
    };
    for (const Case& c : cases) {
        // Uses the hook name and the target, so each case needs its three arguments in this order.
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        // The cases share one sandbox and the lockfile is never taken away again. Cases that need
        // it missing must therefore stay ahead of those that write it.
        if (c.lockfile) write_lockfile(sb);
        std::vector<std::string> args = {"hooks", "check-portability"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = sb.vorn(args);
        EXPECT_EQ(r.exit_code, c.status);
        // Standard output must be empty in every case, so a refusal never follows a table that is
        // already partly printed.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace vorn::test
