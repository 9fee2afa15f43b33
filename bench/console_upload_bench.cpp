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

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include "bench/console_client.h"
#include "bench/spawn.h"
#include "vorn-console/store.h"

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

constexpr int kUploads = 1000;
constexpr int kConnections = 16;
constexpr int kCapabilities = 20;

// Returns a whole HTTP request, headers included. Only the project's path and name depend on `n`,
// which makes each upload a project of its own within one repository: 7 gives services/s0007.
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
    // The length counts the bytes of the dumped text, which is what the receiver needs to find
    // where the next request on the same connection begins. No Connection header is sent, as
    // HTTP/1.1 keeps a connection open by default.
    return fmt::format(
        "POST /api/v1/reports HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        "{}\r\n\r\n{}",
        text.size(), text);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string vorn = bench::vorn_path(argc, argv);
    const bench::Scratch scratch = bench::make_scratch("console-upload");
    if (scratch.root.empty()) return 1;
    pid_t pid = -1;
    std::uint16_t port = 0;
    if (!bench::start_server(vorn, scratch.root / "data", scratch.env, pid, port)) {
        std::fprintf(stderr, "console_upload_bench: the server did not start\n");
        return 1;
    }

    // Built before the clock starts, so that making the JSON does not count towards the rate. The
    // threads only read this vector and need no lock for it.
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
        // The lambda holds references to the locals of `main`, which is sound because the threads
        // are joined before any of these goes out of scope.
        clients.emplace_back([&] {
            const int fd = bench::connect_to(port);
            // A connection that cannot be opened counts as one failure and draws no number, so the
            // other connections take over its share of the requests.
            if (fd < 0) {
                ++failed;
                return;
            }
            std::string buffer;
            std::vector<double> mine;
            // `fetch_add` hands each index to one thread only. Every connected thread draws one
            // number past the end to learn that it is done, so with all 16 connected the counter
            // finishes at 1016.
            for (int i; (i = next.fetch_add(1)) < kUploads;) {
                const auto t0 = Clock::now();
                const int status = bench::exchange(fd, requests[static_cast<std::size_t>(i)], buffer);
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                // Any answer but 201 is a failure, yet the thread goes on with the next request on
                // the same connection. The time of a failed exchange is kept in the percentiles
                // too.
                if (status == 201) {
                    ++created;
                } else {
                    ++failed;
                }
            }
            ::close(fd);
            // Times are gathered per thread and merged once at the end, which keeps waiting for
            // the lock out of the measured exchanges.
            std::lock_guard lock(mutex);
            times.insert(times.end(), mine.begin(), mine.end());
        });
    }
    for (auto& t : clients) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // True only when the server ended by itself with code 0; a process killed by the signal does
    // not count as exited.
    const bool clean_exit = WIFEXITED(status) && WEXITSTATUS(status) == 0;

    std::uint64_t stored = 0;
    // The store is opened after `waitpid`, when the server has ended, and is closed at the end of
    // this block, before its folder is removed. If it cannot be read, `stored` stays 0 and the
    // comparison below fails as soon as one report was created.
    if (auto store = vorn::console::Store::open(scratch.root / "data")) {
        if (auto projects = store->projects()) {
            for (const auto& p : *projects) stored += static_cast<std::uint64_t>(p.report_count);
        }
    }
    std::filesystem::remove_all(scratch.root);

    std::sort(times.begin(), times.end());
    // Needs the sorted vector. With 1,000 times, 0.5 picks index 500 and 0.99 index 990; the bound
    // keeps a quantile of 1 inside the vector, and no times at all give 0.
    const auto pick = [&](double q) {
        return times.empty() ? 0.0 : times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
    };
    std::printf(
        "console upload: %d uploads on %d connections in %.2f s: %.0f new reports/s, median %.2f ms, p99 %.2f ms; "
        "%d created, %d failed, %llu stored, exit %s\n",
        kUploads, kConnections, seconds, created.load() / seconds, pick(0.5), pick(0.99), created.load(), failed.load(),
        static_cast<unsigned long long>(stored), clean_exit ? "0" : "not 0");
    // Equality fails in both directions: a lost report, and also one stored without a 201.
    const bool none_lost = stored == static_cast<std::uint64_t>(created.load());
    return failed.load() == 0 && none_lost && clean_exit ? 0 : 1;
}
