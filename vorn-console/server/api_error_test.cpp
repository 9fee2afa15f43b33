#include "vorn-console/server/api_error.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "vorn-console/server/server_test_support.h"

namespace vorn::console::server {
namespace {

TEST(ApiError, EnvelopeWithoutHintLeavesTheKeyOut) {
    Response res = ApiError(422, "corrupt", "the report's project needs a repository and a path").into_response();
    EXPECT_EQ(res.result_int(), 422u);
    EXPECT_EQ(res[http::field::content_type], "application/json");
    EXPECT_EQ(res.body(),
              R"({"error":{"kind":"corrupt","message":"the report's project needs a repository and a path"}})");
    EXPECT_EQ(res.count(http::field::www_authenticate), 0u);
}

TEST(ApiError, HintComesFirstAndIsEscapedOrdinarily) {
    Response res = ApiError(404, "not_found", "no project \"7\" é")
                       .with_hint("first")
                       .with_hint("GET /api/v1/projects lists the ids")
                       .into_response();
    EXPECT_EQ(
        res.body(),
        R"({"error":{"hint":"GET /api/v1/projects lists the ids","kind":"not_found","message":"no project \"7\" é"}})");
}

TEST(ApiError, OnlyUnauthorizedCarriesTheBearerChallenge) {
    for (std::uint16_t status : {401, 403, 422, 503}) {
        Response res = ApiError(status, status == 401 ? "unauthorized" : "refused", "m").into_response();
        EXPECT_EQ(res.result_int(), status);
        if (status == 401) {
            EXPECT_EQ(res[http::field::www_authenticate], "Bearer");
        } else {
            EXPECT_EQ(res.count(http::field::www_authenticate), 0u) << status;
        }
    }
}

TEST(ApiError, LibraryKindsMapToStatuses) {
    struct Case {
        ErrorKind kind;
        unsigned status;
        std::string_view name;
    };
    for (const Case& c : {Case{ErrorKind::usage, 400, "usage"}, Case{ErrorKind::not_found, 404, "not_found"},
                          Case{ErrorKind::refused, 500, "refused"}, Case{ErrorKind::drift, 500, "drift"},
                          Case{ErrorKind::source, 500, "source"}, Case{ErrorKind::corrupt, 500, "corrupt"},
                          Case{ErrorKind::unsupported, 500, "unsupported"}, Case{ErrorKind::io, 500, "io"},
                          Case{ErrorKind::internal, 500, "internal"}}) {
        ApiError e = ApiError::from(VornError::make(c.kind, "m"));
        EXPECT_EQ(e.status, c.status) << c.name;
        EXPECT_EQ(e.kind, c.name);
    }
}

TEST(ApiError, ConversionKeepsHintAndDropsTheSource) {
    VornError err = VornError::make(ErrorKind::source, "console database: disk I/O error")
                        .with_hint("check the disk")
                        .with_source(std::make_shared<TextErrorSource>("sqlite", "SECRET-DETAIL"));
    Response res = ApiError::from(err).into_response();
    EXPECT_EQ(res.result_int(), 500u);
    EXPECT_EQ(res.body(),
              R"({"error":{"hint":"check the disk","kind":"source","message":"console database: disk I/O error"}})");
}

TEST(ApiError, ALockedDatabaseAsksForALaterTry) {
    struct Case {
        int code;
        unsigned status;
    };
    for (const Case& c : {Case{SQLITE_BUSY, 503}, Case{SQLITE_BUSY_SNAPSHOT, 503}, Case{SQLITE_LOCKED, 503},
                          Case{SQLITE_IOERR, 500}, Case{SQLITE_CORRUPT, 500}}) {
        SCOPED_TRACE(c.code);
        Response res = ApiError::from(sqlite::db_error(c.code, "database is locked")).into_response();
        EXPECT_EQ(res.result_int(), c.status);
        EXPECT_EQ(res.body(), R"({"error":{"kind":"source","message":"console database: database is locked"}})");
        EXPECT_EQ(res.count(http::field::retry_after), c.status == 503 ? 1u : 0u);
        if (c.status == 503) {
            EXPECT_EQ(res[http::field::retry_after], "1");
        }
    }
    // A library error without SQLite behind it is not a lock.
    EXPECT_EQ(ApiError::from(VornError::make(ErrorKind::source, "database is locked")).status, 500);
}

template <class T, class F>
ApiResult<T> run_blocking(std::shared_ptr<Store> store, F work) {
    boost::asio::thread_pool pool(1);
    ApiResult<T> out = test::run_to_end(blocking(pool, std::move(store), std::move(work)));
    pool.join();
    return out;
}

std::shared_ptr<Store> memory_store() {
    auto s = Store::open_in_memory();
    EXPECT_TRUE(s.has_value());
    return std::make_shared<Store>(std::move(*s));
}

TEST(Blocking, ReturnsTheValueOfTheWork) {
    auto store = memory_store();
    ASSERT_TRUE(store->create_key("ci", std::nullopt).has_value());
    auto r = run_blocking<std::uint64_t>(store, [](Store& s) { return s.key_count(); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 1u);
}

TEST(Blocking, VornErrorBecomesItsApiError) {
    auto r = run_blocking<std::uint64_t>(memory_store(), [](Store&) -> Result<std::uint64_t> {
        return fail(VornError::make(ErrorKind::not_found, "no project 9").with_hint("h"));
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().status, 404);
    EXPECT_EQ(r.error().kind, "not_found");
    EXPECT_EQ(r.error().hint, std::optional<std::string>("h"));
}

TEST(Blocking, AnAbruptTaskIsAnInternalError) {
    auto r = run_blocking<std::uint64_t>(memory_store(),
                                         [](Store&) -> Result<std::uint64_t> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().status, 500);
    EXPECT_EQ(r.error().kind, "internal");
    EXPECT_EQ(r.error().message, "store task failed: boom");
    EXPECT_FALSE(r.error().hint.has_value());
}

}  // namespace
}  // namespace vorn::console::server
