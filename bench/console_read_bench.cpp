// The console's read API as its users meet it: a data folder with 1,000
// projects, each with one report of 20 capabilities on two harnesses, served
// by the built `vorn console serve` and read over one keep-alive HTTP/1.1
// connection. Prints the median and the slowest time of each endpoint, the
// time the server took to start, and the server's peak resident memory; then
// the first answer of each view over all projects after an upload, which
// computes it anew (later answers reuse it until the next upload), and after
// another process's upload to the same data folder, which the server reads
// first.
// Budgets, medians of the same run: the project list, the harness view and
// the dashboard (the three requests its page makes) within 3x the event page
// of 1,000 events; the capability and policy views within 6x of it.
// Usage: console_read_bench [path/to/vorn]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>

#include "bench/console_client.h"
#include "bench/console_sample.h"
#include "bench/spawn.h"
#include "vorn-console/store.h"
#include "vorn-core/report/report_record.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/ordered_json.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kProjects = 1000;
constexpr int kRuns = 15;
constexpr const char* kEvents = "/api/v1/events?limit=1000";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Stores the report `text` in `store` as received at `at`.
bool store_report(vorn::console::Store& store, const std::string& text, const std::string& at) {
    auto node = vorn::json::parse(text);
    auto report = node ? vorn::read_report(vorn::doc::Cursor(*node, vorn::doc::Format::json))
                       : vorn::Result<vorn::Report>(std::unexpected(node.error()));
    auto value = vorn::parse_plain_json(text);
    if (!report || !value) {
        std::fprintf(stderr, "a sample report does not read\n");
        return false;
    }
    auto stored = store.ingest_at(*report, *value, at);
    if (!stored) {
        std::fprintf(stderr, "%s\n", stored.error().message.c_str());
        return false;
    }
    return true;
}

std::optional<vorn::console::Store> open_store(const std::filesystem::path& dir) {
    auto store = vorn::console::Store::open(dir);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().message.c_str());
        return std::nullopt;
    }
    return std::move(*store);
}

// Fills `dir` with the sample projects, one report each.
bool fill(const std::filesystem::path& dir) {
    auto store = open_store(dir);
    if (!store) return false;
    for (int p = 0; p < kProjects; ++p) {
        if (!store_report(*store, vorn::json::to_compact(console_sample_body(p)), "2026-03-01T00:00:00Z")) return false;
    }
    return true;
}

struct Timing {
    std::string name;
    std::vector<std::string> targets;  // requested one after the other, timed together
    double budget = 0;                 // times the event page's median; 0: none
    std::vector<double> ms;
    std::size_t bytes = 0;

    double p50() const { return ms[ms.size() / 2]; }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string vorn = bench::vorn_path(argc, argv);
    const bench::Scratch scratch = bench::make_scratch("console-read");
    if (scratch.root.empty()) return 1;
    const std::filesystem::path data = scratch.root / "data";

    auto t0 = Clock::now();
    if (!fill(data)) return 1;
    std::printf("console read API: %d projects ingested in %.0f ms\n", kProjects, ms_since(t0));

    pid_t pid = -1;
    std::uint16_t port = 0;
    t0 = Clock::now();
    if (!bench::start_server(vorn, data, scratch.env, pid, port)) {
        std::fprintf(stderr, "console_read_bench: the server did not start\n");
        return 1;
    }
    const double start_ms = ms_since(t0);
    const long start_rss = bench::proc_status_kib(pid, "VmRSS");

    std::vector<Timing> timings = {
        {"events?limit=1000", {kEvents}},
        {"projects", {"/api/v1/projects"}, 3},
        {"dashboard (settings, projects, events?limit=6)",
         {"/api/v1/settings", "/api/v1/projects", "/api/v1/events?limit=6"},
         3},
        {"harnesses", {"/api/v1/harnesses"}, 3},
        {"capabilities", {"/api/v1/capabilities"}, 6},
        {"policies", {"/api/v1/policies"}, 6},
        {"capabilities?type=skill", {"/api/v1/capabilities?type=skill"}},
        {"capabilities/skill/capability-00", {"/api/v1/capabilities/skill/capability-00"}},
        {"projects/500", {"/api/v1/projects/500"}},
        {"events", {"/api/v1/events"}},
    };
    // The first request for a view after an upload computes it; the views
    // over all projects are kept until the next change.
    std::vector<Timing> after_upload = {
        {"projects", {"/api/v1/projects"}},
        {"harnesses", {"/api/v1/harnesses"}},
        {"capabilities", {"/api/v1/capabilities"}},
        {"policies", {"/api/v1/policies"}},
    };
    // The same first answers after another process (here this one, through
    // its own connection) stored the upload: the server notices the change
    // and reads that one project's report before it computes the view.
    std::vector<Timing> after_other = after_upload;
    const std::string upload_text = vorn::json::to_compact(console_sample_body(0));
    // A refreshed report of project 0: its generation time is the round's.
    auto refreshed = [&upload_text](int run, int view) {
        std::string text = upload_text;
        const std::string at = fmt::format("2026-03-01T00:{:02d}:{:02d}Z", run, view);
        text.replace(text.find("2026-03-01T00:00:00Z"), at.size(), at);
        return text;
    };

    const int fd = bench::connect_to(port);
    bool ok = fd >= 0;
    std::string buffer;
    std::string body;
    const std::string host = fmt::format("127.0.0.1:{}", port);
    // Times the one GET of a view's first answer after a change.
    auto first_answer = [&](Timing& t) {
        const auto start = Clock::now();
        const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n\r\n", t.targets[0], host);
        if (bench::exchange(fd, request, buffer, &body) != 200) return false;
        t.ms.push_back(ms_since(start));
        t.bytes = body.size();
        return true;
    };
    // Rounds over every endpoint, so that all of them see the same machine load.
    for (int run = 0; ok && run < kRuns; ++run) {
        for (Timing& t : timings) {
            std::size_t bytes = 0;
            const auto start = Clock::now();
            for (const std::string& target : t.targets) {
                const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n\r\n", target, host);
                const int status = bench::exchange(fd, request, buffer, &body);
                if (status != 200) {
                    std::fprintf(stderr, "GET %s answered %d: %.200s\n", target.c_str(), status, body.c_str());
                    ok = false;
                    break;
                }
                bytes += body.size();
            }
            t.ms.push_back(ms_since(start));
            t.bytes = bytes;
        }
    }
    for (int run = 0; ok && run < kRuns; ++run) {
        for (Timing& t : after_upload) {
            const std::string text = refreshed(run, static_cast<int>(&t - after_upload.data()));
            const std::string post = fmt::format(
                "POST /api/v1/reports HTTP/1.1\r\nHost: {}\r\nContent-Type: application/json\r\nContent-Length: "
                "{}\r\n\r\n{}",
                host, text.size(), text);
            const int stored = bench::exchange(fd, post, buffer, &body);
            if (stored != 200 && stored != 201) {
                std::fprintf(stderr, "the upload answered %d: %.200s\n", stored, body.c_str());
                ok = false;
                break;
            }
            if (!first_answer(t)) {
                ok = false;
                break;
            }
        }
    }
    std::optional<vorn::console::Store> other;
    if (ok) {
        other = open_store(data);
        ok = other.has_value();
    }
    for (int run = 0; ok && run < kRuns; ++run) {
        for (Timing& t : after_other) {
            const int view = static_cast<int>(&t - after_other.data());
            // Times of their own, later than every upload's above.
            const std::string at = fmt::format("2026-03-01T01:{:02d}:{:02d}Z", run, view);
            if (!store_report(*other, refreshed(run + kRuns, view), at)) {
                ok = false;
                break;
            }
            if (!first_answer(t)) {
                ok = false;
                break;
            }
        }
    }
    other.reset();
    if (fd >= 0) ::close(fd);
    const long peak = bench::proc_status_kib(pid, "VmHWM");
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::filesystem::remove_all(scratch.root);
    if (!ok) return 1;

    for (Timing& t : timings) std::sort(t.ms.begin(), t.ms.end());
    const double events_p50 = timings.front().p50();
    bool within = true;
    for (const Timing& t : timings) {
        const double ratio = t.p50() / events_p50;
        const bool over = t.budget > 0 && ratio > t.budget;
        within = within && !over;
        std::printf(
            "GET %-48s p50 %7.1f ms  max %7.1f ms  %8zu bytes  %5.1fx events%s\n", t.name.c_str(), t.p50(), t.ms.back(),
            t.bytes, ratio,
            t.budget > 0 ? fmt::format(" (budget {:.0f}x){}", t.budget, over ? "  OVER BUDGET" : "").c_str() : "");
    }
    for (Timing& t : after_upload) {
        std::sort(t.ms.begin(), t.ms.end());
        std::printf("GET %-48s p50 %7.1f ms  max %7.1f ms  %8zu bytes  %5.1fx events (first after an upload)\n",
                    t.name.c_str(), t.p50(), t.ms.back(), t.bytes, t.p50() / events_p50);
    }
    for (Timing& t : after_other) {
        std::sort(t.ms.begin(), t.ms.end());
        std::printf(
            "GET %-48s p50 %7.1f ms  max %7.1f ms  %8zu bytes  %5.1fx events (first after another process's upload)\n",
            t.name.c_str(), t.p50(), t.ms.back(), t.bytes, t.p50() / events_p50);
    }
    std::printf("server: ready after %.0f ms with %.1f MiB resident; peak resident memory %.1f MiB\n", start_ms,
                start_rss / 1024.0, peak / 1024.0);
    return within ? 0 : 1;
}
