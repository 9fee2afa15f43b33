// The console's JSON views over 1,000 project models, each built from a
// report of 20 capabilities on two harnesses (one policy with a gap, some
// capabilities outdated or drifted). Prints the cost of parsing the stored
// bodies and building the models, then for every view the median time to
// build it (the budget: 100 ms a view) and, apart, to write it as compact
// text, which the server does with every answer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/console_sample.h"
#include "vorn-console/views.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/ordered_json.h"

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace views = vorn::console::views;

namespace {

constexpr int kProjects = 1000;
constexpr double kBudgetMs = 100.0;

double median_ms(const std::function<void()>& run) {
    std::vector<double> ms;
    for (int i = 0; i < 7; ++i) {
        auto t0 = Clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main() {
    std::vector<std::string> stored;
    for (int p = 0; p < kProjects; ++p) stored.push_back(vorn::json::to_compact(console_sample_body(p)));

    std::vector<Json> bodies;
    std::vector<views::ProjectModel> models;
    auto t0 = Clock::now();
    for (int p = 0; p < kProjects; ++p) {
        auto parsed = vorn::parse_plain_json(stored[p]);
        if (!parsed) {
            std::fprintf(stderr, "%s\n", parsed.error().message.c_str());
            return 1;
        }
        bodies.push_back(std::move(*parsed));
    }
    auto t1 = Clock::now();
    for (int p = 0; p < kProjects; ++p) {
        vorn::console::ProjectRow row{p + 1, "", "", "", "2026-03-01T00:00:00Z", "2026-03-01T00:00:00Z", 1};
        row.repository = bodies[p]["project"]["repository"];
        row.path = bodies[p]["project"]["path"];
        row.name = bodies[p]["project"]["name"];
        models.emplace_back(std::move(row), bodies[p]);
    }
    auto t2 = Clock::now();
    std::printf("console views: parse %d bodies %6.1f ms, build models %6.1f ms\n", kProjects,
                std::chrono::duration<double, std::milli>(t1 - t0).count(),
                std::chrono::duration<double, std::milli>(t2 - t1).count());

    struct View {
        const char* name;
        std::function<Json()> build;
    };
    const std::vector<View> all = {
        {"projects", [&] { return views::projects(models); }},
        {"project", [&] { return views::project(models[kProjects / 2], bodies[kProjects / 2]); }},
        {"capabilities", [&] { return views::capabilities(models, std::nullopt); }},
        {"capabilities?type", [&] { return views::capabilities(models, "skill"); }},
        {"capability", [&] { return *views::capability(models, "skill", "capability-00"); }},
        {"harnesses", [&] { return views::harnesses(models); }},
        {"policies", [&] { return views::policies(models); }},
    };
    bool within = true;
    for (const View& v : all) {
        const Json value = v.build();
        const std::size_t bytes = vorn::json::to_compact(value).size();
        double build = median_ms([&] { v.build(); });
        double write = median_ms([&] { vorn::json::to_compact(value); });
        within = within && build <= kBudgetMs;
        std::printf("console view %-18s build %6.2f ms  (then writing %7zu bytes %6.2f ms)%s\n", v.name, build, bytes,
                    write, build <= kBudgetMs ? "" : "  OVER BUDGET");
    }
    return within ? 0 : 1;
}
