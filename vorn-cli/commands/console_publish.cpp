#include "vorn-cli/commands/console_publish.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn-cli/commands/mod.h"
#include "vorn-cli/display.h"
#include "vorn-core/report/outdated.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/http.h"
#include "vorn-core/util/ordered_json.h"
#include "vorn-core/util/url.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

using nlohmann::json;

constexpr std::chrono::seconds kRequestTimeout{30};

// Every request of a run: the whole exchange within 30 seconds, no headers
// but those given.
http::Request request(std::string method, std::string url) {
    http::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.total_timeout = kRequestTimeout;
    r.connect_timeout = std::min<std::chrono::milliseconds>(r.connect_timeout, kRequestTimeout);
    return r;
}

// How often a 503 answer is asked again, and the longest pause between.
constexpr int kBusyRetries = 4;
constexpr std::chrono::seconds kLongestPause{10};

// The pause a Retry-After of whole seconds asks for, at most 10 s; 1 s when
// it names none (a date is not worth the wait).
std::chrono::milliseconds retry_pause(std::optional<std::string_view> retry_after) {
    const std::string_view text = retry_after ? utf8::trim(*retry_after) : std::string_view();
    if (text.empty() || text.size() > 9 || !std::ranges::all_of(text, ascii::is_digit)) return std::chrono::seconds(1);
    return std::min<std::chrono::seconds>(std::chrono::seconds(std::stoi(std::string(text))), kLongestPause);
}

std::string counted_projects(std::size_t n) { return n == 1 ? "1 project" : fmt::format("{} projects", n); }

std::string_view credential_words(const Credential& credential) {
    switch (credential.kind) {
        case Credential::Kind::api_key:
            return "with an API key";
        case Credential::Kind::oidc_token:
            return "with the GitHub Actions OIDC token";
        case Credential::Kind::none:
            break;
    }
    return "without credentials";
}

// A variable that is set, not empty and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || !utf8::is_valid(value)) return std::nullopt;
    return std::string(value);
}

// `url` with the parameter appended to its query, before any fragment.
std::string with_query_parameter(std::string_view url, std::string_view name, std::string_view value) {
    const std::size_t hash = url.find('#');
    std::string base(url.substr(0, hash));
    const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : url.substr(hash);
    const std::size_t question = base.find('?');
    if (question == std::string::npos) {
        base += '?';
    } else if (question + 1 != base.size() && base.back() != '&') {
        base += '&';
    }
    return base + form_urlencode(name) + "=" + form_urlencode(value) + std::string(fragment);
}

VornError token_error(std::string_view detail) {
    return VornError::make(ErrorKind::source,
                           fmt::format("cannot get an OIDC token from the GitHub Actions runner: {}", detail))
        .with_hint("the job needs 'permissions: id-token: write', or pass --key");
}

// The "value" of the token service's answer, or what is wrong with it.
std::expected<std::string, std::string> token_value(std::string_view body) {
    auto parsed = parse_plain_json(body);
    if (!parsed) return std::unexpected(parsed.error().message);
    if (!parsed->is_object()) return std::unexpected(std::string("invalid type: expected an object"));
    const json* value = json_member(*parsed, "value");
    if (value == nullptr) return std::unexpected(std::string("missing field `value`"));
    if (!value->is_string()) return std::unexpected(std::string("invalid type: expected a string for `value`"));
    return value->get<std::string>();
}

// The message of an error envelope {"error": {"message", "hint"?}}.
std::optional<std::string> envelope_message(std::string_view body) {
    auto parsed = parse_plain_json(body);
    if (!parsed) return std::nullopt;
    const json* error = json_member(*parsed, "error");
    if (error == nullptr || !error->is_object()) return std::nullopt;
    const json* message = json_member(*error, "message");
    if (message == nullptr || !message->is_string()) return std::nullopt;
    const json* hint = json_member(*error, "hint");
    if (hint != nullptr && !hint->is_null() && !hint->is_string()) return std::nullopt;
    if (hint == nullptr || hint->is_null()) return message->get<std::string>();
    return fmt::format("{} ({})", message->get_ref<const std::string&>(), hint->get_ref<const std::string&>());
}

std::string report_label(const Report& report) {
    return fmt::format("{} {}", report.project.repository, report.project.path);
}

Status upload_all(const std::string& server, const std::optional<std::string>& key,
                  const std::vector<Report>& reports) {
    const Credential credential = VORN_TRY(resolve_credential(key, server));
    warn_on_plain_http(server, credential);
    out_line(fmt::format("Publishing {} to {} {}.", counted_projects(reports.size()), redact_url_and_query(server),
                         credential_words(credential)));
    std::size_t stored = 0;
    std::size_t refused = 0;
    for (const Report& report : reports) {
        const PublishOutcome outcome = VORN_TRY(send(server, credential, report));
        out_line(render_outcome(report, outcome));
        if (outcome.kind == PublishOutcome::Kind::stored) ++stored;
        if (outcome.kind == PublishOutcome::Kind::refused) ++refused;
    }
    if (refused > 0) {
        return fail(VornError::make(ErrorKind::refused, fmt::format("the console refused {} of {}", refused,
                                                                    counted_projects(reports.size())))
                        .with_hint("the reason is listed above for each refused project"));
    }
    out_line(fmt::format("{} stored, {} unchanged.", stored, reports.size() - stored));
    return {};
}

}  // namespace

Result<std::string> normalize_server(std::string_view server) {
    std::string_view text = utf8::trim(server);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (text.starts_with("http://") || text.starts_with("https://")) return std::string(text);
    return fail(VornError::usage(fmt::format("'{}' is not an http(s) URL", redact_url_and_query(server)))
                    .with_hint("pass --server with the console's address, such as http://127.0.0.1:7474"));
}

Result<Credential> resolve_credential(const std::optional<std::string>& key, std::string_view audience) {
    if (key && !key->empty()) return Credential{Credential::Kind::api_key, *key};
    const std::optional<std::string> url = env_text("ACTIONS_ID_TOKEN_REQUEST_URL");
    const std::optional<std::string> token = env_text("ACTIONS_ID_TOKEN_REQUEST_TOKEN");
    if (url && token) {
        return Credential{Credential::Kind::oidc_token, VORN_TRY(request_oidc_token(*url, *token, audience))};
    }
    return Credential{};
}

Result<std::string> request_oidc_token(std::string_view url, std::string_view request_token,
                                       std::string_view audience) {
    const std::optional<Url> parsed = parse_url(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
        return fail(
            token_error(fmt::format("ACTIONS_ID_TOKEN_REQUEST_URL is not a URL: {}",
                                    parsed ? "only http and https addresses can be used" : "not an absolute address")));
    }
    http::Request r = request("GET", with_query_parameter(url, "audience", audience));
    r.headers.emplace_back("Authorization", fmt::format("Bearer {}", request_token));
    auto answer = http::perform(r);
    if (!answer) {
        if (answer.error().stage == http::Stage::body) {
            return fail(token_error(fmt::format("unexpected response: {}", answer.error().message)));
        }
        return fail(token_error(answer.error().message));
    }
    if (answer->status < 200 || answer->status > 299) {
        return fail(token_error(fmt::format("HTTP {}", http::status_text(answer->status))));
    }
    auto value = token_value(answer->body);
    if (!value) return fail(token_error(fmt::format("unexpected response: {}", value.error())));
    return *value;
}

std::optional<std::string> plain_http_warning(std::string_view server, const Credential& credential) {
    if (credential.kind == Credential::Kind::none || !server.starts_with("http://")) return std::nullopt;
    std::string_view rest = server.substr(7);
    std::string_view host;
    if (rest.starts_with('[')) {
        rest.remove_prefix(1);
        host = rest.substr(0, rest.find(']'));
    } else {
        host = rest.substr(0, rest.find_first_of(":/"));
    }
    if (host == "localhost" || host.starts_with("127.") || host == "::1") return std::nullopt;
    return fmt::format(
        "warning: {} is plain HTTP, so the credential can be read on the network. Use an https:// address.",
        redact_url_and_query(server));
}

void warn_on_plain_http(std::string_view server, const Credential& credential) {
    if (auto warning = plain_http_warning(server, credential)) err_line(*warning);
}

Result<PublishOutcome> send(std::string_view server, const Credential& credential, const Report& report) {
    http::Request r = request("POST", fmt::format("{}/api/v1/reports", server));
    r.headers.emplace_back("Content-Type", "application/json");
    if (credential.kind != Credential::Kind::none) {
        r.headers.emplace_back("Authorization", fmt::format("Bearer {}", credential.text));
    }
    r.body = report_compact(report);
    auto answer = http::perform(r);
    // A console that is busy for the moment (503) is asked again a few
    // times, after the pause its Retry-After names (at most 10 s, else 1 s).
    for (int retry = 0; retry < kBusyRetries && answer && answer->status == 503; ++retry) {
        std::this_thread::sleep_for(retry_pause(answer->header("Retry-After")));
        answer = http::perform(r);
    }
    if (!answer) {
        // An answer whose body could not be read counts as one with no body.
        if (answer.error().stage == http::Stage::body) {
            return interpret(static_cast<std::uint16_t>(answer.error().status), "");
        }
        if (answer.error().stage == http::Stage::setup) {
            return fail(VornError::make(ErrorKind::source,
                                        fmt::format("cannot build an HTTP client: {}", answer.error().message)));
        }
        return fail(VornError::make(ErrorKind::source, fmt::format("cannot reach {}: {}", redact_url_and_query(server),
                                                                   answer.error().message))
                        .with_hint("start a console with 'vorn console serve', or pass --server or set "
                                   "VORN_CONSOLE_URL"));
    }
    return interpret(static_cast<std::uint16_t>(answer->status), answer->body);
}

PublishOutcome interpret(std::uint16_t status, std::string_view body) {
    if (status == 200) return PublishOutcome{PublishOutcome::Kind::unchanged};
    if (status == 201) {
        PublishOutcome stored{PublishOutcome::Kind::stored};
        if (auto parsed = parse_plain_json(body)) {
            const json* id = json_member(*parsed, "reportId");
            if (id != nullptr && id->is_number_integer() &&
                (id->is_number_unsigned() ? id->get<std::uint64_t>() <= INT64_MAX : true)) {
                stored.report_id = id->get<std::int64_t>();
            }
        }
        return stored;
    }
    PublishOutcome refused{PublishOutcome::Kind::refused, 0, status};
    if (auto message = envelope_message(body)) {
        refused.message = std::move(*message);
        return refused;
    }
    const std::string text = utf8::lossy(body);
    const std::u32string chars = utf8::code_points(utf8::trim(text));
    refused.message = chars.empty() ? "no explanation" : utf8::encode(std::u32string_view(chars).substr(0, 200));
    return refused;
}

std::string render_outcome(const Report& report, const PublishOutcome& outcome) {
    const std::string label = report_label(report);
    switch (outcome.kind) {
        case PublishOutcome::Kind::stored:
            if (outcome.report_id > 0) return fmt::format("  stored     {} (report {})", label, outcome.report_id);
            return fmt::format("  stored     {}", label);
        case PublishOutcome::Kind::unchanged:
            return fmt::format("  unchanged  {}", label);
        case PublishOutcome::Kind::refused:
            break;
    }
    return fmt::format("  refused    {}: HTTP {}, {}", label, outcome.status, outcome.message);
}

Status cmd_console_publish(const fs::path& root, const ConsolePublish& options) {
    // A blank name would be sent as the report's repository.
    if (options.project && utf8::is_blank(*options.project)) {
        return fail(VornError::usage("--project must not be blank"));
    }
    std::vector<fs::path> folders;
    if (options.all) {
        folders = VORN_TRY(find_projects(root));
        if (folders.empty()) {
            return fail(VornError::make(ErrorKind::not_found, fmt::format("no vorn.lock under {}", root.string()))
                            .with_hint("run 'vorn init' in each project folder first"));
        }
    } else {
        folders.push_back(root);
    }
    std::vector<Report> reports;
    for (const fs::path& folder : folders) {
        std::optional<json> outdated;
        if (options.outdated) outdated = VORN_TRY(project_outdated_json(folder));
        reports.push_back(VORN_TRY(build_report(folder, options.project, std::move(outdated))));
    }
    if (options.dry_run) {
        out_line(options.all ? reports_pretty(reports) : report_pretty(reports.front()));
        return {};
    }
    const std::string server = VORN_TRY(normalize_server(options.server));
    return block_on_oci([&] { return upload_all(server, options.key, reports); });
}

}  // namespace vorn::cli
