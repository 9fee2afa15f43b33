#include "vorn-console/server/api_error.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-core/util/json_writer.h"

namespace vorn::console::server {

ApiError ApiError::with_hint(std::string text) && {
    hint = std::move(text);
    return std::move(*this);
}

ApiError ApiError::from(const VornError& error) {
    std::uint16_t status = 500;
    if (error.kind == ErrorKind::usage) status = 400;
    if (error.kind == ErrorKind::not_found) status = 404;
    // Another server on the same database held it longer than the store
    // waits: nothing is wrong with the request, and a later try goes through.
    if (sqlite::is_busy(error)) status = 503;
    ApiError out(status, kind_name(error.kind), error.message);
    out.hint = error.hint;
    return out;
}

ApiError task_failed(std::string_view what) {
    return ApiError(500, "internal", fmt::format("store task failed: {}", what));
}

Response ApiError::into_response() && {
    nlohmann::json object = nlohmann::json::object();
    object["kind"] = std::string(kind);
    object["message"] = std::move(message);
    if (hint) object["hint"] = std::move(*hint);
    nlohmann::json envelope = nlohmann::json::object();
    envelope["error"] = std::move(object);

    Response res = json_response(status, json::to_compact(envelope));
    if (status == 401) res.set(http::field::www_authenticate, "Bearer");
    if (status == 503) res.set(http::field::retry_after, "1");
    return res;
}

}  // namespace vorn::console::server
