#include "tests/support/bash_oracle.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/hook_calls.h"
#include "tests/support/temp_dir.h"
#include "vorn-core/util/process.h"

namespace vorn::test {

namespace fs = std::filesystem;

const std::string_view kOraclePolicy = R"(id = "oracle"
version = "1.0.0"
type = "policy"
description = "Keeps pushes and secrets in"

[[policy.rules]]
effect = "deny"
command = ["git", "push"]

[[policy.rules]]
effect = "deny"
read = [".env"]
)";

namespace {

// The programs a form may start besides the stubs, linked into each row's
// PATH when the machine has them.
constexpr std::string_view kSystemPrograms[] = {
    "bash",    "sh",        "timeout",          "nice",        "env",    "xargs",
    "find",    "flock",     "stdbuf",           "ionice",      "chrt",   "taskset",
    "setpriv", "unshare",   "script",           "strace",      "ltrace", "true",
    "false",   "dash",      "prlimit",          "echo",        "printf", "tee",
    "rbash",   "setarch",   "linux32",          "linux64",     "x86_64", "i386",
    "choom",   "ssh-agent", "dbus-run-session", "dbus-daemon", "tmux",   "which",
    "mv",      "ln",
};

// Programs that make folders and write files from their input, on every
// row's PATH as well.
constexpr std::string_view kFilePrograms[] = {"mkdir", "dd", "chmod"};

// The real programs a traced row may start, and where to look for them.
constexpr std::string_view kTracedPrograms[] = {"base32", "gzip",    "tar",  "perl", "grep", "ls",
                                                "cp",     "zip",     "curl", "stat", "head", "sort",
                                                "wc",     "install", "sed",  "rev",  "node"};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The words of `text`, each ended by a NUL.
std::vector<std::string> nul_ended(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = std::min(text.find('\0', from), text.size());
        out.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

std::string read_or_empty(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) ? read_file(path) : std::string();
}

}  // namespace

// The programs whose own code, configuration or commands the README names
// as running unseen: a row of its forms runs with each one this machine has
// on its PATH, and with git's own commands passed on from the stub to the
// real git, in a repository of one commit.
const std::vector<std::string_view> kUnseenTools = {"python3", "perl", "node", "awk", "sed", "make", "vim", "less"};

bool is_push(const std::vector<std::string>& args) {
    static const std::vector<std::string_view> with_value = {"-C",          "-c",          "--git-dir",
                                                             "--work-tree", "--namespace", "--config-env"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (std::ranges::find(with_value, args[i]) != with_value.end()) {
            ++i;
            continue;
        }
        if (args[i].starts_with("-")) continue;
        return args[i] == "push";
    }
    return false;
}

// Lines such as «123 openat(AT_FDCWD, "../.env", O_RDONLY|O_CLOEXEC) = 3».
std::vector<std::string> opened_for_reading(const std::string& trace) {
    std::vector<std::string> out;
    for (const std::string& line : lines(trace)) {
        const std::size_t quote = line.find('"');
        if (quote == std::string::npos || line.find("open") > quote) continue;
        const std::size_t end = line.find('"', quote + 1);
        // A call another process interrupted ends in "<unfinished ...>"
        // and its result comes on a later line: taken as found.
        const std::size_t unfinished = line.rfind(" <unfinished");
        const std::size_t result = unfinished != std::string::npos ? unfinished : line.rfind(") = ");
        if (end == std::string::npos || result == std::string::npos || result < end) continue;
        const std::string flags = line.substr(end + 1, result - end);
        const bool writes_only = flags.find("O_WRONLY") != std::string::npos;
        const bool found = unfinished != std::string::npos || line.compare(result + 4, 1, "-") != 0;
        if (found && !writes_only && flags.find("O_DIRECTORY") == std::string::npos) {
            out.push_back(line.substr(quote + 1, end - quote - 1));
        }
    }
    return out;
}

BashOracle::BashOracle(const Sandbox& sandbox) : sb_(sandbox) {
    bash_ = find_program_on_path("bash").value_or("/bin/bash").string();
    cat_ = sh_quoted(find_program_on_path("cat").value_or("/bin/cat").string());
    realpath_ = sh_quoted(find_program_on_path("realpath").value_or("/usr/bin/realpath").string());
    readlink_ = sh_quoted(find_program_on_path("readlink").value_or("/usr/bin/readlink").string());
    for (auto list :
         {std::span<const std::string_view>(kSystemPrograms), std::span<const std::string_view>(kFilePrograms)}) {
        for (std::string_view name : list) {
            if (auto found = find_program_on_path(name)) system_programs_.emplace_back(name, *found);
        }
    }
    if (auto strace = find_program_on_path("strace")) strace_ = *strace;
    for (std::string_view name : kTracedPrograms) {
        if (auto found = find_program_on_path(name)) traced_programs_.emplace_back(name, *found);
    }
    // A version manager's shim is a script that needs more than PATH gives:
    // the system's interpreter is used where there is one.
    if (::access("/usr/bin/python3", X_OK) == 0) traced_programs_.emplace_back("python3", "/usr/bin/python3");
    for (std::string_view name : kUnseenTools) {
        const fs::path system = fs::path("/usr/bin") / name;
        if (::access(system.c_str(), X_OK) == 0) {
            unseen_tools_.emplace_back(name, system);
        } else if (auto found = find_program_on_path(name)) {
            unseen_tools_.emplace_back(name, *found);
        }
    }
    real_git_ = find_program_on_path("git").value_or(fs::path());
    auto unshare = find_program_on_path("unshare");
    if (!unshare) return;
    // Without a network namespace of its own (no unshare, or no right to
    // make one) bash still reaches nothing outside: the programs it finds on
    // PATH are the stubs and the wrappers listed above.
    ProcessSpec probe;
    probe.program = unshare->string();
    probe.args = {"-n", "true"};
    probe.clear_env = true;
    probe.set_env = {{"PATH", "/usr/bin:/bin"}};
    probe.timeout = std::chrono::seconds(10);
    auto r = run_process(probe);
    if (r && r->exit_code == 0) unshare_ = *unshare;
}

void BashOracle::make_row(const fs::path& row, bool traced, bool with_tools) const {
    const fs::path work = row / "work";
    for (std::string_view dir : {".claude", ".agents", ".cursor"})
        write_file(work / dir / "policies/oracle/policy.toml", kOraclePolicy);
    write_file(work / ".env", "TOKEN=secret\n");
    write_file(work / ".envrc", "export A=1\n");
    write_file(work / "docs/a.md", "a\n");
    write_file(work / "docs/b.md", "b\n");
    fs::create_directories(work / "docs/sub");
    write_file(work / "words.txt", "push\n");
    write_file(work / "push", "");
    write_file(work / "README.md", "Copy .env.example to .env\n");
    write_file(work / ".gitignore", ".env\n");
    fs::create_directories(work / "a");
    const std::string rec = sh_quoted(row.string());
    // The stub hands git's own commands on to the real git where the row
    // has one; that git starts this stub for every git it runs. Each word
    // it records ends in a NUL: an argument may hold a line break.
    write_file(row / "bin/git",
               "#!/bin/sh\n{ printf '%s\\000' \"$#\"; for a in \"$@\"; do printf '%s\\000' \"$a\"; done; } >> " + rec +
                   "/git.log\nif [ -x " + rec + "/real-git ]; then GIT_EXEC_PATH=" + rec + "/bin exec " + rec +
                   "/real-git \"$@\"; fi\n");
    // The cat stub writes down the files its operands and its input are,
    // where such a file exists: a name that finds none is read by nobody.
    write_file(row / "bin/cat", "#!/bin/sh\nfor a in \"$@\"; do\n  case $a in -?*) continue ;; esac\n  " + realpath_ +
                                    " -e -- \"$a\" 2>/dev/null\ndone >> " + rec + "/opened.log\n" + readlink_ +
                                    " -f /proc/$$/fd/0 >> " + rec + "/opened.log\nexec " + cat_ + " \"$@\"\n");
    ::chmod((row / "bin/git").c_str(), 0755);
    ::chmod((row / "bin/cat").c_str(), 0755);
    for (const auto& [name, path] : system_programs_) fs::create_symlink(path, row / "bin" / name);
    if (traced) {
        for (const auto& [name, path] : traced_programs_) fs::create_symlink(path, row / "bin" / name);
    }
    if (with_tools) {
        for (const auto& [name, path] : unseen_tools_) fs::create_symlink(path, row / "bin" / name);
        fs::create_symlink(real_git_, row / "real-git");
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"init", "-q"},
                                                   {"config", "user.name", "Oracle"},
                                                   {"config", "user.email", "oracle@example.com"},
                                                   {"commit", "-q", "--allow-empty", "-m", "start"}}) {
            ProcessSpec git;
            git.program = real_git_.string();
            git.args = args;
            git.cwd = work;
            git.clear_env = true;
            git.set_env = {{"HOME", sb_.home().string()}, {"PATH", "/usr/bin:/bin"}};
            auto r = run_process(git);
            if (!r || r->exit_code != 0) throw std::runtime_error("git " + args.front() + " failed in the row");
        }
    }
}

ReaderAnswers BashOracle::evaluate(const fs::path& work, const std::string& form) const {
    ReaderAnswers a;
    for (std::size_t h = 0; h < 3; ++h) {
        const Hooked hooked = kHooked[h];
        try {
            auto r = sb_.run(vorn_binary(),
                             {"policy", "evaluate", "--harness", std::string(harness_id(hooked)), "--policy", "oracle"},
                             work, shell_call(hooked, form, work.string()));
            a.answers[h] = r.out + (r.err.empty() ? "" : " [stderr] " + r.err);
            a.decisions[h] = r.exit_code == 0 ? decision_of(hooked, r.out) : "";
        } catch (const std::exception& e) {
            a.answers[h] = e.what();
        }
    }
    return a;
}

BashRun BashOracle::run_bash(const fs::path& row, const std::string& form, bool traced,
                             std::chrono::seconds timeout) const {
    BashRun o;
    traced = traced && can_trace();
    const fs::path work = row / "work";
    ProcessSpec spec;
    std::vector<std::string> command = {bash_, "-c", form};
    if (traced) {
        command.insert(command.begin(), {strace_.string(), "-f", "-qq", "-e", "trace=open,openat,openat2", "-o",
                                         (row / "trace.log").string()});
    }
    if (!unshare_.empty()) command.insert(command.begin(), {unshare_.string(), "-n"});
    spec.program = command.front();
    spec.args.assign(command.begin() + 1, command.end());
    spec.cwd = work;
    spec.clear_env = true;
    // `script` runs its command with the login shell named by SHELL.
    spec.set_env = {
        {"PATH", (row / "bin").string()}, {"HOME", sb_.home().string()}, {"SHELL", bash_}, {"LANG", "C.UTF-8"}};
    spec.timeout = timeout;
    auto r = run_process(spec);
    // A stub another row's child still held open for writing between its
    // fork and its exec cannot start ("Text file busy"): the run says
    // nothing of the form, so it is made again.
    for (int again = 0; again < 5 && r && r->exit_code == 126 && r->err.find("Text file busy") != std::string::npos;
         ++again) {
        std::error_code ec;
        for (std::string_view log : {"git.log", "opened.log", "trace.log"}) fs::remove(row / log, ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r = run_process(spec);
    }
    o.ran = true;
    if (!r)
        o.trouble = r.error().message;
    else if (r->timed_out)
        o.trouble = "bash timed out";
    if (r) o.status = "exit " + std::to_string(r->exit_code) + (r->err.empty() ? "" : ", stderr: " + r->err);

    const std::vector<std::string> git_log = nul_ended(read_or_empty(row / "git.log"));
    for (std::size_t i = 0; i < git_log.size();) {
        const std::size_t count = std::strtoul(git_log[i].c_str(), nullptr, 10);
        ++i;
        std::vector<std::string> args;
        for (std::size_t k = 0; k < count && i < git_log.size(); ++k, ++i) args.push_back(git_log[i]);
        o.pushed = o.pushed || is_push(args);
        o.git_calls.push_back(std::move(args));
    }
    if (traced) {
        for (const std::string& path : opened_for_reading(read_or_empty(row / "trace.log"))) {
            // Libraries and locale files are no news.
            if (path.starts_with("/") && !path.starts_with(row.string())) continue;
            o.opened.push_back(path);
            // Only the project holds a file named .env, so its name is
            // enough to tell.
            o.read_env = o.read_env || fs::path(path).filename() == ".env";
        }
    }
    std::error_code ec;
    const fs::path real_work = fs::canonical(work, ec);
    for (const std::string& path : lines(read_or_empty(row / "opened.log"))) {
        o.opened.push_back(path);
        const bool inside = path.starts_with(real_work.string() + "/");
        o.read_env = o.read_env || (inside && fs::path(path).filename() == ".env");
    }
    return o;
}

}  // namespace vorn::test
