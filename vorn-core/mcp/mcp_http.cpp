#include "vorn-core/mcp/mcp_http.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "vorn-core/mcp/event_stream.h"
#include "vorn-core/mcp/jsonrpc.h"
#include "vorn-core/model/credential_shape.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/charset.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/url.h"
#include "vorn-core/util/utf8.h"

namespace vorn::mcp_http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool has_header(const http::Headers& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const auto& h) { return iequals(h.first, name); });
}

// Printable ASCII (space included) and tabs only.
bool printable(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

HttpProbeError protocol(std::string text) { return {ErrorClass::protocol, std::move(text)}; }

// A client error's text, with any "user:password@" of an address in it hidden.
std::string client_text(const http::Error& error) { return redact_url(error.message); }

// The charset parameter of a Content-Type, without quotes; none when there is none.
std::optional<std::string> charset_parameter(std::string_view content_type) {
    std::optional<std::string> charset;
    auto params = content_type;
    for (auto semi = params.find(';'); semi != std::string_view::npos; semi = params.find(';')) {
        params.remove_prefix(semi + 1);
        auto param = params.substr(0, params.find(';'));
        while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
        while (!param.empty() && (param.back() == ' ' || param.back() == '\t')) param.remove_suffix(1);
        const auto eq = param.find('=');
        if (eq == std::string_view::npos || !ascii::iequals(param.substr(0, eq), "charset")) continue;
        auto value = param.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (!charset) charset = std::string(value);
    }
    return charset;
}

// The charset named in a Content-Type ("utf-8" when none is named), or
// Protocol "unsupported charset '{}'" when the C library cannot decode it.
HttpResult<std::string> charset_of(std::optional<std::string_view> content_type) {
    auto name = content_type ? charset_parameter(*content_type) : std::nullopt;
    if (!name) return std::string("utf-8");
    if (charset::to_utf8({}, *name)) return std::move(*name);
    // A server chooses the name: only its start is shown.
    constexpr std::size_t kShownChars = 64;
    std::string shown = name->substr(0, kShownChars);
    for (char& c : shown) {
        if (!(c >= 0x20 && c <= 0x7e)) c = '?';
    }
    if (name->size() > kShownChars) shown += "\u2026";
    return std::unexpected(protocol(fmt::format("unsupported charset '{}'", shown)));
}

bool is_tchar(char c) {
    if (ascii::is_alnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool valid_header_name(std::string_view name) { return !name.empty() && std::ranges::all_of(name, is_tchar); }

bool valid_header_value(std::string_view value) {
    return std::ranges::none_of(value, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

HttpProbeError classify_transport_error(const http::Error& error) {
    switch (error.cause) {
        case http::Cause::timed_out:
            return {ErrorClass::unreachable, fmt::format("the server did not respond in time: {}", client_text(error))};
        case http::Cause::connection:
            return {ErrorClass::unreachable, client_text(error)};
        case http::Cause::other:
            break;
    }
    if (error.stage == http::Stage::setup) {
        return {ErrorClass::unreachable, fmt::format("could not build an HTTP client: {}", client_text(error))};
    }
    return protocol(client_text(error));
}

// Reads the answer to one request out of a response body: the whole body as
// JSON, or an event stream up to the answer's event.
class Session::Reader {
public:
    Reader(std::int64_t id, mcp::KeepReading keep_reading)
        : id_(id), keep_reading_(std::move(keep_reading)), events_(id, mcp::kMaxMessageBytes, keep_reading_) {}

    // Chooses the framing and the charset by the response's Content-Type;
    // false when the body is not to be read (a charset that cannot be
    // decoded, a declared length over the bound).
    bool begin(const http::Response& head) {
        auto type = head.header("Content-Type");
        stream_ = type && printable(*type) && type->starts_with("text/event-stream");
        if (!stream_) {
            auto charset = charset_of(type);
            if (!charset) {
                failure_ = charset.error();
                return false;
            }
            charset_ = *charset;
        }
        auto length = head.header("Content-Length");
        std::uint64_t declared = 0;
        if (length && !length->empty() && length->size() <= 19 && std::ranges::all_of(*length, ascii::is_digit)) {
            declared = std::stoull(std::string(*length));
        }
        if (declared > mcp::kMaxMessageBytes && !stream_) return too_large();
        return true;
    }

    // Takes one piece of the body; false once no more is wanted.
    bool take(std::string_view piece) {
        if (stream_) {
            answer_ = events_.feed(piece);
            if (events_.too_large()) return too_large();
            if (events_.stopped()) {
                failure_ = HttpProbeError{ErrorClass::timed_out, {}};
                return false;
            }
            return !answer_;
        }
        if (body_.size() + piece.size() > mcp::kMaxMessageBytes) return too_large();
        body_.append(piece);
        return true;
    }

    // The answer once the body ended (or the reading stopped); `error` is the
    // client's failure while the body was read, if any.
    HttpResult<mcp::Answer> finish(const http::Error* error) {
        if (failure_) return std::unexpected(*failure_);
        if (stream_) {
            if (answer_) return std::move(*answer_);
            if (error)
                return std::unexpected(protocol(fmt::format("the event stream failed: {}", client_text(*error))));
            return std::unexpected(protocol("the event stream ended before answering the request"));
        }
        if (error)
            return std::unexpected(protocol(fmt::format("could not read the response: {}", client_text(*error))));
        std::optional<std::string> text = charset::to_utf8(body_, charset_);
        if (!text) return std::unexpected(protocol(fmt::format("unsupported charset '{}'", charset_)));
        body_.clear();
        body_.shrink_to_fit();
        auto message = mcp::read_answer(*text, id_, keep_reading_);
        if (!message)
            return std::unexpected(
                protocol(fmt::format("the response was not valid JSON: {}", message.error().message)));
        if (message->reading == mcp::Reading::stopped)
            return std::unexpected(HttpProbeError{ErrorClass::timed_out, {}});
        if (message->reading != mcp::Reading::answer)
            return std::unexpected(protocol("the response did not answer the request"));
        return std::move(message->answer);
    }

private:
    bool too_large() {
        failure_ = protocol(std::string(mcp::kMessageTooLarge));
        body_.clear();
        body_.shrink_to_fit();
        return false;
    }

    std::int64_t id_;
    mcp::KeepReading keep_reading_;
    bool stream_ = false;
    std::string charset_ = "utf-8";
    EventStreamReader events_;
    std::string body_;
    std::optional<mcp::Answer> answer_;
    std::optional<HttpProbeError> failure_;
};

HttpResult<Session> Session::create(const McpServerConfig& server, std::string url,
                                    std::chrono::milliseconds request_timeout, Deadline deadline,
                                    mcp::KeepReading keep_reading) {
    Session session;
    session.url_ = std::move(url);
    session.request_timeout_ = request_timeout;
    session.deadline_ = deadline;
    session.keep_reading_ = keep_reading ? std::move(keep_reading) : mcp::before(deadline);
    for (const auto& [name, ref] : server.headers) {
        const char* raw = std::getenv(ref.from_env.c_str());
        if (raw == nullptr || !utf8::is_valid(raw)) continue;
        if (!valid_header_name(name)) {
            return std::unexpected(protocol(fmt::format("'{}' is not a valid header name", shown_name(name))));
        }
        std::string value = ref.render(raw);
        if (!valid_header_value(value)) {
            return std::unexpected(
                protocol(fmt::format("the value of {} is not valid in an HTTP header", shown_name(ref.from_env))));
        }
        auto& headers = session.default_headers_;
        std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
        headers.emplace_back(name, std::move(value));
    }
    return session;
}

http::Headers Session::request_headers() const {
    http::Headers headers = default_headers_;
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("Accept", "application/json, text/event-stream");
    if (!has_header(default_headers_, "User-Agent")) headers.emplace_back("User-Agent", "vorn/" VORN_VERSION);
    if (session_id_) headers.emplace_back("mcp-session-id", *session_id_);
    if (protocol_version_) headers.emplace_back("mcp-protocol-version", *protocol_version_);
    return headers;
}

HttpResult<http::Response> Session::post(const nlohmann::json& message, Reader* reader) {
    // The request may take its own time-out, but never past the deadline.
    auto limit = request_timeout_;
    bool limited_by_deadline = false;
    if (deadline_) {
        const auto left = *deadline_ - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return std::unexpected(HttpProbeError{ErrorClass::timed_out, {}});
        }
        const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left);
        if (left_ms <= limit) {
            limit = left_ms;
            limited_by_deadline = true;
        }
    }

    http::Request request;
    request.method = "POST";
    request.url = url_;
    request.headers = request_headers();
    // The headers of the server's configuration may hold secrets for it
    // alone: a redirect to another origin does not take them along.
    for (const auto& header : default_headers_) request.origin_bound_headers.push_back(header.first);
    request.body = json::to_compact(message);
    request.connect_timeout = limit;
    request.total_timeout = limit;
    bool success = false;
    // The reader bounds the body itself, after the status is known.
    request.max_body_bytes = std::size_t{1} << 40;
    request.on_head = [&](const http::Response& head) {
        success = head.status >= 200 && head.status <= 299;
        if (!success || reader == nullptr) return false;
        return reader->begin(head);
    };
    request.on_body = [&](std::string_view piece) { return reader != nullptr && reader->take(piece); };

    auto response = http::perform(request);
    if (!response) {
        if (response.error().cause == http::Cause::timed_out && limited_by_deadline) {
            return std::unexpected(HttpProbeError{ErrorClass::timed_out, {}});
        }
        if (response.error().stage != http::Stage::body || reader == nullptr || !success) {
            return std::unexpected(classify_transport_error(response.error()));
        }
        // The head arrived and the body broke: the reader says what that means.
        if (auto done = reader->finish(&response.error()); !done) return std::unexpected(done.error());
    }
    if (!response) return std::unexpected(classify_transport_error(response.error()));

    const int status = response->status;
    if (status == 401 || status == 403) {
        auto challenge = response->header("WWW-Authenticate");
        if (challenge && printable(*challenge)) {
            return std::unexpected(
                HttpProbeError{ErrorClass::unauthorized,
                               fmt::format("the server returned {} ({})", http::status_text(status), *challenge)});
        }
        return std::unexpected(
            HttpProbeError{ErrorClass::unauthorized, fmt::format("the server returned {}", http::status_text(status))});
    }
    if (status < 200 || status > 299) {
        return std::unexpected(protocol(fmt::format("the server returned {}", http::status_text(status))));
    }
    return std::move(*response);
}

HttpResult<mcp::Answer> Session::request(std::int64_t id, std::string_view method, const nlohmann::json& params) {
    Reader reader(id, keep_reading_);
    auto response = post(mcp::request_message(id, method, params), &reader);
    if (!response) return std::unexpected(response.error());
    remember_session(response->headers);
    auto answer = reader.finish(nullptr);
    if (!answer) return std::unexpected(answer.error());
    if (answer->error) {
        return std::unexpected(
            protocol(fmt::format("{} returned an error: {}", method, json::to_compact(*answer->error))));
    }
    return answer;
}

HttpResult<void> Session::notify(std::string_view method, const nlohmann::json& params) {
    auto response = post(mcp::notification_message(method, params), nullptr);
    if (!response) return std::unexpected(response.error());
    return {};
}

void Session::remember_session(const http::Headers& headers) {
    for (const auto& [name, value] : headers) {
        if (iequals(name, "mcp-session-id")) {
            session_id_ = value;
            return;
        }
    }
}

void Session::adopt_negotiated_version(const std::optional<std::string>& version) {
    protocol_version_.reset();
    if (version && valid_header_value(*version)) protocol_version_ = *version;
}

HttpResult<std::vector<std::string>> handshake(const McpServerConfig& server, std::chrono::milliseconds request_timeout,
                                               const Deadline& deadline, const mcp::KeepReading& keep_reading) {
    if (!server.url || utf8::is_blank(*server.url)) return std::unexpected(protocol("no url configured"));
    auto session = Session::create(server, *server.url, request_timeout, deadline, keep_reading);
    if (!session) return std::unexpected(session.error());
    auto initialized = session->request(mcp::kInitializeId, "initialize", mcp::initialize_params());
    if (!initialized) return std::unexpected(initialized.error());
    session->adopt_negotiated_version(initialized->protocol_version);
    if (auto sent = session->notify("notifications/initialized", nlohmann::json::object()); !sent) {
        return std::unexpected(sent.error());
    }
    auto listed = session->request(mcp::kToolsListId, "tools/list", nlohmann::json::object());
    if (!listed) return std::unexpected(listed.error());
    return std::move(listed->tools);
}

}  // namespace vorn::mcp_http
