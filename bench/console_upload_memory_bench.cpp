// The memory of a running `vorn console serve` under 40 uploads of a 16 MB
// report each (37,500 capabilities, just under the body limit), all sent at
// once, each on its own connection: 40 runs of one large project's CI, each
// report a new one (they differ in the vorn version), so that what the
// console keeps of the project afterwards is one model and the peak shows
// what the uploads in flight hold. An upload answered 503 is sent again
// after the second its Retry-After asks for, as `vorn console publish` does.
// Prints the server's peak resident memory (VmHWM), the time, and how many
// 503 answers were given; then stops the server with SIGTERM and counts the
// stored reports: every answered report must be there. Exits 1 when one is
// missing or an upload failed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>

#include "bench/console_client.h"
#include "bench/spawn.h"
#include "vorn-console/store.h"

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

constexpr int kUploads = 40;
constexpr int kCapabilities = 37'500;
constexpr int kMostTries = 600;

std::string request(int n) {
    Json caps = Json::array();
    Json results = Json::array();
    for (int i = 0; i < kCapabilities; ++i) {
        const std::string name = fmt::format("capability-{:05d}", i);
        caps.push_back({{"name", name},
                        {"type", "skill"},
                        {"version", "1.0.0"},
                        {"description", "Formats the code of this project before every commit, as the team agreed."},
                        {"target", "claude"},
                        {"installed_path", ".claude/skills/" + name},
                        {"sha256", std::string(64, 'a')},
                        {"source", {{"kind", "local"}, {"path", "caps/" + name}}}});
        results.push_back({{"type", "skill"}, {"id", name}, {"target", "claude"}, {"status", "ok"}});
    }
    Json report = {{"schema", 1},
                   {"vornVersion", fmt::format("0.14.{}", n)},
                   {"generatedAt", "2026-01-01T00:00:00Z"},
                   {"project",
                    {{"repository", "github.com/acme/big"},
                     {"path", "services/big"},
                     {"name", "big"},
                     {"commit", "c0ffee"},
                     {"branch", "main"},
                     {"dirty", false}}},
                   {"lockfile", {{"version", 3}, {"capabilities", caps}}},
                   {"check", {{"valid", true}, {"results", results}}},
                   {"outdated", nullptr}};
    const std::string text = report.dump();
    return fmt::format(
        "POST /api/v1/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        "{}\r\nConnection: close\r\n\r\n{}",
        text.size(), text);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string vorn = bench::vorn_path(argc, argv);
    const bench::Scratch scratch = bench::make_scratch("console-upload-memory");
    if (scratch.root.empty()) return 1;
    pid_t pid = -1;
    std::uint16_t port = 0;
    if (!bench::start_server(vorn, scratch.root / "data", scratch.env, pid, port)) {
        std::fprintf(stderr, "console_upload_memory_bench: the server did not start\n");
        return 1;
    }
    const long start_kib = bench::proc_status_kib(pid, "VmRSS");

    // Every body is made before the first is sent; they share nothing.
    std::vector<std::string> requests;
    for (int i = 0; i < kUploads; ++i) requests.push_back(request(i));
    const std::size_t body_bytes = requests[0].size() - requests[0].find("\r\n\r\n") - 4;

    std::atomic<int> created{0};
    std::atomic<int> failed{0};
    std::atomic<int> busy{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kUploads; ++c) {
        clients.emplace_back([&, c] {
            for (int attempt = 0; attempt < kMostTries; ++attempt) {
                const int fd = bench::connect_to(port);
                if (fd < 0) break;
                std::string buffer;
                const int status = bench::exchange(fd, requests[static_cast<std::size_t>(c)], buffer);
                ::close(fd);
                if (status == 503) {
                    ++busy;
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                    continue;
                }
                if (status == 201) {
                    ++created;
                } else {
                    ++failed;
                }
                return;
            }
            ++failed;
        });
    }
    for (auto& t : clients) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak_kib = bench::proc_status_kib(pid, "VmHWM");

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

    std::printf(
        "console upload memory: %d uploads of %.1f MB at once in %.1f s; server resident %.1f MiB at start, peak "
        "%.1f MiB; %d answered 503 and sent again; %d created, %d failed, %llu stored, exit %s\n",
        kUploads, body_bytes / 1e6, seconds, start_kib / 1024.0, peak_kib / 1024.0, busy.load(), created.load(),
        failed.load(), static_cast<unsigned long long>(stored), clean_exit ? "0" : "not 0");
    const bool none_lost = stored == static_cast<std::uint64_t>(created.load());
    return failed.load() == 0 && none_lost && clean_exit ? 0 : 1;
}
