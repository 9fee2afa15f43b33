// The inside of a Store, shared by the files that implement its operations.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vorn-console/sqlite.h"
#include "vorn-console/store.h"

namespace vorn::console {

// What tells apart two states of a project's latest report without reading
// its body: a deduplicated refresh keeps the report's id and rewrites the
// rest.
struct LatestStamp {
    std::int64_t report_id = 0;
    std::string last_report_at;
    std::string generated_at;
    std::optional<std::string> commit;
    std::optional<std::string> branch;

    bool operator==(const LatestStamp&) const = default;
};

struct Store::State {
    std::mutex mutex;  // held by every operation for its whole duration
    sqlite::Connection conn;
    // Told every committed ingest (`follow_latest`, `refresh_latest`).
    std::shared_ptr<LatestFollower> follower;
    // By project id, the latest report the follower was last told about;
    // an empty stamp (report id 0) when telling it threw.
    std::map<std::int64_t, LatestStamp> told;
    // The connection's data_version when the follower was last brought up
    // to date with the whole database.
    std::int64_t data_version = 0;
    // A call of the follower threw since then.
    bool follower_behind = false;

    // Tells the follower the project's row with its latest report's `stamp`
    // and parsed `body`, and records the stamp as told; false when the call
    // threw, which leaves the project to be told again at the next refresh.
    bool tell_latest(const ProjectRow& project, const LatestStamp& stamp, const nlohmann::json& body);
    // The same with the body as stored: one that could not be read or does
    // not parse is told as unreadable.
    bool tell_stored(const ProjectRow& project, const LatestStamp& stamp, const Result<std::string>& body);
    // Tells the follower, under the same rule, that project `id` is gone.
    bool tell_gone(std::int64_t id);
};

// The project `id` with its report count; none when it is not stored.
Result<std::optional<ProjectRow>> select_project(sqlite::Connection& db, std::int64_t id);

// A text, or null when absent.
inline nlohmann::json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace vorn::console
