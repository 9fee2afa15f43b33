// What vorn does with hostile or unlucky files around it: links that lead out
// of the scope, commands running at once, writes that fail half-way, runs
// killed at any moment, user files in the way, and files that cannot be read
// whole. Each case runs the built executable in a scratch project.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/inspect.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

const std::string kSkill = "---\nname: demo\ndescription: A demo.\nversion: 1.0.0\n---\n\n# Demo\n";

// A skill folder `src/<name>` with SKILL.md and notes.txt.
void make_skill(const Sandbox& sb, const std::string& name) {
    // The front matter takes the folder name as the skill's name, so a test can use one string for
    // the source path, the lockfile record and a later delete.
    write_file(sb.project() / "src" / name / "SKILL.md",
               "---\nname: " + name + "\ndescription: A demo.\nversion: 1.0.0\n---\n\n# " + name + "\n");
    // A second file beside SKILL.md: the first link case swaps its installed copy for a link, and
    // the user-file test relies on its name differing from notes.md.
    write_file(sb.project() / "src" / name / "notes.txt", "notes of " + name + "\n");
}

// A local MCP server folder `servers/<id>`.
void make_server(const Sandbox& sb, const std::string& id) {
    // The manifest id repeats the folder name, so a server added from servers/srv can be looked up
    // and deleted as srv.
    write_file(sb.project() / "servers" / id / "vorn.toml",
               "id = \"" + id +
                   "\"\nversion = \"0.1.0\"\ntype = \"mcp-server\"\ndescription = \"Ours.\"\n\n"
                   "[server]\ntransport = \"stdio\"\ncommand = \"node\"\nargs = [\"s.js\"]\n");
}

nlohmann::json lock_of(const fs::path& project) {
    // The array is copied out before the parsed document goes away. Text that is not JSON makes
    // parse throw, which GoogleTest reports as a failure of the calling test.
    return nlohmann::json::parse(read_file(project / "vorn.lock"))["capabilities"];
}

// Name and target have to match in the same record, so a skill installed for another agent does
// not count. Records must carry both keys, because operator[] on a const json object does not
// insert a missing one.
bool recorded(const nlohmann::json& records, const std::string& name, const std::string& target) {
    for (const auto& record : records)
        if (record["name"] == name && record["target"] == target) return true;
    return false;
}

// `script` run by sh in the project with the sandbox's environment; "$VORN"
// is the vorn under test, so `script` may start several.
CommandResult shell(const Sandbox& sb, const std::string& script) {
    // With sh -c, the first argument after the script becomes $0, and the script copies it to
    // VORN. Passing the path this way, not pasting it into the script text, means that spaces or
    // quotes in it need no escaping.
    return sb.run("sh", {"-c", "VORN=\"$0\"; " + script, vorn_binary()});
}

// ---------------------------------------------------------------- links

struct LinkCase {
    const char* name;
    // Plants the link(s); `outside` is a folder outside the project.
    void (*plant)(const Sandbox& sb, const fs::path& outside);
    // The command run once the links are planted. It has to fail with a refusal and leave the
    // outside folder as it was.
    std::vector<std::string> args;
};

// Puts a link at a path whatever was there before. The target need not exist, which is how the
// dangling cases are made.
void relink(const fs::path& link, const fs::path& target) {
    fs::create_directories(link.parent_path());
    // remove_all takes away a link itself and not what it points to, but a real folder goes with
    // all its contents. Without this step create_symlink would throw on an occupied path.
    fs::remove_all(link);
    fs::create_symlink(target, link);
}

TEST(FileSafety, LinksLeadingOutsideAreRefusedBeforeAnyWrite) {
    const std::vector<LinkCase> cases = {
        {"installed file linked to an outside file",
         [](const Sandbox& sb, const fs::path& outside) {
             // Installing first means the planned path is one vorn has already written and
             // recorded, so the second add meets the link where it would expect its own file.
             ASSERT_EQ(sb.vorn({"add", "src/demo", "-a", "claude"}).exit_code, 0);
             relink(sb.project() / ".claude/skills/demo/notes.txt", outside / "canary.txt");
         },
         {"add", "src/demo", "-a", "claude"}},
        {"dangling link at a planned file",
         [](const Sandbox& sb, const fs::path& outside) {
             // created.md does not exist, so a write that followed the link would create it
             // outside and show up as an extra entry in the comparison.
             relink(sb.project() / ".cursor/skills/demo/SKILL.md", outside / "created.md");
         },
         {"add", "src/demo", "-a", "cursor"}},
        {"type folder linked outside",
         [](const Sandbox& sb, const fs::path& outside) {
             // The target is made first so that this link resolves to a real folder, unlike the
             // dangling ones. Paths below it look ordinary and just a parent of them leads
             // outside.
             fs::create_directories(outside / "skills");
             relink(sb.project() / ".claude/skills", outside / "skills");
         },
         {"add", "src/demo", "-a", "claude"}},
        {"harness folder linked outside",
         [](const Sandbox& sb, const fs::path& outside) { relink(sb.project() / ".claude", outside); },
         {"add", "src/demo", "-a", "claude"}},
        {"dangling .mcp.json",
         [](const Sandbox& sb, const fs::path& outside) { relink(sb.project() / ".mcp.json", outside / "mcp.json"); },
         {"add", "mcp", "servers/srv", "-a", "claude"}},
        {"dangling .codex/config.toml",
         [](const Sandbox& sb, const fs::path& outside) {
             relink(sb.project() / ".codex/config.toml", outside / "config.toml");
         },
         {"add", "mcp", "servers/srv", "-a", "codex"}},
        {"dangling vorn.config.json",
         [](const Sandbox& sb, const fs::path& outside) {
             relink(sb.project() / "vorn.config.json", outside / "vorn.config.json");
         },
         {"add", "mcp", "servers/srv"}},
        {"delete through a type folder moved outside",
         [](const Sandbox& sb, const fs::path& outside) {
             // After the install, the move and the link, the recorded paths still lead to the very
             // files vorn wrote, but these now lie outside. The delete must refuse even with
             // --force.
             ASSERT_EQ(sb.vorn({"add", "src/demo", "-a", "claude"}).exit_code, 0);
             fs::rename(sb.project() / ".claude/skills", outside / "skills");
             relink(sb.project() / ".claude/skills", outside / "skills");
         },
         {"delete", "demo", "-a", "claude", "--force"}},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each case keeps the links and records of one from changing the result
        // of the next.
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        make_skill(sb, "demo");
        make_server(sb, "srv");
        const fs::path outside = sb.root() / "outside";
        write_file(outside / "canary.txt", "canary\n");
        c.plant(sb, outside);
        // An ASSERT inside a plant lambda returns from the lambda alone. This check ends the test
        // then, so that no command runs against a half-made setup.
        if (::testing::Test::HasFatalFailure()) return;
        // Everything outside as it was before the command.
        std::map<std::string, std::string> before;
        // Maps each regular file's path to its bytes. The comparison therefore notices a file
        // created, removed or edited, but not a new empty folder.
        for (const auto& e : fs::recursive_directory_iterator(outside))
            if (e.is_regular_file()) before[e.path().string()] = read_file(e.path());

        const auto r = sb.vorn(c.args);
        EXPECT_NE(r.exit_code, 0) << r.out;
        // A nonzero exit could come from an unrelated error, so the message must show that the
        // command was refused.
        EXPECT_NE(r.err.find("refusing to"), std::string::npos) << r.err;

        std::map<std::string, std::string> after;
        for (const auto& e : fs::recursive_directory_iterator(outside))
            if (e.is_regular_file()) after[e.path().string()] = read_file(e.path());
        EXPECT_EQ(after, before);
    }
}

TEST(FileSafety, RecordedSettingsPathThroughALinkIsRefused) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_file(sb.project() / "hook-src/guard/hooks.json",
               R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"true"}]}]}})");
    ASSERT_EQ(sb.vorn({"add", "hook", "hook-src/guard", "--hook-file", "hooks.json", "-a", "claude"}).exit_code, 0);
    // The record now names lnk/settings.json, and lnk leads outside.
    const fs::path outside = sb.root() / "outside";
    // The outside file is an exact copy of the real settings, hook included. A delete that
    // followed the link would find its entry there and remove it, which the comparison with canary
    // would reveal.
    write_file(outside / "settings.json", read_file(sb.project() / ".claude/settings.json"));
    fs::create_directory_symlink(outside, sb.project() / "lnk");
    std::string lock = read_file(sb.project() / "vorn.lock");
    // Replaces each occurrence of the quoted path. The 23 is its length: 21 characters plus two
    // quotes. The loop ends because the replacement does not contain the text searched for.
    for (std::size_t at; (at = lock.find("\".claude/settings.json\"")) != std::string::npos;)
        lock.replace(at, 23, "\"lnk/settings.json\"");
    write_file(sb.project() / "vorn.lock", lock);
    const std::string canary = read_file(outside / "settings.json");

    const auto r = sb.vorn({"delete", "guard", "-a", "claude", "--force"});
    EXPECT_NE(r.exit_code, 0);
    // The error has to name the path as the record gives it, so that the user can find the entry
    // at fault.
    EXPECT_NE(r.err.find("lnk/settings.json"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(outside / "settings.json"), canary);
}

TEST(FileSafety, ALinkThatStaysInsideIsWrittenThroughAndKept) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_server(sb, "srv");
    write_file(sb.project() / "config/mcp.json", "{\"mcpServers\": {\"mine\": {\"command\": \"x\"}}}\n");
    // A relative link target is resolved from the folder that holds the link, here the project, so
    // it leads to config/mcp.json inside it.
    fs::create_symlink("config/mcp.json", sb.project() / ".mcp.json");

    const auto r = sb.vorn({"add", "mcp", "servers/srv", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // is_symlink looks at the link and does not follow it. Renaming a new file over .mcp.json
    // would leave an ordinary file there and fail here, even if the contents were right.
    EXPECT_TRUE(fs::is_symlink(sb.project() / ".mcp.json"));
    const auto config = nlohmann::json::parse(read_file(sb.project() / "config/mcp.json"));
    // The user's own entry has to survive next to the new one, which shows that the linked file
    // was merged into and not replaced.
    EXPECT_TRUE(config["mcpServers"].contains("mine"));
    EXPECT_TRUE(config["mcpServers"].contains("srv"));
}

// ---------------------------------------------------------------- one writer

TEST(FileSafety, ConcurrentAddsKeepEveryRecord) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    nlohmann::json mine = nlohmann::json::object();
    // The inner braces make args a one-element array, so i = 7 gives {"command": "run", "args":
    // [7]}. Differing values let the later check tell entries apart.
    for (int i = 0; i < 300; ++i) mine["user-" + std::to_string(i)] = {{"command", "run"}, {"args", {i}}};
    write_file(sb.project() / ".mcp.json", nlohmann::json{{"mcpServers", mine}}.dump(2) + "\n");
    constexpr int kPairs = 20;
    // All sources are made before the first add, so the rounds below run nothing but the competing
    // commands.
    for (int i = 0; i < kPairs; ++i) {
        make_skill(sb, "a" + std::to_string(i));
        make_skill(sb, "b" + std::to_string(i));
        make_server(sb, "m" + std::to_string(i));
    }
    for (int i = 0; i < kPairs; ++i) {
        const std::string n = std::to_string(i);
        const auto r =
            shell(sb, "\"$VORN\" add src/a" + n + " -a claude >/dev/null & \"$VORN\" add src/b" + n +
                          " -a claude >/dev/null & \"$VORN\" add mcp servers/m" + n + " -a claude >/dev/null & wait");
        // A plain wait returns 0 whatever the background jobs returned, so this proves just that
        // the script ran. An add that failed shows up below as a missing record, and its stderr is
        // kept for the message.
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // Three adds in each of 20 rounds should give 60 records. If two commands read the same old
    // lockfile and both wrote it back, the later write would drop the other's record.
    const nlohmann::json records = lock_of(sb.project());
    for (int i = 0; i < kPairs; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_TRUE(recorded(records, "a" + n, "claude")) << n;
        EXPECT_TRUE(recorded(records, "b" + n, "claude")) << n;
        EXPECT_TRUE(recorded(records, "m" + n, "claude")) << n;
    }
    const auto config = nlohmann::json::parse(read_file(sb.project() / ".mcp.json"));
    for (const auto& [name, entry] : mine.items()) EXPECT_EQ(config["mcpServers"][name], entry) << name;
    // The 300 user entries plus one server per round make 320. With the loop above, the exact
    // count also rules out stray or duplicated names.
    EXPECT_EQ(config["mcpServers"].size(), mine.size() + kPairs);
    EXPECT_EQ(sb.vorn({"check"}).exit_code, 0);
}

TEST(FileSafety, ASecondWriterWaitsAndSaysSo) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_skill(sb, "demo");
    // flock(1) holds the project folder's lock for two seconds.
    const auto r = shell(sb,
                         "flock . sleep 2 & sleep 0.3; \"$VORN\" add src/demo -a claude; "
                         "s=$?; wait; exit $s");
    // The script saves vorn's status in s before wait overwrites $?, so this is the exit code of
    // the add. The lock is taken about 0.3 seconds before vorn starts, which leaves it some 1.7
    // seconds to wait.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The message is the proof that the two really met: an add that did not look at the lock would
    // also exit with 0.
    EXPECT_NE(r.err.find("waiting for another vorn command to finish changing the project"), std::string::npos)
        << r.err;
    // A command that only reads does not wait.
    const auto list = shell(sb, "flock . sleep 2 & sleep 0.3; \"$VORN\" list; s=$?; wait; exit $s");
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_EQ(list.err.find("waiting"), std::string::npos) << list.err;
}

// ---------------------------------------------------------------- whole files

TEST(FileSafety, AFailedWriteLeavesTheOldFile) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_server(sb, "srv");
    nlohmann::json mine = nlohmann::json::object();
    for (int i = 0; i < 2000; ++i) mine["user-" + std::to_string(i)] = {{"command", "run"}};
    const std::string old = nlohmann::json{{"mcpServers", mine}}.dump(2) + "\n";
    // The test depends on the file being larger than the limit set below; a smaller one could be
    // rewritten whole and nothing would fail.
    ASSERT_GT(old.size(), 40u * 1024u);
    write_file(sb.project() / ".mcp.json", old);
    // 40 blocks of 1 KiB: the rewritten .mcp.json cannot be written whole.
    const auto r = shell(sb, "ulimit -f 40; \"$VORN\" add mcp servers/srv -a claude");
    EXPECT_NE(r.exit_code, 0);
    // Writing past the limit raises SIGXFSZ, which ends a process by default. An error that names
    // the file can therefore be printed only if vorn outlives the signal and handles the failed
    // write.
    EXPECT_NE(r.err.find(".mcp.json"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(sb.project() / ".mcp.json"), old);
    // A new version written under a temporary name beside the target has to be cleared away after
    // the failure as well.
    for (const auto& e : fs::directory_iterator(sb.project()))
        EXPECT_EQ(e.path().filename().string().find(".mcp.json.vorn-"), std::string::npos) << e.path();
}

TEST(FileSafety, BigNumbersInSettingsSurviveARewrite) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    // This number has 30 digits, while the largest unsigned 64-bit integer has 20. Read as a
    // double it would come back rounded and in another notation.
    write_file(sb.project() / ".claude/settings.json", "{\n  \"big\": 123456789012345678901234567890\n}\n");
    write_file(sb.project() / "hook-src/guard/hooks.json",
               R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"true"}]}]}})");
    ASSERT_EQ(sb.vorn({"add", "hook", "hook-src/guard", "--hook-file", "hooks.json", "-a", "claude"}).exit_code, 0);
    // Searched for as text, because parsing the file here with nlohmann::json would itself turn
    // the number into a double and hide a change.
    EXPECT_NE(read_file(sb.project() / ".claude/settings.json").find("123456789012345678901234567890"),
              std::string::npos)
        << read_file(sb.project() / ".claude/settings.json");
}

// ---------------------------------------------------------------- interrupted runs

TEST(FileSafety, KilledAddsLeaveNothingThatBlocksTheNextOne) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    // A large folder, so that a kill lands while files are being written.
    for (int i = 0; i < 400; ++i)
        write_file(sb.project() / "src/big" / ("f" + std::to_string(i) + ".md"), std::string(64, 'x'));
    write_file(sb.project() / "src/big/SKILL.md", "---\nname: big\ndescription: Big.\nversion: 1.0.0\n---\n");
    make_server(sb, "srv");
    // The fixed seed gives the same row of delays on each run with the same standard library, so a
    // failing round can be repeated.
    std::mt19937 random(17);
    std::uniform_int_distribution<int> delay_ms(0, 300);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Up to 300 ms, passed to sleep as seconds: 150 becomes 0.15. The spread lets kills land
        // at different stages of the two adds.
        const int ms = delay_ms(random);
        // Each add either finished or was killed: one that could not be
        // started at all leaves this round without its test.
        const auto killed = shell(
            sb,
            "\"$VORN\" add src/big -a claude >/dev/null 2>&1 & a=$!; \"$VORN\" add mcp servers/srv -a claude "
            ">/dev/null 2>&1 & b=$!; sleep " +
                std::to_string(ms / 1000.0) + "; kill -9 $a $b 2>/dev/null; wait $a; sa=$?; wait $b; echo $sa $?");
        std::istringstream ended(killed.out);
        // If the shell prints nothing, both stay at -1, which the check below rejects.
        int add_status = -1, server_status = -1;
        ended >> add_status >> server_status;
        // The shell reports a process killed by a signal as 128 plus the signal number, so SIGKILL
        // gives 137. Another value, such as 127 for a command not found, means the add did not run
        // as intended.
        for (const int status : {add_status, server_status})
            EXPECT_TRUE(status == 0 || status == 128 + SIGKILL)
                << "exit statuses of the two adds: " << killed.out << killed.err;
        // Comes straight after the kill, before another command that changes the project could
        // tidy up, so the state left behind must itself pass.
        const auto check = sb.vorn({"check"});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        // The same add must work whether the killed one had finished, stopped half-way or not yet
        // written anything.
        const auto again = sb.vorn({"add", "src/big", "-a", "claude"});
        EXPECT_EQ(again.exit_code, 0) << again.err;
        const auto server = sb.vorn({"add", "mcp", "servers/srv", "-a", "claude"});
        EXPECT_EQ(server.exit_code, 0) << server.err;
        EXPECT_EQ(sb.vorn({"check"}).exit_code, 0);
        // Takes the project back to having neither installed for the next round. It is an ASSERT
        // because a leftover install would change what that round tests.
        ASSERT_EQ(sb.vorn({"delete", "big", "-a", "claude"}).exit_code, 0);
        ASSERT_EQ(sb.vorn({"delete", "srv", "-a", "claude"}).exit_code, 0);
    }
    // No staging folder is left once a run has finished.
    if (fs::exists(sb.project() / ".claude")) {
        // directory_iterator throws on a missing folder, hence the test for .claude first: the
        // deletes above may have removed it.
        for (const auto& e : fs::directory_iterator(sb.project() / ".claude"))
            EXPECT_FALSE(e.path().filename().string().starts_with(".vorn-stage-")) << e.path();
    }
}

// ---------------------------------------------------------------- files in the way

TEST(FileSafety, AUserFileInTheFolderIsNotTakenOver) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_skill(sb, "foo");
    // notes.md is not among the skill's own files, SKILL.md and notes.txt. The add must thus
    // refuse because of a file it would not even overwrite, since the folder already holds
    // something of the user's.
    write_file(sb.project() / ".claude/skills/foo/notes.md", "notes\n");
    const auto r = sb.vorn({"add", "src/foo", "-a", "claude"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("refusing to overwrite untracked file at .claude/skills/foo/notes.md"), std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(sb.project() / ".claude/skills/foo/notes.md"), "notes\n");

    // Installed, then a file added: delete without --force keeps it.
    fs::remove_all(sb.project() / ".claude/skills/foo");
    // The folder was removed first, so this add starts clean and the file added next is the only
    // one vorn did not install.
    ASSERT_EQ(sb.vorn({"add", "src/foo", "-a", "claude"}).exit_code, 0);
    write_file(sb.project() / ".claude/skills/foo/mine.md", "mine\n");
    EXPECT_NE(sb.vorn({"delete", "foo", "-a", "claude"}).exit_code, 0);
    EXPECT_EQ(read_file(sb.project() / ".claude/skills/foo/mine.md"), "mine\n");
}

// ---------------------------------------------------------------- bounded reads

// The peak resident memory (KiB) an add of a skill may reach in the test of
// large files: far below what one whole copy of its 256 MiB file would take.
constexpr std::size_t kMemoryKib = 131072;

TEST(FileSafety, FilesThatCannotBeReadWholeAreRefusedNamingThem) {
    // Three ways a read can go wrong: /dev/zero has no end, opening a named pipe to read blocks
    // until a writer comes, and the oversized file is one byte over 64 MiB.
    enum class Planted { dev_zero, pipe, oversized };
    struct Case {
        const char* file;
        Planted planted;
        std::vector<std::string> args;
    };
    const std::vector<std::string> hook = {"add",        "hook", "hook-src/guard", "--hook-file",
                                           "hooks.json", "-a",   "claude"};
    const std::vector<Case> cases = {
        {"vorn.config.json", Planted::dev_zero, {"add", "mcp", "servers/srv"}},
        {".mcp.json", Planted::dev_zero, {"add", "mcp", "servers/srv", "-a", "claude"}},
        {".mcp.json", Planted::pipe, {"add", "mcp", "servers/srv", "-a", "claude"}},
        {".mcp.json", Planted::oversized, {"add", "mcp", "servers/srv", "-a", "claude"}},
        {".codex/config.toml", Planted::dev_zero, {"add", "mcp", "servers/srv", "-a", "codex"}},
        {".cursor/mcp.json", Planted::dev_zero, {"add", "mcp", "servers/srv", "-a", "cursor"}},
        {".claude/settings.json", Planted::dev_zero, hook},
        {".claude/settings.json", Planted::pipe, hook},
    };
    for (const Case& c : cases) {
        // The number is the enum's value, so ".mcp.json 1" is the pipe case. It is needed because
        // the same file appears in several cases.
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(static_cast<int>(c.planted)));
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        make_server(sb, "srv");
        write_file(sb.project() / "hook-src/guard/hooks.json",
                   R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"true"}]}]}})");
        const fs::path at = sb.project() / c.file;
        fs::create_directories(at.parent_path());
        // Clears whatever init may have put there, since both mkfifo and create_symlink fail on an
        // existing path. Removing a missing file is not an error.
        fs::remove(at);
        switch (c.planted) {
            case Planted::dev_zero:
                fs::create_symlink("/dev/zero", at);
                break;
            case Planted::pipe:
                ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
                break;
            case Planted::oversized:
                write_file(at, "{}");
                // 64 << 20 is 67108864, so the file has 67108865 bytes. Its end reads as zero
                // bytes, but the size alone should be enough to refuse it.
                fs::resize_file(at, (std::uintmax_t{64} << 20) + 1);  // sparse: no disk used
                break;
        }
        std::string command = "timeout 60 \"$VORN\"";
        // Single quotes keep each argument whole in the shell, which works as long as no argument
        // contains a single quote itself.
        for (const std::string& a : c.args) command += " '" + a + "'";
        // A hang fails the case through the time-out.
        const auto r = shell(sb, command);
        EXPECT_NE(r.exit_code, 0);
        // timeout exits with 124 when the time is up. That is nonzero too, so without this line a
        // hang would pass as a refusal.
        EXPECT_NE(r.exit_code, 124) << "timed out";
        EXPECT_NE(r.err.find(at.string()), std::string::npos) << r.err;
    }
}

TEST(FileSafety, ALargeFileIsCopiedWithoutBeingHeldWhole) {
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    make_skill(sb, "small");
    make_skill(sb, "s2");
    // 256 MiB: a few bytes at each end and a hole between, so that the
    // source costs no disk.
    const fs::path big = sb.project() / "src/s2/big.bin";
    write_file(big, "head");
    // Leaves room for the last four bytes: 268435452 here, and "tail" brings it to 268435456,
    // exactly 256 MiB.
    fs::resize_file(big, (std::uintmax_t{256} << 20) - 4);
    {
        // Append mode writes at the end, where a plain output stream would empty the file. The
        // inner scope closes the stream, so the bytes are on file before vorn reads them.
        std::ofstream tail(big, std::ios::binary | std::ios::app);
        tail << "tail";
    }
    // A control run: it shows that the bound is enough for an ordinary add, so a failure of the
    // next one points to the large file.
    const auto small = vorn_within_memory(sb, kMemoryKib, {"add", "src/small", "-a", "claude"});
    ASSERT_EQ(small.exit_code, 0) << small.err;

    const auto r = vorn_within_memory(sb, kMemoryKib, {"add", "src/s2", "-a", "claude"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path installed = sb.project() / ".claude/skills/s2/big.bin";
    // cmp compares the two byte by byte in its own process, which spares the test from loading 512
    // MiB. It covers both ends and the hole.
    EXPECT_EQ(sb.run("cmp", {big.string(), installed.string()}).exit_code, 0);

    // The tree hash recorded is the one of the installed bytes: checking it
    // reads the file again under the same bound.
    const auto check = vorn_within_memory(sb, kMemoryKib, {"check"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    // Opening with in as well keeps the file from being emptied, so just the first four bytes
    // change and the size stays the same. Only a check of the contents can notice. The temporary
    // stream closes at the end of the statement, before the check runs.
    std::ofstream(installed, std::ios::binary | std::ios::in) << "HEAD";
    const auto edited = vorn_within_memory(sb, kMemoryKib, {"check"});
    EXPECT_NE(edited.exit_code, 0) << edited.out;
    EXPECT_NE(edited.out.find("s2"), std::string::npos) << edited.out;
}

// ---------------------------------------------------------------- errors that name their file

TEST(FileSafety, IoErrorsNameTheFileAndTheAction) {
    struct Case {
        const char* name;
        void (*prepare)(const Sandbox& sb);
        std::string expected;  // below the project folder
    };
    const std::vector<Case> cases = {
        {"unreadable .mcp.json",
         [](const Sandbox& sb) {
             write_file(sb.project() / ".mcp.json", "{}\n");
             fs::permissions(sb.project() / ".mcp.json", fs::perms::none);
         },
         "cannot read {p}/.mcp.json: Permission denied"},
        {"read-only harness folder",
         [](const Sandbox& sb) {
             fs::create_directories(sb.project() / ".claude");
             // Mode 0555 lets the folder be listed and entered but nothing be created in it, so
             // the failure comes at the first new entry and not at a read.
             fs::permissions(sb.project() / ".claude", fs::perms(0555));
         },
         "cannot create a folder in {p}/.claude: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(Reach::every_user);
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        make_server(sb, "srv");
        c.prepare(sb);
        // Root is not held back by permission bits, so both cases need a run without its
        // privileges to fail at all.
        const auto r = sb.vorn_unprivileged({"add", "mcp", "servers/srv", "-a", "claude"});
        EXPECT_NE(r.exit_code, 0);
        std::string expected = c.expected;
        // Puts the real project path in place of the three characters {p}. Each expected text must
        // contain the marker, since replace throws when find returns npos.
        expected.replace(expected.find("{p}"), 3, sb.project().string());
        EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    }
}

TEST(FileSafety, ALockfileThatCannotBeReadIsNamed) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& lock);
        const char* reason;
    };
    // The link loop is vorn.lock pointing to itself, which the system gives up on. The byte 0xff
    // cannot occur in UTF-8, so that file fails before its JSON matters. The reasons are the
    // system's own error texts, apart from the one for the pipe.
    const std::vector<Case> cases = {
        {"named pipe", [](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }, "not a regular file"},
        {"folder", [](const fs::path& lock) { fs::create_directories(lock); }, "Is a directory"},
        {"unreadable",
         [](const fs::path& lock) {
             // The contents are a valid empty lockfile, so the missing permissions are the sole
             // cause of the error.
             write_file(lock, "{\"version\": 3, \"capabilities\": []}\n");
             fs::permissions(lock, fs::perms::none);
         },
         "Permission denied"},
        {"link loop", [](const fs::path& lock) { fs::create_symlink("vorn.lock", lock); },
         "Too many levels of symbolic links"},
        {"invalid UTF-8",
         [](const fs::path& lock) { write_file(lock, "{\"version\": 3, \"capabilities\": [\xff]}\n"); },
         "Invalid or incomplete multibyte or wide character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb(Reach::every_user);
        const fs::path lock = sb.project() / "vorn.lock";
        // No init comes first, unlike in the other tests: the pipe and the link need the path to
        // be free.
        c.plant(lock);
        // Without root's privileges, so that a file without permissions cannot be read.
        const auto r = sb.vorn_unprivileged({"check"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        // Compares the whole of stderr, so a second message or another wording fails too. With
        // stdout empty, the user sees this one line.
        EXPECT_EQ(r.err, "error: cannot read " + lock.string() + ": " + c.reason + "\n");
    }
}

// A file the user keeps that does not read as what it should be: the error
// names the file, then says what is wrong where, and nothing is written.
TEST(FileSafety, AFileThatDoesNotParseIsNamed) {
    struct Case {
        const char* name;
        const char* file;  // below the project
        const char* text;
        std::vector<std::string> args;
        std::string message;  // "{f}" stands for the file's path
    };
    // Positions count from 1 and point at the first character that does not fit: in {"agents":
    // [claude the c is column 13. For a value missing after "version = " it is the newline at
    // column 11, which the message shows as a backslash and an n.
    const std::vector<Case> cases = {
        {"configuration syntax",
         "vorn.config.json",
         R"({"agents": [claude)",
         {"add", "mcp", "servers/srv", "-a", "claude"},
         "{f} is not a valid configuration file: expected value at line 1 column 13"},
        {"configuration field",
         "vorn.config.json",
         R"({"agents": 3})",
         {"harness", "list"},
         "{f} is not a valid configuration file: invalid type: integer `3`, expected a sequence at line 1 column 12"},
        {"policy manifest syntax",
         "policies/p/vorn.toml",
         "id = \"p\"\nversion = \n",
         {"add", "policies/p", "-a", "claude"},
         "invalid capability manifest TOML at {f}: Error while parsing key-value pair: expected value, saw '\\n' at "
         "line 2 column 11"},
        {"pack manifest syntax",
         "packs/p/vorn-pack.toml",
         "schema = \n",
         {"pack", "check", "packs/p"},
         "invalid pack manifest TOML at {f}: Error while parsing key-value pair: expected value, saw '\\n' at line 1 "
         "column 10"},
        {"lockfile record",
         "vorn.lock",
         R"({"version": 3, "capabilities": [{"name": 1}]})",
         {"list"},
         "{f}: invalid lockfile: invalid type: integer `1`, expected a string at line 1 column 42"},
        {"lockfile record in TOML",
         "vorn.lock",
         "version = 2\n[[capabilities]]\nname = 3\n",
         {"check"},
         "{f}: invalid lockfile: invalid type: integer `3`, expected a string for key `capabilities.name` at line 3 "
         "column 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        make_server(sb, "srv");
        const fs::path at = sb.project() / c.file;
        write_file(at, c.text);
        // Taken after the broken file is in place, so the comparison at the end covers that file
        // as well as the rest.
        const auto before = snapshot(sb);
        const auto r = sb.vorn(c.args);
        EXPECT_EQ(r.exit_code, 1);
        std::string message = c.message;
        message.replace(message.find("{f}"), 3, at.string());
        // An exact match: nothing may come before or after the error, and the position has to be
        // right to the column.
        EXPECT_EQ(r.err, "error: " + message + "\n");
        EXPECT_EQ(snapshot(sb), before);
    }
}

TEST(FileSafety, AHarnessFileWithAKeyGivenTwiceIsRefusedUntouched) {
    struct Case {
        const char* file;
        const char* text;
        // The repeated key the message must name. It may sit anywhere in the file: k is under
        // team, outside the mcpServers part that the add would change.
        const char* key;
        bool absolute;  // how the message names the file
        std::vector<std::string> args;
        // What stderr shows ahead of the error. Just the hook case sets it, because its note is
        // printed before the settings file is refused.
        std::string before_error = "";
    };
    // Many JSON readers keep one value of a repeated key, so reading and rewriting such a file
    // would silently drop the other. Refusing leaves the choice to the user.
    const std::vector<Case> cases = {
        {".claude/settings.json",
         R"({"model":"a","model":"b"})",
         "model",
         false,
         {"add", "hook", "hook-src/guard", "--hook-file", "hooks.json", "-a", "claude"},
         "note: hook source has no runtime files; only the native hook fragment will be merged\n"},
        {".mcp.json",
         R"({"mcpServers":{},"team":{"k":1,"k":2}})",
         "k",
         true,
         {"add", "mcp", "servers/srv", "-a", "claude"}},
        {".opencode/opencode.json",
         R"({"mcp":{"old":{"type":"local"},"old":{"type":"remote"}}})",
         "old",
         true,
         {"add", "mcp", "servers/srv", "-a", "opencode"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Sandbox sb;
        ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
        make_server(sb, "srv");
        write_file(sb.project() / "hook-src/guard/hooks.json",
                   R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"true"}]}]}})");
        write_file(sb.project() / c.file, c.text);
        const auto before = snapshot(sb);
        const auto r = sb.vorn(c.args);
        EXPECT_EQ(r.exit_code, 1);
        // The hook case expects the path as written below the project, and the two server cases
        // expect the full path.
        const std::string shown = c.absolute ? (sb.project() / c.file).string() : std::string(c.file);
        EXPECT_EQ(r.err, c.before_error + "error: " + shown + " has the key '" + c.key +
                             "' twice; remove one, then run the command again\n");
        // Equal snapshots show that the refusal came before any change, to the harness file or
        // elsewhere in what the snapshot covers.
        EXPECT_EQ(snapshot(sb), before);
    }
}

}  // namespace
}  // namespace vorn::test
