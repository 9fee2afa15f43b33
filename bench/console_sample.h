// A sample report body for the console benchmarks: project `project` with
// 20 capabilities on two harnesses (one policy with a gap, some capabilities
// outdated or drifted), of the report record's shape.
#pragma once

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

// Builds one report as a JSON value computed from `project` alone, so the same number gives the
// same body again. A single loop fills three arrays side by side: installed entries, check results
// and outdated rows, one of each per capability and target at most. The remainders of `project`
// and the loop index spread names, versions and states over the projects. The last statement sets
// the arrays into the report next to the project's identity.
inline nlohmann::json console_sample_body(int project) {
    using Json = nlohmann::json;
    constexpr int kCapabilities = 20;
    static const char* const kTypes[] = {"skill", "mcp-server", "hook", "policy"};
    Json caps = Json::array();
    Json results = Json::array();
    Json outdated = Json::array();
    const char* targets[] = {project % 3 == 0 ? "codex" : "claude", project % 5 == 0 ? "open-agents" : "cursor"};
    for (int i = 0; i < kCapabilities; ++i) {
        // Project 7 starts at capability-07 with version 1.0.0; its index 2 gives capability-09, a
        // hook at 1.2.0.
        std::string name = fmt::format("capability-{:02d}", (i + project) % 40);
        const char* type = kTypes[i % 4];
        std::string version = fmt::format("1.{}.0", (project + i) % 7);
        for (const char* target : targets) {
            Json entry = {{"name", name},
                          {"type", type},
                          {"target", target},
                          {"version", version},
                          {"installed_path", fmt::format(".{}/{}/{}", target, type, name)},
                          {"source",
                           {{"kind", "git"},
                            {"url", "https://git.example.com/acme/agent-capabilities.git"},
                            {"ref", std::string(40, 'a')}}}};
            if (i == 3) {
                // The extra braces make an array of one object; with one pair fewer, each key and
                // value would become an array of its own.
                entry["unenforced_rules"] = Json::array(
                    {{{"rule", 1}, {"description", "deny edit \"secrets/**\""}, {"reason", "no path in the input"}}});
            }
            caps.push_back(std::move(entry));
            results.push_back({{"type", type},
                               {"id", name},
                               {"target", target},
                               {"status", (i + project) % 50 == 0 ? "modified" : "ok"}});
            // In project 7 the sums 9 and 18 match, so two capabilities are outdated, on both
            // targets: four rows.
            if ((i + project) % 9 == 0) {
                outdated.push_back({{"type", type},
                                    {"id", name},
                                    {"target", target},
                                    {"current", version},
                                    {"latest", "2.0.0"},
                                    {"status", "outdated"}});
            }
        }
    }
    // Projects 6 and 7 share repo-3 and differ by path, so a repository can hold two projects.
    return {{"schema", 1},
            {"vornVersion", "0.14.0"},
            {"generatedAt", "2026-03-01T00:00:00Z"},
            {"project",
             {{"repository", fmt::format("github.com/acme/repo-{}", project / 2)},
              {"path", project % 2 == 0 ? "." : "apps/web"},
              {"name", fmt::format("project-{}", project)},
              {"commit", fmt::format("{:040x}", project)},
              {"branch", "main"},
              {"dirty", false}}},
            {"lockfile", {{"version", 3}, {"capabilities", caps}}},
            {"check", {{"valid", true}, {"results", results}}},
            {"outdated", outdated}};
}
