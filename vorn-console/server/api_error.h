// ApiError: the one error value of the console's request handlers, answered
// as the JSON error envelope; and `blocking`, the one way a handler runs
// store work (on the blocking pool, its failures turned into an ApiError).
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vorn-console/server/http.h"
#include "vorn-console/store.h"
#include "vorn-core/model/error.h"

namespace vorn::console::server {

struct ApiError {
    std::uint16_t status = 500;
    std::string_view kind = "internal";  // always a static text
    std::string message;
    std::optional<std::string> hint;

    ApiError(std::uint16_t status, std::string_view kind, std::string message)
        : status(status), kind(kind), message(std::move(message)) {}

    // The same error with its hint set (an earlier one replaced).
    ApiError with_hint(std::string text) &&;

    // A library failure: `usage` is 400, `not_found` 404, a database that
    // stayed locked 503, every other kind 500; the kind under its own name,
    // message and hint copied, the source dropped.
    static ApiError from(const VornError& error);

    // The envelope {"error":{"hint"?,"kind","message"}} as compact JSON with
    // the error's status; a 401 also carries "www-authenticate: Bearer" and
    // a 503 "retry-after: 1".
    Response into_response() &&;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

// The answer for a task of the blocking pool that did not complete.
ApiError task_failed(std::string_view what);

// Runs `work(store)` (returning a Result) as one task on `pool` and waits for
// it without blocking the calling coroutine's thread. A VornError becomes its
// ApiError; a task that ends abruptly is 500 "store task failed: {}".
template <class F>
auto blocking(boost::asio::thread_pool& pool, std::shared_ptr<Store> store, F work)
    -> boost::asio::awaitable<ApiResult<typename std::invoke_result_t<F&, Store&>::value_type>> {
    using T = typename std::invoke_result_t<F&, Store&>::value_type;
    static_assert(!std::is_void_v<T>, "store work returns a value");
    using Signature = void(std::exception_ptr, std::optional<Result<T>>);
    std::optional<Result<T>> done;
    std::string failure;
    try {
        done = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, Signature>(
            [&pool](auto handler, std::shared_ptr<Store> store, F work) {
                boost::asio::post(
                    pool, [handler = std::move(handler), store = std::move(store), work = std::move(work)]() mutable {
                        std::exception_ptr failed;
                        std::optional<Result<T>> value;
                        try {
                            // The work and what it holds end here, before
                            // the caller hears of its result.
                            F done = std::move(work);
                            value.emplace(done(*store));
                        } catch (...) {
                            failed = std::current_exception();
                        }
                        auto home = boost::asio::get_associated_executor(handler);
                        boost::asio::dispatch(
                            home, [handler = std::move(handler), failed, value = std::move(value)]() mutable {
                                std::move(handler)(failed, std::move(value));
                            });
                    });
            },
            boost::asio::use_awaitable, std::move(store), std::move(work));
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure";
    }
    if (!done) co_return std::unexpected(task_failed(failure));
    if (!*done) co_return std::unexpected(ApiError::from(done->error()));
    co_return std::move(**done);
}

}  // namespace vorn::console::server
