// Test helpers: a state over an in-memory store, and requests run to completion.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "vorn-console/server/app_state.h"
#include "vorn-console/server/http.h"
#include "vorn-console/server/router.h"

namespace vorn::console::server::test {

// With non_loopback true, authorize asks for a credential even while the new store has no keys.
inline AppState memory_state(bool non_loopback = false) {
    auto store = Store::open_in_memory();
    EXPECT_TRUE(store.has_value());
    AppState state;
    state.store = std::make_shared<Store>(std::move(*store));
    // Follows the store only once it has moved to its final place in the shared pointer.
    auto models = views::LatestModels::follow(*state.store);
    EXPECT_TRUE(models.has_value());
    state.models = std::move(*models);
    state.pool = std::make_shared<boost::asio::thread_pool>(2);
    state.non_loopback = non_loopback;
    return state;
}

// Runs one awaitable to its end on a private context.
template <class T>
T run_to_end(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    // Optional, so T needs no default constructor.
    std::optional<T> out;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); },
        [](std::exception_ptr e) {
            // Rethrown from the completion handler, the exception leaves io.run() and reaches the
            // caller, so the result is not read after a failure.
            if (e) std::rethrow_exception(e);
        });
    io.run();
    return std::move(*out);
}

// A request with `headers`, and "Host: localhost" unless they name a host.
inline Request make_request(http::verb method, std::string target, std::string body = {},
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request req(method, target, 11);
    // Insert keeps repeated names as separate fields, so a test can send a duplicate header.
    for (const auto& [name, value] : headers) req.insert(name, value);
    if (req.find(http::field::host) == req.end()) req.set(http::field::host, "localhost");
    req.body() = std::move(body);
    // Runs after the body is set, since it derives Content-Length from it, replacing one given in
    // headers.
    req.prepare_payload();
    return req;
}

inline Response serve_one(const AppState& state, Request req) {
    // The default Hold has taken no room, so post_report, given it, takes its own from
    // state.uploads.
    return run_to_end(router(state)(std::move(req), UploadBudget::Hold()));
}

}  // namespace vorn::console::server::test
