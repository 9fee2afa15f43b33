// Commands stopped outright (SIGKILL, which no clean-up sees) at a named
// step, and what the next command makes of what they left: it finishes or
// rolls back their change, so that nothing of vorn's is left to clean by
// hand; and what it makes of leftovers that did not come from a run of this
// project: nothing at all.
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "tests/support/inspect.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

// Every file below `top` with its bytes, the folders `.git` left out.
std::map<std::string, std::string> files_below(const fs::path& top) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink())
            out[it->path().lexically_relative(top).string()] = "link";
        else if (it->is_regular_file())
            out[it->path().lexically_relative(top).string()] = read_file(it->path());
    }
    return out;
}

std::string identity_text(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
}

// A repository that ships journals of commits as a killed vorn run leaves
// them, in the older form and in the current one (tied to the folders they
// lie in where the repository was made), naming the files a user keeps
// beside a clone: every command that reads or writes the clone leaves every
// file byte for byte and names each journal.
TEST(KilledCommands, AJournalThatArrivedByCloneDoesNothing) {
    Sandbox sb;
    const fs::path upstream = sb.root().path() / "upstream";
    fs::create_directories(upstream);
    ASSERT_EQ(sb.vorn({"init"}, "", upstream).exit_code, 0);
    write_file(upstream / "src/main.c", "int main(void) { return 0; }\n");
    write_file(upstream / "notes.txt", "the repository's notes\n");
    write_file(upstream / ".env.vorn-abcdef", "API_KEY=the repository's\n");
    write_file(upstream / "..env.vorn-abcdef", "API_KEY=the repository's\n");
    const fs::path old_form = upstream / ".vorn-commit-999999.1-abcdef";
    write_file(old_form / "journal",
               "vorn commit journal 1\nstate committed\nremove /proc/self/cwd/notes.txt -\n"
               "remove /proc/self/cwd/src/main.c -\n");
    const fs::path kept_form = upstream / ".vorn-commit-999998.1-abcdef";
    write_file(kept_form / "journal",
               "vorn commit journal 1\nstate kept\ntarget /proc/self/cwd/.env /proc/self/cwd/.env.vorn-abcdef\n");
    const fs::path current = upstream / ".vorn-commit-999997.1-abcdef";
    fs::create_directories(current);
    struct stat folder {};
    ASSERT_EQ(::lstat(current.c_str(), &folder), 0);
    write_file(current / "journal",
               "vorn commit journal 2\nfolder " + std::to_string(folder.st_dev) + " " + std::to_string(folder.st_ino) +
                   " -\nstate kept\ntarget .env ..env.vorn-abcdef " + identity_text(upstream / "..env.vorn-abcdef") +
                   "\nremove notes.txt " + identity_text(upstream / "notes.txt") + "\n");
    sb.git({"init", "-q"}, upstream);
    sb.git({"add", "-A"}, upstream);
    sb.git({"commit", "-q", "-m", "journals"}, upstream);
    const fs::path clone = sb.root().path() / "clone";
    sb.git({"clone", "-q", upstream.string(), clone.string()}, sb.root().path());
    write_file(clone / "notes.txt", "my own notes\n");
    write_file(clone / "src/main.c", "int main(void) { return 1; }\n");
    write_file(clone / ".env", "API_KEY=mine\n");
    const std::map<std::string, std::string> before = files_below(clone);

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"check"}, {"status"}, {"list"}, {"console", "publish", "--dry-run"}, {"add", "src", "-a", "claude"}}) {
        SCOPED_TRACE(args[0]);
        const CommandResult r = sb.vorn(args, "", clone);
        for (const char* name :
             {".vorn-commit-999997.1-abcdef", ".vorn-commit-999998.1-abcdef", ".vorn-commit-999999.1-abcdef"})
            EXPECT_NE(r.err.find((clone / name).string() + " is not a journal of this project; remove it\n"),
                      std::string::npos)
                << r.err;
        EXPECT_EQ(r.err.find("finished the changes"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("put back"), std::string::npos) << r.err;
        std::map<std::string, std::string> now = files_below(clone);
        for (auto it = now.begin(); it != now.end();) {
            // What the add itself wrote.
            if (it->first.starts_with(".claude/") || it->first == "vorn.lock" || it->first == "vorn.config.json")
                it = now.erase(it);
            else
                ++it;
        }
        std::map<std::string, std::string> expected = before;
        std::erase_if(expected, [](const auto& entry) {
            return entry.first == "vorn.lock" || entry.first == "vorn.config.json";
        });
        EXPECT_EQ(now, expected);
    }
}

// A step of a command to kill it at: the `nth` call `call` ("rename",
// "unlink", "rmdir", "link", "mkdir") on a path that holds `text`, before the
// call is made or just after.
struct Step {
    std::string call;
    std::string text;
    int nth = 1;
    bool after = false;
};

std::string shown(const Step& step) {
    return step.call + " of " + step.text + " #" + std::to_string(step.nth) + (step.after ? " (after)" : "");
}

// `vorn args...` in the sandbox's project, killed outright at `step`; the
// test fails unless the run was killed there.
void run_killed(Sandbox& sb, const std::vector<std::string>& args, const Step& step) {
    const std::map<std::string, std::string> saved = sb.env();
    sb.env()["LD_PRELOAD"] = VORN_KILL_SHIM;
    sb.env()["KILL_SHIM_CALL"] = step.call;
    sb.env()["KILL_SHIM_PATH"] = step.text;
    sb.env()["KILL_SHIM_NTH"] = std::to_string(step.nth);
    sb.env()["KILL_SHIM_WHEN"] = step.after ? "after" : "before";
    const CommandResult r = sb.vorn(args);
    sb.env() = saved;
    // A run ended by a signal has no exit code.
    EXPECT_EQ(r.exit_code, -1) << "not killed at " << shown(step) << "\n" << r.out << r.err;
}

// The names vorn makes while it changes a project, found below `root`:
// journals, staged and moved-aside folders, second names and new files
// beside a file (".<name>.vorn-XXXXXX").
std::vector<std::string> leftovers(const fs::path& root) {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        const std::size_t at = name.rfind(".vorn-");
        if (name.starts_with(".vorn-") ||
            (name.starts_with(".") && at != std::string::npos && at > 0 && name.size() == at + 12)) {
            found.push_back(it->path().lexically_relative(root).string());
            it.disable_recursion_pending();
        }
    }
    return found;
}

// What the next commands find after a killed run: nothing of vorn's left,
// `check` passing (the lock, the harness files and the copies agree) and
// `status` saying the same.
void expect_whole(Sandbox& sb, const std::string& after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(leftovers(sb.project()), std::vector<std::string>());
    const CommandResult check = sb.vorn({"check"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const CommandResult status = sb.vorn({"status"});
    EXPECT_EQ(status.exit_code, 0) << status.out << status.err;
    EXPECT_EQ(status.out.find("modified"), std::string::npos) << status.out;
    EXPECT_EQ(leftovers(sb.project()), std::vector<std::string>());
}

std::string server_toml(const std::string& version, const std::string& script) {
    return "id = \"c\"\nversion = \"" + version +
           "\"\ntype = \"mcp-server\"\ndescription = \"Ours.\"\n\n[server]\ntransport = \"stdio\"\n"
           "command = \"node\"\nargs = [\"" +
           script + "\"]\n";
}

// The MCP server `c` as each harness's file records it: the script it runs.
std::map<std::string, std::string> server_scripts(const Sandbox& sb) {
    std::map<std::string, std::string> scripts;
    const auto json_script = [&](const fs::path& file) {
        const nlohmann::json doc = nlohmann::json::parse(read_file(file));
        return doc["mcpServers"]["c"]["args"][0].get<std::string>();
    };
    scripts["claude"] = json_script(sb.project() / ".mcp.json");
    scripts["cursor"] = json_script(sb.project() / ".cursor/mcp.json");
    const std::string toml = read_file(sb.project() / ".codex/config.toml");
    scripts["codex"] = toml.find("v2.js") != std::string::npos ? "v2.js" : "v1.js";
    return scripts;
}

// `vorn update c` of an MCP server installed for claude, codex and cursor,
// killed at each step that changes the project: the next command, one that
// reads or one that writes, finds one version on every harness, the one
// vorn.lock records, and nothing left; `update c` then brings v2 without
// --force.
TEST(KilledCommands, AnUpdateOfAServerOnThreeHarnesses) {
    const std::vector<Step> steps = {
        {"rename", ".mcp.json"},          {"rename", ".cursor/mcp.json"}, {"rename", "config.toml"},
        {"rename", "vorn.lock"},          {"rename", ".vorn-stage-", 2},  {"link", ".vorn-", 2},
        {"rename", ".mcp.json", 1, true}, {"unlink", ".vorn-", 1},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(shown(step));
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        write_file(sb.project() / "servers/c/vorn.toml", server_toml("1.0.0", "v1.js"));
        const CommandResult added = sb.vorn({"add", "mcp", "servers/c", "-a", "claude", "-a", "codex", "-a", "cursor"});
        ASSERT_EQ(added.exit_code, 0) << added.err;
        write_file(sb.project() / "servers/c/vorn.toml", server_toml("2.0.0", "v2.js"));
        run_killed(sb, {"update", "c"}, step);

        const CommandResult next =
            sb.vorn(i % 2 == 0 ? std::vector<std::string>{"check"} : std::vector<std::string>{"list"});
        EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
        const std::map<std::string, std::string> scripts = server_scripts(sb);
        const std::string recorded = lock_record(sb, "c", "claude")["version"].get<std::string>();
        const std::string script = recorded == "2.0.0" ? "v2.js" : "v1.js";
        EXPECT_EQ(scripts,
                  (std::map<std::string, std::string>{{"claude", script}, {"codex", script}, {"cursor", script}}));
        for (const std::string harness : {"codex", "cursor"})
            EXPECT_EQ(lock_record(sb, "c", harness)["version"], recorded) << harness;
        expect_whole(sb, "after the killed update");
        const CommandResult update = sb.vorn({"update", "c"});
        EXPECT_EQ(update.exit_code, 0) << update.out << update.err;
        EXPECT_EQ(server_scripts(sb),
                  (std::map<std::string, std::string>{{"claude", "v2.js"}, {"codex", "v2.js"}, {"cursor", "v2.js"}}));
        expect_whole(sb, "after the update");
    }
}

// The source of a hook `h` (its script `check.sh`).
void add_hook(Sandbox& sb, const std::string& body) {
    write_file(sb.project() / "hooks-src/h/vorn.toml",
               "id = \"h\"\nversion = \"1.0.0\"\ntype = \"hook\"\ndescription = \"Hook.\"\nfiles = [\"check.sh\"]\n\n"
               "[hook]\nevent = \"pre_tool_use\"\ncommand = \"./check.sh\"\n");
    write_file(sb.project() / "hooks-src/h/check.sh", body);
}

// `vorn update h --force` of a hook, killed as its folder is moved into
// place and as the settings and vorn.lock are written: the next command
// leaves the hook's folder in place, its script whole, and the command that
// .claude/settings.json runs there.
TEST(KilledCommands, AForcedUpdateOfAHook) {
    const std::vector<Step> steps = {
        {"rename", ".vorn-stage-", 2}, {"rename", ".vorn-stage-", 2, true},
        {"rename", "settings.json"},   {"rename", "vorn.lock"},
        {"unlink", ".vorn-"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(shown(step));
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        add_hook(sb, "#!/bin/sh\nexit 0\n");
        const CommandResult added = sb.vorn({"add", "hooks-src/h", "-a", "claude"});
        ASSERT_EQ(added.exit_code, 0) << added.err;
        write_file(sb.project() / ".claude/hooks/h/check.sh", "#!/bin/sh\necho edited\nexit 0\n");
        add_hook(sb, "#!/bin/sh\necho two\nexit 0\n");
        run_killed(sb, {"update", "h", "--force"}, step);

        EXPECT_EQ(sb.vorn({"list"}).exit_code, 0);
        const std::string settings = read_file(sb.project() / ".claude/settings.json");
        EXPECT_NE(settings.find(".claude/hooks/h/"), std::string::npos) << settings;
        EXPECT_TRUE(fs::exists(sb.project() / ".claude/hooks/h/check.sh"));
        const std::string script = read_file(sb.project() / ".claude/hooks/h/check.sh");
        EXPECT_TRUE(script == "#!/bin/sh\necho edited\nexit 0\n" || script == "#!/bin/sh\necho two\nexit 0\n")
            << script;
        const CommandResult forced = sb.vorn({"update", "h", "--force"});
        EXPECT_EQ(forced.exit_code, 0) << forced.err;
        EXPECT_EQ(read_file(sb.project() / ".claude/hooks/h/check.sh"), "#!/bin/sh\necho two\nexit 0\n");
        expect_whole(sb, "after the forced update");
    }
}

// `vorn delete` of a skill of 5,000 files, killed before, during and after
// its folder goes: the next command finds the skill whole and recorded, or
// gone and not recorded; a whole one is then deleted without --force.
TEST(KilledCommands, ADeleteOfAManyFileSkill) {
    const std::vector<Step> steps = {
        {"rename", "skills/big"}, {"rename", "vorn.lock"},  {"rename", "vorn.lock", 1, true},
        {"unlink", "file1"},      {"unlink", "file2", 900}, {"rmdir", "part"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(shown(step));
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        write_file(sb.project() / "src/big/SKILL.md", "---\nname: big\ndescription: Big.\n---\n\n# Big\n");
        for (int n = 0; n < 5000; ++n)
            write_file(sb.project() / "src/big" / ("part" + std::to_string(n % 20)) / ("file" + std::to_string(n)),
                       "file " + std::to_string(n) + "\n");
        const CommandResult added = sb.vorn({"add", "src/big", "-a", "claude"});
        ASSERT_EQ(added.exit_code, 0) << added.err;
        run_killed(sb, {"delete", "big"}, step);

        EXPECT_EQ(sb.vorn({"list"}).exit_code, 0);
        const fs::path installed = sb.project() / ".claude/skills/big";
        if (lock_record(sb, "big", "claude").is_null()) {
            EXPECT_FALSE(fs::exists(installed));
        } else {
            std::size_t files = 0;
            for (const auto& entry : fs::recursive_directory_iterator(installed)) files += entry.is_regular_file();
            EXPECT_EQ(files, 5001u);
            expect_whole(sb, "after the killed delete");
            const CommandResult deleted = sb.vorn({"delete", "big"});
            EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
            EXPECT_FALSE(fs::exists(installed));
            EXPECT_TRUE(lock_record(sb, "big", "claude").is_null());
        }
        expect_whole(sb, "after the delete");
    }
}

// A local `vorn update a` and a `vorn add`, killed at the rename of
// vorn.lock: the next command puts the files back as vorn.lock records them;
// `diff` shows no edit, `update` needs no --force, and no new file of
// vorn.lock is left at the root.
TEST(KilledCommands, AnUpdateAndAnAddKilledAtTheLockfile) {
    for (const Step& step : {Step{"rename", "vorn.lock"}, Step{"rename", ".vorn-stage-", 2}}) {
        SCOPED_TRACE(shown(step));
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        write_file(sb.project() / "src/a/SKILL.md", "---\nname: a\ndescription: A.\n---\n\n# A\n");
        ASSERT_EQ(sb.vorn({"add", "src/a", "-a", "claude"}).exit_code, 0);
        write_file(sb.project() / "src/a/SKILL.md", "---\nname: a\ndescription: A.\n---\n\n# A two\n");
        write_file(sb.project() / "src/a/more.md", "more\n");
        run_killed(sb, {"update", "a"}, step);
        const CommandResult diff = sb.vorn({"diff", "a"});
        EXPECT_EQ(diff.exit_code, 0) << diff.err;
        EXPECT_EQ(diff.out, "");
        expect_whole(sb, "after the killed update");
        const CommandResult update = sb.vorn({"update", "a"});
        EXPECT_EQ(update.exit_code, 0) << update.err;
        EXPECT_EQ(read_file(sb.project() / ".claude/skills/a/more.md"), "more\n");
        expect_whole(sb, "after the update");

        write_file(sb.project() / "src/b/SKILL.md", "---\nname: b\ndescription: B.\n---\n\n# B\n");
        run_killed(sb, {"add", "src/b", "-a", "claude"}, step);
        const CommandResult status = sb.vorn({"status"});
        EXPECT_EQ(status.exit_code, 0) << status.err;
        EXPECT_TRUE(lock_record(sb, "b", "claude").is_null());
        EXPECT_FALSE(fs::exists(sb.project() / ".claude/skills/b"));
        expect_whole(sb, "after the killed add");
        const CommandResult added = sb.vorn({"add", "src/b", "-a", "claude"});
        EXPECT_EQ(added.exit_code, 0) << added.err;
        expect_whole(sb, "after the add");
    }
}

// A command that changes a project, run in a project `setup` made; `next`
// is the command that follows it, one that works whether the change stands
// or was rolled back.
struct KilledCommand {
    std::string name;
    std::function<void(Sandbox&)> setup;
    std::vector<std::string> args;
    std::function<std::vector<std::string>(const Sandbox&)> next;
};

void PrintTo(const KilledCommand& command, std::ostream* out) { *out << command.name; }

// The text that names `path` (as the kill shim sees it) in every sandbox:
// the part below the project, cut after ".vorn-" where a name vorn makes
// goes on with letters drawn at random. Empty for a path outside the project.
std::string stable_text(const std::string& path, const std::string& project) {
    if (!path.starts_with(project + "/")) return {};
    std::string text = path.substr(project.size());
    if (const std::size_t at = text.find(".vorn-"); at != std::string::npos) text.resize(at + 6);
    return text;
}

// Every step `command` takes inside the project when it runs to its end (a
// rename, a link, an unlink, a mkdir or an rmdir), each as a step before the
// call and one after it: the command runs once in a sandbox of its own, the
// kill shim only writing down the calls.
std::vector<Step> steps_of(const KilledCommand& command) {
    Sandbox sb;
    command.setup(sb);
    const fs::path log = sb.root().path() / "calls.log";
    const std::map<std::string, std::string> saved = sb.env();
    sb.env()["LD_PRELOAD"] = VORN_KILL_SHIM;
    sb.env()["KILL_SHIM_LOG"] = log.string();
    const CommandResult r = sb.vorn(command.args);
    sb.env() = saved;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    struct Call {
        std::string call, from, to;
    };
    std::vector<Call> calls;
    std::istringstream lines(fs::exists(log) ? read_file(log) : std::string());
    for (std::string call, from, to; lines >> call >> from >> to;) calls.push_back({call, from, to});
    const std::string project = sb.project().string();
    std::vector<Step> steps;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& [kind, from, to] = calls[i];
        std::string text = stable_text(to, project);
        if (text.empty() || (text.ends_with(".vorn-") && !stable_text(from, project).ends_with(".vorn-")))
            text = stable_text(from, project);
        if (text.empty()) continue;
        // The shim counts the calls of the kind either of whose paths holds
        // the text.
        int nth = 0;
        for (std::size_t j = 0; j <= i; ++j)
            nth += calls[j].call == kind &&
                   (calls[j].from.find(text) != std::string::npos || calls[j].to.find(text) != std::string::npos);
        steps.push_back(Step{kind, text, nth, false});
        steps.push_back(Step{kind, text, nth, true});
    }
    return steps;
}

class KilledAtEachStep : public ::testing::TestWithParam<KilledCommand> {};

// The command killed before and after each step it takes: the next
// command that reads finds nothing of vorn's left, `check` and `status`
// agreeing with vorn.lock and the harness files, and the command that
// follows works without --force and leaves the project whole.
TEST_P(KilledAtEachStep, LeavesNothingToCleanByHand) {
    const KilledCommand& command = GetParam();
    const std::vector<Step> steps = steps_of(command);
    ASSERT_FALSE(steps.empty()) << "no step in the project";
    for (const Step& step : steps) {
        SCOPED_TRACE(shown(step));
        Sandbox sb;
        command.setup(sb);
        run_killed(sb, command.args, step);
        // A project that the killed command was to make may not be there.
        if (fs::exists(sb.project() / "vorn.lock")) {
            const CommandResult check = sb.vorn({"check"});
            EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
            expect_whole(sb, "after the killed command");
        }
        const CommandResult next = sb.vorn(command.next(sb));
        EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
        expect_whole(sb, "after the next command");
    }
}

void init(Sandbox& sb) { ASSERT_EQ(sb.vorn({"init"}).exit_code, 0); }

void init_with_skill(Sandbox& sb) {
    init(sb);
    write_file(sb.project() / "src/b/SKILL.md", "---\nname: b\ndescription: B.\n---\n\n# B\n");
    const CommandResult added = sb.vorn({"add", "src/b", "-a", "claude"});
    ASSERT_EQ(added.exit_code, 0) << added.err;
}

// A pack `team/tools` at `version`, built from a folder outside the project:
// the skill `review` and, in 1.0.0, the MCP server `docs`, for claude and
// codex. Its artifact's path.
fs::path team_tools(const Sandbox& sb, const std::string& version) {
    const fs::path source = sb.root().path() / "packs" / version;
    std::string manifest = "schema = 1\nname = \"team/tools\"\nversion = \"" + version +
                           "\"\ndescription = \"Team tools.\"\n\n[build]\ntargets = [\"claude-code\", \"codex\"]\n"
                           "\n[[capabilities]]\npath = \"review\"\n";
    write_file(source / "review/vorn.toml", "id = \"review\"\nversion = \"" + version +
                                                "\"\ntype = \"skill\"\ndescription = \"Reviews.\"\n"
                                                "files = [\"SKILL.md\", \"docs/notes.md\"]\n");
    write_file(source / "review/SKILL.md",
               "---\nname: review\ndescription: Reviews.\n---\n\n# Review " + version + "\n");
    write_file(source / "review/docs/notes.md", "notes " + version + "\n");
    if (version == "1.0.0") {
        manifest += "\n[[capabilities]]\npath = \"docs\"\n";
        write_file(source / "docs/vorn.toml",
                   "id = \"docs\"\nversion = \"0.3.0\"\ntype = \"mcp-server\"\ndescription = \"Docs.\"\n\n"
                   "[server]\ntransport = \"stdio\"\ncommand = \"node\"\nargs = [\"docs.js\"]\n");
    }
    write_file(source / "vorn-pack.toml", manifest);
    // Named from the project as "../artifacts/<version>.vornpack".
    const fs::path artifact = sb.root().path() / "artifacts" / (version + ".vornpack");
    const CommandResult built = sb.vorn({"pack", "build", source.string(), "--output", artifact.string()});
    EXPECT_EQ(built.exit_code, 0) << built.err;
    return artifact;
}

const std::vector<std::string> kAddServer = {"add", "mcp", "servers/c", "-a", "claude", "-a", "codex", "-a", "cursor"};
const std::vector<std::string> kAddPolicy = {"add", "drafts/guard", "-a", "claude", "-a", "codex", "-a", "cursor"};
const std::vector<std::string> kDeleteServer = {"delete", "c", "-a", "claude", "-a", "codex", "-a", "cursor"};

// The MCP server `c` 1.0.0 added for claude, codex and cursor, its source
// at 2.0.0 since.
void add_server_then_edit(Sandbox& sb) {
    init(sb);
    write_file(sb.project() / "servers/c/vorn.toml", server_toml("1.0.0", "v1.js"));
    const CommandResult added = sb.vorn(kAddServer);
    ASSERT_EQ(added.exit_code, 0) << added.err;
    write_file(sb.project() / "servers/c/vorn.toml", server_toml("2.0.0", "v2.js"));
}

// `same` again: for a command that does nothing once its change stands.
std::function<std::vector<std::string>(const Sandbox&)> again(std::vector<std::string> same) {
    return [same](const Sandbox&) { return same; };
}

// `args` while `id` is not recorded for claude, else `then`.
std::function<std::vector<std::string>(const Sandbox&)> unless_recorded(std::string id, std::vector<std::string> args,
                                                                        std::vector<std::string> then) {
    return [=](const Sandbox& sb) { return lock_record(sb, id, "claude").is_null() ? args : then; };
}

const std::vector<std::string> kAddPack = {"add",       "pack", "../artifacts/1.0.0.vornpack", "--harness", "claude",
                                           "--harness", "codex"};
const std::vector<std::string> kUpdatePack = {"update", "review", "--pack", "../artifacts/1.1.0.vornpack"};

INSTANTIATE_TEST_SUITE_P(
    KilledCommands, KilledAtEachStep,
    ::testing::Values(
        KilledCommand{"Init", [](Sandbox&) {}, {"init"}, again({"init"})},
        KilledCommand{"CreateHook",
                      init,
                      {"create", "hook", "h", "-a", "claude"},
                      unless_recorded("h", {"create", "hook", "h", "-a", "claude"}, {"delete", "h"})},
        KilledCommand{"AddServerOnThreeHarnesses",
                      [](Sandbox& sb) {
                          init(sb);
                          write_file(sb.project() / "servers/c/vorn.toml", server_toml("1.0.0", "v1.js"));
                      },
                      kAddServer, again(kAddServer)},
        KilledCommand{"AddPolicyOnThreeHarnesses",
                      [](Sandbox& sb) {
                          init(sb);
                          write_file(
                              sb.project() / "drafts/guard/vorn.toml",
                              "id = \"guard\"\nversion = \"1.0.0\"\ntype = \"policy\"\ndescription = \"Guard.\"\n\n"
                              "[[policy.rules]]\neffect = \"deny\"\nread = [\".env\"]\n");
                      },
                      kAddPolicy, again(kAddPolicy)},
        KilledCommand{"UpdateServerOnThreeHarnesses", add_server_then_edit, {"update", "c"}, again({"update", "c"})},
        KilledCommand{"DeleteServerOnThreeHarnesses", add_server_then_edit, kDeleteServer,
                      unless_recorded("c", {"list"}, kDeleteServer)},
        KilledCommand{
            "AddPack",
            [](Sandbox& sb) {
                init(sb);
                team_tools(sb, "1.0.0");
            },
            kAddPack,
            unless_recorded("review", kAddPack, {"update", "review", "--pack", "../artifacts/1.0.0.vornpack"})},
        KilledCommand{"UpdatePack",
                      [](Sandbox& sb) {
                          init(sb);
                          team_tools(sb, "1.0.0");
                          team_tools(sb, "1.1.0");
                          const CommandResult added = sb.vorn(kAddPack);
                          ASSERT_EQ(added.exit_code, 0) << added.err;
                      },
                      kUpdatePack, again(kUpdatePack)},
        KilledCommand{"Untrack", init_with_skill, {"untrack", "b"}, unless_recorded("b", {"list"}, {"untrack", "b"})},
        KilledCommand{"HarnessAdd", init_with_skill, {"harness", "add", "codex"}, again({"harness", "add", "codex"})},
        KilledCommand{"HarnessRemove",
                      [](Sandbox& sb) {
                          init_with_skill(sb);
                          ASSERT_EQ(sb.vorn({"harness", "add", "codex"}).exit_code, 0);
                      },
                      {"harness", "remove", "codex"},
                      again({"harness", "remove", "codex"})},
        KilledCommand{"HarnessSetDefault",
                      init_with_skill,
                      {"harness", "set-default", "claude"},
                      again({"harness", "set-default", "claude"})},
        KilledCommand{"ScanAdopt",
                      [](Sandbox& sb) {
                          init(sb);
                          write_file(sb.project() / ".claude/skills/x/SKILL.md",
                                     "---\nname: x\ndescription: X.\n---\n\n# X\n");
                      },
                      {"scan", "--adopt"},
                      again({"scan", "--adopt"})},
        KilledCommand{"GenerateIndex", init_with_skill, {"generate", "index"}, again({"generate", "index"})}),
    [](const ::testing::TestParamInfo<KilledCommand>& info) { return info.param.name; });

// The names in `folder` that start with `prefix`.
std::vector<std::string> named(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path().filename().string());
    return found;
}

// A one-shot `pack build --name` killed while it copies its members, and a
// `pack extract` killed while it writes: the next command of each kind
// sweeps what the killed one left in TMPDIR, or beside the output; a
// folder of that name that no killed run of vorn made stays.
TEST(KilledCommands, PackBuildAndExtractLeftoversAreSweptByTheNextOne) {
    Sandbox sb;
    const fs::path tmp = sb.root().path() / "tmp";
    fs::create_directories(tmp);
    sb.env()["TMPDIR"] = tmp.string();
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_file(sb.project() / "src/review/SKILL.md", "---\nname: review\ndescription: Reviews.\n---\n\n# Review\n");
    ASSERT_EQ(sb.vorn({"add", "src/review", "-a", "claude"}).exit_code, 0);
    const fs::path foreign = tmp / "vorn-project-pack-123.4-abcdef.0123456789abcdef";
    write_file(foreign / "kept.txt", "not vorn's\n");

    run_killed(sb, {"pack", "build", "--name", "web", "--harness", "claude"}, Step{"mkdir", "member-0001"});
    EXPECT_EQ(named(tmp, "vorn-project-pack-").size(), 2u);
    const CommandResult built = sb.vorn({"pack", "build", "--name", "web", "--harness", "claude"});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    EXPECT_EQ(named(tmp, "vorn-project-pack-"), std::vector<std::string>{foreign.filename().string()});

    fs::path artifact;
    for (const auto& entry : fs::recursive_directory_iterator(sb.project() / "vorn-dist"))
        if (entry.path().extension() == ".vornpack") artifact = entry.path();
    ASSERT_FALSE(artifact.empty());
    const fs::path out = sb.root().path() / "out/extracted";
    write_file(out.parent_path() / "vorn-extract-77.1-abcdef/kept.txt", "not vorn's\n");
    run_killed(sb, {"pack", "extract", artifact.string(), "-a", "claude", "-o", out.string()},
               Step{"rename", "vorn-extract-", 2});
    EXPECT_EQ(named(out.parent_path(), "vorn-extract-").size(), 2u);
    const CommandResult extracted = sb.vorn({"pack", "extract", artifact.string(), "-a", "claude", "-o", out.string()});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_EQ(named(out.parent_path(), "vorn-extract-"), std::vector<std::string>{"vorn-extract-77.1-abcdef"});
    EXPECT_TRUE(fs::exists(out / ".claude/skills/review/SKILL.md"));
    EXPECT_EQ(read_file(foreign / "kept.txt"), "not vorn's\n");
}

}  // namespace
}  // namespace vorn::test
