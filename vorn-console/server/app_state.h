// The shared state every request handler of the console server receives: a
// copy is cheap (shared handles and plain values).
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "vorn-console/server/check_bind.h"
#include "vorn-console/store.h"

namespace vorn::console::server {

struct AppState {
    std::shared_ptr<Store> store;
    // The pool that runs every store call (`blocking`).
    std::shared_ptr<boost::asio::thread_pool> pool;
    // The address the listener is bound to.
    std::optional<Endpoint> address;
    // The configured listening address is not a loopback address.
    bool non_loopback = false;
    bool public_read = false;
    bool demo = false;
};

}  // namespace vorn::console::server
