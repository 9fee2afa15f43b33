// The read API: the GET endpoints under "/api/v1" that the UI and other
// clients read the console's data from. Every handler builds one JSON value
// and answers 200 with it (compact, keys in byte order), or the envelope of an
// ApiError. The views over all projects are computed from the models kept in
// memory (`AppState::models`), once a task of the blocking pool has brought
// them up to date with other writers of the database; every other handler
// runs its store work as one task of the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "vorn-console/project_model.h"
#include "vorn-console/server/api_error.h"
#include "vorn-console/server/app_state.h"
#include "vorn-console/server/http.h"
#include "vorn-console/store.h"

namespace vorn::console::server {

// Decoded query parameters: the last value given for each name.
using QueryParams = std::map<std::string, std::string, std::less<>>;

// The query string of `target` (what follows the first "?") as form-encoded
// pairs; none when a name or value does not decode to UTF-8 text.
std::optional<QueryParams> query_params(std::string_view target);

// A decimal signed 64-bit integer with an optional leading "+" or "-";
// nothing else (no blanks, no fraction, nothing out of range).
std::optional<std::int64_t> parse_int64(std::string_view text);
// A decimal unsigned 32-bit integer with an optional leading "+".
std::optional<std::uint32_t> parse_uint32(std::string_view text);

// The ten event kinds in the order the event page lists them.
const std::vector<std::string_view>& event_kinds();

// The events endpoint's filter from its query: an empty value counts as
// absent; `project`, `limit`, `before`, `kind` and `since` are checked in
// that order and the first invalid one is a 400. The limit is always set:
// 200 when absent, else bounded to 1..1000.
ApiResult<EventFilter> event_filter(const QueryParams& query);

boost::asio::awaitable<Response> list_projects(AppState state);
boost::asio::awaitable<Response> get_project(AppState state, std::int64_t id);
boost::asio::awaitable<Response> project_reports(AppState state, std::int64_t id);
boost::asio::awaitable<Response> list_capabilities(AppState state, QueryParams query);
boost::asio::awaitable<Response> get_capability(AppState state, std::string type, std::string id);
boost::asio::awaitable<Response> get_harnesses(AppState state);
boost::asio::awaitable<Response> get_policies(AppState state);
boost::asio::awaitable<Response> list_events(AppState state, QueryParams query);
boost::asio::awaitable<Response> get_settings(AppState state);

// Answers a GET of a read route (`target` is the request target, query
// included): extracts the path and query parameters its handler takes and
// calls it. A path id that is not a 64-bit integer, a path segment or query
// that does not decode to UTF-8 text is refused with a plain-text 400 before
// any handler runs; a target that is no read route is a 404 with no body.
boost::asio::awaitable<Response> serve_read(AppState state, std::string target);

}  // namespace vorn::console::server
