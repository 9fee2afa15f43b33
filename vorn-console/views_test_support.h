// Small project models for the view tests: hand-written report bodies of the
// record's shape, with outdated rows and policy gaps added where a case needs them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-console/project_model.h"
#include "vorn-console/store_test_support.h"
#include "vorn-core/util/json_writer.h"

namespace vorn::console::views::test {

using console::test::SampleCap;
using nlohmann::json;

inline ProjectRow project_row(std::int64_t id, std::string name, std::string repository = "github.com/acme/app",
                              std::string path = ".", std::string last_report_at = "2026-03-01T10:00:00Z") {
    return ProjectRow{
        id, std::move(repository), std::move(path), std::move(name), "2026-03-01T09:00:00Z", std::move(last_report_at),
        1};
}

// An outdated row as the report writes it.
inline json outdated_row(const std::string& type, const std::string& id, const std::string& target,
                         const json& latest) {
    return {{"type", type},       {"id", id},         {"target", target},
            {"current", "1.0.0"}, {"latest", latest}, {"status", "outdated"}};
}

// Records a rule of `policy` that `target` does not enforce, on the lock entry
// of that name and target.
inline void add_gap(json& body, const std::string& policy, const std::string& target, std::uint64_t rule) {
    for (json& entry : body["lockfile"]["capabilities"]) {
        if (entry["name"] == policy && entry["target"] == target) {
            entry["unenforced_rules"].push_back(
                {{"rule", rule}, {"description", "rule " + std::to_string(rule)}, {"reason", "no form"}});
            return;
        }
    }
    ADD_FAILURE() << "no lock entry " << policy << " for " << target;
}

inline json body_of(const std::vector<SampleCap>& caps, const json& outdated = nullptr) {
    json body = console::test::sample_body(caps, "2026-03-01T10:00:00Z");
    body["outdated"] = outdated;
    return body;
}

inline ProjectModel model(std::int64_t id, const std::vector<SampleCap>& caps, const json& outdated = nullptr) {
    return ProjectModel(project_row(id, "p" + std::to_string(id)), body_of(caps, outdated));
}

inline std::string compact(const json& value) { return vorn::json::to_compact(value); }

}  // namespace vorn::console::views::test
