/*
 * Starts real `sh` children and checks what comes back through the two ways of running a process:
 * `run_process`, which returns the collected output once the run is over, and `Child`, which is
 * written to and read line by line while it lives. Scripts that start a grandchild print its pid
 * first, so a test can later check that the whole group is gone. Most reads carry a ten second
 * deadline, so a child that hangs fails its test instead of blocking it. The last test covers the
 * deadline arithmetic alone.
 */
#include "vorn-core/util/process.h"

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/processes.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

ProcessSpec shell(const std::string& script) {
    ProcessSpec spec;
    spec.program = "sh";
    spec.args = {"-c", script};
    return spec;
}

// Reads until something other than a line arrives and keeps that last result too, so a caller sees
// one entry more than there are lines. An error is reported as a test failure and ends the list
// without an entry of its own.
std::vector<LineRead> read_all(Child& child) {
    std::vector<LineRead> lines;
    for (;;) {
        auto r = child.read_line(deadline_after(10s));
        EXPECT_TRUE(r) << r.error().message;
        if (!r || r->kind != LineRead::Kind::line) {
            if (r) lines.push_back(*r);
            return lines;
        }
        lines.push_back(*r);
    }
}

TEST(Child, ReadsLinesWithoutTheirEndsAndALastLineWithoutOne) {
    auto child = Child::start(shell(R"(printf 'one\r\ntwo\n\nlast')"));
    ASSERT_TRUE(child) << child.error().message;
    auto lines = read_all(*child);
    // Four lines and the end: "\r\n" and "\n" are both stripped, the empty line still counts, and
    // "last" is delivered although no newline follows it.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, "one");
    EXPECT_EQ(lines[1].text, "two");
    EXPECT_EQ(lines[2].text, "");
    EXPECT_EQ(lines[3].text, "last");
    EXPECT_EQ(lines[4].kind, LineRead::Kind::end);
}

// vorn's threads block the signals its clean-up waits for; a child, run to
// completion or interactive, starts with none blocked, so that Ctrl-C and a
// group kill reach it.
TEST(RunProcess, ChildrenStartWithNoSignalBlocked) {
    // A signal mask is inherited through fork and exec, so the zeros below appear only if starting
    // a child clears what this thread has blocked.
    const CleanupSignalsBlocked blocked;
    const ProcessSpec spec = shell("grep '^SigBlk:' /proc/self/status");
    auto run = run_process(spec);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->out, "SigBlk:\t0000000000000000\n");
    auto child = Child::start(spec);
    ASSERT_TRUE(child) << child.error().message;
    auto line = child->read_line(deadline_after(10s));
    ASSERT_TRUE(line) << line.error().message;
    // The same text as above but without its newline, since `read_line` strips it.
    EXPECT_EQ(line->text, "SigBlk:\t0000000000000000");
}

TEST(Child, TalksBothWaysAndSeesTheEnvironmentItWasGiven) {
    ProcessSpec spec = shell(R"(while IFS= read -r l; do printf '%s|%s\n' "$l" "$GREETING"; done)");
    spec.set_env["GREETING"] = "";
    auto child = Child::start(spec);
    ASSERT_TRUE(child) << child.error().message;
    // The second round shows that the child and both pipes outlive the first exchange. The empty
    // GREETING leaves nothing after the bar, so "first" returns as "first|".
    for (std::string word : {"first", "second"}) {
        auto wrote = child->write_all(word + "\n", deadline_after(10s));
        ASSERT_TRUE(wrote && *wrote);
        auto line = child->read_line(deadline_after(10s));
        ASSERT_TRUE(line);
        EXPECT_EQ(line->kind, LineRead::Kind::line);
        EXPECT_EQ(line->text, word + "|");
    }
}

TEST(RunProcess, DeadlineKillsTheWholeGroupAndKeepsWhatWasRead) {
    // The grandchild holds the output pipes open; the run still ends at its
    // deadline and the grandchild goes with its group.
    ProcessSpec spec = shell("sleep 30 & echo $!; echo started >&2; wait");
    // Far below the 30 seconds the grandchild sleeps, and `wait` keeps the shell alive that long,
    // so only the deadline can end this run.
    spec.timeout = 300ms;
    const auto before = std::chrono::steady_clock::now();
    auto run = run_process(spec);
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_TRUE(run->timed_out);
    // A run ended by a signal has no exit status: -1 stands in its place and `signal` tells the
    // cause.
    EXPECT_EQ(run->exit_code, -1);
    EXPECT_EQ(run->signal, SIGKILL);
    EXPECT_EQ(run->err, "started\n");
    EXPECT_GE(took, 300ms);
    // A run that waited for the output pipes to close would last the full 30 seconds of the sleep,
    // so this bound tells the two apart.
    EXPECT_LT(took, 20s);
    const int grandchild = std::stoi(run->out);
    // The grandchild is not this process's own child and cannot be waited for here, so its end is
    // polled for about a second (100 times 10 ms).
    for (int i = 0; i < 100 && test::process_running(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(test::process_running(grandchild));
}

TEST(RunProcess, ExitStatusStreamsAndInput) {
    // `cat` ends only at the end of its input, so the exit status 3 also shows that standard input
    // is closed after the data is fed.
    ProcessSpec spec = shell("cat; echo oops >&2; exit 3");
    spec.stdin_data = "fed\n";
    auto run = run_process(spec);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_EQ(run->signal, 0);
    EXPECT_EQ(run->out, "fed\n");
    EXPECT_EQ(run->err, "oops\n");
}

TEST(RunProcess, OutputUpToTheCapIsKeptAndMoreIsAnError) {
    // The cap of 1000 bytes is inclusive, 1000 fitting and 1001 not, and it is tried on each
    // output stream in turn.
    const struct {
        const char* script;
        bool fits;
    } cases[] = {
        {"head -c 1000 /dev/zero", true},
        {"head -c 1001 /dev/zero", false},
        {"head -c 1000 /dev/zero >&2", true},
        {"head -c 1001 /dev/zero >&2", false},
        {"yes", false},  // endless output stops at the cap rather than filling memory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ProcessSpec spec = shell(c.script);
        spec.max_output = 1000;
        // A run that reaches its deadline still returns a value, so the error expected for `yes`
        // has to come from the cap.
        spec.timeout = 20s;
        auto run = run_process(spec);
        EXPECT_EQ(static_cast<bool>(run), c.fits);
        if (run) {
            // Each fitting script writes to one stream only, so the sum is that stream's full 1000
            // bytes.
            EXPECT_EQ(run->out.size() + run->err.size(), 1000u);
        }
    }
}

TEST(Child, ASilentChildTimesOutAndIsGoneWithItsGroupOnceKilled) {
    // The shell starts a grandchild and reports its pid, then goes silent.
    auto child = Child::start(shell("sleep 30 & echo $!; wait"));
    ASSERT_TRUE(child) << child.error().message;
    auto first = child->read_line(deadline_after(10s));
    ASSERT_TRUE(first && first->kind == LineRead::Kind::line);
    const int grandchild = std::stoi(first->text);
    const int pid = child->pid();
    // Both must be seen running first, or their absence further down would prove nothing.
    ASSERT_TRUE(test::process_running(pid));
    ASSERT_TRUE(test::process_running(grandchild));

    const auto before = std::chrono::steady_clock::now();
    auto silent = child->read_line(deadline_after(200ms));
    ASSERT_TRUE(silent);
    // Running out of time is an ordinary result of a read, not an error, and the child can still
    // be used afterwards.
    EXPECT_EQ(silent->kind, LineRead::Kind::timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 200ms);

    child->kill_and_reap();
    // Checked once without polling: the direct child has been reaped by the time the call returns,
    // unlike the grandchild below.
    EXPECT_FALSE(test::process_running(pid));
    // The grandchild belongs to the group; it may linger as a zombie of init.
    for (int i = 0; i < 100 && test::process_running(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(test::process_running(grandchild));
}

TEST(Child, DestroyingTheObjectEndsTheChild) {
    int pid = 0;
    {
        // `exec` replaces the shell with `sleep`, so the pid belongs to the sleeping process
        // itself.
        auto child = Child::start(shell("exec sleep 30"));
        ASSERT_TRUE(child);
        pid = child->pid();
        ASSERT_TRUE(test::process_running(pid));
    }
    EXPECT_FALSE(test::process_running(pid));
}

TEST(Child, AnExpiredDeadlineStillWritesWhatFitsAndReadsWhatIsThere) {
    // The sleep after the answer keeps the output pipe open, so the last read meets silence and
    // not the end of the output.
    auto child = Child::start(shell("IFS= read -r l; echo \"got $l\"; exec sleep 30"));
    ASSERT_TRUE(child);
    const Deadline past = std::chrono::steady_clock::now() - 1s;
    auto wrote = child->write_all("x\n", past);
    ASSERT_TRUE(wrote);
    // The pipe is empty and two bytes fit at once, so the write completes without having to wait.
    EXPECT_TRUE(*wrote);
    // Give the shell time to answer, then read with the deadline long gone.
    auto answer = child->read_line(deadline_after(10s));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, "got x");
    auto nothing = child->read_line(past);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->kind, LineRead::Kind::timed_out);
}

TEST(Child, WritingToAChildThatEndedIsABrokenPipe) {
    auto child = Child::start(shell("exit 0"));
    ASSERT_TRUE(child);
    auto end = child->read_line(deadline_after(10s));
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, LineRead::Kind::end);
    // Its standard input is closed once it has exited.
    Result<bool> wrote = true;
    // The output may be seen to end slightly before the input pipe loses its reader, and early
    // writes can still land in the pipe's buffer. Writing repeats until the first failure, at most
    // 200 times.
    for (int i = 0; i < 200 && wrote; ++i) {
        wrote = child->write_all("hello\n", deadline_after(10s));
        if (wrote) std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error().kind, ErrorKind::io);
    EXPECT_EQ(wrote.error().message, "Broken pipe");
}

TEST(Child, AMissingProgramFailsWithTheSystemText) {
    ProcessSpec spec;
    spec.program = "vorn-no-such-program-anywhere";
    auto child = Child::start(spec);
    ASSERT_FALSE(child);
    // The failure to execute reaches the caller of `start` as an error whose source holds the
    // system's text, not as a child that exits at once.
    ASSERT_TRUE(child.error().source);
    EXPECT_EQ(child.error().source->message(), "No such file or directory");
}

TEST(Child, ALineLongerThanTheBoundIsTooLongAndEndsTheReading) {
    struct Case {
        std::string script;
        std::vector<LineRead> reads;
    };
    // Neither result carries text: what was read of an overlong line is not handed out.
    const LineRead too_long{LineRead::Kind::too_long, {}};
    const LineRead end{LineRead::Kind::end, {}};
    const std::vector<Case> cases = {
        // No line end arrives.
        {"printf '%s' 0123456789abcdef; exec sleep 30", {too_long, end}},
        // The end arrives with the line.
        {"printf '01234567\\n012345678\\nnext\\n'; exec sleep 30", {{LineRead::Kind::line, "01234567"}, too_long, end}},
        // A carriage return before the end does not count.
        {"printf '01234567\\r\\n'; exec sleep 30", {{LineRead::Kind::line, "01234567"}}},
    };
    for (const auto& c : cases) {
        ProcessSpec spec = shell(c.script);
        // For a `Child` the bound applies to one line: "01234567" has eight bytes and passes,
        // "012345678" has nine and does not. The sleeps keep the pipe open, so an `end` after
        // `too_long` comes from the reader having stopped, and "next" is never delivered.
        spec.max_output = 8;
        auto child = Child::start(spec);
        ASSERT_TRUE(child);
        for (const auto& expected : c.reads) {
            auto line = child->read_line(deadline_after(10s));
            ASSERT_TRUE(line) << line.error().message;
            EXPECT_EQ(line->kind, expected.kind) << c.script;
            EXPECT_EQ(line->text, expected.text) << c.script;
        }
    }
}

TEST(Deadline, AnUnrepresentableLimitMeansNoDeadline) {
    EXPECT_FALSE(deadline_after_seconds(UINT64_MAX));
    // 2^62 still fits a signed 64-bit count of seconds, but not the same span in nanoseconds.
    EXPECT_FALSE(deadline_after_seconds(std::uint64_t{1} << 62));
    auto zero = deadline_after_seconds(0);
    ASSERT_TRUE(zero);
    // Zero seconds is a real deadline that has already been reached, not the absence of one.
    EXPECT_LE(*zero, std::chrono::steady_clock::now());
    auto ten = deadline_after_seconds(10);
    ASSERT_TRUE(ten);
    // One second of slack covers the time that passes between the two clock readings.
    EXPECT_GT(*ten, std::chrono::steady_clock::now() + 9s);
}

}  // namespace
}  // namespace vorn
