// The report upload: who may publish (`authorize`), which repository a
// credential may publish for (`check_binding`), and the handler itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "vorn-console/server/api_error.h"
#include "vorn-console/server/app_state.h"
#include "vorn-console/server/bearer_token.h"
#include "vorn-console/server/http.h"
#include "vorn-console/store.h"

namespace vorn::console::server {

// Who is publishing.
struct Principal {
    enum class Kind { open, key, oidc };
    Kind kind = Kind::open;
    std::optional<KeyGrant> key;  // for `key`
    std::string oidc_repository;  // for `oidc`

    // The repository the credential is bound to, if any.
    std::optional<std::string> binding() const;
};

boost::asio::awaitable<ApiResult<Principal>> authorize(const AppState& state, const http::fields& headers);

// Accepts every repository for an unbound principal; otherwise the report's
// repository and the binding must be equal once normalised, ignoring ASCII case.
std::expected<void, ApiError> check_binding(const Principal& principal, std::string_view repository);

// Who may publish with these request headers: an upload from a web page
// (Origin) is refused, then `authorize`. Needs the headers only, so it can
// answer before the body is read.
boost::asio::awaitable<ApiResult<Principal>> admit(const AppState& state, const http::fields& headers);

// The 503 of an upload that finds no room beside the uploads in flight
// (`UploadBudget`): the publisher sends it again later.
ApiError no_upload_room();

// POST /api/v1/reports: 201 for a new report, 200 for a repeated one, with
// the ingest outcome; otherwise the error envelope. `room` is what the body
// held while it arrived (none when it was not counted): it grows to what
// the upload needs to be checked and stored, waiting a moment for it, and
// the upload is answered 503 when it does not come.
boost::asio::awaitable<Response> post_report(AppState state, const http::fields& headers, std::string body,
                                             UploadBudget::Hold room = {});

}  // namespace vorn::console::server
