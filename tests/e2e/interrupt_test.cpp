// Commands interrupted as a user interrupts them (Ctrl-C, Ctrl-\, a closed
// terminal, a kill) at points spread over their run: whatever the moment,
// nothing they staged stays in the project, the home folder or TMPDIR, the
// copies are those vorn.lock records, and `vorn check` passes.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/inspect.h"
#include "tests/support/oci_registry.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

constexpr int kRuns = 20;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Whether `name` is one of the folders or files vorn stages or writes
// before moving into place.
bool staged_name(const std::string& name) {
    for (const char* prefix :
         {".vorn-stage-", ".vorn-commit-", "vorn-cache-", "vorn-pack-", "vorn-extract-", "vorn-oci-pull-"})
        if (name.starts_with(prefix)) return true;
    // The new file of an atomic replacement: ".<name>.vorn-XXXXXX".
    return name.starts_with(".") && name.find(".vorn-") != std::string::npos && name.find(".vorn-") > 0;
}

// The staged leftovers below `root`, relative to it; the folders in `skip`
// are not entered.
std::vector<std::string> leftovers(const fs::path& root, const std::vector<fs::path>& skip) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (std::find(skip.begin(), skip.end(), it->path()) != skip.end()) {
            it.disable_recursion_pending();
            continue;
        }
        if (staged_name(it->path().filename().string())) {
            found.push_back(it->path().lexically_relative(root).string());
            it.disable_recursion_pending();
        }
    }
    return found;
}

// How one interrupted run went.
struct Outcome {
    bool signalled = false;            // ended by the signal (else it finished first)
    std::string left;                  // what it left, or empty
    std::string err;                   // what it wrote on standard error
    std::chrono::microseconds took{};  // from its start to its end
};

// A sandbox whose TMPDIR is a folder of its own.
struct Scratch {
    Sandbox sb;
    fs::path tmp = sb.root().path() / "tmp";
    Scratch() {
        fs::create_directories(tmp);
        sb.env()["TMPDIR"] = tmp.string();
        sb.env()["no_proxy"] = sb.env()["NO_PROXY"] = "127.0.0.1";
    }
};

// Runs `args` in the background in `scratch`, sends `sig` after `delay`, and
// checks what the run left: nothing staged anywhere in the sandbox, TMPDIR
// empty, and `vorn check` passing. `source` is a folder of the sandbox left
// out of the search.
Outcome interrupt(Scratch& scratch, const std::vector<std::string>& args, std::chrono::microseconds delay, int sig,
                  const fs::path& source = {}) {
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    BackgroundVorn run(scratch.sb, args);
    EXPECT_GT(run.pid(), 0);
    std::this_thread::sleep_for(delay);
    ::kill(run.pid(), sig);
    const std::optional<int> status = run.wait(std::chrono::seconds(120));
    outcome.took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    outcome.err = run.err();
    EXPECT_TRUE(status);
    if (!status) return outcome;
    outcome.signalled = WIFSIGNALED(*status);
    if (outcome.signalled) {
        EXPECT_EQ(WTERMSIG(*status), sig);
    } else {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << " " << run.out();
    }
    // TMPDIR is to be empty: anything in it is left.
    std::vector<std::string> left = leftovers(scratch.sb.root().path(), {source, scratch.tmp});
    for (const std::string& name : names_in(scratch.tmp)) left.push_back("TMPDIR/" + name);
    for (const std::string& name : left) outcome.left += (outcome.left.empty() ? "" : ", ") + name;
    EXPECT_EQ(outcome.left, "");
    const CommandResult check = scratch.sb.vorn({"check"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    if (check.exit_code != 0) outcome.left += (outcome.left.empty() ? "" : "; ") + std::string("check failed");
    return outcome;
}

// How long `run` takes, for spreading the signals over such a run.
std::chrono::microseconds duration_of(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// Where the signals of kRuns runs land: spread over the length of one run,
// from its start to just past its end. The length is the shortest seen: of
// a few runs measured first and of every interrupted run that finished
// before its signal, so one run slowed down by the machine's load cannot
// push the later signals past the end of the runs.
class Spread {
public:
    // Takes `runs` lengths from `measured`, which makes a run and says how
    // long it took.
    explicit Spread(const std::function<std::chrono::microseconds()>& measured, int runs = 3) {
        for (int i = 0; i < runs; ++i) seen(measured());
    }
    void seen(std::chrono::microseconds length) { length_ = std::min(length_, length); }
    // A finished run tells how long a run takes now.
    void seen(const Outcome& outcome) {
        if (!outcome.signalled) seen(outcome.took);
    }
    // The delay of run `i` of kRuns.
    std::chrono::microseconds delay(int i) const {
        return length_ * (2 * i + 1) / (2 * kRuns) + std::chrono::microseconds(i * 500);
    }

private:
    std::chrono::microseconds length_ = std::chrono::microseconds::max();
};

// Prints how the runs of `what` went, one line each.
void report(const std::string& what, const std::vector<Outcome>& outcomes) {
    int signalled = 0;
    for (const Outcome& o : outcomes) signalled += o.signalled ? 1 : 0;
    std::printf("%s: %d of %zu runs ended by the signal\n", what.c_str(), signalled, outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        std::printf("  run %zu: %s, left %s\n", i, outcomes[i].signalled ? "interrupted" : "finished first",
                    outcomes[i].left.empty() ? "nothing" : outcomes[i].left.c_str());
    // The spread must interrupt most runs, or the test tests nothing.
    EXPECT_GE(signalled, kRuns / 2) << what;
}

// A skill folder with its vorn.toml, SKILL.md (whose last line is `body`)
// and `files` small files in 30 folders.
void write_skill(const fs::path& folder, const std::string& name, const std::string& version, int files,
                 const std::string& body) {
    std::string listed = "\"SKILL.md\"";
    write_file(folder / "SKILL.md", "---\nname: " + name + "\ndescription: Big.\n---\n" + body + "\n");
    for (int i = 0; i < files; ++i) {
        const std::string path = "part" + std::to_string(i % 30) + "/file" + std::to_string(i) + ".md";
        write_file(folder / path, "file " + std::to_string(i) + " " + body + "\n");
        listed += ", \"" + path + "\"";
    }
    write_file(folder / "vorn.toml", "id = \"" + name + "\"\nversion = \"" + version +
                                         "\"\ntype = \"skill\"\ndescription = \"Big.\"\nfiles = [" + listed + "]\n");
}

class Interrupted : public ::testing::Test {
protected:
    void SetUp() override {
        // No core file from Ctrl-\ in the projects.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
    }
};

// `vorn update big -a claude` of a local skill of 3,000 files, its source
// changed before each run: the installed copy is the old or the new one, as
// vorn.lock says.
TEST_F(Interrupted, UpdateOfALargeLocalSkill) {
    Scratch s;
    const fs::path source = s.sb.project() / "src/big";
    ASSERT_EQ(s.sb.vorn({"init"}).exit_code, 0);
    write_skill(source, "big", "1.0.0", 3000, "A");
    const CommandResult added = s.sb.vorn({"add", "src/big", "-a", "claude"});
    ASSERT_EQ(added.exit_code, 0) << added.err;
    const fs::path installed = s.sb.project() / ".claude/skills/big";
    int version = 0;
    const auto change_source = [&] { write_skill(source, "big", "1.0.0", 3000, "v" + std::to_string(++version)); };
    change_source();
    const std::vector<std::string> update = {"update", "big", "-a", "claude"};
    Spread spread([&] {
        change_source();
        return duration_of([&] { EXPECT_EQ(s.sb.vorn(update).exit_code, 0); });
    });
    std::vector<Outcome> outcomes;
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        const std::string before = read_file(installed / "SKILL.md");
        change_source();
        outcomes.push_back(interrupt(s, update, spread.delay(i), kSignals[i % 4], source));
        spread.seen(outcomes.back());
        // SKILL.md and the other files of one version, the last line its body.
        const std::string after = read_file(installed / "SKILL.md");
        EXPECT_TRUE(after == before || after == read_file(source / "SKILL.md")) << after;
        // A run cut off after its change was applied says so.
        if (outcomes.back().signalled && after != before) {
            EXPECT_NE(outcomes.back().err.find("note: interrupted after big was installed for claude; vorn.lock "
                                               "records it\n"),
                      std::string::npos)
                << outcomes.back().err;
        }
        const std::string body = after.substr(after.rfind("---\n") + 4);
        EXPECT_EQ(read_file(installed / "part7/file1957.md"), "file 1957 " + body);
    }
    report("update of a 3,000-file local skill", outcomes);
}

// A pack of one 3,000-file skill, built once.
fs::path build_large_pack(Scratch& s, const std::string& version, const std::string& body) {
    const fs::path source = s.sb.root().path() / ("pack-" + version);
    write_file(source / "vorn-pack.toml", "schema = 1\nname = \"team/big\"\nversion = \"" + version +
                                              "\"\ndescription = \"Big.\"\n\n[build]\ntargets = [\"claude-code\"]\n\n"
                                              "[[capabilities]]\npath = \"capabilities/big\"\n");
    write_skill(source / "capabilities/big", "big", version, 3000, body);
    const fs::path artifact = s.sb.root().path() / ("big-" + version + ".vornpack");
    const CommandResult built = s.sb.vorn({"pack", "build", source.string(), "--output", artifact.string()});
    EXPECT_EQ(built.exit_code, 0) << built.err;
    fs::remove_all(source);
    return artifact;
}

// `vorn add pack` of that pack into a new project each time: the pack is
// installed whole or not at all.
TEST_F(Interrupted, AddPack) {
    Scratch builder;
    const fs::path artifact = build_large_pack(builder, "1.0.0", "A");
    const auto fresh = [] {
        auto s = std::make_unique<Scratch>();
        EXPECT_EQ(s->sb.vorn({"init"}).exit_code, 0);
        return s;
    };
    const std::vector<std::string> add = {"add", "pack", artifact.string(), "--harness", "claude"};
    Spread spread([&] {
        const auto s = fresh();
        return duration_of([&] { EXPECT_EQ(s->sb.vorn(add).exit_code, 0); });
    });
    std::vector<Outcome> outcomes;
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        auto s = fresh();
        outcomes.push_back(interrupt(*s, add, spread.delay(i), kSignals[i % 4]));
        spread.seen(outcomes.back());
        const nlohmann::json record = lock_record(s->sb, "big", "claude");
        const fs::path installed = s->sb.project() / ".claude/skills/big";
        if (record.is_null()) {
            EXPECT_FALSE(fs::exists(installed));
        } else {
            EXPECT_EQ(read_file(installed / "part7/file1957.md"), "file 1957 A\n");
            if (outcomes.back().signalled) {
                EXPECT_NE(outcomes.back().err.find("note: interrupted after pack team/big 1.0.0 was installed for "
                                                   "claude; vorn.lock records it\n"),
                          std::string::npos)
                    << outcomes.back().err;
            }
        }
    }
    report("add pack of a 3,000-file skill", outcomes);
}

// A registry update of the pack from 1.0.0 to 1.1.0 in a new project each
// time: the project holds one release or the other, as vorn.lock says.
TEST_F(Interrupted, RegistryUpdateOfAPack) {
    OciRegistry registry;
    REQUIRE_REGISTRY(registry);
    Scratch builder;
    const fs::path v1 = build_large_pack(builder, "1.0.0", "A");
    const fs::path v2 = build_large_pack(builder, "1.1.0", "B");
    const std::string repo = registry.host() + "/team/big";
    for (const auto& [artifact, tag] : {std::pair{v1, repo + ":1.0.0"}, std::pair{v2, repo + ":1.1.0"}}) {
        const CommandResult pushed = builder.sb.vorn({"pack", "push", artifact.string(), tag, "--plain-http"});
        ASSERT_EQ(pushed.exit_code, 0) << pushed.err;
    }
    const auto fresh = [&] {
        auto s = std::make_unique<Scratch>();
        EXPECT_EQ(s->sb.vorn({"init"}).exit_code, 0);
        const CommandResult added =
            s->sb.vorn({"add", "pack", v1.string(), "--harness", "claude", "--reference", repo + ":1.0.0"});
        EXPECT_EQ(added.exit_code, 0) << added.err;
        return s;
    };
    const std::vector<std::string> update = {"update", "big", "--plain-http"};
    Spread spread([&] {
        const auto s = fresh();
        return duration_of([&] { EXPECT_EQ(s->sb.vorn(update).exit_code, 0); });
    });
    std::vector<Outcome> outcomes;
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        auto s = fresh();
        outcomes.push_back(interrupt(*s, update, spread.delay(i), kSignals[i % 4]));
        spread.seen(outcomes.back());
        const nlohmann::json record = lock_record(s->sb, "big", "claude");
        ASSERT_FALSE(record.is_null());
        const std::string body = record["version"] == "1.0.0" ? "A" : "B";
        EXPECT_TRUE(record["version"] == "1.0.0" || record["version"] == "1.1.0") << record.dump();
        if (outcomes.back().signalled && record["version"] == "1.1.0") {
            EXPECT_NE(outcomes.back().err.find("note: interrupted after pack team/big was updated to 1.1.0; vorn.lock "
                                               "records it\n"),
                      std::string::npos)
                << outcomes.back().err;
        }
        EXPECT_EQ(read_file(s->sb.project() / ".claude/skills/big/part7/file1957.md"), "file 1957 " + body + "\n");
    }
    report("registry update of a 3,000-file pack", outcomes);
}

// `vorn update big --pack` from 1.0.0 to 1.1.0, killed outright (SIGKILL,
// which no clean-up sees) at points spread over its run, in a new project
// each time. The next command finishes what the run left: it puts the old
// files back, or completes a commit the run had made; then the project holds
// no name vorn made, every file of one release, the one vorn.lock records,
// and `diff`, `update` and `check` work without --force. Half the runs start
// with a command that only reads (`diff`), half with one that writes.
TEST_F(Interrupted, KilledUpdateOfAPackIsFinishedByTheNextCommand) {
    Scratch builder;
    const fs::path v1 = build_large_pack(builder, "1.0.0", "A");
    const fs::path v2 = build_large_pack(builder, "1.1.0", "B");
    const auto fresh = [&] {
        auto s = std::make_unique<Scratch>();
        EXPECT_EQ(s->sb.vorn({"init"}).exit_code, 0);
        const CommandResult added = s->sb.vorn({"add", "pack", v1.string(), "--harness", "claude"});
        EXPECT_EQ(added.exit_code, 0) << added.err;
        return s;
    };
    const std::vector<std::string> update = {"update", "big", "--pack", v2.string()};
    Spread spread([&] {
        const auto s = fresh();
        return duration_of([&] { EXPECT_EQ(s->sb.vorn(update).exit_code, 0); });
    });
    int killed = 0;
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        auto s = fresh();
        const fs::path installed = s->sb.project() / ".claude/skills/big";
        {
            const auto started = std::chrono::steady_clock::now();
            BackgroundVorn run(s->sb, update);
            ASSERT_GT(run.pid(), 0);
            std::this_thread::sleep_for(spread.delay(i));
            ::kill(run.pid(), SIGKILL);
            const std::optional<int> status = run.wait(std::chrono::seconds(120));
            ASSERT_TRUE(status);
            if (WIFSIGNALED(*status)) {
                ++killed;
            } else {
                EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << run.err();
                // A run that finished first tells how long a run takes now,
                // when the machine is less busy than while it was measured.
                spread.seen(
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started));
            }
        }

        const CommandResult next = s->sb.vorn(i % 2 == 0 ? std::vector<std::string>{"diff", "big"} : update);
        EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
        if (i % 2 == 0) {
            EXPECT_EQ(next.out, "");
        }
        EXPECT_EQ(leftovers(s->sb.project(), {}), std::vector<std::string>());
        if (i % 2 == 0) {
            // One release whole, the one vorn.lock records.
            const nlohmann::json record = lock_record(s->sb, "big", "claude");
            ASSERT_FALSE(record.is_null());
            EXPECT_TRUE(record["version"] == "1.0.0" || record["version"] == "1.1.0") << record.dump();
            const std::string body = record["version"] == "1.0.0" ? "A" : "B";
            for (const int n : {0, 1957, 2999})
                EXPECT_EQ(
                    read_file(installed / ("part" + std::to_string(n % 30)) / ("file" + std::to_string(n) + ".md")),
                    "file " + std::to_string(n) + " " + body + "\n");
            const CommandResult updated = s->sb.vorn(update);
            EXPECT_EQ(updated.exit_code, 0) << updated.err;
        }
        EXPECT_EQ(read_file(installed / "part7/file1957.md"), "file 1957 B\n");
        EXPECT_EQ(lock_record(s->sb, "big", "claude")["version"], "1.1.0");
        const CommandResult diff = s->sb.vorn({"diff", "big"});
        EXPECT_EQ(diff.exit_code, 0) << diff.err;
        EXPECT_EQ(diff.out, "");
        const CommandResult check = s->sb.vorn({"check"});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        EXPECT_EQ(leftovers(s->sb.project(), {}), std::vector<std::string>());
    }
    std::printf("update --pack of a 3,000-file pack: %d of %d runs killed\n", killed, kRuns);
    EXPECT_GE(killed, kRuns / 2);
}

}  // namespace
}  // namespace vorn::test
