#include "vorn-console/server/shutdown_signal.h"

#include <atomic>
#include <cerrno>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace vorn::console::server {
namespace {

// The signals are caught by a handler that writes one byte into a pipe the
// server waits on. The handler stays installed for the rest of the process
// (a listener removed again would hand the signals back their default
// effect, ending the process in the middle of a drain), and both ends of the
// pipe stay open, so a late signal never writes into a closed pipe.
std::atomic<int> signal_pipe_write{-1};

extern "C" void on_stop_signal(int) {
    const int saved = errno;
    const int fd = signal_pipe_write.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

bool catch_signal(int number) {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(number, &action, nullptr) == 0;
}

// The read end of the process's one signal pipe; -1 when it cannot be made.
int signal_pipe_read() {
    static const int read_end = [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        signal_pipe_write.store(fds[1]);
        return fds[0];
    }();
    return read_end;
}

}  // namespace

boost::asio::awaitable<void> shutdown_signal() {
    const int read_end = signal_pipe_read();
    if (read_end < 0 || !catch_signal(SIGINT)) co_return;
    (void)catch_signal(SIGTERM);  // without it only SIGINT stops the server

    auto executor = co_await boost::asio::this_coro::executor;
    const int fd = ::dup(read_end);
    if (fd < 0) co_return;
    boost::asio::posix::stream_descriptor pipe(executor, fd);
    for (;;) {
        boost::system::error_code ec;
        auto waiting = pipe.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                       boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        co_await std::move(waiting);
        if (ec == boost::asio::error::operation_aborted) co_return;
        char byte = 0;
        if (::read(fd, &byte, 1) == 1) co_return;
        if (ec) co_return;
    }
}

}  // namespace vorn::console::server
