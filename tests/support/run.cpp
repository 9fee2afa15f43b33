/*
 * Runs programs in a scratch project and home with a controlled environment, either to their end
 * with captured output or as a background child that a test can signal. Foreground runs go through
 * `Sandbox::run`; the background class spawns its child itself and takes the variables from
 * `environment()`. Both apply the same set and removed names, so a command sees the same settings
 * either way. Waiting for a background child also samples its peak memory, which has to happen
 * before the child is reaped.
 */
#include "tests/support/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include "vorn-core/harness/adapter.h"
#include "vorn-core/util/process.h"

namespace vorn::test {

namespace {

// Variables of the test's own environment that no program in a sandbox sees.
const std::vector<std::string> kUnset = {
    "VORN_CONSOLE_URL",   "VORN_CONSOLE_KEY", "ACTIONS_ID_TOKEN_REQUEST_URL", "ACTIONS_ID_TOKEN_REQUEST_TOKEN",
    "CLAUDE_PROJECT_DIR", "DOCKER_CONFIG",    "REGISTRY_AUTH_FILE",           "XDG_RUNTIME_DIR"};

}  // namespace

std::string vorn_binary() {
    // The variable takes precedence over the path built in at compile time.
    if (const char* b = std::getenv("VORN_TEST_BINARY")) return b;
#ifdef VORN_BINARY
    return VORN_BINARY;
#else
    throw std::runtime_error("VORN_TEST_BINARY is not set");
#endif
}

std::string sh_quoted(std::string_view text) {
    // Text that cannot be quoted yields an empty string, without even a pair of quotes.
    auto quoted = shell_single_quote(text);
    return quoted ? *quoted : std::string();
}

CommandResult vorn_within_memory(const Sandbox& sb, std::size_t kib, const std::vector<std::string>& args,
                                 std::chrono::seconds timeout, const std::string& stdin_data) {
    const std::filesystem::path figure = sb.root().path() / "peak-kib";
    // `%M` is the peak resident size in KiB. `-o` keeps the figure out of the command's stderr,
    // and `-q` drops the notice about a nonzero exit, which would otherwise stand before the
    // number and spoil the reading.
    std::vector<std::string> argv = {"-q", "-f", "%M", "-o", figure.string(), vorn_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult result = sb.run("/usr/bin/time", argv, sb.project(), stdin_data, timeout);
    std::string command = "vorn";
    for (const std::string& a : args) command += " " + a;
    std::ifstream in(figure);
    // Stays -1 when the file is missing or empty, which the first check below reports as a missing
    // figure and not as a small one.
    long peak = -1;
    in >> peak;
    in.close();
    // The figure is the test's, not the command's: a snapshot of the sandbox
    // taken around the command must not see it.
    std::error_code ec;
    std::filesystem::remove(figure, ec);
    // These checks do not end the function, so the caller still gets the result to examine.
    EXPECT_GE(peak, 0) << command << ": no figure from GNU time (is it installed?); " << result.err;
    EXPECT_LE(peak, static_cast<long>(kib))
        << command << " held " << peak << " KiB at its peak, over the bound of " << kib << " KiB";
    return result;
}

Sandbox::Sandbox(Reach reach) : root_(reach), reach_(reach) {
    project_ = root_.path() / "project";
    home_ = root_.path() / "home";
    std::filesystem::create_directories(project_);
    std::filesystem::create_directories(home_);
    env_["HOME"] = home_.string();
    env_["XDG_CONFIG_HOME"] = (home_ / ".config").string();
    env_["XDG_STATE_HOME"] = (home_ / ".local/state").string();
    env_["XDG_CACHE_HOME"] = (home_ / ".cache").string();
    env_["XDG_DATA_HOME"] = (home_ / ".local/share").string();
    env_["NO_COLOR"] = "1";
    // Together with the HOME and XDG folders above this hides the machine's own git settings from
    // the commands.
    env_["GIT_CONFIG_NOSYSTEM"] = "1";
    env_["LANG"] = "C.UTF-8";
}

std::string Sandbox::git(std::vector<std::string> args, const std::filesystem::path& cwd) const {
    // The sandbox home starts without a git identity, and a commit needs one. The options go to
    // the front because git takes `-c` only before the subcommand.
    args.insert(args.begin(), {"-c", "user.name=Test", "-c", "user.email=test@example.com"});
    const CommandResult r = run("git", args, cwd);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Trailing newlines are dropped so that, say, a printed commit hash can be compared or passed
    // on directly.
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

CommandResult Sandbox::run(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, const std::string& stdin_data,
                           std::chrono::seconds timeout) const {
    ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    spec.cwd = cwd.empty() ? project_ : cwd;
    spec.set_env = env_;
    spec.unset_env = kUnset;
    spec.stdin_data = stdin_data;
    spec.timeout = timeout;
    auto r = run_process(spec);
    // Throws when there is no result at all; a nonzero exit code is an ordinary result for the
    // test to judge.
    if (!r) throw std::runtime_error(r.error().message);
    return CommandResult{r->exit_code, r->out, r->err};
}

CommandResult Sandbox::vorn_unprivileged(const std::vector<std::string>& args) const {
    // Without root the command is unprivileged already and runs as usual.
    if (::geteuid() != 0) return vorn(args);
    if (reach_ != Reach::every_user)
        throw std::logic_error("vorn_unprivileged needs a sandbox made with Reach::every_user");
    constexpr uid_t kNobody = 65534;
    const std::filesystem::path binary = runnable_copy(vorn_binary());
    // Links are handed over themselves, never what they point to.
    (void)::lchown(root_.path().c_str(), kNobody, kNobody);
    // The walk does not yield its starting folder, which is why the root is handed over
    // separately. The new user needs to own the tree to write in it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path()))
        (void)::lchown(entry.path().c_str(), kNobody, kNobody);
    // The supplementary groups are cleared because they would otherwise stay root's and could
    // still grant access. Both ids equal `kNobody`.
    std::vector<std::string> setpriv = {"--reuid=65534", "--regid=65534", "--clear-groups", binary.string()};
    setpriv.insert(setpriv.end(), args.begin(), args.end());
    return run("setpriv", setpriv);
}

CommandResult Sandbox::vorn(const std::vector<std::string>& args, const std::string& stdin_data,
                            const std::filesystem::path& cwd) const {
    return run(vorn_binary(), args, cwd, stdin_data);
}

}  // namespace vorn::test

namespace vorn::test {

std::vector<std::string> Sandbox::environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        // Inherited values of names that are set below are left out, so each of those names occurs
        // once: an inherited HOME is skipped and the sandbox's HOME appended. Two entries would
        // leave it to the program which one counts.
        if (env_.contains(name) || std::ranges::find(kUnset, name) != kUnset.end()) continue;
        env.push_back(entry);
    }
    for (const auto& [name, value] : env_) env.push_back(name + "=" + value);
    return env;
}

long resident_peak_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The line reads like "VmHWM:  5120 kB". Skipping the 6 characters of the label lets
        // `strtol` pass the blanks and stop at the unit, giving 5120.
        if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    // Also the answer for a process that is gone or has already given up its memory; `wait` takes
    // a maximum, so a late 0 does no harm.
    return 0;
}

BackgroundVorn::BackgroundVorn(const Sandbox& sandbox, const std::vector<std::string>& args) {
    // Shared by all instances, so several background commands in one sandbox write to different
    // files.
    static int counter = 0;
    out_ = sandbox.root().path() / ("background-" + std::to_string(counter++) + ".out");
    std::vector<std::string> argv = {vorn_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    // The pointers refer into the strings of `argv`, which must not be changed or moved until the
    // spawn; the same holds for `env` below.
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    std::vector<std::string> env = sandbox.environment();
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in order, so the output files are opened before the child changes to the
    // project folder.
    posix_spawn_file_actions_addchdir_np(&actions, sandbox.project().c_str());
    // Default handling of the signals a test sends, whatever the test runner set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, signal);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    // The two sets count only with these flags. Ignored and blocked signals survive an exec, so
    // without them the child might never react to a test's SIGINT.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // `pid_` is assigned only on success, so `wait` and the destructor do not act on a child that
    // never started.
    if (::posix_spawn(&pid, cargs[0], &actions, &attr, cargs.data(), cenv.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
}

BackgroundVorn::~BackgroundVorn() {
    // A child already collected by `wait` has set this to -1 and needs no signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Reaps the killed child so that no zombie stays behind; an interrupted wait is repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

std::optional<int> BackgroundVorn::wait(std::chrono::seconds limit) {
    if (pid_ <= 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Sampled before `waitpid`, because a reaped process has no entry in /proc any more. The
        // kernel keeps the peak itself, so only growth after the last sample can be missed.
        peak_kib_ = std::max(peak_kib_, resident_peak_kib(pid_));
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Once reaped, the PID may belong to another process and must not be signalled or
            // waited for again.
            pid_ = -1;
            // This is the raw wait status, to be taken apart with WIFEXITED, WEXITSTATUS or
            // WIFSIGNALED; an exit code of 1 does not appear as 1.
            return status;
        }
        // The child keeps running after the limit, so a test can signal it and wait again.
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Reads the file afresh on each call, so during the run it gives what has been written so far.
std::string BackgroundVorn::out() const {
    std::ifstream in(out_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string BackgroundVorn::err() const {
    std::ifstream in(err_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vorn::test
