// The inside of a Store, shared by the files that implement its operations.
#pragma once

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
};

// A text, or null when absent.
inline nlohmann::json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace vorn::console
