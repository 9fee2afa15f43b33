// Serving HTTP on a bound listener until a shutdown signal, then draining
// the open connections: HTTP/1.1, or HTTP/2 for a connection that opens with
// the HTTP/2 connection preface (no TLS).
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "vorn-console/server/app_state.h"
#include "vorn-core/model/error.h"

namespace vorn::console::server {

using Listener = boost::asio::ip::tcp::acceptor;

// How long the open connections may take to finish after the shutdown
// signal; whatever is still open then is closed.
inline constexpr std::chrono::milliseconds kDrainLimit{30'000};

// Accepts connections on `listener` and serves each as its own task until
// `shutdown` completes; then stops accepting, closes idle connections at
// once, lets requests in progress be answered (an HTTP/2 connection sends
// GOAWAY and finishes its open streams) and returns when every connection
// has ended, or after `drain_limit` with the remaining ones closed. An I/O
// failure of the listener is kind `io`.
boost::asio::awaitable<Status> serve(Listener listener, AppState state, boost::asio::awaitable<void> shutdown,
                                     std::chrono::milliseconds drain_limit = kDrainLimit);

}  // namespace vorn::console::server
