// Report ingest into a console database file: 1,000 publishes of a project
// report with 20 capabilities on two harnesses. "new" changes one version on
// every publish (a report row, its events and the inventory rewritten, one
// WAL commit each); "duplicate" sends the same content again (the latest
// report refreshed in place). Prints the rate and the 99th percentile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-console/store.h"
#include "vorn-core/report/report_record.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/temp_folder.h"

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

constexpr int kCapabilities = 20;
constexpr int kPublishes = 1000;

Json body(int round) {
    Json caps = Json::array();
    Json results = Json::array();
    for (int i = 0; i < kCapabilities; ++i) {
        std::string name = fmt::format("capability-{:02d}", i);
        // The first capability moves on every round.
        std::string version = i == 0 ? fmt::format("1.{}.0", round) : "1.0.0";
        for (const char* target : {"claude", "codex"}) {
            caps.push_back({{"name", name},
                            {"type", i % 4 == 0 ? "mcp-server" : "skill"},
                            {"target", target},
                            {"version", version},
                            {"installed_path", fmt::format(".{}/skill/{}", target, name)},
                            {"source",
                             {{"kind", "git"},
                              {"url", "https://git.example.com/acme/agent-capabilities.git"},
                              {"ref", std::string(40, 'a')}}}});
            results.push_back({{"type", "skill"}, {"id", name}, {"target", target}, {"status", "ok"}});
        }
    }
    return {{"schema", 1},
            {"vornVersion", "0.14.0"},
            {"generatedAt", "2026-03-01T00:00:00Z"},
            {"project",
             {{"repository", "github.com/acme/app"},
              {"path", "."},
              {"name", "app"},
              {"commit", fmt::format("{:040x}", round)},
              {"branch", "main"},
              {"dirty", false}}},
            {"lockfile", {{"version", 3}, {"capabilities", caps}}},
            {"check", {{"valid", true}, {"results", results}}},
            {"outdated", nullptr}};
}

vorn::Report record(const Json& value) {
    auto node = vorn::json::parse(vorn::json::to_compact(value));
    if (!node) std::abort();
    auto r = vorn::read_report(vorn::doc::Cursor(*node, vorn::doc::Format::json));
    if (!r) std::abort();
    return *r;
}

void run(vorn::console::Store& store, const char* label, bool fresh) {
    std::vector<Json> bodies;
    std::vector<vorn::Report> records;
    for (int i = 0; i < kPublishes; ++i) {
        bodies.push_back(body(fresh ? i + 1 : 0));
        records.push_back(record(bodies.back()));
    }
    // The content that the duplicates repeat is stored once beforehand.
    if (!fresh && !store.ingest_at(records[0], bodies[0], "2026-03-01T00:00:00Z")) std::abort();
    std::vector<double> ms;
    auto start = Clock::now();
    for (int i = 0; i < kPublishes; ++i) {
        auto t0 = Clock::now();
        // Every publish arrives at its own second.
        std::string at =
            fmt::format("2026-03-{:02d}T{:02d}:{:02d}:{:02d}Z", fresh ? 1 : 2, i / 3600, i / 60 % 60, i % 60);
        auto outcome = store.ingest_at(records[i], bodies[i], at);
        if (!outcome || outcome->deduplicated == fresh) {
            std::fprintf(stderr, "%s: unexpected outcome\n", label);
            std::abort();
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    double total = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(ms.begin(), ms.end());
    std::printf("console ingest %-9s %5d reports  %7.0f/s  p50 %6.2f ms  p99 %6.2f ms\n", label, kPublishes,
                kPublishes / total, ms[ms.size() / 2], ms[ms.size() * 99 / 100]);
}

}  // namespace

int main() {
    auto folder = vorn::TempFolder::create();
    if (!folder) return 1;
    auto store = vorn::console::Store::open(folder->path());
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().message.c_str());
        return 1;
    }
    run(*store, "new", true);
    run(*store, "duplicate", false);
    return 0;
}
