// The signal that stops the console server: the first SIGINT or SIGTERM the
// process receives once the wait has begun.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace vorn::console::server {

// Completes once, at the first SIGINT or SIGTERM received after it is first
// awaited; it installs the listeners then. From that moment on neither signal
// ends the process by itself: a later one has no effect. When the SIGINT
// listener cannot be installed it completes at once; when only the SIGTERM
// one cannot, SIGINT alone stops it.
boost::asio::awaitable<void> shutdown_signal();

}  // namespace vorn::console::server
