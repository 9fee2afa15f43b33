// The console server's entry point: the store opened (or sample data in
// memory), the bind rule applied, the listener bound, the start-up announced,
// then HTTP served until SIGINT or SIGTERM and the open connections drained.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vorn-console/latest_models.h"
#include "vorn-console/oidc/trust.h"
#include "vorn-console/server/check_bind.h"
#include "vorn-console/server/upload_budget.h"
#include "vorn-core/model/error.h"

namespace vorn::console::server {

// The resolved options of one server run.
struct ServeConfig {
    Endpoint addr;
    // The console data folder; opened only outside demonstration mode.
    std::filesystem::path data;
    bool public_read = false;
    // The trusted CI owners in command-line order; may be empty.
    std::vector<oidc::Trust> trusts;
    // Without trailing "/" characters.
    std::optional<std::string> public_url;
    // Serve generated sample data from an in-memory database.
    bool demo = false;
    // The bytes that uploads in flight may hold at once (`UploadBudget`).
    std::size_t upload_memory = kDefaultUploadMemory;
};

// Called once with the bound address, after binding and before the first
// connection is accepted; never when start-up fails earlier.
using OnReady = std::function<void(const Endpoint& bound)>;

// Blocks for the life of the server; success once it has stopped and drained.
// `on_unreadable` is told of each project left out of the views over all
// projects because its latest stored report does not parse: at start, and
// whenever another writer stores such a report; from any thread, one call at
// a time.
Status run(ServeConfig config, OnReady on_ready, views::OnUnreadable on_unreadable = {});

}  // namespace vorn::console::server
