// `vorn delete` and `vorn untrack` in scratch projects: what goes, what
// stays, and every refusal leaving the files as they were.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/inspect.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

nlohmann::json read_lock(const Sandbox& sb) { return nlohmann::json::parse(read_file(sb.project() / "vorn.lock")); }

void write_lock(const Sandbox& sb, const nlohmann::json& lock) {
    write_file(sb.project() / "vorn.lock", lock.dump(2) + "\n");
}

bool tracked(const Sandbox& sb, const std::string& name) {
    const nlohmann::json lock = read_lock(sb);
    for (const auto& record : lock["capabilities"])
        if (record["name"] == name) return true;
    return false;
}

// Changes the lockfile record of `name` for `target` in place.
void edit_record(const Sandbox& sb, const std::string& name, const std::string& target,
                 const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json lock = read_lock(sb);
    for (auto& record : lock["capabilities"])
        if (record["name"] == name && record["target"] == target) edit(record);
    write_lock(sb, lock);
}

// A project with claude, cursor, codex and open-agents registered, claude
// the default, and three capability folders to add: the skill `notes`, the
// hook `guard` and the MCP tool `srv`.
void set_up(const Sandbox& sb) {
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_file(sb.project() / "vorn.config.json",
               R"({"agents":["open-agents","claude","cursor","codex"],"defaultAgent":"claude"})");
    write_file(sb.project() / "drafts/notes/SKILL.md", "---\nname: notes\ndescription: Takes notes.\n---\n\n# Notes\n");
    write_file(sb.project() / "drafts/guard/vorn.toml",
               "id = \"guard\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Guards\"\n"
               "files = [\"check.sh\"]\n\n[hook]\nevent = \"pre_tool_use\"\ncommand = \"./check.sh\"\n");
    write_file(sb.project() / "drafts/guard/check.sh", "#!/bin/sh\nexit 0\n");
    write_file(sb.project() / "drafts/srv/vorn.toml",
               "id = \"srv\"\nversion = \"1.0.0\"\ntype = \"tool\"\ndescription = \"Serves\"\n\n"
               "[parameters]\ntype = \"object\"\n[parameters.properties.path]\ntype = \"string\"\n\n"
               "[implementation]\nlanguage = \"python3\"\nentrypoint = \"main.py\"\nmcp = true\n");
    write_file(sb.project() / "drafts/srv/main.py", "print('serving')\n");
}

// Pruning keeps a harness folder and its type folders: `folder` is left, empty.
bool empty_folder(const fs::path& folder) { return fs::is_directory(folder) && fs::is_empty(folder); }

void add(const Sandbox& sb, const std::string& name, const std::vector<std::string>& harnesses) {
    std::vector<std::string> args = {"add", "drafts/" + name};
    for (const std::string& h : harnesses) {
        args.push_back("--harness");
        args.push_back(h);
    }
    auto r = sb.vorn(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

TEST(Delete, WithoutHarnessTheDefaultHarnessOnlyThenTheLastTargetTakesTheEntry) {
    Sandbox sb;
    set_up(sb);
    add(sb, "notes", {"claude", "cursor"});

    auto r = sb.vorn({"delete", "notes"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 'notes' from project scope\n");
    EXPECT_EQ(r.err, "note: 'notes' is still installed for cursor\n");
    EXPECT_TRUE(empty_folder(sb.project() / ".claude/skills"));
    EXPECT_TRUE(fs::exists(sb.project() / ".cursor/skills/notes/SKILL.md"));
    EXPECT_TRUE(lock_record(sb, "notes", "claude").is_null());
    EXPECT_TRUE(lock_record(sb, "notes", "cursor").is_object());

    r = sb.vorn({"delete", "notes", "-a", "cursor"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 'notes' from project scope\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(empty_folder(sb.project() / ".cursor/skills"));
    EXPECT_FALSE(tracked(sb, "notes"));
    // The guide skill that init installed is another entry and stays.
    EXPECT_TRUE(fs::exists(sb.project() / ".agents/skills/vorn-cli-guide/SKILL.md"));
    EXPECT_TRUE(tracked(sb, "vorn-cli-guide"));
}

// A delete without -a says which harnesses still hold the capability; one
// that names its harnesses, or takes the last copy, says nothing more.
TEST(Delete, WithoutHarnessTheCopiesThatStayAreNamed) {
    Sandbox sb;
    set_up(sb);
    write_file(sb.project() / "vorn.config.json",
               R"({"agents":["open-agents","claude","cursor","codex"],"defaultAgent":"open-agents"})");
    add(sb, "notes", {"claude", "codex", "open-agents"});

    auto r = sb.vorn({"delete", "notes"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 'notes' from project scope\n");
    EXPECT_EQ(r.err,
              "kept .agents/skills/notes: still installed for codex\n"
              "note: 'notes' is still installed for claude, codex\n");
    EXPECT_TRUE(lock_record(sb, "notes", "open-agents").is_null());

    r = sb.vorn({"delete", "notes", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 'notes' from project scope\n");
    EXPECT_EQ(r.err, "");

    // The default harness holds no copy: the one harness that does is used.
    r = sb.vorn({"delete", "notes"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 'notes' from project scope\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(tracked(sb, "notes"));
    EXPECT_FALSE(fs::exists(sb.project() / ".agents/skills/notes"));
}

TEST(Delete, HookAndMcpToolLeaveTheirHarnessFilesWithoutTheirEntries) {
    Sandbox sb;
    set_up(sb);
    write_file(sb.project() / ".claude/settings.json", R"({"model":"x"})");
    add(sb, "guard", {"claude"});
    add(sb, "srv", {"claude"});
    ASSERT_NE(read_file(sb.project() / ".claude/settings.json").find("guard"), std::string::npos);
    ASSERT_NE(read_file(sb.project() / ".mcp.json").find("\"srv\""), std::string::npos);

    auto r = sb.vorn({"delete", "guard"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 'guard' from project scope\n");
    EXPECT_EQ(r.err, "updated Claude hook settings -> .claude/settings.json\n");
    EXPECT_EQ(nlohmann::json::parse(read_file(sb.project() / ".claude/settings.json")),
              nlohmann::json::parse(R"({"hooks":{},"model":"x"})"));
    EXPECT_TRUE(empty_folder(sb.project() / ".claude/hooks"));

    r = sb.vorn({"delete", "srv"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 'srv' from project scope\n");
    EXPECT_EQ(read_file(sb.project() / ".mcp.json").find("\"srv\""), std::string::npos);
    EXPECT_TRUE(empty_folder(sb.project() / ".claude/tools"));
    EXPECT_FALSE(tracked(sb, "guard"));
    EXPECT_FALSE(tracked(sb, "srv"));
}

TEST(Delete, NotInstalledOrNotTrackedForOneHarnessChangesNothing) {
    const struct {
        std::string label;
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    } cases[] = {
        {"second harness without a target",
         {"delete", "notes", "-a", "claude", "-a", "cursor"},
         1,
         "error: 'notes' is not tracked for agent 'cursor'\n"},
        {"untrack, second harness without a target",
         {"untrack", "notes", "-a", "claude", "-a", "cursor"},
         1,
         "error: 'notes' is not tracked for agent 'cursor'\n"},
        {"unknown id",
         {"delete", "nothing"},
         1,
         "error: 'nothing' is not installed in project scope\nhint: run 'vorn list' to see what is installed\n"},
        {"untrack, unknown id", {"untrack", "nothing"}, 1, "error: 'nothing' is not installed in project scope\n"},
        {"scope in another case",
         {"delete", "notes", "--scope", "Global"},
         2,
         "error: invalid scope 'Global'\nhint: scope is 'project' or 'global'\n"},
        {"untrack, scope in another case",
         {"untrack", "notes", "-s", "Global"},
         2,
         "error: invalid scope 'Global'\nhint: scope is 'project' or 'global'\n"},
        {"unknown harness",
         {"delete", "notes", "-a", "nope"},
         2,
         "error: unknown harness 'nope'\nhint: run 'vorn harness list' to see available harnesses\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox sb;
        set_up(sb);
        add(sb, "notes", {"claude"});
        const auto before = snapshot(sb);
        auto r = sb.vorn(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(sb), before);
    }
}

TEST(Delete, LocalModificationsBlockUnlessForced) {
    const struct {
        std::string label;
        std::function<void(const Sandbox&)> change;
    } cases[] = {
        {"file changed",
         [](const Sandbox& sb) { write_file(sb.project() / ".claude/skills/notes/SKILL.md", "mine\n"); }},
        {"file added", [](const Sandbox& sb) { write_file(sb.project() / ".claude/skills/notes/extra.md", "x\n"); }},
        {"folder deleted", [](const Sandbox& sb) { fs::remove_all(sb.project() / ".claude/skills/notes"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox sb;
        set_up(sb);
        add(sb, "notes", {"claude"});
        c.change(sb);
        const auto before = snapshot(sb);

        auto r = sb.vorn({"delete", "notes"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err,
                  "error: 'notes' has local modifications for agent 'claude'\nhint: use --force to delete them\n");
        EXPECT_EQ(snapshot(sb), before);

        r = sb.vorn({"delete", "notes", "--force"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "warning: 'notes' has local modifications for agent 'claude' - deleting them\n");
        EXPECT_EQ(r.out, "deleted 'notes' from project scope\n");
        EXPECT_TRUE(empty_folder(sb.project() / ".claude/skills"));
        EXPECT_FALSE(tracked(sb, "notes"));
    }
}

// The first registration entry of the hooks under `event` in a settings file.
nlohmann::json& first_entry(nlohmann::json& settings, const std::string& event) {
    return settings["hooks"][event][0]["hooks"][0];
}

TEST(Delete, HookRegistrationRemovedByHandDoesNotBlock) {
    Sandbox sb;
    set_up(sb);
    add(sb, "guard", {"claude"});
    write_file(sb.project() / ".claude/settings.json", "{}\n");

    auto r = sb.vorn({"delete", "guard"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 'guard' from project scope\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(sb.project() / ".claude/settings.json"), "{}\n");
    EXPECT_TRUE(empty_folder(sb.project() / ".claude/hooks"));
}

TEST(Delete, ChangedHookRegistrationBlocksAndForceSaysNothingAboutIt) {
    Sandbox sb;
    set_up(sb);
    add(sb, "guard", {"claude"});
    const fs::path settings_path = sb.project() / ".claude/settings.json";
    nlohmann::json settings = nlohmann::json::parse(read_file(settings_path));
    const std::string command = first_entry(settings, "PreToolUse")["command"];
    first_entry(settings, "PreToolUse")["timeout"] = 5;
    write_file(settings_path, settings.dump(2));
    const auto before = snapshot(sb);

    auto r = sb.vorn({"delete", "guard"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: 'guard' has local modifications for agent 'claude'\nhint: use --force to delete them\n");
    EXPECT_EQ(snapshot(sb), before);

    r = sb.vorn({"delete", "guard", "-f"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "updated Claude hook settings -> .claude/settings.json\n");
    EXPECT_EQ(r.out, "deleted 'guard' from project scope\n");
    EXPECT_EQ(read_file(settings_path).find(command), std::string::npos);
    EXPECT_FALSE(tracked(sb, "guard"));
}

// A registration whose command the user edited by adding words is the one
// vorn recorded (as check and diff find it): a delete refuses it as a local
// change and --force takes it out, so no command is left that runs the
// removed script, a copy the user added beside the one vorn wrote included.
// A registration of the user's own stays.
TEST(Delete, EditedHookCommandIsTakenOutByForce) {
    const std::string vorns = "sh .claude/hooks/guard/run.sh";
    const nlohmann::json mine = {{"hooks", {{{"command", "echo mine"}, {"type", "command"}}}}};
    const nlohmann::json copy = {{"hooks", {{{"command", vorns + " --verbose"}, {"type", "command"}}}}};
    const struct {
        std::string label;
        std::function<void(nlohmann::json&)> edit;  // of the settings document
        bool refused;                               // without --force
        nlohmann::json left;                        // `hooks` after the forced delete
        bool left_runs = true;                      // each command left runs (the user's copy's script went)
    } cases[] = {
        {"words appended", [&](nlohmann::json& d) { first_entry(d, "PreToolUse")["command"] = vorns + " --verbose"; },
         true, nlohmann::json::object()},
        {"a variable set before it",
         [&](nlohmann::json& d) { first_entry(d, "PreToolUse")["command"] = "GUARD_LEVEL=2 " + vorns; }, true,
         nlohmann::json::object()},
        {"edited beside the user's own hook",
         [&](nlohmann::json& d) {
             first_entry(d, "PreToolUse")["command"] = vorns + " --verbose";
             d["hooks"]["PreToolUse"].insert(d["hooks"]["PreToolUse"].begin(), mine);
         },
         true,
         {{"PreToolUse", {mine}}}},
        {"the user's edited copy beside vorn's own",
         [&](nlohmann::json& d) { d["hooks"]["PreToolUse"].push_back(copy); }, false, nlohmann::json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox sb;
        set_up(sb);
        add(sb, "guard", {"claude"});
        const fs::path settings_path = sb.project() / ".claude/settings.json";
        nlohmann::json settings = nlohmann::json::parse(read_file(settings_path));
        c.edit(settings);
        write_file(settings_path, settings.dump(2));

        if (c.refused) {
            const auto before = snapshot(sb);
            auto r = sb.vorn({"delete", "guard", "-a", "claude"});
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err,
                      "error: 'guard' has local modifications for agent 'claude'\nhint: use --force to delete them\n");
            EXPECT_EQ(snapshot(sb), before);
        }

        auto r = sb.vorn({"delete", "guard", "-a", "claude", "--force"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "deleted 'guard' from project scope\n");
        EXPECT_EQ(r.err, "updated Claude hook settings -> .claude/settings.json\n");
        EXPECT_FALSE(fs::exists(sb.project() / ".claude/hooks/guard"));
        const nlohmann::json left = nlohmann::json::parse(read_file(settings_path))["hooks"];
        EXPECT_EQ(left, c.left);
        // What is left runs as the harness would run it.
        if (c.left_runs)
            for (const auto& group : left.value("PreToolUse", nlohmann::json::array()))
                for (const auto& hook : group["hooks"]) {
                    const CommandResult ran = sb.run("/bin/sh", {"-c", hook["command"]}, sb.project());
                    EXPECT_EQ(ran.exit_code, 0) << hook["command"] << ": " << ran.err;
                }
        EXPECT_FALSE(tracked(sb, "guard"));
    }
}

// A registration re-spelled by hand to run the hook's own script (another
// path to it, the project variable, another shell) is still the hook's: a
// delete refuses it as a local change, and --force takes it out with the
// script, so no command is left that runs a file that is gone. The user's
// own registration beside it stays.
TEST(Delete, AReSpelledHookRegistrationGoesWithItsScript) {
    const struct {
        std::string harness;
        std::string settings;
        std::string folder;  // the hook's installed folder
    } harnesses[] = {
        {"claude", ".claude/settings.json", ".claude/hooks/guard"},
        {"codex", ".codex/hooks.json", ".agents/hooks/guard"},
        {"cursor", ".cursor/hooks.json", ".cursor/hooks/guard"},
    };
    const std::function<std::string(const std::string&)> spellings[] = {
        [](const std::string& folder) { return "sh ./" + folder + "/run.sh"; },
        [](const std::string& folder) { return "sh \"$CLAUDE_PROJECT_DIR\"/" + folder + "/run.sh"; },
        [](const std::string& folder) { return "bash " + folder + "/run.sh"; },
    };
    for (const auto& h : harnesses)
        for (const auto& spelling : spellings) {
            const std::string respelled = spelling(h.folder);
            SCOPED_TRACE(h.harness + ": " + respelled);
            Sandbox sb;
            set_up(sb);
            add(sb, "guard", {h.harness});
            const fs::path settings_path = sb.project() / h.settings;
            nlohmann::json settings = nlohmann::json::parse(read_file(settings_path));
            respell(settings, "sh " + h.folder + "/run.sh", respelled);
            settings["hooks"]["mine"] = {{{"hooks", {{{"type", "command"}, {"command", "echo mine"}}}}}};
            write_file(settings_path, settings.dump(2));
            const auto before = snapshot(sb);

            auto r = sb.vorn({"delete", "guard", "-a", h.harness});
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, "error: 'guard' has local modifications for agent '" + h.harness +
                                 "'\nhint: use --force to delete them\n");
            EXPECT_EQ(snapshot(sb), before);

            r = sb.vorn({"delete", "guard", "-a", h.harness, "--force"});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_FALSE(fs::exists(sb.project() / h.folder));
            std::vector<std::string> left;
            commands_in(nlohmann::json::parse(read_file(settings_path)), left);
            EXPECT_EQ(left, std::vector<std::string>{"echo mine"});
            EXPECT_FALSE(tracked(sb, "guard"));
        }
}

// A native hook whose command runs no file of its own (`npm test`) owns that
// registration alone: an entry that only shares its words, the user's or
// another hook's, is neither its edit nor removed with it.
TEST(Delete, AnEntryThatOnlySharesAHooksWordsStays) {
    const auto native = [](const Sandbox& sb, const std::string& name, const std::string& command) {
        write_file(
            sb.project() / name / "hooks.json",
            nlohmann::json{{"hooks", {{"PreToolUse", {{{"hooks", {{{"type", "command"}, {"command", command}}}}}}}}}}
                .dump());
        auto r = sb.vorn({"add", "hook", "./" + name, "--hook-file", "hooks.json", "-a", "claude"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    };
    const auto only = [](const std::string& command) {
        return nlohmann::json{
            {"hooks", {{"PreToolUse", {{{"hooks", {{{"type", "command"}, {"command", command}}}}}}}}}};
    };
    for (const bool forced : {false, true})
        for (const bool other_hook : {false, true}) {
            SCOPED_TRACE(std::string(forced ? "forced, " : "") + (other_hook ? "another hook's entry" : "the user's"));
            Sandbox sb;
            ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
            native(sb, "nh", "npm test");
            if (other_hook) native(sb, "nh2", "npm test --watch");
            const std::string left = other_hook ? "npm test --watch" : "npm test --coverage";
            const std::string text = only(left).dump(2);
            write_file(sb.project() / ".claude/settings.json", text);

            std::vector<std::string> args = {"delete", "nh", "-a", "claude"};
            if (forced) args.push_back("--force");
            auto r = sb.vorn(args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, "deleted 'nh' from project scope\n");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(sb.project() / ".claude/settings.json"), text);
            EXPECT_FALSE(tracked(sb, "nh"));
            if (other_hook) {
                r = sb.vorn({"check"});
                EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            }
        }
}

// Where each harness keeps the hooks used below, and an event other than
// the one a hook of `pre_tool_use` is registered on.
struct HookHarness {
    std::string harness;
    std::string settings;  // the hook settings file
    std::string folder;    // the harness folder whose hooks/ holds the hook folders
    std::string other_event;
};
const HookHarness kHookHarnesses[] = {
    {"claude", ".claude/settings.json", ".claude", "UserPromptSubmit"},
    {"codex", ".codex/hooks.json", ".agents", "UserPromptSubmit"},
    {"cursor", ".cursor/hooks.json", ".cursor", "beforeSubmitPrompt"},
};

// The element of `settings` (a group, or a flat entry) under `event` that
// runs `command`.
nlohmann::json element_running(const nlohmann::json& settings, const std::string& command, std::string& event) {
    for (const auto& [name, elements] : settings["hooks"].items())
        for (const auto& element : elements) {
            std::vector<std::string> commands;
            commands_in(element, commands);
            if (std::ranges::find(commands, command) != commands.end()) {
                event = name;
                return element;
            }
        }
    ADD_FAILURE() << "no entry runs " << command << " in " << settings.dump();
    return nullptr;
}

// Every registration that runs the hook's script goes with it, on every
// harness, with and without --force: a copy under another event, and
// spellings that run the script through `exec` or `env`, beside the one vorn
// wrote or under another event. A copy left would run a file that is gone
// (under a prompt event it would block every prompt). The user's own
// registration stays.
TEST(Delete, EveryRegistrationThatRunsTheHooksScriptGoesFromEveryEvent) {
    for (const HookHarness& h : kHookHarnesses)
        for (const bool forced : {false, true}) {
            SCOPED_TRACE(h.harness + (forced ? ", forced" : ""));
            Sandbox sb;
            set_up(sb);
            add(sb, "guard", {h.harness});
            const std::string recorded = "sh " + h.folder + "/hooks/guard/run.sh";
            const fs::path settings_path = sb.project() / h.settings;
            nlohmann::json settings = nlohmann::json::parse(read_file(settings_path));
            std::string event;
            const nlohmann::json element = element_running(settings, recorded, event);
            const auto copy = [&](const std::string& command) {
                nlohmann::json made = element;
                respell(made, recorded, command);
                return made;
            };
            settings["hooks"][event].push_back(copy("env FOO=1 " + recorded));
            settings["hooks"][h.other_event] = {copy("echo mine"), copy(recorded), copy("exec " + recorded),
                                                copy("env FOO=1 " + recorded)};
            write_file(settings_path, settings.dump(2));

            std::vector<std::string> args = {"delete", "guard", "-a", h.harness};
            if (forced) args.push_back("--force");
            auto r = sb.vorn(args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, "deleted 'guard' from project scope\n");
            EXPECT_FALSE(fs::exists(sb.project() / h.folder / "hooks/guard"));
            std::vector<std::string> left;
            commands_in(nlohmann::json::parse(read_file(settings_path)), left);
            EXPECT_EQ(left, std::vector<std::string>{"echo mine"});
            EXPECT_FALSE(tracked(sb, "guard"));
        }
}

// A native hook `na` runs its own script; a native hook `nb` records a
// command that runs that same script with words of its own. With `na`'s
// registration taken out by hand, `nb`'s entry is `nb`'s: `vorn diff na`
// shows `na`'s registration as removed, never `nb`'s as its edit, and a
// forced delete of `na` leaves `nb`'s registration, so `nb` still checks
// clean.
TEST(Delete, ARegistrationAnotherCapabilityRecordsIsThatOnes) {
    for (const HookHarness& h : kHookHarnesses) {
        SCOPED_TRACE(h.harness);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        const auto fragment = [&](const std::string& command) {
            if (h.harness == "cursor")
                return nlohmann::json{{"version", 1}, {"hooks", {{"beforeShellExecution", {{{"command", command}}}}}}};
            return nlohmann::json{
                {"hooks", {{"PreToolUse", {{{"hooks", {{{"type", "command"}, {"command", command}}}}}}}}}};
        };
        const std::string theirs = "sh " + h.folder + "/hooks/na/a.sh --from-b";
        write_file(sb.project() / "na/hooks.json", fragment("sh {{hook_dir}}/a.sh").dump());
        write_file(sb.project() / "na/a.sh", "exit 0\n");
        write_file(sb.project() / "nb/hooks.json", fragment(theirs).dump());
        for (const std::string name : {"na", "nb"}) {
            auto r = sb.vorn({"add", "hook", "./" + name, "--hook-file", "hooks.json", "-a", h.harness});
            ASSERT_EQ(r.exit_code, 0) << r.err;
        }
        // na's registration taken out by hand: nb's alone is left.
        const fs::path settings_path = sb.project() / h.settings;
        const std::string by_hand = fragment(theirs).dump(2);
        write_file(settings_path, by_hand);

        auto r = sb.vorn({"diff", "na", "-a", h.harness, "--json"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const nlohmann::json diff = nlohmann::json::parse(r.out);
        ASSERT_EQ(diff.size(), 1u) << r.out;
        ASSERT_EQ(diff[0]["changes"].size(), 1u) << r.out;
        EXPECT_EQ(diff[0]["changes"][0]["status"], "removed") << r.out;
        EXPECT_EQ(diff[0]["changes"][0]["new"], nullptr) << r.out;
        r = sb.vorn({"diff", "na", "-a", h.harness});
        EXPECT_EQ(r.out.find("--from-b"), std::string::npos) << r.out;

        r = sb.vorn({"delete", "na", "-a", h.harness, "--force"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file(settings_path), by_hand);
        EXPECT_FALSE(tracked(sb, "na"));
        r = sb.vorn({"check"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
}

TEST(Delete, TrackedInPlaceIsRefusedAndUntrackIsTheWayOut) {
    Sandbox sb;
    set_up(sb);
    add(sb, "notes", {"claude"});
    edit_record(sb, "notes", "claude", [](nlohmann::json& record) { record["ownership"] = "imported"; });
    const auto before = snapshot(sb);

    auto r = sb.vorn({"delete", "notes"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(
        r.err,
        "error: 'notes' is tracked in place for agent 'claude'\nhint: use 'vorn untrack notes -a claude' instead\n");
    EXPECT_EQ(snapshot(sb), before);

    r = sb.vorn({"untrack", "notes", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "untracked 'notes' from project scope\n");
    EXPECT_TRUE(fs::exists(sb.project() / ".claude/skills/notes/SKILL.md"));
    EXPECT_FALSE(tracked(sb, "notes"));
}

TEST(Untrack, LeavesEveryFileOfTheCapability) {
    Sandbox sb;
    set_up(sb);
    add(sb, "guard", {"claude", "cursor"});
    add(sb, "srv", {"claude"});
    // The lockfile changes, and so does the index skill, which lists srv.
    const std::string lock_path = (sb.project() / "vorn.lock").string();
    const fs::path index = sb.project() / ".claude/skills/vorn-capabilities/SKILL.md";
    ASSERT_TRUE(fs::exists(index));
    auto before = snapshot(sb);
    before.erase(lock_path);
    before.erase(index.string());

    auto r = sb.vorn({"untrack", "guard", "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "untracked 'guard' from project scope\n");
    EXPECT_EQ(r.err, "");
    r = sb.vorn({"untrack", "srv", "--harness", "claude-code"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "untracked 'srv' from project scope\n");

    auto after = snapshot(sb);
    after.erase(lock_path);
    EXPECT_EQ(after, before);
    // With no tool left tracked for claude, the regenerated index is gone.
    EXPECT_FALSE(fs::exists(index));
    EXPECT_TRUE(lock_record(sb, "guard", "claude").is_null());
    EXPECT_TRUE(lock_record(sb, "guard", "cursor").is_object());
    EXPECT_FALSE(tracked(sb, "srv"));
}

TEST(Delete, TheIndexSkillItselfIsNotRegenerated) {
    Sandbox sb;
    set_up(sb);
    add(sb, "srv", {"claude"});
    const fs::path index = sb.project() / ".claude/skills/vorn-capabilities/SKILL.md";
    ASSERT_TRUE(fs::exists(index));
    ASSERT_TRUE(lock_record(sb, "vorn-capabilities", "claude").is_object());

    auto r = sb.vorn({"untrack", "vorn-capabilities", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "untracked 'vorn-capabilities' from project scope\n");
    EXPECT_FALSE(tracked(sb, "vorn-capabilities"));
    EXPECT_TRUE(fs::exists(index));

    // Another change regenerates it, and a delete of the index does not.
    add(sb, "notes", {"claude"});
    ASSERT_TRUE(lock_record(sb, "vorn-capabilities", "claude").is_object());
    r = sb.vorn({"delete", "vorn-capabilities", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 'vorn-capabilities' from project scope\n");
    EXPECT_FALSE(tracked(sb, "vorn-capabilities"));
    EXPECT_FALSE(fs::exists(index.parent_path()));

    r = sb.vorn({"delete", "notes", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(lock_record(sb, "vorn-capabilities", "claude").is_object());
    EXPECT_TRUE(fs::exists(index));
}

// A policy record, without a folder, holding one deny rule in `settings`.
nlohmann::json policy_record(const std::string& name, const std::string& target, const std::string& settings,
                             const std::string& rule) {
    return {{"name", name},
            {"type", "policy"},
            {"version", "1.0.0"},
            {"version_scheme", "declared"},
            {"target", target},
            {"installed_path", ""},
            {"sha256", std::string(64, '0')},
            {"ownership", "generated"},
            {"source", {{"kind", "local"}, {"path", "policies/" + name}}},
            {"managed_permissions", {{{"settingsPath", settings}, {"list", "deny"}, {"rule", rule}}}}};
}

TEST(Delete, PolicyTakesItsPermissionRuleOutAndARuleGoneByHandBlocks) {
    Sandbox sb;
    set_up(sb);
    const fs::path settings = sb.project() / ".claude/settings.json";
    const auto settings_with = [](const std::string& deny) {
        return nlohmann::json::parse(R"j({"model":"x","permissions":{"deny":)j" + deny + "}}");
    };
    nlohmann::json lock = read_lock(sb);
    lock["capabilities"].push_back(policy_record("no-push", "claude", ".claude/settings.json", "Bash(git push:*)"));
    write_lock(sb, lock);

    write_file(settings, settings_with(R"j(["Bash(rm:*)"])j").dump());
    const auto before = snapshot(sb);
    auto r = sb.vorn({"delete", "no-push"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: 'no-push' has local modifications for agent 'claude'\nhint: use --force to delete them\n");
    EXPECT_EQ(snapshot(sb), before);

    write_file(settings, settings_with(R"j(["Bash(git push:*)","Bash(rm:*)"])j").dump());
    r = sb.vorn({"delete", "no-push"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 'no-push' from project scope\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(nlohmann::json::parse(read_file(settings)), settings_with(R"j(["Bash(rm:*)"])j"));
    EXPECT_FALSE(tracked(sb, "no-push"));
}

TEST(Delete, CodexServerWithPolicyRulesOnItsTableIsRefusedClaudeIsNot) {
    Sandbox sb;
    set_up(sb);
    add(sb, "srv", {"codex", "claude"});
    nlohmann::json lock = read_lock(sb);
    for (const auto& [policy, rule] : {std::pair{"no-writes", "srv:write"}, std::pair{"keep-safe", "srv:read"},
                                       std::pair{"elsewhere", "srv-other:write"}})
        lock["capabilities"].push_back(policy_record(policy, "codex", ".codex/config.toml", rule));
    write_lock(sb, lock);
    const auto before = snapshot(sb);

    auto r = sb.vorn({"delete", "srv", "-a", "codex"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: 'srv' has rules from policy 'keep-safe', 'no-writes' on its table in .codex/config.toml, so it "
              "was not deleted for agent 'codex'\n"
              "hint: delete the policy first ('vorn delete keep-safe -a codex'), or drop its rules for 'srv' and run "
              "'vorn update'\n");
    EXPECT_EQ(snapshot(sb), before);

    r = sb.vorn({"delete", "srv", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 'srv' from project scope\n");
    EXPECT_EQ(read_file(sb.project() / ".mcp.json").find("\"srv\""), std::string::npos);
    EXPECT_NE(read_file(sb.project() / ".codex/config.toml").find("srv"), std::string::npos);
    EXPECT_TRUE(lock_record(sb, "srv", "codex").is_object());
}

TEST(Delete, RecordedPathsOutsideTheProjectAreRefused) {
    const struct {
        std::string label;
        std::string name;
        std::function<void(nlohmann::json&)> edit;
        std::string path;
    } cases[] = {
        {"installed path", "notes", [](nlohmann::json& r) { r["installed_path"] = "../outside"; }, "../outside"},
        {"absolute installed path", "notes", [](nlohmann::json& r) { r["installed_path"] = "/"; }, "/"},
        {"hook settings", "guard",
         [](nlohmann::json& r) { r["managed_hooks"][0]["settingsPath"] = "../outside/settings.json"; },
         "../outside/settings.json"},
        {"MCP configuration", "srv",
         [](nlohmann::json& r) { r["managed_mcp_entry"]["configPath"] = ".claude/../../outside/mcp.json"; },
         ".claude/../../outside/mcp.json"},
        {"permission file", "notes",
         [](nlohmann::json& r) {
             r["managed_permissions"] = {
                 {{"settingsPath", "../outside/settings.json"}, {"list", "deny"}, {"rule", "Bash(rm:*)"}}};
         },
         "../outside/settings.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox sb;
        set_up(sb);
        add(sb, c.name, {"claude"});
        const fs::path outside = sb.project().parent_path() / "outside";
        write_file(outside / "settings.json", R"({"hooks":{}})");
        write_file(outside / "mcp.json", R"({"mcpServers":{"srv":{"command":"x"}}})");
        edit_record(sb, c.name, "claude", c.edit);
        const auto before = snapshot(sb);

        auto r = sb.vorn({"delete", c.name, "--force"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "error: refusing to use a path outside the scope recorded in vorn.lock: " + c.path +
                             "\nhint: fix or remove that record in vorn.lock\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(sb), before);
    }
}

TEST(Delete, OnlyTheRecordedFolderGoes) {
    Sandbox sb;
    set_up(sb);
    add(sb, "notes", {"claude"});
    write_file(sb.project() / ".claude/tools/notes/own.txt", "not vorn's\n");

    auto r = sb.vorn({"delete", "notes"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(empty_folder(sb.project() / ".claude/skills"));
    EXPECT_EQ(read_file(sb.project() / ".claude/tools/notes/own.txt"), "not vorn's\n");
}

TEST(Delete, SharedAgentsFolderStaysWhileTheOtherHarnessRecordsIt) {
    Sandbox sb;
    set_up(sb);
    add(sb, "notes", {"codex", "open-agents"});
    const fs::path folder = sb.project() / ".agents/skills/notes";
    const std::string skill = read_file(folder / "SKILL.md");

    auto r = sb.vorn({"delete", "notes", "-a", "codex"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "kept .agents/skills/notes: still installed for open-agents\n");
    EXPECT_EQ(read_file(folder / "SKILL.md"), skill);
    EXPECT_TRUE(lock_record(sb, "notes", "codex").is_null());
    // The folder still matches what open-agents recorded, so it deletes cleanly.
    r = sb.vorn({"delete", "notes", "-a", "open-agents"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(tracked(sb, "notes"));

    // Both at once: the folder goes with the last of them.
    add(sb, "notes", {"codex", "open-agents"});
    r = sb.vorn({"delete", "notes", "-a", "open-agents", "-a", "codex"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(tracked(sb, "notes"));
}

// codex and open-agents share the capability index in ".agents": taking the
// last tool out of one leaves the index the other still records.
TEST(Delete, SharedIndexStaysWhileTheOtherHarnessRecordsIt) {
    Sandbox sb;
    set_up(sb);
    // codex first: its unchanged index is kept before open-agents' goes.
    write_file(sb.project() / "vorn.config.json", R"({"agents":["codex","open-agents"],"defaultAgent":"codex"})");
    add(sb, "srv", {"codex", "open-agents"});
    const fs::path index = sb.project() / ".agents/skills/vorn-capabilities/SKILL.md";
    ASSERT_TRUE(fs::exists(index));
    auto r = sb.vorn({"delete", "srv", "-a", "open-agents"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(index));
    EXPECT_FALSE(lock_record(sb, "vorn-capabilities", "codex").is_null());
    r = sb.vorn({"check"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(Delete, GlobalScope) {
    Sandbox sb;
    set_up(sb);
    auto r = sb.vorn({"add", (sb.project() / "drafts/notes").string(), "--global", "--harness", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(fs::exists(sb.home() / ".claude/skills/notes/SKILL.md"));

    r = sb.vorn({"delete", "notes"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "error: 'notes' is not installed in project scope\nhint: run 'vorn list' to see what is installed\n");

    r = sb.vorn({"delete", "notes", "--scope", "global", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 'notes' from global scope\n");
    EXPECT_FALSE(fs::exists(sb.home() / ".claude/skills/notes"));
}

// With ~/.claude a link into a dotfiles folder, deleting the last skill
// removes its folder, keeps the link and the type folder it leads to, and
// takes the record out.
TEST(Delete, GlobalScopeThroughADotfilesLink) {
    Sandbox sb;
    set_up(sb);
    const fs::path dotfiles = sb.home() / "dotfiles/claude";
    fs::create_directories(dotfiles);
    fs::create_directory_symlink(dotfiles, sb.home() / ".claude");
    auto r = sb.vorn({"add", (sb.project() / "drafts/notes").string(), "-g", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(fs::exists(dotfiles / "skills/notes/SKILL.md"));
    const fs::path global_lock = sb.home() / ".local/state/vorn/vorn.lock";
    ASSERT_FALSE(lock_record(global_lock, "notes", "claude").is_null());

    r = sb.vorn({"delete", "notes", "-s", "global", "-a", "claude"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "deleted 'notes' from global scope\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_symlink(sb.home() / ".claude"));
    EXPECT_TRUE(empty_folder(dotfiles / "skills"));
    EXPECT_TRUE(lock_record(global_lock, "notes", "claude").is_null());
}

// A type folder linked to a folder inside the project: the delete follows
// the link as the add did, removes the skill's folder there and keeps the
// link and the folder it leads to.
TEST(Delete, ThroughALinkedTypeFolderInsideTheProject) {
    Sandbox sb;
    set_up(sb);
    fs::create_directories(sb.project() / "shared/skills");
    fs::create_directories(sb.project() / ".claude");
    fs::create_directory_symlink("../shared/skills", sb.project() / ".claude/skills");
    add(sb, "notes", {"claude"});
    ASSERT_TRUE(fs::exists(sb.project() / "shared/skills/notes/SKILL.md"));
    auto r = sb.vorn({"check"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    r = sb.vorn({"delete", "notes", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 'notes' from project scope\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(sb.project() / "shared/skills/notes"));
    EXPECT_TRUE(fs::is_symlink(sb.project() / ".claude/skills"));
    EXPECT_TRUE(empty_folder(sb.project() / "shared/skills"));
    EXPECT_FALSE(tracked(sb, "notes"));

    // A link that leads out of the project is refused, and nothing changes.
    fs::remove(sb.project() / ".claude/skills");
    add(sb, "notes", {"claude"});
    fs::create_directories(sb.root().path() / "elsewhere");
    fs::rename(sb.project() / ".claude/skills", sb.root().path() / "elsewhere/skills");
    fs::create_directory_symlink(sb.root().path() / "elsewhere/skills", sb.project() / ".claude/skills");
    const auto before = snapshot(sb);
    r = sb.vorn({"delete", "notes", "-a", "claude"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: refusing to use a path recorded in vorn.lock that leads outside the scope through a link: "
              ".claude/skills/notes\nhint: replace the link with a real file or folder inside the scope\n");
    EXPECT_EQ(snapshot(sb), before);
    EXPECT_TRUE(tracked(sb, "notes"));
}

// Moves .agents/skills (with the guide skill init installed there) to
// .claude/skills and links .agents/skills to it, as a user sharing one
// skills folder between harnesses does.
void link_agents_skills_to_claude(const Sandbox& sb) {
    fs::create_directories(sb.project() / ".claude");
    fs::rename(sb.project() / ".agents/skills", sb.project() / ".claude/skills");
    fs::create_directory_symlink("../.claude/skills", sb.project() / ".agents/skills");
}

// With .agents/skills linked to .claude/skills, a skill added for codex and
// claude is one folder: deleting it from one harness keeps the folder the
// other still holds, and the last delete removes it.
TEST(Delete, AFolderAnotherHarnessHoldsThroughALinkIsKept) {
    Sandbox sb;
    set_up(sb);
    link_agents_skills_to_claude(sb);
    add(sb, "notes", {"codex", "claude"});
    const fs::path folder = sb.project() / ".claude/skills/notes";
    const std::string skill = read_file(folder / "SKILL.md");

    for (const std::string first : {"codex", "claude"}) {
        SCOPED_TRACE(first);
        const std::string other = first == "codex" ? "claude" : "codex";
        const std::string path = first == "codex" ? ".agents/skills/notes" : ".claude/skills/notes";
        if (!tracked(sb, "notes")) add(sb, "notes", {"codex", "claude"});
        auto r = sb.vorn({"delete", "notes", "-a", first});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "deleted 'notes' from project scope\n");
        EXPECT_EQ(r.err, "kept " + path + ": still installed for " + other + "\n");
        EXPECT_EQ(read_file(folder / "SKILL.md"), skill);
        EXPECT_TRUE(lock_record(sb, "notes", first).is_null());
        EXPECT_FALSE(lock_record(sb, "notes", other).is_null());
        r = sb.vorn({"check"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;

        r = sb.vorn({"delete", "notes", "-a", other});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(tracked(sb, "notes"));
        EXPECT_TRUE(fs::is_symlink(sb.project() / ".agents/skills"));
    }
}

// Pruning never removes a folder through a link: deleting team/lint from
// codex, whose .agents/skills leads to .claude/skills, leaves claude's
// emptied team folder alone.
TEST(Delete, PruningStopsAtALinkOnThePath) {
    Sandbox sb;
    set_up(sb);
    link_agents_skills_to_claude(sb);
    auto r = sb.vorn({"add", "drafts/notes", "--name", "team/lint", "-a", "codex"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(fs::exists(sb.project() / ".claude/skills/team/lint/SKILL.md"));

    r = sb.vorn({"delete", "team/lint", "-a", "codex"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "deleted 'team/lint' from project scope\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(sb.project() / ".claude/skills/team/lint"));
    EXPECT_TRUE(empty_folder(sb.project() / ".claude/skills/team"));
    EXPECT_FALSE(tracked(sb, "team/lint"));
}

// A harness file the user broke stops the delete before anything is
// removed, naming the file: the MCP configuration as its reader names it, a
// hook settings file by the path vorn.lock records.
TEST(Delete, AHarnessFileTheUserBrokeStopsItNamingTheFile) {
    const struct {
        std::string name, harness, file, broken, error, named;  // {p} stands for the file's absolute path
    } cases[] = {
        {"srv", "claude", ".mcp.json", "{\"mcpServers\": {\n",
         "error: invalid MCP config at {p}: EOF while parsing an object at line 2 column 0\n", "{p}"},
        {"srv", "codex", ".codex/config.toml", "[mcp_servers.srv\n",
         "error: invalid MCP config at {p}: not valid TOML: Error while parsing table header: expected ']', saw "
         "'\\n' at line 1 column 17\n",
         "{p}"},
        {"guard", "claude", ".claude/settings.json", "{\"hooks\": [}",
         "error: .claude/settings.json is not valid JSON: expected value at line 1 column 12\n",
         ".claude/settings.json"},
        {"guard", "codex", ".codex/hooks.json", "{\"hooks\": {\n",
         "error: .codex/hooks.json is not valid JSON: EOF while parsing an object at line 2 column 0\n",
         ".codex/hooks.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Sandbox sb;
        set_up(sb);
        add(sb, c.name, {c.harness});
        write_file(sb.project() / c.file, c.broken);
        const auto before = snapshot(sb);

        auto r = sb.vorn({"delete", c.name, "-a", c.harness, "--force"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        const std::string path = (sb.project() / c.file).string();
        std::string error = c.error;
        if (const auto at = error.find("{p}"); at != std::string::npos) error.replace(at, 3, path);
        const std::string named = c.named == "{p}" ? path : c.named;
        EXPECT_EQ(r.err, error + "hint: fix or remove " + named + ", then run the command again\n");
        EXPECT_EQ(snapshot(sb), before);
        EXPECT_TRUE(tracked(sb, c.name));
    }
}

}  // namespace
}  // namespace vorn::test
