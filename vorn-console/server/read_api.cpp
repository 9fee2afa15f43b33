/*
 * Answers the console's read requests under "/api/v1/". serve_read matches the path, decodes its
 * segments or query and hands over to one handler. The handlers that look across projects first
 * await refresh_models and then build their answer from the models in the state, while those for
 * one project, its reports and the settings read the store directly. Store work goes through
 * blocking on the state's pool, and its failure becomes the response. Most handlers return compact
 * JSON through ok or shared_view; paths that match no route get a plain 404.
 */
#include "vorn-console/server/read_api.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-console/events.h"
#include "vorn-console/server/check_bind.h"
#include "vorn-console/server/router.h"
#include "vorn-console/views.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/url.h"
#include "vorn-core/util/utf8.h"

// GCC 12 takes the frames of asio's awaitables, which the frame's own operator
// new and delete allocate and free, for mismatched once it inlines the start
// of a handler's coroutine into the router's: a false report.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vorn::console::server {
namespace {

using nlohmann::json;

// Used when the request gives no limit or an empty one; a given limit is clamped to kMaxEventLimit
// instead of being refused for its size.
constexpr std::uint32_t kDefaultEventLimit = 200;
constexpr std::uint32_t kMaxEventLimit = 1000;
constexpr std::uint32_t kReportHistoryLimit = 500;

// Sent with each refusal by bad_filter, so it has to name the same parameters that event_filter
// reads.
constexpr std::string_view kFilterHint =
    "filters are project (an id), capability, kind, since (a date or time), before (an event id), and limit";

Response ok(const json& body) { return json_response(200, vorn::json::to_compact(body)); }

ApiError bad_filter(std::string message) {
    return ApiError(400, "usage", std::move(message)).with_hint(std::string(kFilterHint));
}

ApiError no_project(std::int64_t id) {
    return ApiError(404, "not_found", fmt::format("no project {}", id)).with_hint("GET /api/v1/projects lists the ids");
}

// The value of `name`, or none when it is absent or empty.
std::optional<std::string_view> param(const QueryParams& query, std::string_view name) {
    auto it = query.find(name);
    // An empty value counts as absent, so "?limit=" gets the default limit and not an error.
    // Callers may therefore rely on a returned value having at least one character.
    if (it == query.end() || it->second.empty()) return std::nullopt;
    return std::string_view(it->second);
}

// Reads the whole of `text` as a decimal number of type T, with one optional leading plus sign.
// Empty text, trailing characters and values out of T's range all give none: for a 32-bit unsigned
// T, "4294967295" is read and "4294967296" is not.
template <class T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // std::from_chars takes no plus sign, so it is removed here, and a digit must follow it.
        // Without that check "+-5" would be read as -5 for a signed type.
        if (text.empty() || !ascii::is_digit(text.front())) return std::nullopt;
    } else if (!allow_minus && text.starts_with('-')) {
        return std::nullopt;
    }
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use and still reports success, so "12x" is
    // caught only by comparing the end pointer.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Brings the models up to date with what other writers of the database
// stored since (`Store::refresh_latest`); the answer to give instead when
// that fails.
boost::asio::awaitable<std::optional<Response>> refresh_models(const AppState& state) {
    auto refresh = [](Store& store) { return store.refresh_latest(); };
    auto task = blocking(*state.pool, state.store, refresh);
    auto refreshed = co_await std::move(task);
    // The caller must return this response instead of going on, as the models may not reflect the
    // store.
    if (!refreshed) co_return std::move(refreshed).error().into_response();
    co_return std::nullopt;
}

// `view` of the models of every project's latest report, in project id order.
template <class View>
Response model_view(const AppState& state, View view) {
    // Holding the shared pointer keeps this list alive until the view has run, whatever happens to
    // the models meanwhile.
    const std::shared_ptr<const views::LatestModels::List> models = state.models->list();
    auto body = view(*models);
    if (!body) return std::move(body).error().into_response();
    return ok(*body);
}

// The answer of a view over all projects that cannot fail: its text is made
// once between two changes of the models.
Response shared_view(const AppState& state, std::string_view name,
                     nlohmann::json (*view)(std::span<const views::ProjectModel>)) {
    // The view is a plain function pointer and so captures nothing of the request; that is what
    // lets one text serve many requests. `name` identifies the text, so two different views must
    // not share a name.
    auto text = state.models->rendered(
        name, [view](const views::LatestModels::List& models) { return vorn::json::to_compact(view(models)); });
    return json_response(200, *text);
}

// The framework's refusal of a path or query it cannot decode.
Response refuse(std::string reason) { return plain_answer(http::status::bad_request, std::move(reason)); }

// A path segment percent-decoded; none when the result is not UTF-8 text.
std::optional<std::string> path_text(std::string_view raw) {
    std::string text = percent_decode(raw);
    // The check comes after decoding, since escapes such as "%FF" are plain ASCII until then and
    // turn into bytes that are not UTF-8.
    if (!utf8::is_valid(text)) return std::nullopt;
    return text;
}

Response not_utf8_path() { return refuse("Invalid URL: the path is not UTF-8 text once percent-decoded"); }

}  // namespace

// Returns none only for names or values that are not UTF-8; a target without a question mark, or
// with nothing after it, is a valid empty query.
std::optional<QueryParams> query_params(std::string_view target) {
    QueryParams out;
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) return out;
    for (auto& [name, value] : form_urldecode(target.substr(mark + 1))) {
        if (!utf8::is_valid(name) || !utf8::is_valid(value)) return std::nullopt;
        // A repeated name keeps the pair handled last, so a later value replaces an earlier one
        // instead of being refused.
        out.insert_or_assign(std::move(name), std::move(value));
    }
    return out;
}

// Negative numbers are read too: whether an id exists is left to the store, so "-5" parses and is
// then looked up like any other id.
std::optional<std::int64_t> parse_int64(std::string_view text) { return parse_decimal<std::int64_t>(text, true); }

std::optional<std::uint32_t> parse_uint32(std::string_view text) { return parse_decimal<std::uint32_t>(text, false); }

const std::vector<std::string_view>& event_kinds() {
    // Built once, on the first call. event_filter checks the kind parameter against this list and
    // list_events sends it to the client, so a kind that is not listed here can be neither
    // filtered by nor offered as a filter.
    static const std::vector<std::string_view> kinds = {
        events::kProjectFirstSeen, events::kCapabilityAdded, events::kCapabilityRemoved, events::kVersionChanged,
        events::kTargetAdded,      events::kTargetRemoved,   events::kDriftDetected,     events::kDriftCleared,
        events::kPolicyGapAdded,   events::kPolicyGapClosed,
    };
    return kinds;
}

// Turns the query into a filter, stopping at the first value it refuses, in the order project,
// limit, before, kind, since. Parameters it does not know are ignored. On success the limit is
// always set, which list_events relies on when it dereferences it.
ApiResult<EventFilter> event_filter(const QueryParams& query) {
    EventFilter filter;
    if (auto project = param(query, "project")) {
        filter.project = parse_int64(*project);
        // The parameter was given, so an empty result here means that it did not parse. Letting it
        // through would look like no project filter at all and return the events of other
        // projects.
        if (!filter.project)
            return std::unexpected(bad_filter(fmt::format("project '{}' is not a project id", *project)));
    }
    filter.limit = kDefaultEventLimit;
    if (auto limit = param(query, "limit")) {
        auto value = parse_uint32(*limit);
        if (!value) return std::unexpected(bad_filter(fmt::format("limit '{}' is not a number", *limit)));
        // Out-of-range numbers are moved to the nearest bound: 0 becomes 1 and 5000 becomes 1000.
        // Text that parse_uint32 cannot read, "-1" included, has already been refused above.
        filter.limit = std::clamp(*value, std::uint32_t{1}, kMaxEventLimit);
    }
    if (auto before = param(query, "before")) {
        filter.before = parse_int64(*before);
        if (!filter.before) return std::unexpected(bad_filter(fmt::format("before '{}' is not an event id", *before)));
    }
    if (auto kind = param(query, "kind")) {
        const auto& kinds = event_kinds();
        if (std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) {
            return std::unexpected(bad_filter(fmt::format("'{}' is not an event kind", *kind)));
        }
        filter.kind = std::string(*kind);
    }
    if (auto since = param(query, "since")) {
        // Looks at the first character only, so "yesterday" is refused while the rest of a value
        // that starts with a digit is passed on unchanged. front() is defined here because param
        // returns no empty value.
        if (!ascii::is_digit(since->front())) {
            return std::unexpected(bad_filter(fmt::format("since '{}' is not a date or time", *since)));
        }
        filter.since = std::string(*since);
    }
    if (auto capability = param(query, "capability")) filter.capability = std::string(*capability);
    return filter;
}

boost::asio::awaitable<Response> list_projects(AppState state) {
    // refresh_models takes the state by reference and runs across a suspension. The state is this
    // coroutine's own by-value parameter, so it lives in the frame until the wait is over; the
    // other handlers follow the same pattern.
    auto refresh = refresh_models(state);
    if (auto failed = co_await std::move(refresh)) co_return std::move(*failed);
    co_return shared_view(state, "projects", views::projects);
}

boost::asio::awaitable<Response> get_project(AppState state, std::int64_t id) {
    auto find = [id](Store& store) { return store.project(id); };
    auto task = blocking(*state.pool, state.store, find);
    auto found = co_await std::move(task);
    if (!found) co_return std::move(found).error().into_response();
    // Two layers are unwrapped: the outer result fails when the store could not be read, and the
    // inner optional is empty when there is no project with this id.
    if (!*found) co_return no_project(id).into_response();
    ProjectReport& report = **found;
    // The model has to be built before the next statement moves the body into the view; the other
    // way round it would read a moved-from body.
    const views::ProjectModel model(std::move(report.project), report.body);
    co_return ok(views::project(model, std::move(report.body)));
}

boost::asio::awaitable<Response> project_reports(AppState state, std::int64_t id) {
    auto history = [id](Store& store) -> Result<std::optional<std::vector<ReportSummary>>> {
        // Looking the project up first separates an unknown id, answered with 404, from a known
        // project whose history is empty, answered with an empty list. VORN_TRY passes a store
        // error on as the failure of the whole task.
        if (!VORN_TRY(store.project(id))) return std::nullopt;
        return VORN_TRY(store.report_history(id, kReportHistoryLimit));
    };
    auto task = blocking(*state.pool, state.store, history);
    auto found = co_await std::move(task);
    if (!found) co_return std::move(found).error().into_response();
    if (!*found) co_return no_project(id).into_response();
    json reports = json::array();
    for (const ReportSummary& summary : **found) reports.push_back(to_json(summary));
    co_return ok(json{{"projectId", id}, {"reports", std::move(reports)}});
}

boost::asio::awaitable<Response> list_capabilities(AppState state, QueryParams query) {
    auto refresh = refresh_models(state);
    if (auto failed = co_await std::move(refresh)) co_return std::move(*failed);
    std::optional<std::string> type;
    if (auto given = param(query, "type")) type = std::string(*given);
    // Without a type the answer is the same for each request, so the shared text serves it; with
    // one, the view runs anew for each request. The lambda below captures nothing, as it must to
    // convert to the function pointer that shared_view takes.
    if (!type) {
        co_return shared_view(state, "capabilities", [](std::span<const views::ProjectModel> models) {
            return views::capabilities(models, std::nullopt);
        });
    }
    // Capturing by reference is enough, because model_view calls the view before it returns and
    // does not keep it.
    auto view = [&type](const std::vector<views::ProjectModel>& models) -> ApiResult<json> {
        return views::capabilities(models, type);
    };
    co_return model_view(state, view);
}

boost::asio::awaitable<Response> get_capability(AppState state, std::string type, std::string id) {
    auto refresh = refresh_models(state);
    if (auto failed = co_await std::move(refresh)) co_return std::move(*failed);
    auto view = [&type, &id](const std::vector<views::ProjectModel>& models) -> ApiResult<json> {
        // The view finds nothing when no project's model has this capability, which makes the
        // answer a 404 that repeats the type and id as decoded from the path.
        auto detail = views::capability(models, type, id);
        if (!detail) {
            return std::unexpected(ApiError(404, "not_found", fmt::format("no project uses {} '{}'", type, id))
                                       .with_hint("GET /api/v1/capabilities lists what is in use"));
        }
        return std::move(*detail);
    };
    co_return model_view(state, view);
}

boost::asio::awaitable<Response> get_harnesses(AppState state) {
    auto refresh = refresh_models(state);
    if (auto failed = co_await std::move(refresh)) co_return std::move(*failed);
    co_return shared_view(state, "harnesses", views::harnesses);
}

boost::asio::awaitable<Response> get_policies(AppState state) {
    auto refresh = refresh_models(state);
    if (auto failed = co_await std::move(refresh)) co_return std::move(*failed);
    co_return shared_view(state, "policies", views::policies);
}

boost::asio::awaitable<Response> list_events(AppState state, QueryParams query) {
    // The filter is checked before the models are refreshed, so a request with a bad parameter is
    // refused without touching the store.
    auto filter = event_filter(query);
    if (!filter) co_return std::move(filter).error().into_response();
    // Copied now because the filter is moved into the read task below, while the limit is needed
    // again afterwards to tell whether the page is full.
    const std::uint32_t limit = *filter->limit;
    // The projects the views over all projects leave out are left out here
    // too, with every event of theirs.
    auto refresh = refresh_models(state);
    if (auto failed = co_await std::move(refresh)) co_return std::move(*failed);
    // Taken after the refresh, so that the projects left out match the models just brought up to
    // date.
    filter->leave_out = state.models->left_out();

    struct Page {
        std::vector<EventRow> events;
        std::vector<ProjectRow> projects;
    };
    // Events first: projects are never removed, so every project an event
    // names is in the list read after it, unless its row no longer reads.
    auto read = [filter = std::move(*filter)](Store& store) -> Result<Page> {
        Page page;
        page.events = VORN_TRY(store.events(filter));
        page.projects = VORN_TRY(store.projects());
        return page;
    };
    auto task = blocking(*state.pool, state.store, read);
    auto page = co_await std::move(task);
    if (!page) co_return std::move(page).error().into_response();

    // The project list comes ordered by id.
    const std::vector<ProjectRow>& projects = page->projects;
    json items = json::array();
    for (const EventRow& event : page->events) {
        json item = to_json(event);
        // A binary search, which depends on the order by id. lower_bound stops at the first id
        // that is not smaller, so the id is compared again: with projects 1 and 4, an event of
        // project 3 stops at 4 and must not take its name. Such an event is still sent, without
        // the three project fields.
        auto it = std::lower_bound(projects.begin(), projects.end(), event.project_id,
                                   [](const ProjectRow& p, std::int64_t id) { return p.id < id; });
        if (it != projects.end() && it->id == event.project_id) {
            item["projectName"] = it->name;
            item["repository"] = it->repository;
            item["path"] = it->path;
        }
        items.push_back(std::move(item));
    }
    json next_before = nullptr;
    // A full page may have more behind it, so the id of its last event is handed out for the next
    // request's `before`; a shorter page leaves null. With a limit of 200, 37 events give null and
    // 200 give an id, even if nothing follows them.
    if (!page->events.empty() && page->events.size() == limit) next_before = page->events.back().id;

    json kinds = json::array();
    // The whole list is sent, not just the kinds on this page, so that a client can offer each of
    // them as a filter.
    for (std::string_view kind : event_kinds()) kinds.push_back(kind);
    co_return ok(json{{"events", std::move(items)}, {"kinds", std::move(kinds)}, {"nextBefore", next_before}});
}

boost::asio::awaitable<Response> get_settings(AppState state) {
    auto read = [](Store& store) { return store.keys(); };
    auto task = blocking(*state.pool, state.store, read);
    auto keys = co_await std::move(task);
    if (!keys) co_return std::move(keys).error().into_response();

    // One of the three is enough: a bind outside loopback, a configured verifier or at least one
    // stored key.
    const bool requires_auth = state.non_loopback || state.verifier != nullptr || !keys->empty();
    // A console without a bound address is reported as loopback here, whereas answers_host treats
    // the missing address as not loopback.
    const bool loopback = !state.address || is_loopback(state.address->address());
    json server = {
        {"address", state.address ? json(endpoint_text(*state.address)) : json(nullptr)},
        {"audience", state.verifier ? json(state.verifier->audience()) : json(nullptr)},
        {"demo", state.demo},
        {"loopback", loopback},
        {"publicRead", state.public_read},
        {"publishRequiresAuth", requires_auth},
        {"version", VORN_VERSION},
    };
    json key_list = json::array();
    for (const KeyInfo& key : *keys) key_list.push_back(to_json(key));
    json trusts = json::array();
    // Without a verifier the list stays an empty array, so the client finds "trusts" in both
    // cases.
    if (state.verifier) {
        for (const oidc::Trust& trust : state.verifier->trusts()) {
            trusts.push_back({{"owner", trust.owner}, {"provider", trust.provider}});
        }
    }
    co_return ok(json{{"keys", std::move(key_list)}, {"server", std::move(server)}, {"trusts", std::move(trusts)}});
}

boost::asio::awaitable<Response> serve_read(AppState state, std::string target) {
    // `path` and the pieces cut from it are views into `target`, which must therefore stay unmoved
    // and unchanged until the segments have been copied out.
    const std::string_view path = std::string_view(target).substr(0, target.find('?'));
    constexpr std::string_view kApi = "/api/v1/";
    if (!path.starts_with(kApi)) co_return plain_answer(http::status::not_found, {});
    std::string_view rest = path.substr(kApi.size());

    constexpr std::string_view kProjects = "projects/";
    constexpr std::string_view kCapabilities = "capabilities/";

    // Fixed names are compared whole, so "projects/" does not match here; it reaches the prefix
    // branch below and ends as a 404 for its empty segment. Each branch that moves the state also
    // returns, so it is moved once at most.
    if (rest == "projects") {
        auto task = list_projects(std::move(state));
        co_return co_await std::move(task);
    }
    if (rest == "harnesses") {
        auto task = get_harnesses(std::move(state));
        co_return co_await std::move(task);
    }
    if (rest == "policies") {
        auto task = get_policies(std::move(state));
        co_return co_await std::move(task);
    }
    if (rest == "settings") {
        auto task = get_settings(std::move(state));
        co_return co_await std::move(task);
    }
    if (rest == "capabilities" || rest == "events") {
        // Only these two routes read the query; on the others a malformed query is ignored.
        std::optional<QueryParams> query = query_params(target);
        if (!query) co_return refuse("Failed to deserialize query string: a name or value is not UTF-8 text");
        if (rest == "events") {
            auto task = list_events(std::move(state), std::move(*query));
            co_return co_await std::move(task);
        }
        auto task = list_capabilities(std::move(state), std::move(*query));
        co_return co_await std::move(task);
    }
    if (rest.starts_with(kProjects)) {
        std::string_view segment = rest.substr(kProjects.size());
        bool reports = false;
        if (const std::size_t slash = segment.find('/'); slash != std::string_view::npos) {
            // The remainder must be exactly "/reports", so "7/reports/" and "7/other" are both
            // 404.
            if (segment.substr(slash) != "/reports") co_return plain_answer(http::status::not_found, {});
            segment = segment.substr(0, slash);
            reports = true;
        }
        if (segment.empty()) co_return plain_answer(http::status::not_found, {});
        // Decoding follows the split at the slash, so an escaped slash does not separate segments:
        // "7%2Freports" becomes the text "7/reports", which fails as a number and gives 400.
        std::optional<std::string> text = path_text(segment);
        if (!text) co_return not_utf8_path();
        std::optional<std::int64_t> id = parse_int64(*text);
        if (!id) co_return refuse(fmt::format("Invalid URL: cannot parse `{}` as a 64-bit signed integer", *text));
        if (reports) {
            auto task = project_reports(std::move(state), *id);
            co_return co_await std::move(task);
        }
        auto task = get_project(std::move(state), *id);
        co_return co_await std::move(task);
    }
    if (rest.starts_with(kCapabilities)) {
        std::string_view segments = rest.substr(kCapabilities.size());
        const std::size_t slash = segments.find('/');
        // Both parts must be present: a leading slash, no slash at all, or a slash at the very end
        // leaves the type or the id empty.
        if (slash == 0 || slash == std::string_view::npos || slash + 1 == segments.size()) {
            co_return plain_answer(http::status::not_found, {});
        }
        std::optional<std::string> type = path_text(segments.substr(0, slash));
        // The id is everything after the first slash, further slashes included: "tool/a/b" has the
        // type "tool" and the id "a/b".
        std::optional<std::string> id = path_text(segments.substr(slash + 1));
        if (!type || !id) co_return not_utf8_path();
        auto task = get_capability(std::move(state), std::move(*type), std::move(*id));
        co_return co_await std::move(task);
    }
    co_return plain_answer(http::status::not_found, {});
}

}  // namespace vorn::console::server
