// Uploads to a running `vorn console serve`: 1,000 reports of distinct
// projects (each a new report: a WAL commit with its events and inventory)
// posted over 16 keep-alive HTTP/1.1 connections at once. Prints the rate,
// the median and the 99th percentile of the answer times, then stops the
// server with SIGTERM and counts the stored reports: every answered report
// must be there. Exits 1 when one is missing or an upload failed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include "bench/spawn.h"
#include "vorn-console/store.h"

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

constexpr int kUploads = 1000;
constexpr int kConnections = 16;
constexpr int kCapabilities = 20;

std::string body(int n) {
    Json caps = Json::array();
    Json results = Json::array();
    for (int i = 0; i < kCapabilities; ++i) {
        const std::string name = fmt::format("capability-{:02d}", i);
        for (const char* target : {"claude", "codex"}) {
            caps.push_back({{"name", name},
                            {"type", "skill"},
                            {"version", "1.0.0"},
                            {"target", target},
                            {"source", {{"kind", "local"}, {"path", "caps/" + name}}}});
            results.push_back({{"type", "skill"}, {"id", name}, {"target", target}, {"status", "ok"}});
        }
    }
    Json report = {{"schema", 1},
                   {"vornVersion", "0.14.0"},
                   {"generatedAt", "2026-01-01T00:00:00Z"},
                   {"project",
                    {{"repository", "github.com/acme/bench"},
                     {"path", fmt::format("services/s{:04d}", n)},
                     {"name", fmt::format("s{:04d}", n)},
                     {"commit", "c0ffee"},
                     {"branch", "main"},
                     {"dirty", false}}},
                   {"lockfile", {{"version", 3}, {"capabilities", caps}}},
                   {"check", {{"valid", true}, {"results", results}}},
                   {"outdated", nullptr}};
    const std::string text = report.dump();
    return fmt::format(
        "POST /api/v1/reports HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nContent-Length: "
        "{}\r\n\r\n{}",
        text.size(), text);
}

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends one request and reads its answer; the status, or 0 on failure.
int exchange(int fd, const std::string& request, std::string& buffer) {
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return 0;
        sent += static_cast<std::size_t>(n);
    }
    char chunk[4096];
    for (;;) {
        const std::size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::size_t length = 0;
            const std::size_t at = buffer.find("Content-Length: ");
            if (at != std::string::npos && at < end) length = std::stoul(buffer.substr(at + 16));
            if (buffer.size() >= end + 4 + length) {
                const int status = std::atoi(buffer.c_str() + 9);
                buffer.erase(0, end + 4 + length);
                return status;
            }
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return 0;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Starts the server and reads its port from the first start-up line.
bool start_server(const std::string& vorn, const bench::Scratch& scratch, pid_t& pid, std::uint16_t& port) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const std::string data = (scratch.root / "data").string();
    std::vector<std::string> argv = {vorn, "console", "serve", "--addr", "127.0.0.1:0", "--data", data};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env = scratch.env;
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = posix_spawn(&pid, vorn.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) return false;
    std::string out;
    char buf[256];
    while (out.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 30'000) <= 0) return false;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    const std::size_t colon = out.rfind(':', out.find('\n'));
    port = static_cast<std::uint16_t>(std::atoi(out.c_str() + colon + 1));
    return port != 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string vorn = bench::vorn_path(argc, argv);
    const bench::Scratch scratch = bench::make_scratch("console-upload");
    if (scratch.root.empty()) return 1;
    pid_t pid = -1;
    std::uint16_t port = 0;
    if (!start_server(vorn, scratch, pid, port)) {
        std::fprintf(stderr, "console_upload_bench: the server did not start\n");
        return 1;
    }

    std::vector<std::string> requests;
    for (int i = 0; i < kUploads; ++i) requests.push_back(body(i));
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::atomic<int> created{0};
    std::mutex mutex;
    std::vector<double> times;

    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
        clients.emplace_back([&] {
            const int fd = connect_to(port);
            if (fd < 0) {
                ++failed;
                return;
            }
            std::string buffer;
            std::vector<double> mine;
            for (int i; (i = next.fetch_add(1)) < kUploads;) {
                const auto t0 = Clock::now();
                const int status = exchange(fd, requests[static_cast<std::size_t>(i)], buffer);
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                if (status == 201) {
                    ++created;
                } else {
                    ++failed;
                }
            }
            ::close(fd);
            std::lock_guard lock(mutex);
            times.insert(times.end(), mine.begin(), mine.end());
        });
    }
    for (auto& t : clients) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const bool clean_exit = WIFEXITED(status) && WEXITSTATUS(status) == 0;

    std::uint64_t stored = 0;
    if (auto store = vorn::console::Store::open(scratch.root / "data")) {
        if (auto projects = store->projects()) {
            for (const auto& p : *projects) stored += static_cast<std::uint64_t>(p.report_count);
        }
    }
    std::filesystem::remove_all(scratch.root);

    std::sort(times.begin(), times.end());
    const auto pick = [&](double q) {
        return times.empty() ? 0.0 : times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
    };
    std::printf(
        "console upload: %d uploads on %d connections in %.2f s: %.0f new reports/s, median %.2f ms, p99 %.2f ms; "
        "%d created, %d failed, %llu stored, exit %s\n",
        kUploads, kConnections, seconds, created.load() / seconds, pick(0.5), pick(0.99), created.load(), failed.load(),
        static_cast<unsigned long long>(stored), clean_exit ? "0" : "not 0");
    const bool none_lost = stored == static_cast<std::uint64_t>(created.load());
    return failed.load() == 0 && none_lost && clean_exit ? 0 : 1;
}
