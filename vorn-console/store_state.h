// The inside of a Store, shared by the files that implement its operations.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vorn-console/sqlite.h"
#include "vorn-console/store.h"

namespace vorn::console {

struct Store::State {
    std::mutex mutex;  // held by every operation for its whole duration
    sqlite::Connection conn;
    LatestListener latest_listener;  // told every committed ingest (`follow_latest`)
};

// The project `id` with its report count; none when it is not stored.
Result<std::optional<ProjectRow>> select_project(sqlite::Connection& db, std::int64_t id);

// A text, or null when absent.
inline nlohmann::json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace vorn::console
