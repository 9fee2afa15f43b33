// The sample projects of `vorn console serve --demo`: six projects and their
// report history over the last nine days, fed through the ordinary ingest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-console/store.h"
#include "vorn-core/model/error.h"

namespace vorn::console::demo {

// One installed capability.
struct Cap {
    std::string name;
    std::string type;
    std::string version;
    std::vector<std::string> targets;
    std::string status;  // "ok" or "modified"
};

// One policy rule a harness cannot enforce.
struct Gap {
    std::string policy;
    std::string target;
    std::string description;
    std::string reason;
    std::uint64_t rule = 0;
};

// A newer upstream release.
struct Newer {
    std::string name;
    std::string type;
    std::string latest;
};

// One report of a project.
struct Step {
    std::vector<Cap> capabilities;
    std::vector<Gap> gaps;
    std::vector<Newer> newer;
    std::string commit;
    std::int64_t minutes_ago = 0;  // received this long before the present
    bool dirty = false;
};

// One sample project.
struct Spec {
    std::string repository;
    std::string path;
    std::string name;
    std::vector<Step> steps;  // oldest first
};

// The six sample projects in table order.
std::vector<Spec> specs();

// Ingests every report of every project, oldest first (ties in project
// order). The first failure ends it; what was ingested stays.
Status populate(Store& store);

// One report of `spec` as a JSON value of the report record's shape.
nlohmann::json report(const Spec& spec, const Step& step, std::string_view generated_at);

// The SHA-256 of `text` as 64 lower-case hex digits.
std::string digest(std::string_view text);

}  // namespace vorn::console::demo
