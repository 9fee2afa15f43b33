// The inside of a Store, shared by the files that implement its operations.
#pragma once

#include <mutex>

#include "vorn-console/sqlite.h"
#include "vorn-console/store.h"

namespace vorn::console {

struct Store::State {
    std::mutex mutex;  // held by every operation for its whole duration
    sqlite::Connection conn;
};

}  // namespace vorn::console
