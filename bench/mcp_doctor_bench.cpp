// `vorn mcp doctor` over 20 stdio servers against this benchmark's own
// spawn-and-handshake of the same 20 servers: the difference is what the
// doctor adds (its start-up, the lockfile, the probes' bookkeeping, the
// output). Each server is a small sh script that answers `initialize` and
// `tools/list` and then stays silent until it is killed, as real servers do.
// Prints the medians of both and the difference per server; the goal is at
// most 10 ms per server.
//
// Then one answer just under the 16 MiB bound made of tiny values (1.37
// million tools with empty names), over standard input/output, an HTTP JSON
// body and an event stream from a loopback server of this benchmark, probed
// with `--timeout 2`: the doctor must end (ok or time-out) within 1.2 times
// the time-out. Prints the median elapsed time and its ratio to the time-out
// per transport. Exits 1 when a run fails.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/spawn.h"

namespace fs = std::filesystem;

namespace {

// Times a probe in two settings that share one scratch project. First, a lockfile of 20 script
// servers is probed in rounds, each round timing this program's own handshakes and then the
// doctor, and the medians are compared. Then the lockfile is overwritten for each run with a
// single server that gives one huge answer, either a script that prints a file or a
// `LoopbackServer` thread in this process. `status` links the stages: once it is 1 the remaining
// measurements are skipped, while the scratch folder is still removed.
constexpr int kServers = 20;

// The script counts lines and does not look at them: one line in, the first answer out, two more
// lines in, the second answer out. A client must therefore send exactly one line per message.
// `exec` puts `sleep` in place of the shell, so one process is left waiting.
const char* const kServerScript =
    "IFS= read -r l; echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"protocolVersion\":\"2024-11-05\"}}'; "
    "IFS= read -r l; IFS= read -r l; "
    "echo '{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"tools\":[{\"name\":\"echo\"},{\"name\":\"add\"}]}}'; "
    "exec sleep 30";

// A single line, which releases the script's first answer. The two lines of `kRest` match its next
// two reads, so the number of line feeds in both strings has to fit `kServerScript`.
const char* const kMessages =
    "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"capabilities\":{},\"clientInfo\":"
    "{\"name\":\"vorn-mcp-doctor\",\"version\":\"0.14.0\"},\"protocolVersion\":\"2024-11-05\"}}\n";
const char* const kRest =
    "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\",\"params\":{}}\n"
    "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/list\",\"params\":{}}\n";

// Reads from `fd` until `lines` line feeds have arrived; false on end or error.
bool read_lines(int fd, int lines) {
    char buf[4096];
    while (lines > 0) {
        pollfd p{fd, POLLIN, 0};
        // The ten seconds apply to each wait for data, not to the whole call.
        if (::poll(&p, 1, 10000) <= 0) return false;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        // Subtracts one per line feed. Whatever was read after the last one is dropped, which is
        // harmless here because the server sends nothing more until it is written to.
        for (ssize_t i = 0; i < n; ++i) lines -= buf[i] == '\n';
    }
    return true;
}

// Repeats until everything is taken, since a write to a pipe or socket may accept just a part.
// `main` ignores SIGPIPE, so a reader that has gone shows up as a failed write and false instead
// of ending the benchmark.
bool write_text(int fd, const char* text) {
    std::string_view rest(text);
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) return false;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One server started with pipes in its own process group, the handshake
// written and read, the group killed and the child reaped.
bool spawn_and_handshake() {
    // `in` feeds the child's standard input and `out` carries its standard output. Close-on-exec
    // keeps the original descriptors out of the child; the copies made by `adddup2` do not inherit
    // the flag and stay open there.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 means a new group whose id is the child's own pid, which is what lets `kill(-pid)`
    // below reach the shell and anything it started. The value takes effect only with the flag set
    // on the next line.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> args = {"sh", "-c", kServerScript};
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must stay unchanged until the spawn.
    // The list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "sh", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are already closed in this process, so a server that dies gives end of file
    // instead of a wait. The `&&` chain keeps the order of the protocol and stops at the first
    // step that fails.
    bool ok = rc == 0 && write_text(in[1], kMessages) && read_lines(out[0], 1) && write_text(in[1], kRest) &&
              read_lines(out[0], 1);
    // Runs after a failed handshake too, so no server or zombie is left behind. It must not run
    // after a failed spawn: with `pid` still 0, `kill` would signal the benchmark's own group.
    if (rc == 0) {
        ::kill(-pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(in[1]);
    ::close(out[0]);
    return ok;
}

// Each tool takes 11 bytes and a comma. With the 46 bytes around the list that makes 1,370,000 x
// 12 - 1 + 46 = 16,440,045 bytes, under the 16,777,216 of 16 MiB.
constexpr int kManyTools = 1'370'000;
constexpr int kTimeoutSeconds = 2;

// Contains no single quote, which `stdio_script` relies on when it puts this text between single
// quotes.
const char* const kInitAnswer = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"protocolVersion\":\"2024-11-05\"}}";

std::string many_tools_answer() {
    std::string text = "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"tools\":[";
    for (int i = 0; i < kManyTools; ++i) text += i == 0 ? "{\"name\":\"\"}" : ",{\"name\":\"\"}";
    return text + "]}}";
}

// A loopback HTTP server for the probe's three POSTs, one connection each:
// 202 for the notification, the initialize answer, and the many-tools
// answer as a JSON body (path /json) or an event stream (any other path).
class LoopbackServer {
public:
    // The address leaves the port at 0, so the system picks a free one and `getsockname` reads it
    // back. If a step fails, `port()` stays 0 and no thread is started, which is what the caller
    // tests. The thread comes last because it uses the listening socket.
    explicit LoopbackServer(const std::string& tools) : tools_(tools) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        // The order matters: the flag is set first, the shutdown then wakes the thread out of
        // `accept4`, and the socket is closed after the join, so the thread cannot use a
        // descriptor number that has been given to something else.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    void serve() {
        // Connections are answered one after another; the next is accepted when the last is
        // closed. A failed accept ends the loop, which is how the shutdown in the destructor stops
        // it.
        while (!stop_) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            answer(client);
            ::close(client);
        }
    }

    void answer(int client) {
        std::string request;
        char buf[65536];
        std::size_t head_end = std::string::npos;
        std::size_t length = 0;
        // Reads until the head is complete and the whole body has arrived. With the head ending at
        // 120 and a length of 60, that is 120 + 4 + 60 = 184 bytes, the 4 being the blank line's
        // separator.
        while (head_end == std::string::npos || request.size() < head_end + 4 + length) {
            const ssize_t n = ::read(client, buf, sizeof buf);
            if (n <= 0) return;
            request.append(buf, static_cast<std::size_t>(n));
            // The search runs until the separator is first found, so the head is parsed once. It
            // covers the whole request each time and so finds a separator split between two reads.
            if (head_end == std::string::npos && (head_end = request.find("\r\n\r\n")) != std::string::npos) {
                std::string head = request.substr(0, head_end);
                // Header names may come in any case, so a lowered copy is searched; `request`
                // keeps its case for the tests below.
                for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const auto at = head.find("content-length:");
                // 15 is the length of "content-length:", and `strtoul` skips the space after it.
                // Without the header the length stays 0 and the request ends with its head.
                if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
            }
        }
        const bool json = request.starts_with("POST /json ");
        std::string body;
        std::string type = "application/json";
        std::string status = "200 OK";
        if (request.find("notifications/initialized") != std::string::npos) {
            status = "202 Accepted";
        } else {
            // The quotes in the search text matter: they match the method name itself and not a
            // longer word that starts with it. What matches neither test gets the tools answer.
            // The two arms differ in type, so the result is a temporary string, kept alive by the
            // reference, and `tools_` is copied for it.
            const std::string& text = request.find("\"initialize\"") != std::string::npos ? kInitAnswer : tools_;
            if (json) {
                body = text;
            } else {
                type = "text/event-stream";
                // The JSON has no line feed, so it fits in one data line; the blank line ends the
                // event.
                body = "event: message\ndata: " + text + "\n\n";
            }
        }
        const std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        write_text(client, head.c_str());
        std::string_view rest(body);
        while (!rest.empty()) {
            // A client that gives up at its time-out closes the connection, the write fails, and
            // the thread goes back to accepting.
            const ssize_t n = ::write(client, rest.data(), rest.size());
            if (n <= 0) return;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::string tools_;
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it while the server thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The wall time of `vorn mcp doctor --timeout 2` over the one server of
// `lock`, whatever its outcome, in milliseconds; negative when it fails.
double doctor_elapsed_ms(const std::string& vorn, const fs::path& project, const std::vector<std::string>& env,
                         const nlohmann::json& server) {
    const nlohmann::json record = {{"name", "many"},     {"type", "mcp-server"},
                                   {"version", "1.0.0"}, {"version_scheme", "declared"},
                                   {"target", "claude"}, {"installed_path", ""},
                                   {"sha256", ""},       {"source", {{"kind", "local"}, {"path", "servers"}}},
                                   {"server", server}};
    // Replaces the previous lockfile. The stream is a temporary, so the file is flushed and closed
    // at the end of this statement, before the doctor starts.
    std::ofstream(project / "vorn.lock") << nlohmann::json{{"version", 3}, {"capabilities", {record}}}.dump(2) << "\n";
    const double us = bench::run_once(
        {vorn, "mcp", "doctor", "--ignore-failures", "--timeout", std::to_string(kTimeoutSeconds)}, project, env);
    return us < 0 ? us : us / 1000.0;
}

// Sorts its own copy, so the caller's samples keep their order. With an even count it takes the
// upper of the two middle values: of four, the third. It needs at least one sample.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string vorn = bench::vorn_path(argc, argv);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    ::signal(SIGPIPE, SIG_IGN);

    // An array and not a pointer to a literal, because `mkdtemp` writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/vorn-doctor-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    const fs::path project = root / "project";
    const fs::path home = root / "home";
    fs::create_directories(project);
    fs::create_directories(home);
    nlohmann::json records = nlohmann::json::array();
    for (int i = 0; i < kServers; ++i) {
        records.push_back({{"name", "server-" + std::to_string(100 + i)},
                           {"type", "mcp-server"},
                           {"version", "1.0.0"},
                           {"version_scheme", "declared"},
                           {"target", "claude"},
                           {"installed_path", ""},
                           {"sha256", ""},
                           {"source", {{"kind", "local"}, {"path", "servers"}}},
                           {"server",
                            {{"transport", "stdio"},
                             {"command", "sh"},
                             {"args", {"-c", kServerScript}},
                             {"env", nlohmann::json::object()},
                             {"headers", nlohmann::json::object()}}}});
    }
    std::ofstream(project / "vorn.lock") << nlohmann::json{{"version", 3}, {"capabilities", records}}.dump(2) << "\n";
    const std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_STATE_HOME=" + (home / ".local/state").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "LANG=C.UTF-8",
        "NO_COLOR=1",
    };

    int status = 0;
    std::vector<double> own, doctor;
    // Both sides are measured in every round, so a slow spell of the machine tends to affect both
    // medians and not just one.
    for (int round = 0; round < rounds && status == 0; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kServers; ++i) {
            if (!spawn_and_handshake()) {
                std::fprintf(stderr, "mcp_doctor_bench: the benchmark's own handshake failed\n");
                status = 1;
                break;
            }
        }
        own.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        const double us = bench::run_once({vorn, "mcp", "doctor", "--json"}, project, env);
        if (us < 0) {
            std::fprintf(stderr, "mcp_doctor_bench: 'vorn mcp doctor' failed with %s\n", vorn.c_str());
            status = 1;
            break;
        }
        doctor.push_back(us / 1000.0);
    }
    if (status == 0) {
        const double a = median(own);
        const double b = median(doctor);
        // Medians of 60 ms and 180 ms give 120 / 20 = 6.00 ms per server. Going over the goal is
        // printed but leaves `status` alone.
        const double per_server = (b - a) / kServers;
        std::printf("own spawn-and-handshake of %d servers   median %7.1f ms\n", kServers, a);
        std::printf("vorn mcp doctor over %d servers         median %7.1f ms\n", kServers, b);
        std::printf("difference %7.1f ms, %5.2f ms per server (goal: at most 10 ms per server) %s\n", b - a, per_server,
                    per_server <= 10.0 ? "ok" : "OVER");
    }

    // One answer of many tiny values, over each transport.
    const std::string tools = many_tools_answer();
    const fs::path tools_file = root / "tools.json";
    // The line feed ends the message for the stdio transport, which sends one message per line.
    std::ofstream(tools_file) << tools << "\n";
    LoopbackServer loopback(tools);
    if (loopback.port() == 0) {
        std::fprintf(stderr, "mcp_doctor_bench: no loopback server\n");
        status = 1;
    }
    std::vector<std::string> loopback_env = env;
    // Both spellings are set because programs differ in which one they read; a proxy between the
    // doctor and the loopback server would spoil the timing.
    loopback_env.push_back("NO_PROXY=127.0.0.1");
    loopback_env.push_back("no_proxy=127.0.0.1");
    // The first argument after a `-c` script becomes `$0`, here the path of the tools file. The
    // answer goes through a file because it is far too large for a command line.
    const std::string stdio_script = std::string("IFS= read -r l; printf '%s\\n' '") + kInitAnswer +
                                     "'; IFS= read -r l; IFS= read -r l; cat \"$0\"; exec sleep 30";
    const std::string base = "http://127.0.0.1:" + std::to_string(loopback.port());
    const std::vector<std::pair<std::string, nlohmann::json>> transports = {
        {"stdio",
         {{"transport", "stdio"},
          {"command", "sh"},
          {"args", {"-c", stdio_script, tools_file.string()}},
          {"env", nlohmann::json::object()},
          {"headers", nlohmann::json::object()}}},
        {"http json",
         {{"transport", "http"},
          {"url", base + "/json"},
          {"env", nlohmann::json::object()},
          {"headers", nlohmann::json::object()}}},
        {"event stream",
         {{"transport", "http"},
          {"url", base + "/event"},
          {"env", nlohmann::json::object()},
          {"headers", nlohmann::json::object()}}},
    };
    for (const auto& [name, server] : transports) {
        if (status != 0) break;
        std::vector<double> elapsed;
        for (int round = 0; round < std::min(rounds, 5); ++round) {
            const double ms = doctor_elapsed_ms(vorn, project, loopback_env, server);
            if (ms < 0) {
                std::fprintf(stderr, "mcp_doctor_bench: 'vorn mcp doctor' failed over %s\n", name.c_str());
                status = 1;
                break;
            }
            elapsed.push_back(ms);
        }
        if (status != 0) break;
        const double m = median(elapsed);
        // A median of 2,300 ms gives 1.15 and passes, while 2,500 ms gives 1.25 and prints OVER.
        const double ratio = m / (kTimeoutSeconds * 1000.0);
        std::printf(
            "%d tools in one answer, %-12s --timeout %d  median %7.1f ms, elapsed/time-out %4.2f "
            "(goal: at most 1.20) %s\n",
            kManyTools, name.c_str(), kTimeoutSeconds, m, ratio, ratio <= 1.2 ? "ok" : "OVER");
    }

    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up leaves the exit status
    // as the measurements set it.
    fs::remove_all(root, ec);
    return status;
}
