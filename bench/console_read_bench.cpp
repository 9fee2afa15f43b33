// The console's read API over 1,000 projects, each with one report of 20
// capabilities on two harnesses, in a file store. Every request goes through
// the router as the server runs it (store work on the blocking pool); nothing
// is cached between requests, so each model-based request reads and parses
// the latest body of every project again. Prints the median and the slowest
// time of each endpoint; the budget is a median of 500 ms for the project list.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "bench/console_sample.h"
#include "vorn-console/project_model.h"
#include "vorn-console/server/router.h"
#include "vorn-core/report/report_record.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/ordered_json.h"
#include "vorn-core/util/temp_folder.h"

using Clock = std::chrono::steady_clock;
namespace server = vorn::console::server;

namespace {

constexpr int kProjects = 1000;
constexpr int kRuns = 9;
constexpr double kProjectsBudgetMs = 500.0;

server::Response serve(const server::Handler& handler, const std::string& target) {
    server::Request req(server::http::verb::get, target, 11);
    req.prepare_payload();
    boost::asio::io_context io;
    std::optional<server::Response> out;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await handler(std::move(req))); },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    io.run();
    return std::move(*out);
}

}  // namespace

int main() {
    auto dir = vorn::TempFolder::create();
    if (!dir) {
        std::fprintf(stderr, "%s\n", dir.error().message.c_str());
        return 1;
    }
    auto store = vorn::console::Store::open(dir->path());
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().message.c_str());
        return 1;
    }
    auto t0 = Clock::now();
    for (int p = 0; p < kProjects; ++p) {
        const std::string text = vorn::json::to_compact(console_sample_body(p));
        auto node = vorn::json::parse(text);
        auto report = node ? vorn::read_report(vorn::doc::Cursor(*node, vorn::doc::Format::json))
                           : vorn::Result<vorn::Report>(std::unexpected(node.error()));
        auto value = vorn::parse_plain_json(text);
        if (!report || !value) {
            std::fprintf(stderr, "sample report %d does not read\n", p);
            return 1;
        }
        auto stored = store->ingest_at(*report, *value, "2026-03-01T00:00:00Z");
        if (!stored) {
            std::fprintf(stderr, "%s\n", stored.error().message.c_str());
            return 1;
        }
    }
    std::printf("console read API: %d projects ingested in %.0f ms\n", kProjects,
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

    server::AppState state;
    state.store = std::make_shared<vorn::console::Store>(std::move(*store));
    state.pool = std::make_shared<boost::asio::thread_pool>(2);
    const server::Handler handler = server::router(state);

    // The parts of a model-based request: reading and parsing every latest
    // body, then building the models.
    {
        std::vector<double> read_ms;
        std::vector<double> model_ms;
        for (int i = 0; i < kRuns; ++i) {
            auto start = Clock::now();
            auto reports = state.store->latest_reports();
            auto read = Clock::now();
            if (!reports) {
                std::fprintf(stderr, "%s\n", reports.error().message.c_str());
                return 1;
            }
            std::vector<vorn::console::views::ProjectModel> models;
            for (auto& r : *reports) models.emplace_back(std::move(r.project), r.body);
            read_ms.push_back(std::chrono::duration<double, std::milli>(read - start).count());
            model_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - read).count());
        }
        std::sort(read_ms.begin(), read_ms.end());
        std::sort(model_ms.begin(), model_ms.end());
        std::printf("latest_reports (read and parse %d bodies) p50 %7.1f ms; build the models p50 %7.1f ms\n",
                    kProjects, read_ms[kRuns / 2], model_ms[kRuns / 2]);
    }

    const std::vector<std::string> targets = {
        "/api/v1/projects",  "/api/v1/projects/500", "/api/v1/capabilities", "/api/v1/capabilities/skill/capability-00",
        "/api/v1/harnesses", "/api/v1/policies",     "/api/v1/events",       "/api/v1/events?limit=1000",
        "/api/v1/settings",
    };
    bool within = true;
    for (const std::string& target : targets) {
        std::vector<double> ms;
        std::size_t bytes = 0;
        for (int i = 0; i < kRuns; ++i) {
            auto start = Clock::now();
            server::Response res = serve(handler, target);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (res.result_int() != 200) {
                std::fprintf(stderr, "%s answered %u: %s\n", target.c_str(), res.result_int(), res.body().c_str());
                return 1;
            }
            bytes = res.body().size();
        }
        std::sort(ms.begin(), ms.end());
        const double p50 = ms[ms.size() / 2];
        const bool over = target == "/api/v1/projects" && p50 > kProjectsBudgetMs;
        within = within && !over;
        std::printf("GET %-42s p50 %7.1f ms  max %7.1f ms  %8zu bytes%s\n", target.c_str(), p50, ms.back(), bytes,
                    over ? "  OVER BUDGET" : "");
    }
    return within ? 0 : 1;
}
