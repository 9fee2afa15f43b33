#include "vorn-console/server/upload.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "vorn-core/report/report_record.h"
#include "vorn-core/report/report_texts.h"
#include "vorn-core/util/ascii.h"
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

// The answer to a refused CI token.
ApiError token_refused(const oidc::Verifier& verifier, oidc::TokenRejection rejection) {
    using Kind = oidc::TokenRejection::Kind;
    switch (rejection.kind) {
        case Kind::untrusted:
            return ApiError(403, "refused", std::move(rejection.message))
                .with_hint("start the console with --trust github:<owner> for this owner");
        case Kind::unavailable:
            return ApiError(503, "source_failed", std::move(rejection.message))
                .with_hint("the console must reach the token issuer; retry later");
        case Kind::invalid:
            break;
    }
    return ApiError(401, "unauthorized", std::move(rejection.message))
        .with_hint(fmt::format("the token's audience must be {}, and the job needs 'permissions: id-token: write'",
                               verifier.audience()));
}

// The schema number as written, or "none" unless it is a plain non-negative integer.
std::string schema_text(const doc::Node& root) {
    if (root.kind != doc::Kind::table) return "none";
    for (const doc::Member& m : root.members()) {
        if (m.key != "schema") continue;
        if (m.value.kind == doc::Kind::unsigned_integer) return std::to_string(m.value.unsigned_integer);
        return "none";
    }
    return "none";
}

// What the tree of a JSON text is made of, read without building it; none
// when it is not JSON (the parse that follows says why).
std::optional<TreeShape> count_tree(std::string_view text) {
    // A string keeps this many characters inside itself.
    constexpr std::size_t kShortString = std::string().capacity();
    json::PullReader reader(text);
    TreeShape shape;
    for (;;) {
        Result<json::PullReader::Token> token = reader.next();
        if (!token) return std::nullopt;
        switch (*token) {
            case json::PullReader::Token::begin_object:
            case json::PullReader::Token::begin_array:
            case json::PullReader::Token::scalar:
                ++shape.values;
                break;
            case json::PullReader::Token::key:
                ++shape.members;
                if (reader.key().size() > kShortString) shape.long_key_bytes += reader.key().size();
                break;
            case json::PullReader::Token::end:
                return shape;
            default:
                break;
        }
    }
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

boost::asio::awaitable<ApiResult<Principal>> authorize(const AppState& state, const http::fields& headers) {
    if (!state.non_loopback && !state.verifier) {
        auto count_keys = [](Store& s) { return s.key_count(); };
        auto count = co_await blocking(*state.pool, state.store, count_keys);
        if (!count) co_return std::unexpected(std::move(count).error());
        if (*count == 0) co_return Principal{};
    }
    auto header = headers.find(http::field::authorization);
    std::optional<std::string_view> token;
    if (header != headers.end()) token = bearer_token(std::string_view(header->value().data(), header->value().size()));
    if (!token) co_return std::unexpected(needs_credential());

    // Without a token verifier every token is checked as a key.
    if (state.verifier && !token->starts_with("vornc_")) {
        auto verify = state.verifier->verify(std::string(*token));
        auto binding = co_await std::move(verify);
        if (!binding) co_return std::unexpected(token_refused(*state.verifier, std::move(binding).error()));
        Principal p;
        p.kind = Principal::Kind::oidc;
        p.oidc_repository = std::move(*binding);
        co_return p;
    }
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
    if (ascii::iequals(report_repo, normalize_remote(*bound))) return {};
    return std::unexpected(
        ApiError(403, "refused",
                 fmt::format("this credential may publish only for {}, and the report is for {}", *bound, report_repo))
            .with_hint("publish each repository with its own credential"));
}

boost::asio::awaitable<ApiResult<Principal>> admit(const AppState& state, const http::fields& headers) {
    // A browser adds Origin to every cross-site POST and `vorn console
    // publish` never does: refusing it keeps web pages from publishing to an
    // open console on the same machine.
    if (headers.find(http::field::origin) != headers.end()) {
        co_return std::unexpected(ApiError(403, "refused", "uploads from a web page are not accepted")
                                      .with_hint("publish with 'vorn console publish'"));
    }
    auto principal = co_await authorize(state, headers);
    co_return principal;
}

ApiError no_upload_room() {
    return ApiError(503, "source", "the console is receiving as many reports as it holds at once")
        .with_hint("send it again in a moment; 'vorn console publish' does so by itself");
}

boost::asio::awaitable<Response> post_report(AppState state, const http::fields& headers, std::string body,
                                             UploadBudget::Hold room) {
    auto principal = co_await admit(state, headers);
    if (!principal) co_return std::move(principal).error().into_response();

    // The room the body took while it arrived grows to what the upload
    // holds once read: its length's room, or, for a document of many small
    // values, the room its values need, counted before the tree is built.
    // One that needs more than the whole bound never fits.
    if (!room.taken()) {
        std::optional<UploadBudget::Hold> fresh = state.uploads.take(0);
        if (!fresh) co_return no_upload_room().into_response();
        room = std::move(*fresh);
    }
    std::size_t needed = upload_room(body.size());
    if (std::optional<TreeShape> shape = count_tree(body)) {
        const std::size_t of_values = values_room(*shape);
        if (of_values > needed) {
            if (of_values > state.uploads.limit()) {
                co_return ApiError(
                    413, "usage",
                    fmt::format("the report holds {} values, more than this console reads at once", shape->values))
                    .with_hint(
                        "a report of this size holds far fewer values; a console started with a larger "
                        "--upload-memory reads more")
                    .into_response();
            }
            needed = of_values;
        }
    }
    auto growing = room.grow_waiting(needed);
    if (!co_await std::move(growing)) co_return no_upload_room().into_response();

    auto node = json::parse(body);
    // From here on the parsed tree stands for the body: what an upload holds
    // counts against the room it took (`UploadBudget`).
    std::string().swap(body);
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
    // The body's value, as the ingest stores it. Its lockfile, checks and
    // update rows are moved from the record, which has just read them, rather
    // than read a second time: the ingest takes them from the value alone,
    // and the record keeps the project's identity and times.
    auto value = [&]() -> Result<nlohmann::json> {
        if (node->kind != doc::Kind::table) return doc::read_any(cursor);
        nlohmann::json out = nlohmann::json::object();
        for (const doc::Member& m : node->members()) {
            if (m.key == "lockfile") {
                out[m.key] = std::exchange(report->lockfile, nullptr);
            } else if (m.key == "check") {
                out[m.key] = std::exchange(report->check, nullptr);
            } else if (m.key == "outdated") {
                out[m.key] = report->outdated ? std::move(*report->outdated) : nlohmann::json(nullptr);
                report->outdated.reset();
            } else {
                out[m.key] = doc::to_json(m.value);
            }
        }
        return out;
    }();
    *node = doc::Node();
    if (!value) co_return ApiError::from(value.error()).into_response();
    // A free text past its bound is cut here, so that what is stored is
    // what any later view shows; a short text past its bound, or a NUL
    // anywhere, refuses the report.
    if (std::optional<std::string> bad = bound_report_texts(*value)) {
        co_return ApiError(400, "usage", fmt::format("the report's {}", *bad))
            .with_hint(report_texts_hint())
            .into_response();
    }
    if (auto bound = check_binding(*principal, report->project.repository); !bound) {
        co_return std::move(bound).error().into_response();
    }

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
