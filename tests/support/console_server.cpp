/*
 * Runs the built server as a child process, with its standard output on a pipe and its standard
 * error in a file, and talks to it through the curl program. The constructor spawns the child and
 * gathers output in out_ until the start-up lines are complete, then cuts address and port from
 * them; out() later appends to that same buffer. pid_ is above zero only while a child is left to
 * reap: whatever reaps it sets pid_ to -1, which turns later signals and waits into no-ops. A
 * failed start is recorded in failure_.
 */
#include "tests/support/console_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vorn::test {
namespace {

// Dropped from the inherited environment, so that values of the machine running the tests do not
// reach the server. A test can still give any of them through the sandbox's map, which is added
// afterwards.
constexpr const char* kUnset[] = {"VORN_CONSOLE_URL", "VORN_CONSOLE_KEY", "ACTIONS_ID_TOKEN_REQUEST_URL",
                                  "ACTIONS_ID_TOKEN_REQUEST_TOKEN", "XDG_RUNTIME_DIR"};

// A name in `set` replaces the inherited one: the old entry is skipped, so the name is not passed
// twice. With HOME=/root inherited and HOME mapped to /tmp/a, only HOME=/tmp/a comes out.
std::vector<std::string> environment(const std::map<std::string, std::string>& set) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (set.contains(name)) continue;
        if (std::find_if(std::begin(kUnset), std::end(kUnset), [&](const char* u) { return name == u; }) !=
            std::end(kUnset)) {
            continue;
        }
        out.push_back(std::move(entry));
    }
    for (const auto& [name, value] : set) out.push_back(name + "=" + value);
    return out;
}

}  // namespace

ConsoleServer::ConsoleServer(const Sandbox& sandbox, std::vector<std::string> args) {
    std::vector<std::string> argv = {vorn_binary(), "console", "serve"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::size_t expected_lines = std::find(args.begin(), args.end(), "--trust") != args.end() ? 4 : 2;

    int pipe_fds[2];
    // Both ends close on exec, but the copy that adddup2 puts on descriptor 1 does not carry that
    // flag. The child therefore holds the pipe only as its standard output.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        failure_ = "no pipe";
        return;
    }
    static std::atomic<int> counter = 0;
    // The number keeps the error files of several servers in one sandbox apart; each is opened
    // with O_TRUNC.
    err_path_ = (sandbox.root().path() / ("console-serve-" + std::to_string(counter++) + ".err")).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, sandbox.project().c_str());
    // These pointers lead into the strings of argv, and cenv's into env, so neither vector may
    // change before posix_spawn has returned.
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    auto& env_map = const_cast<Sandbox&>(sandbox).env();
    std::vector<std::string> env = environment(env_map);
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    // The error number is the return value, not errno, hence strerror(rc) below.
    const int rc = ::posix_spawn(&pid_, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // Stored before rc is looked at, so the destructor closes the read end after a failed start
    // too.
    out_fd_ = pipe_fds[0];
    if (rc != 0) {
        pid_ = -1;
        failure_ = std::string("cannot start vorn: ") + std::strerror(rc);
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::count(out_.begin(), out_.end(), '\n') < static_cast<long>(expected_lines)) {
        if (std::chrono::steady_clock::now() > deadline) {
            failure_ = "no start-up lines within 60 s; stderr: " + err();
            return;
        }
        const std::size_t before = out_.size();
        out_ += read_available(200);
        // An empty read means either a quiet server or a closed pipe, so only now is the child
        // asked whether it has ended.
        if (out_.size() == before) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // Picks up what the child wrote between the last read and its end, for the failure
                // message.
                out_ += read_available(0);
                failure_ = "vorn console serve ended at start; stdout: " + out_ + " stderr: " + err();
                return;
            }
        }
    }
    startup_ = out_;
    const std::string head = "Console listening on http://";
    if (!startup_.starts_with(head)) {
        failure_ = "unexpected start-up lines: " + startup_;
        return;
    }
    address_ = startup_.substr(head.size(), startup_.find('\n') - head.size());
    port_ = static_cast<std::uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1)));
}

ConsoleServer::~ConsoleServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        wait_exit(60);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
}

// Makes at most one read of up to 4096 bytes. Time-out, end of file and error all give an empty
// string, so callers cannot tell them apart.
std::string ConsoleServer::read_available(int timeout_ms) {
    std::string got;
    if (out_fd_ < 0) return got;
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return got;
    char buf[4096];
    const ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n > 0) got.assign(buf, static_cast<std::size_t>(n));
    return got;
}

void ConsoleServer::signal(int number) const {
    // The guard matters: kill() with a PID of -1 would signal every process the user may signal.
    if (pid_ > 0) ::kill(pid_, number);
}

// waitpid has no time limit of its own, so it is polled every 10 ms without blocking. A second
// call returns -1 at once, because the first has cleared pid_: keep the status if it is needed
// again.
int ConsoleServer::wait_exit(int seconds) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ConsoleServer::out() {
    // One read may return only part of what is waiting, so reading goes on until nothing comes.
    // The start-up lines are included, as the constructor put them in out_.
    for (;;) {
        std::string more = read_available(0);
        if (more.empty()) break;
        out_ += more;
    }
    return out_;
}

std::string ConsoleServer::err() const {
    std::error_code ec;
    // The file does not exist when the child was never started; that counts as no output.
    return std::filesystem::is_regular_file(err_path_, ec) ? read_file(err_path_) : std::string();
}

CurlAnswer curl(const Sandbox& sandbox, const std::string& url, std::vector<std::string> args) {
    static std::atomic<int> counter = 0;
    // A fresh number for each call keeps an earlier answer's files from being taken for this
    // one's.
    const int n = counter++;
    const auto head_path = sandbox.root().path() / ("curl-" + std::to_string(n) + ".head");
    const auto body_path = sandbox.root().path() / ("curl-" + std::to_string(n) + ".body");
    std::vector<std::string> all = {"-sS", "--max-time", "60", "-D", head_path.string(), "-o", body_path.string()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(url);
    const CommandResult r = sandbox.run("curl", all);
    CurlAnswer a;
    a.exit_code = r.exit_code;
    a.err = r.err;
    std::error_code ec;
    if (std::filesystem::is_regular_file(body_path, ec)) a.body = read_file(body_path);
    // Without a header file there is no answer to parse: status stays 0, and exit_code and err
    // tell what happened.
    if (!std::filesystem::is_regular_file(head_path, ec)) return a;
    const std::string head = read_file(head_path);
    // The last header block is the final answer.
    std::size_t start = 0;
    // After "HTTP/1.1 100 Continue" the blank line is found at 21, so start becomes 25, where the
    // next block begins. The terminator that ends the text fails the size test and leaves start
    // alone.
    for (std::size_t at = head.find("\r\n\r\n"); at != std::string::npos && at + 4 < head.size();
         at = head.find("\r\n\r\n", at + 4)) {
        start = at + 4;
    }
    std::string block = head.substr(start);
    std::size_t line_end = block.find("\r\n");
    a.status_line = block.substr(0, line_end);
    const std::size_t space = a.status_line.find(' ');
    // atoi stops at the first non-digit, so "HTTP/1.1 200 OK" and "HTTP/2 200" both give 200.
    if (space != std::string::npos) a.status = std::atoi(a.status_line.c_str() + space + 1);
    while (line_end != std::string::npos) {
        const std::size_t next = block.find("\r\n", line_end + 2);
        const std::string line =
            block.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
        // Has to move on before the `continue` below, or a line without a colon, such as the
        // closing blank one, would loop forever.
        line_end = next;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        a.headers[name] = value;
    }
    return a;
}

std::string console_report(const std::vector<std::vector<std::string>>& caps, const std::string& commit,
                           const std::string& path, const std::string& generated_at) {
    using nlohmann::json;
    json entries = json::array();
    json results = json::array();
    // Each entry must hold at least three strings, read by position. Both arrays grow together, so
    // a capability has the same index in the lockfile and in the check results.
    for (const auto& c : caps) {
        entries.push_back({{"name", c[0]},
                           {"type", c[1]},
                           {"version", "1.0.0"},
                           {"target", "claude"},
                           {"source", {{"kind", "local"}, {"path", "caps/" + c[0]}}}});
        results.push_back({{"type", c[1]}, {"id", c[0]}, {"target", "claude"}, {"status", c[2]}});
    }
    return json{{"schema", 1},
                {"vornVersion", "0.14.0"},
                {"generatedAt", generated_at},
                {"project",
                 {{"repository", "github.com/acme/app"},
                  {"path", path},
                  {"name", path == "." ? "app" : path},
                  {"commit", commit},
                  {"branch", "main"},
                  {"dirty", false}}},
                {"lockfile", {{"version", 3}, {"capabilities", entries}}},
                {"check", {{"valid", true}, {"results", results}}},
                {"outdated", nullptr}}
        .dump();
}

}  // namespace vorn::test
