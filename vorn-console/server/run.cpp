#include "vorn-console/server/run.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <signal.h>

#include "vorn-console/demo.h"
#include "vorn-console/latest_models.h"
#include "vorn-console/oidc/verifier.h"
#include "vorn-console/server/app_state.h"
#include "vorn-console/server/own_host.h"
#include "vorn-console/server/serve.h"
#include "vorn-console/server/shutdown_signal.h"
#include "vorn-console/store.h"
#include "vorn-core/util/signal_cleanup.h"

namespace vorn::console::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

Result<Store> open_store(const ServeConfig& config) {
    if (!config.demo) return Store::open(config.data);
    auto store = Store::open_in_memory();
    if (!store) return store;
    if (auto filled = demo::populate(*store); !filled) return fail(std::move(filled).error());
    return store;
}

VornError cannot_listen(const Endpoint& addr, const error_code& ec) {
    return VornError::make(ErrorKind::io, fmt::format("cannot listen on {}: {}", endpoint_text(addr), ec.message()))
        .with_hint("pass --addr with a free address, for example 127.0.0.1:7475");
}

// A non-blocking listener of the address's family with address reuse and a
// backlog of 128.
Result<tcp::acceptor> bind_listener(asio::io_context& io, const Endpoint& addr) {
    tcp::acceptor acceptor(io);
    error_code ec;
    acceptor.open(addr.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.non_blocking(true, ec);
    if (!ec) acceptor.bind(addr, ec);
    if (!ec) acceptor.listen(128, ec);
    if (ec) return fail(cannot_listen(addr, ec));
    return acceptor;
}

// Runs `io` on `count` threads until it is stopped; a failure escaping a
// handler does not end the server.
void run_threads(asio::io_context& io, unsigned count) {
    auto work = [&io] {
        for (;;) {
            try {
                io.run();
                return;
            } catch (...) {
            }
        }
    };
    std::vector<std::thread> threads;
    {
        const CleanupSignalsBlocked blocked;  // the workers start with the signals blocked
        for (unsigned i = 1; i < count; ++i) threads.emplace_back(work);
    }
    work();
    for (auto& t : threads) t.join();
}

}  // namespace

Status run(ServeConfig config, OnReady on_ready, views::OnUnreadable on_unreadable) {
    auto opened = open_store(config);
    if (!opened) return fail(std::move(opened).error());
    auto store = std::make_shared<Store>(std::move(*opened));
    const std::uint64_t keys = VORN_TRY(store->key_count());
    VORN_TRY(check_bind(config.addr, config.public_read, keys + config.trusts.size()));
    // Every project's latest report is read once, here; the store keeps the
    // models up to date at every ingest, and the read API with what other
    // writers stored. A report that does not parse leaves its project out.
    std::shared_ptr<const views::LatestModels> models =
        VORN_TRY(views::LatestModels::follow(*store, std::move(on_unreadable)));

    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::unique_ptr<asio::io_context> io;
    std::shared_ptr<asio::thread_pool> pool;
    try {
        io = std::make_unique<asio::io_context>(static_cast<int>(workers));
        const CleanupSignalsBlocked blocked;  // the pool's threads start with the signals blocked
        pool = std::make_shared<asio::thread_pool>(std::max(4u, workers));
    } catch (const std::exception& e) {
        return fail(VornError::make(ErrorKind::io, e.what()));
    }

    tcp::acceptor acceptor = VORN_TRY(bind_listener(*io, config.addr));
    error_code ec;
    const Endpoint bound = acceptor.local_endpoint(ec);
    if (ec) {
        acceptor.close(ec);
        return fail(VornError::make(ErrorKind::io, ec.message()));
    }

    // Tokens name the console's public address as their audience.
    std::shared_ptr<const oidc::Verifier> verifier;
    if (!config.trusts.empty()) {
        const std::string audience = config.public_url ? *config.public_url : "http://" + endpoint_text(bound);
        auto made = oidc::Verifier::create(config.trusts, audience);
        if (!made) {
            acceptor.close(ec);
            return fail(std::move(made).error());
        }
        verifier = std::move(*made);
    }

    // A reader of standard output or a peer that has gone away is an error
    // of that one write, never the end of the server.
    ::signal(SIGPIPE, SIG_IGN);
    on_ready(bound);

    AppState state;
    state.store = std::move(store);
    state.models = std::move(models);
    state.pool = pool;
    state.uploads = UploadBudget(config.upload_memory);
    state.verifier = std::move(verifier);
    state.address = bound;
    state.non_loopback = !is_loopback(config.addr.address());
    if (config.public_url) state.public_host = url_host(*config.public_url);
    state.public_read = config.public_read;
    state.demo = config.demo;

    Status result;
    asio::co_spawn(asio::make_strand(*io), serve(std::move(acceptor), std::move(state), shutdown_signal()),
                   [&result, &io](std::exception_ptr failure, Status served) {
                       if (failure) {
                           result = fail(VornError::make(ErrorKind::io, "the server stopped unexpectedly"));
                       } else {
                           result = std::move(served);
                       }
                       io->stop();
                   });
    run_threads(*io, workers);
    io.reset();
    pool->join();
    return result;
}

}  // namespace vorn::console::server
