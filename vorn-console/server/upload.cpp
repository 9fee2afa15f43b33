#include "vorn-console/server/upload.h"

#include <cstdint>

#include <fmt/format.h>

#include "vorn-core/report/report_record.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/utc_time.h"
#include "vorn-core/util/utf8.h"

namespace vorn::console::server {
namespace {

ApiError needs_credential() {
    return ApiError(401, "unauthorized", "publishing to this console needs a credential")
        .with_hint(
            "send 'Authorization: Bearer <key>', set VORN_CONSOLE_KEY for 'vorn console publish', or publish from a "
            "trusted GitHub Actions job");
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The schema number as written, or "none" unless it is a plain non-negative integer.
std::string schema_text(const doc::Node& root) {
    if (root.kind != doc::Kind::table) return "none";
    for (const doc::Member& m : root.members) {
        if (m.key != "schema") continue;
        if (m.value.kind == doc::Kind::unsigned_integer) return std::to_string(m.value.unsigned_integer);
        return "none";
    }
    return "none";
}

}  // namespace

std::optional<std::string> Principal::binding() const {
    switch (kind) {
        case Kind::open:
            return std::nullopt;
        case Kind::key:
            return key ? key->repository : std::nullopt;
        case Kind::oidc:
            return oidc_repository;
    }
    return std::nullopt;
}

std::optional<std::string_view> bearer_token(std::string_view header) {
    for (char ch : header) {
        auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
    }
    constexpr std::string_view scheme = "Bearer ";
    if (!header.starts_with(scheme)) return std::nullopt;
    std::string_view rest = header.substr(scheme.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    return rest;
}

boost::asio::awaitable<ApiResult<Principal>> authorize(const AppState& state, const http::fields& headers) {
    if (!state.non_loopback) {
        auto count_keys = [](Store& s) { return s.key_count(); };
        auto count = co_await blocking(*state.pool, state.store, count_keys);
        if (!count) co_return std::unexpected(std::move(count).error());
        if (*count == 0) co_return Principal{};
    }
    auto header = headers.find(http::field::authorization);
    std::optional<std::string_view> token;
    if (header != headers.end()) token = bearer_token(std::string_view(header->value().data(), header->value().size()));
    if (!token) co_return std::unexpected(needs_credential());

    // Without a configured token verifier every token is checked as a key.
    auto check = [key = std::string(*token)](Store& s) { return s.verify_key(key); };
    auto grant = co_await blocking(*state.pool, state.store, std::move(check));
    if (!grant) co_return std::unexpected(std::move(grant).error());
    if (!*grant) {
        co_return std::unexpected(ApiError(401, "unauthorized", "the key is not valid or was revoked")
                                      .with_hint("create one with 'vorn console key create <name>' on the server"));
    }
    Principal p;
    p.kind = Principal::Kind::key;
    p.key = std::move(**grant);
    co_return p;
}

std::expected<void, ApiError> check_binding(const Principal& principal, std::string_view repository) {
    std::optional<std::string> bound = principal.binding();
    if (!bound) return {};
    std::string report_repo = normalize_remote(repository);
    if (ascii_iequal(report_repo, normalize_remote(*bound))) return {};
    return std::unexpected(
        ApiError(403, "refused",
                 fmt::format("this credential may publish only for {}, and the report is for {}", *bound, report_repo))
            .with_hint("publish each repository with its own credential"));
}

boost::asio::awaitable<Response> post_report(AppState state, const http::fields& headers, std::string body) {
    // A browser adds Origin to every cross-site POST and `vorn console
    // publish` never does: refusing it keeps web pages from publishing to an
    // open console on the same machine.
    if (headers.find(http::field::origin) != headers.end()) {
        co_return ApiError(403, "refused", "uploads from a web page are not accepted")
            .with_hint("publish with 'vorn console publish'")
            .into_response();
    }

    auto principal = co_await authorize(state, headers);
    if (!principal) co_return std::move(principal).error().into_response();

    auto node = json::parse(body);
    if (!node)
        co_return ApiError(400, "usage", fmt::format("the body is not JSON: {}", node.error().message)).into_response();

    std::string schema = schema_text(*node);
    if (schema != "1") {
        co_return ApiError(422, "unsupported",
                           fmt::format("report schema {} is not supported, and this server reads schema {}", schema, 1))
            .with_hint("use a vorn version that matches the server's")
            .into_response();
    }

    doc::Cursor cursor(*node, doc::Format::json);
    auto report = read_report(cursor);
    if (!report) {
        co_return ApiError(422, "corrupt", fmt::format("the report is not valid: {}", report.error().message))
            .into_response();
    }
    if (utf8::is_blank(report->project.repository) || utf8::is_blank(report->project.path)) {
        co_return ApiError(422, "corrupt", "the report's project needs a repository and a path").into_response();
    }
    if (auto bound = check_binding(*principal, report->project.repository); !bound) {
        co_return std::move(bound).error().into_response();
    }
    auto value = doc::read_any(cursor);
    if (!value) co_return ApiError::from(value.error()).into_response();

    // Each store task is named before its co_await: the compiler does not
    // reliably keep temporaries of a co_await expression alive.
    auto ingest = [record = std::move(*report), value = std::move(*value)](Store& s) {
        return s.ingest_at(record, value, utc_now_text());
    };
    auto outcome = co_await blocking(*state.pool, state.store, std::move(ingest));
    if (!outcome) co_return std::move(outcome).error().into_response();
    co_return json_response(outcome->deduplicated ? 200 : 201, outcome_json(*outcome));
}

}  // namespace vorn::console::server
