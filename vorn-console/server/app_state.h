// The shared state every request handler of the console server receives: a
// copy is cheap (shared handles and plain values).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "vorn-console/latest_models.h"
#include "vorn-console/oidc/verifier.h"
#include "vorn-console/server/check_bind.h"
#include "vorn-console/server/upload_budget.h"
#include "vorn-console/store.h"

namespace vorn::console::server {

struct AppState {
    std::shared_ptr<Store> store;
    // The model of every project's latest report, following the store.
    std::shared_ptr<const views::LatestModels> models;
    // The pool that runs every store call (`blocking`).
    std::shared_ptr<boost::asio::thread_pool> pool;
    // The memory that uploads in flight hold, shared by every copy.
    UploadBudget uploads;
    // Checks CI tokens; present exactly when at least one owner is trusted.
    std::shared_ptr<const oidc::Verifier> verifier;
    // The address the listener is bound to.
    std::optional<Endpoint> address;
    // The configured listening address is not a loopback address.
    bool non_loopback = false;
    // The host of the public URL (lower case), when one was given.
    std::optional<std::string> public_host;
    bool public_read = false;
    bool demo = false;
};

}  // namespace vorn::console::server
